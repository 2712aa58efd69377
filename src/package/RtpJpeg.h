// JPEG header parsing and the RFC 2435 payload headers written by the RTP
// packer's JPEG packetiser.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace StreamPackage {

struct JpegInfo {
    int nWidth8 = 0, nHeight8 = 0; // picture size / 8 from SOF0
    int nRestartInterval = 0;      // from DRI; 0 when none
    bool bHasRestart = false;
    int nTables = 0;         // quantization tables found
    uint8_t byPrecision = 0; // bit i: table i has 16-bit entries
    uint8_t abyTables[4 * 128] = {};
    int nTablesLen = 0;
};

int ParseJpegSof0(const uint8_t* p, size_t nLeft, JpegInfo* pInfo);
int ParseJpegDqt(const uint8_t* p, size_t nLeft, JpegInfo* pInfo);
int ParseJpegDri(const uint8_t* p, size_t nLeft, JpegInfo* pInfo);
int ParseJpegSos(const uint8_t* p, size_t nLeft);
// Offset of the scan data (just after SOS); -1 on malformed headers or no SOS.
int ParseJpegHeaders(const uint8_t* pData, size_t nLen, JpegInfo* pInfo);

// Each returns the bytes written, -1 when they do not fit nRoom.
int WriteJpegMainHeader(uint8_t* p, size_t nRoom, uint32_t nOffset, int nType, int nQ, int nWidth8,
                        int nHeight8);
int WriteJpegRestartHeader(uint8_t* p, size_t nRoom, int nInterval);
int WriteJpegQuantHeader(uint8_t* p, size_t nRoom, const JpegInfo& info);

} // namespace StreamPackage
} // namespace Kavro
