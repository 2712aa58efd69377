/*
 * Reads the headers of PES packets in the caller's buffer to find time stamps, payload bounds and
 * packet lengths, and rewrites MPEG-1 packets so that the same readers can take them. Nothing is
 * kept between calls, and payload pointers point into the caller's bytes. The start code itself is
 * not checked, so the caller must locate it first. The failure value 4 equals the size of a start
 * code, which lets a pack walker step over the code and go on.
 */
#include "StreamAnalzyer/MPEG-2/PESParser.h"

#include <cstring>

#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

// The field counts the bytes behind itself, so callers add 6 for the whole packet: 00 0A gives 10,
// a packet of 16 bytes. Bytes 4 and 5 must exist.
int PacketLengthField(const uint8_t* pPES)
{
    return (pPES[4] << 8) | pPES[5];
}

// The maker's private flags: present when the optional header area holds at
// least one byte beyond the time stamps.
uint8_t PrivateFlags(const uint8_t* pPES)
{
    const int nFlags = pPES[7] >> 6;
    const int nHeaderDataLen = pPES[8];
    // The stamps take 0, 5 or 10 bytes for flags 0, 2 and 3; flags 1 count as absent.
    const bool bPresent = (nFlags == 0 && nHeaderDataLen > 0) ||
                          (nFlags == 2 && nHeaderDataLen > 5) ||
                          (nFlags == 3 && nHeaderDataLen > 10);
    if (!bPresent)
        return 0;
    // Header data starts at byte 9, so its last byte is at 8 + length. The 0x80 keeps "present
    // with both bits clear" apart from 0. The caller has already checked that this byte is inside
    // the input.
    return static_cast<uint8_t>(0x80 | (pPES[8 + nHeaderDataLen] & 0x03));
}

} // namespace

bool CPESParser::GetPTS(const uint8_t* pPES, int nLen, uint64_t* pPTS, bool bQuiet)
{
    if (pPES == nullptr || nLen < kMinHeaderLen) {
        if (!bQuiet)
            SP_LOG(SP_LOG_ERROR, "PES header must more than %d bytes, actual:%d.\n", kMinHeaderLen,
                   nLen);
        return false;
    }
    const int nFlags = pPES[7] >> 6;
    // A packet without a PTS is normal, so nothing is logged.
    if (nFlags != 2 && nFlags != 3)
        return false;
    const int nHeaderDataLen = pPES[8];
    if (nLen < nHeaderDataLen + 9 || nHeaderDataLen < 5) {
        if (!bQuiet)
            SP_LOG(SP_LOG_ERROR,
                   "PES header is not enough to get PTS, need:%d, actual:%d, PTS-DTS.\n",
                   nHeaderDataLen + 9, nLen);
        return false;
    }
    if (pPTS == nullptr)
        return false;
    *pPTS = ReadTimeStamp(pPES + 9);
    return true;
}

uint64_t CPESParser::ReadTimeStamp(const uint8_t* p)
{
    // The masks and shifts drop the marker bits and the prefix nibble. For example, 21 00 05 BF 21
    // gives 65536 + 24448 + 16 = 90000, one second. The casts matter because the first byte
    // reaches bit 32.
    return (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (static_cast<uint64_t>(p[1]) << 22) |
           (static_cast<uint64_t>(p[2] & 0xFE) << 14) | (static_cast<uint64_t>(p[3]) << 7) |
           (static_cast<uint64_t>(p[4]) >> 1);
}

bool CPESParser::GetDTS(const uint8_t* pPES, int nLen, uint64_t* pDTS)
{
    // 19 bytes: the 9 fixed ones, then PTS and DTS of 5 each, which puts the DTS at 14.
    if (pPES == nullptr || pDTS == nullptr || nLen < kMinHeaderLen + 10)
        return false;
    if ((pPES[7] >> 6) != 3 || pPES[8] < 10)
        return false;
    *pDTS = ReadTimeStamp(pPES + 14);
    return true;
}

int CPESParser::GetPayloadWithParse(uint8_t* pPES, int nLen, PESPayloadInfo* pInfo, bool bQuiet)
{
    if (pPES == nullptr || nLen < kMinHeaderLen || pInfo == nullptr) {
        if (!bQuiet)
            SP_LOG(SP_LOG_ERROR, "PES header must more than %d bytes, actual:%d.\n", kMinHeaderLen,
                   nLen);
        return kFailed;
    }
    const int nHeaderDataLen = pPES[8];
    if (nLen <= nHeaderDataLen + 9) {
        if (!bQuiet)
            SP_LOG(SP_LOG_ERROR,
                   "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.\n", nLen,
                   nHeaderDataLen);
        return kFailed;
    }
    int nPacketLen = PacketLengthField(pPES);
    if (nPacketLen + 6 > nLen) {
        if (!bQuiet)
            SP_LOG(SP_LOG_ERROR, "PES_packet_length(%d) is above than THE input buffer len(%d).\n",
                   nPacketLen, nLen);
        // The search starts at 6 to pass this packet's own code. With 100 bytes of input and the
        // next code at 60, the length becomes 54 and 60 is returned; with no code found, the
        // packet takes all the input.
        nPacketLen = FindNextPESStartCode(pPES, nLen, 6) - 6;
    }
    // These two are set even if the check below fails; the payload fields then stay as the caller
    // zeroed them.
    pInfo->byPriority = static_cast<uint8_t>((pPES[6] >> 3) & 1);
    pInfo->byPrivateFlags = PrivateFlags(pPES);
    if (nHeaderDataLen + 9 > nPacketLen + 6) {
        // Also every unbounded packet (PES_packet_length 0).
        if (!bQuiet)
            SP_LOG(SP_LOG_ERROR,
                   "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.\n", nLen,
                   nHeaderDataLen);
        return kFailed;
    }
    pInfo->pPayload = pPES + 9 + nHeaderDataLen;
    // A length field of 108 with 5 header bytes gives 114 - 14 = 100 payload bytes. The result can
    // be 0.
    pInfo->nPayloadLen = nPacketLen + 6 - 9 - nHeaderDataLen;
    return nPacketLen + 6;
}

bool CPESParser::GetPayloadForOnePES(uint8_t* pPES, int nLen, uint8_t** ppPayload,
                                     int* pnPayloadLen)
{
    if (pPES == nullptr || nLen < kMinHeaderLen || ppPayload == nullptr ||
        pnPayloadLen == nullptr) {
        SP_LOG(SP_LOG_ERROR, "PES header must more than %d bytes, actual:%d.\n", kMinHeaderLen,
               nLen);
        return false;
    }
    const int nHeaderDataLen = pPES[8];
    if (nLen <= nHeaderDataLen + 9) {
        SP_LOG(SP_LOG_WARN, "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.\n",
               nLen, nHeaderDataLen);
        return false;
    }
    const int nPacketLen = PacketLengthField(pPES);
    if (nPacketLen + 6 != nLen)
        SP_LOG(SP_LOG_WARN, "PES_packet_length(%d) is not match THE input buffer len(%d).\n",
               nPacketLen, nLen);
    *ppPayload = pPES + 9 + nHeaderDataLen;
    *pnPayloadLen = nLen - 9 - nHeaderDataLen;
    return true;
}

int CPESParser::ConvertMpeg1Packet(const uint8_t* pPES, int nLen, uint8_t* pOut, int* pnPacketLen)
{
    if (pPES == nullptr || pOut == nullptr || pnPacketLen == nullptr || nLen < 7)
        return 0;
    const int nPacketLen = PacketLengthField(pPES) + 6;
    if (nPacketLen > nLen)
        return 0;
    *pnPacketLen = nPacketLen;
    int i = 6;
    // At most 16 stuffing bytes.
    for (int k = 0; k < 16 && i < nPacketLen && pPES[i] == 0xFF; ++k)
        ++i;
    if (i < nPacketLen && (pPES[i] & 0xC0) == 0x40)
        i += 2; // STD_buffer_scale and size
    // Stuffing or the two-byte skip may have reached the packet's end, so this must come before
    // the next read.
    if (i >= nPacketLen)
        return 0;
    int nStamps = 0; // bytes of time stamps behind
    uint8_t byFlags = 0;
    if ((pPES[i] & 0xF0) == 0x20) {
        nStamps = 5;
        byFlags = 0x80;
    } else if ((pPES[i] & 0xF0) == 0x30) {
        nStamps = 10;
        byFlags = 0xC0;
    } else if (pPES[i] == 0x0F) {
        // The 0x0F byte is dropped, as the new header's zero flags say the same.
        ++i;
    } else {
        return 0;
    }
    if (i + nStamps > nPacketLen)
        return 0;
    const int nPayload = nPacketLen - i - nStamps;
    // The 3 are the two flag bytes and the header length byte: a PTS and 100 payload bytes give
    // 108, and 114 bytes are written.
    const int nNewLen = 3 + nStamps + nPayload; // PES_packet_length of the MPEG-2 form
    if (nNewLen > 0xFFFF)
        return 0;
    std::memcpy(pOut, pPES, 4);
    pOut[4] = static_cast<uint8_t>(nNewLen >> 8);
    pOut[5] = static_cast<uint8_t>(nNewLen);
    pOut[6] = 0x80;
    pOut[7] = byFlags;
    // Exactly the stamp bytes, so PrivateFlags finds none in a converted packet.
    pOut[8] = static_cast<uint8_t>(nStamps);
    // Stamps keep their five-byte coding, so one copy moves them and the payload.
    std::memcpy(pOut + 9, pPES + i, static_cast<size_t>(nStamps + nPayload));
    return nNewLen + 6;
}

int CPESParser::GetPESPacketLength(const uint8_t* pPES, int nLen)
{
    if (pPES == nullptr || nLen < 6)
        return kFailed;
    const int nPacketLen = PacketLengthField(pPES) + 6;
    return nPacketLen <= nLen ? nPacketLen : kFailed;
}

int CPESParser::FindNextPESStartCode(const uint8_t* pPES, int nLen, int nFrom)
{
    if (pPES == nullptr || nLen < 4)
        return nLen < 0 ? 0 : nLen;
    for (int i = nFrom < 0 ? 0 : nFrom; i + 3 < nLen; ++i) {
        // The lower bound 0xBC means pack starts (0xBA) and system headers (0xBB) do not stop the
        // search.
        if (pPES[i] == 0 && pPES[i + 1] == 0 && pPES[i + 2] == 1 && pPES[i + 3] >= 0xBC)
            return i;
    }
    return nLen;
}

} // namespace StreamParser
} // namespace Kavro
