// CFlvStream: cuts an FLV byte stream into frames, one per audio or video
// tag. H.264 comes out in start-code form (parameter sets of the sequence
// header in front of key frames that lack them), AAC as ADTS frames.
#pragma once

#include <cstdint>

#include "ESParse/ESParser.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// The 11-byte tag header.
struct FlvTagHeader {
    uint8_t nTagType; // 8 audio, 9 video, 18 script data
    uint32_t nDataSize;
    uint32_t nTimeStamp; // extension byte << 24 | 24-bit time stamp, ms
    uint32_t nStreamId;
};

// The first two bytes of an AudioSpecificConfig.
struct AacConfigBits {
    uint16_t nObjectType : 5;
    uint16_t nSamplingIndex : 4;
    uint16_t nChannelConfig : 4;
    uint16_t nFrameLengthFlag : 1;
    uint16_t nDependsOnCoreCoder : 1;
    uint16_t nExtensionFlag : 1;
};
static_assert(sizeof(AacConfigBits) == 2, "AacConfigBits is 16 bits");

// The fields of one ADTS header.
struct AdtsFields {
    uint16_t nSyncWord;
    uint8_t nId;
    uint8_t nLayer;
    uint8_t nProtectionAbsent;
    uint8_t nProfile;
    uint8_t nSamplingIndex;
    uint8_t nPrivateBit;
    uint8_t nChannelConfig;
    uint8_t nOriginalCopy;
    uint8_t nHome;
    uint8_t nCopyrightBit;
    uint8_t nCopyrightStart;
    uint16_t nFrameLength;
    uint16_t nBufferFullness;
    uint8_t nRawDataBlocks;
};

class CFlvStream : public CStreamParseBase {
public:
    CFlvStream();
    ~CFlvStream() override;
    CFlvStream(const CFlvStream&) = delete;
    CFlvStream& operator=(const CFlvStream&) = delete;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override { return STREAM_TYPE_FLV; }

    // Type 8 or 9 in the top byte and a non-zero data size below it.
    bool IsStartCode(uint32_t nCode) override;
    // False when the tag and its PreviousTagSize are not all buffered.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // State 2 when PreviousTagSize is not data size + 11.
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

    // Type 8, 9 or 18, a non-zero size and stream id 0 at nPos.
    bool CheckTagHeader(CLogicData* pData, int nPos, FlvTagHeader* pHeader);

    // What the file parser needs to redo the conversions on bytes it reads.
    const AacConfigBits& GetAacConfig() const { return m_stAacConfig; }
    const CDynamicBuffer& GetSps() const { return m_sps; }
    const CDynamicBuffer& GetPps() const { return m_pps; }
    // Bytes of the last tag built, header and PreviousTagSize included.
    int GetLastTagLength() const { return m_nLastTagLen; }
    bool HaveAacConfig() const { return m_bHaveAacConfig; }
    // Counts the changes of the parameter sets and the AAC configuration, so
    // the file parser knows which of them a frame was converted with.
    uint32_t GetConfigVersion() const { return m_nConfigVersion; }

    // Fields of the ADTS header for nRawLen bytes of raw AAC.
    static void FillAdtsFields(const AacConfigBits& config, int nRawLen, AdtsFields* pFields);
    static void PackAdtsHeader(const AdtsFields& fields, uint8_t* pOut);
    // Rewrites the length-prefixed NAL units in [pNal, pNal + nLen) with
    // 4-byte start codes behind what pOut holds; a key frame without SPS or
    // PPS in its first 256 bytes gets the given ones first. False when a
    // length runs past the data (the units before it stay).
    static bool AppendAnnexB(const uint8_t* pNal, int nLen, bool bKey, const CDynamicBuffer& sps,
                             const CDynamicBuffer& pps, CDynamicBuffer* pOut);
    // Largest raw AAC frame an ADTS header can describe.
    enum { kMaxAdtsRaw = 0x1FFF - 7 };

private:
    void ParseVideoTag(FrameInfo* pFrame, const uint8_t* pTag, int nDataSize);
    void ParseAudioTag(FrameInfo* pFrame, const uint8_t* pTag, int nDataSize);
    // Reads the first two bytes of an AudioSpecificConfig; false when they
    // cannot describe an ADTS stream (object type, rate index or channels).
    static bool ReadAacConfig(const uint8_t* pConfig, AacConfigBits* pBits);
    // True when the record replaced the parameter sets.
    bool ParseAVCConfig(const uint8_t* pRecord, int nLen);
    bool ConvertNalUnits(FrameInfo* pFrame, const uint8_t* pNal, int nLen);
    void MakeESParser(int nCodecId);

    CFrameHelper m_helper; // video and audio sequence counters, picture info
    CESParser* m_pESParser;
    CDynamicBuffer m_sps;     // start code + SPS of the last sequence header
    CDynamicBuffer m_pps;     // start code + PPS
    CDynamicBuffer m_frame;   // the frame being assembled
    CBlockList m_frameBlocks; // frames handed out in this pass
    AacConfigBits m_stAacConfig;
    bool m_bHaveAacConfig;
    // An AudioSpecificConfig found under another sound format's byte: taken
    // when AAC frames come without a configuration of their own.
    AacConfigBits m_stOtherConfig;
    bool m_bHaveOtherConfig;
    AdtsFields m_stAdts;
    int32_t m_nLastTagLen;
    uint32_t m_nConfigVersion;
};

} // namespace StreamParser
} // namespace Kavro
