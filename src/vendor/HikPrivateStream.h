// CHikPrivateStream: cuts the Hik recorders' private stream (optional 40-byte
// file or media header, then groups of audio and video blocks) into frames
// (stream type 144). Also the header checks the format detector uses and the
// 40-byte media header ("IMKH") the other Hik parsers read.
#pragma once

#include <cstdint>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// The 40-byte media header that begins with "IMKH" (little-endian fields).
struct HIKMediaInfo {
    uint8_t abyMagic[4];
    uint8_t abyReserved1[4];
    uint16_t wSystemFormat; // 1 Hik private stream, 2 Hik PS stream
    uint16_t wVideoCodec;
    uint16_t wAudioCodec;
    uint8_t byChannels;
    uint8_t byBitsPerSample;
    uint32_t dwSampleRate;
    uint32_t dwBitRate;
    uint8_t abyReserved2[16];
};
static_assert(sizeof(HIKMediaInfo) == 40, "the media header is 40 bytes");

// Reads a media header from 40 bytes (little-endian whatever the host).
void ReadHIKMediaInfo(const uint8_t* pBytes, HIKMediaInfo* pInfo);

// Video codec of a media header (u16 at 10) as an EncodeType.
int HikVideoCodecToEncodeType(uint16_t wCodec);

class CHikPrivateStream : public CStreamParseBase, public CFrameHelper {
public:
    enum {
        kHeaderLen = 40,
        kGroupHeaderLen = 48,
        kBlockHeaderLen = 20,
        kMaxBlocks = 6,
        // A group whose blocks are not found within this many bytes of its
        // header is taken for a false hit.
        kMaxGroupBytes = 16 * 1024 * 1024,
        // Bytes a group may skip between its blocks in search of a valid one.
        kMaxBlockSkip = 4096,
    };

    CHikPrivateStream();
    ~CHikPrivateStream() override;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    // End of data: delivers the last group when it is complete.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nPos, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    void CallBackFrame(FrameInfo* pFrame) override;

    // One video block (optionally behind its group header) that a container
    // reader cut out, given by the record's frame pointer and length. The
    // context is only tested for null. 0, or 6 on any failure.
    virtual int ParseOneFrame(void* pContext, FrameInfo* pFrame);

    // The 48 bytes at pGroupHeader are a group header: u32 at 0 is 1, the kind
    // (u32 at 12) is 0x1000 or 0x1001, the block count (u32 at 16 minus
    // 0x1000) is at most 3 (kind 0x1000) or 6 (kind 0x1001), and the first
    // block type (u32 at 24) lies in 0x1001..0x1007 or 0x2001..0x3001.
    // For kind 0x1000 the picture size also comes from the resolution field at
    // 20: codes 0x1001..0x1008 are looked up with the file header's video
    // standard (without a file header the call succeeds and leaves the size
    // alone), any other value is two u16, width then height. Width and height
    // are written only on success of that step; either output may be null.
    // False for a null header.
    static bool CheckGroupHeader(const uint8_t* pGroupHeader, int* pnWidth, int* pnHeight,
                                 const uint8_t* pFileHeader);

    // The 20 bytes at pBlockHeader are a block header: the type (u16 at 0) lies
    // in 0x1001..0x1005, 0x2001..0x2002 or 0x3001..0x3003, and the data length
    // (u32 at 16) is at most width x height x 3 / 2 for pictures
    // (0x1003..0x1005), 1024 for audio (0x1001, 0x1002), 5120 for the rest.
    // False for a null header.
    static bool CheckBlockHeader(const uint8_t* pBlockHeader, unsigned int nWidth,
                                 unsigned int nHeight);

    // Reads the 40-byte file (4HKH, 4MSH) or media (IMKH) header at nPos.
    // 1 done (also for another code), 0 when not all 40 bytes are buffered,
    // 6 for null data.
    int ParseFileHeader(uint32_t nCode, CLogicData* pData, int nPos);

    // Audio codec of a file or media header as an EncodeType; some codecs
    // also set the audio bit rate.
    int HikAudioCodecToEncodeType(uint16_t wCodec);

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }

private:
    enum CheckResult { GROUP_OK, GROUP_WAIT, GROUP_FALSE };
    // The checking pass over the group at nPos: the block positions when all
    // blocks are buffered (or the data ends), GROUP_WAIT while bytes are
    // missing, GROUP_FALSE when no plausible blocks follow within the bounds.
    CheckResult CheckGroup(CLogicData* pData, int nPos, uint32_t nBlocks, int nWidth, int nHeight,
                           int* pnBlockPos);
    const uint8_t* StoredFileHeader() const { return m_bFileHeader ? m_abyFileHeader : nullptr; }

    uint8_t m_abyFileHeader[kHeaderLen];
    HIKMediaInfo m_stMediaInfo;
    uint8_t m_abyGroupHeader[kGroupHeaderLen];
    bool m_bHeaderSeen;
    bool m_bFileHeader; // m_abyFileHeader holds a header read from the data
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nReserved;
    int32_t m_nVideoEncodeType;
    int32_t m_nAudioEncodeType;
    int32_t m_nAudioChannels;
    int32_t m_nAudioBitsPerSample;
    int32_t m_nAudioSampleRate;
    int32_t m_nAudioBitRate;
    bool m_bEndOfData; // a flush pass: the last group needs no bytes behind it
    uint8_t m_byNoInput;
};

// Indexes a Hik private file through CHikPrivateStream.
class CHikPrivateFile : public CFileParseBase {
public:
    CHikPrivateFile();
};

} // namespace StreamParser
} // namespace Kavro
