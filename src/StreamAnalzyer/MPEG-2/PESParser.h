// CPESParser: stateless reads of one MPEG-2 PES packet (PTS, payload, the
// maker's private flags) and the start-code tests of program streams.
#pragma once

#include <cstdint>

namespace Kavro {
namespace StreamParser {

// Payload of one PES packet as GetPayloadWithParse finds it; the caller zeroes
// the record first.
struct PESPayloadInfo {
    uint8_t* pPayload; // first payload byte, inside the caller's PES bytes
    int32_t nPayloadLen;
    // 0 when absent; else 0x80 | the low two bits of the last optional-header
    // byte: 0x02 = continues the frame of the previous packet, 0x01 = more
    // packets of the same frame follow.
    uint8_t byPrivateFlags;
    uint8_t byPriority; // PES_priority, 0 or 1
    // Set by the caller when the packet carried a PTS: the frame cutter gives
    // it to the first frame that begins in this payload.
    uint8_t byHasPTS;
    uint64_t nPTS; // 90 kHz
    // Set by the caller with the PTS when the packet carried a DTS too; the
    // decode time goes with the PTS to the same frame.
    uint8_t byHasDTS;
    uint64_t nDTS; // 90 kHz
    // The caller's mark of the packet (such as which date-time was in force);
    // the frame cutter tells each frame the mark of the packet it began in.
    uint32_t nTag;
};

class CPESParser {
public:
    enum { kMinHeaderLen = 9, kFailed = 4 };

    // The 33-bit PTS of the packet; false without one (or when the header is
    // too short to hold it). bQuiet: no message (the caller reports damage).
    static bool GetPTS(const uint8_t* pPES, int nLen, uint64_t* pPTS, bool bQuiet = false);
    // The 33-bit DTS of a packet whose PTS_DTS_flags are '11'; false without
    // one or when the header is too short to hold it. Quiet.
    static bool GetDTS(const uint8_t* pPES, int nLen, uint64_t* pDTS);
    // A 33-bit time stamp from its five coded bytes.
    static uint64_t ReadTimeStamp(const uint8_t* p);
    // Fills the record; returns the bytes of the whole packet, or 4 on
    // failure. A PES_packet_length beyond the input makes the packet end at
    // the next PES start code.
    static int GetPayloadWithParse(uint8_t* pPES, int nLen, PESPayloadInfo* pInfo,
                                   bool bQuiet = false);
    // For input that holds exactly one packet: the payload runs to the end of
    // the input whatever PES_packet_length says (a mismatch only warns).
    static bool GetPayloadForOnePES(uint8_t* pPES, int nLen, uint8_t** ppPayload,
                                    int* pnPayloadLen);
    // PES_packet_length + 6 when the whole packet is there, else 4.
    static int GetPESPacketLength(const uint8_t* pPES, int nLen);
    // Position of the first start code 0x1BC..0x1FF beginning at or after
    // nFrom; nLen when there is none.
    static int FindNextPESStartCode(const uint8_t* pPES, int nLen, int nFrom);

    // Bytes of the pack header that begins at pPack (at least 14 bytes
    // there): 12 for the MPEG-1 form ('0010' behind the start code), else
    // 14 plus the MPEG-2 stuffing.
    static int PackHeaderLength(const uint8_t* pPack) { return IsMpeg1Pack(pPack) ? 12 : 14 + (pPack[13] & 7); }
    static bool IsMpeg1Pack(const uint8_t* pPack) { return (pPack[4] & 0xF0) == 0x20; }
    // An MPEG-1 packet (ISO/IEC 11172-1: stuffing bytes, an optional STD
    // buffer field, then a PTS, a PTS and DTS, or 0x0F) rewritten with the
    // MPEG-2 PES header that says the same, so one PES reader serves both.
    // pOut holds at least nLen + 16 bytes. Returns the bytes written, or 0
    // when the packet is not whole in the data or its header is damaged;
    // *pnPacketLen gets the MPEG-1 packet's own length.
    static int ConvertMpeg1Packet(const uint8_t* pPES, int nLen, uint8_t* pOut, int* pnPacketLen);
    // Stream ids whose packets carry the MPEG-1 header: not the map, the
    // padding, private stream 2 and the other system ids.
    static bool HasMpeg1Header(uint32_t nCode)
    {
        return nCode == 0x1BD || (nCode >= 0x1C0 && nCode <= 0x1EF);
    }

    // Tests on the last four bytes seen, read big-endian.
    static bool IsPESStartCode(uint32_t nCode) { return nCode >= 0x1BC && nCode <= 0x1FF; }
    static bool IsAudioStartCode(uint32_t nCode) { return nCode >= 0x1C0 && nCode <= 0x1DF; }
    static bool IsVideoStartCode(uint32_t nCode) { return nCode >= 0x1E0 && nCode <= 0x1EF; }
    static bool IsPrivateStream1Code(uint32_t nCode) { return nCode == 0x1BD; }
};

} // namespace StreamParser
} // namespace Kavro
