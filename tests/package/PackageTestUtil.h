// Helpers of the packager tests: an output sink that rebuilds the output file
// from the callback's positioned blocks, frame builders, and small readers of
// the TS packets and PES packets the packers write.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "package/StreamPackage.h"

namespace PackageTest {

// Collects every output call; writes land at their position.
struct Sink {
    std::vector<uint8_t> bytes;
    std::vector<PackageOutputData> calls; // pData is not kept valid
    uint32_t nLowerTo = 0;                // when nonzero, the callback lowers nDataLen to it

    static void Callback(PackageOutputData* pData, void* pUser);
    PackageCreateParam Param();
};

PackageFrame VideoFrame(const std::vector<uint8_t>& data, int nSubType, uint32_t nTimeStamp,
                        int nEncodeType = 4);
PackageFrame AudioFrame(const std::vector<uint8_t>& data, uint32_t nTimeStamp, int nEncodeType = 26,
                        int nSampleRate = 48000);

// An H.264 access unit of the given NAL units, each with a 4-byte start code
// and nBodyLen payload bytes after the header byte.
std::vector<uint8_t> NalFrame(const std::vector<uint8_t>& nalHeaders, size_t nBodyLen);
// ADTS frames (0xFF 0xF1) of nFrameLen bytes each.
std::vector<uint8_t> AdtsFrames(int nCount, size_t nFrameLen);

// One TS packet read back.
struct TsPacketView {
    uint16_t nPid;
    bool bStart;
    uint8_t nCounter;
    bool bHasPcr;
    uint64_t nPcr;                // 33-bit base
    std::vector<uint8_t> payload; // after the adaptation field
    size_t nStuffing;             // 0xFF bytes in the adaptation field
};
// Splits a TS into packets; false when a packet is malformed.
bool ReadTsPackets(const std::vector<uint8_t>& ts, std::vector<TsPacketView>* pPackets);
// PES packets of one PID reassembled from payload_unit_start to the next.
std::vector<std::vector<uint8_t>> TsPesOf(const std::vector<TsPacketView>& packets, uint16_t nPid);

// One PES packet of a program stream.
struct PesView {
    uint8_t nStreamId;
    size_t nOffset; // of its start code in the stream
    size_t nTotal;  // 6 + PES_packet_length
    bool bHasPts, bHasDts;
    uint64_t nPts, nDts;
    std::vector<uint8_t> payload;
};
// Walks a program stream: packs, system headers, maps and PES packets; false
// on an unknown start code or a truncated structure. Maps are returned whole.
bool ReadPs(const std::vector<uint8_t>& ps, std::vector<PesView>* pPes,
            std::vector<std::vector<uint8_t>>* pMaps, std::vector<uint64_t>* pScrs);

// PTS/DTS of a PES header that starts at p (after the 6-byte start).
uint64_t ReadTimeStamp(const uint8_t* p);

// Bytes of a frame's PES payloads concatenated.
std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts);

} // namespace PackageTest
