/*
 * Supplies the packer tests with input and takes the output apart again. The frame builders wrap
 * synthetic H.264-style and ADTS bytes in the packer's frame structure, and Sink rebuilds the
 * output from the callbacks while logging each call. ReadTsPackets and ReadPs then parse those
 * bytes strictly, returning false at the first thing they don't expect; TsPesOf joins the packets
 * of one PID into PES packets.
 */
#include "PackageTestUtil.h"

#include <cstring>

namespace PackageTest {

void Sink::Callback(PackageOutputData* pData, void* pUser)
{
    Sink* s = static_cast<Sink*>(pUser);
    // Blocks are placed by position, not appended, so a later block at an earlier position
    // overwrites what was there, as when a file's header is patched at the finish.
    size_t nEnd = static_cast<size_t>(pData->nPosition64) + pData->nDataLen;
    if (s->bytes.size() < nEnd)
        s->bytes.resize(nEnd);
    if (pData->nDataLen)
        memcpy(s->bytes.data() + pData->nPosition64, pData->pData, pData->nDataLen);
    // The logged copy keeps position and length but drops the pointer. It is taken before nLowerTo
    // changes the length, so calls shows what was offered, not what was reported as taken.
    PackageOutputData copy = *pData;
    copy.pData = nullptr;
    s->calls.push_back(copy);
    if (s->nLowerTo)
        pData->nDataLen = s->nLowerTo;
}

PackageCreateParam Sink::Param()
{
    PackageCreateParam p = {};
    p.nStructSize = 20;
    // The packer gets the address of this sink, which therefore has to stay in place for as long
    // as output can arrive.
    p.pUserData = this;
    p.pfnOutput = &Sink::Callback;
    return p;
}

PackageFrame VideoFrame(const std::vector<uint8_t>& data, int nSubType, uint32_t nTimeStamp,
                        int nEncodeType)
{
    PackageFrame f;
    // The frame borrows the bytes of data; the vector must outlive the frame and not be resized
    // before the frame is fed.
    memset(&f, 0, sizeof(f));
    f.nStructSize = PACKAGE_FRAME_SIZE;
    f.pData = data.data();
    f.nDataLen = static_cast<uint32_t>(data.size());
    f.nFrameType = PACKAGE_FRAME_VIDEO;
    f.nFrameSubType = nSubType;
    f.nEncodeType = nEncodeType;
    f.nTimeStamp = nTimeStamp;
    f.nWidth = 704;
    f.nHeight = 576;
    f.nFrameRate = 25;
    return f;
}

PackageFrame AudioFrame(const std::vector<uint8_t>& data, uint32_t nTimeStamp, int nEncodeType,
                        int nSampleRate)
{
    PackageFrame f;
    memset(&f, 0, sizeof(f));
    f.nStructSize = PACKAGE_FRAME_SIZE;
    f.pData = data.data();
    f.nDataLen = static_cast<uint32_t>(data.size());
    f.nFrameType = PACKAGE_FRAME_AUDIO;
    f.nEncodeType = nEncodeType;
    f.nTimeStamp = nTimeStamp;
    f.nSamplesPerSec = nSampleRate;
    f.nBitsPerSample = 16;
    f.nChannels = 1;
    return f;
}

std::vector<uint8_t> NalFrame(const std::vector<uint8_t>& nalHeaders, size_t nBodyLen)
{
    std::vector<uint8_t> out;
    for (uint8_t h : nalHeaders) {
        const uint8_t sc[4] = {0, 0, 0, 1};
        out.insert(out.end(), sc, sc + 4);
        out.push_back(h);
        // Body bytes run from 0x80 to 0xFE, so no start code can appear inside a unit. Each unit
        // takes 5 + nBodyLen bytes.
        for (size_t i = 0; i < nBodyLen; ++i)
            out.push_back(static_cast<uint8_t>(0x80 | (i % 0x7F)));
    }
    return out;
}

std::vector<uint8_t> AdtsFrames(int nCount, size_t nFrameLen)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < nCount; ++i) {
        uint8_t h[7] = {0xFF, 0xF1, 0x4C, 0x40, 0, 0, 0xFC}; // 48 kHz, mono
        // nFrameLen counts the 7 header bytes too, and its 13 bits are spread over three bytes.
        // For 300 they are 0 here, 37 in h[4], and 4 in the top three bits of h[5], making it
        // 0x9F.
        h[3] |= static_cast<uint8_t>((nFrameLen >> 11) & 3);
        h[4] = static_cast<uint8_t>(nFrameLen >> 3);
        h[5] = static_cast<uint8_t>(((nFrameLen & 7) << 5) | 0x1F);
        out.insert(out.end(), h, h + 7);
        for (size_t k = 7; k < nFrameLen; ++k)
            out.push_back(static_cast<uint8_t>(i + k));
    }
    return out;
}

bool ReadTsPackets(const std::vector<uint8_t>& ts, std::vector<TsPacketView>* pPackets)
{
    if (ts.size() % 188 != 0)
        return false;
    for (size_t off = 0; off < ts.size(); off += 188) {
        const uint8_t* p = ts.data() + off;
        if (p[0] != 0x47)
            return false;
        TsPacketView v = {};
        v.nPid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
        v.bStart = (p[1] & 0x40) != 0;
        v.nCounter = p[3] & 0x0F;
        size_t pos = 4;
        if (p[3] & 0x20) {
            size_t afLen = p[4];
            // After the 4 header bytes and the length byte, 183 bytes are left in the packet. At
            // exactly 183, pos becomes 188 and the payload is empty.
            if (afLen > 183)
                return false;
            if (afLen > 0) {
                uint8_t flags = p[5];
                size_t q = 6;
                if (flags & 0x10) {
                    v.bHasPcr = true;
                    // Only the 33-bit base of the PCR is kept, in 90 kHz units; the 9-bit
                    // extension is passed over with the rest of the 6 bytes.
                    v.nPcr = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                             uint64_t(p[9]) << 1 | (p[10] >> 7);
                    q += 6;
                }
                // What is left of the adaptation field has to be 0xFF stuffing, so an optional
                // field other than the PCR normally makes the read fail.
                for (; q < 5 + afLen; ++q) {
                    if (p[q] != 0xFF)
                        return false;
                    ++v.nStuffing;
                }
            }
            pos = 5 + afLen;
        }
        if (p[3] & 0x10)
            v.payload.assign(p + pos, p + 188);
        pPackets->push_back(v);
    }
    return true;
}

std::vector<std::vector<uint8_t>> TsPesOf(const std::vector<TsPacketView>& packets, uint16_t nPid)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : packets) {
        if (p.nPid != nPid)
            continue;
        if (p.bStart)
            out.emplace_back();
        // Payload that comes before the first start packet of the PID is dropped, as there is no
        // PES packet to add it to.
        if (!out.empty())
            out.back().insert(out.back().end(), p.payload.begin(), p.payload.end());
    }
    return out;
}

uint64_t ReadTimeStamp(const uint8_t* p)
{
    // The 33 bits lie in groups of 3, 15 and 15, each followed by a marker bit that the shifts
    // drop. For 900000 the parts are 27 << 15, 119 << 7 and 32.
    return uint64_t((p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
           uint64_t(p[3]) << 7 | (p[4] >> 1);
}

bool ReadPs(const std::vector<uint8_t>& ps, std::vector<PesView>* pPes,
            std::vector<std::vector<uint8_t>>* pMaps, std::vector<uint64_t>* pScrs)
{
    size_t pos = 0;
    const uint8_t* d = ps.data();
    while (pos < ps.size()) {
        if (ps.size() - pos < 6 || d[pos] != 0 || d[pos + 1] != 0 || d[pos + 2] != 1)
            return false;
        uint8_t id = d[pos + 3];
        // A pack header has no length field: it is 14 bytes plus the stuffing counted in the low
        // three bits of its last byte.
        if (id == 0xBA) {
            if (ps.size() - pos < 14)
                return false;
            const uint8_t* p = d + pos + 4;
            uint64_t scr = uint64_t((p[0] >> 3) & 7) << 30 | uint64_t(p[0] & 3) << 28 |
                           uint64_t(p[1]) << 20 | uint64_t(p[2] >> 3) << 15 |
                           uint64_t(p[2] & 3) << 13 | uint64_t(p[3]) << 5 | (p[4] >> 3);
            if (pScrs)
                pScrs->push_back(scr);
            size_t stuffing = d[pos + 13] & 7;
            pos += 14 + stuffing;
            continue;
        }
        size_t len = size_t(d[pos + 4]) << 8 | d[pos + 5];
        if (ps.size() - pos < 6 + len)
            return false;
        // Maps are stored whole, with start code and length, unlike the PES payloads below. pMaps
        // and pScrs may be null; pPes may not once a stream packet is met.
        if (id == 0xBC) {
            if (pMaps)
                pMaps->emplace_back(d + pos, d + pos + 6 + len);
        } else if (id == 0xE0 || id == 0xC0) {
            PesView v = {};
            v.nStreamId = id;
            v.nOffset = pos;
            v.nTotal = 6 + len;
            const uint8_t* h = d + pos + 6;
            v.bHasPts = (h[1] & 0x80) != 0;
            v.bHasDts = (h[1] & 0x40) != 0;
            if (v.bHasPts)
                v.nPts = ReadTimeStamp(h + 3);
            if (v.bHasDts)
                v.nDts = ReadTimeStamp(h + 8);
            // Three fixed bytes, then h[2] bytes of optional fields, come before the payload. With
            // a PTS alone h[2] is at least 5, so the payload starts at byte 8 or later.
            size_t hdr = 3 + h[2];
            if (hdr > len)
                return false;
            v.payload.assign(h + hdr, h + len);
            // System headers (0xBB) are stepped over by their length; another unknown id ends the
            // read, leaving what was already collected in the output vectors.
            pPes->push_back(v);
        } else if (id != 0xBB) {
            return false;
        }
        pos += 6 + len;
    }
    return true;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace PackageTest
