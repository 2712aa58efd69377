#include "StreamAnalzyer/FLV/FlvStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ESParse/Flv1ESParser.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/MPEG-2/AudioHeaderProbe.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

uint32_t ReadBE24(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

uint32_t ReadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | ReadBE24(p + 1);
}

const int kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                           24000, 22050, 16000, 12000, 11025, 8000};

// The sound-rate field names the format's rates 5512.5, 11025, 22050 and 44100 Hz.
const int kFlvSoundRates[4] = {5512, 11025, 22050, 44100};

} // namespace

CFlvStream::CFlvStream()
    : m_pESParser(nullptr), m_bHaveAacConfig(false), m_bHaveOtherConfig(false), m_nLastTagLen(0),
      m_nConfigVersion(0)
{
    std::memset(&m_stAacConfig, 0, sizeof(m_stAacConfig));
    std::memset(&m_stOtherConfig, 0, sizeof(m_stOtherConfig));
    std::memset(&m_stAdts, 0, sizeof(m_stAdts));
}

CFlvStream::~CFlvStream()
{
    delete m_pESParser;
}

bool CFlvStream::IsStartCode(uint32_t nCode)
{
    if (!IsSyncCode(nCode))
        return false;
    m_nStartCode = nCode >> 24;
    return true;
}

bool CFlvStream::IsSyncCode(uint32_t nCode)
{
    const uint32_t nType = nCode >> 24;
    return (nType == 8 || nType == 9) && (nCode & 0xFFFFFF) != 0;
}

bool CFlvStream::CheckTagHeader(CLogicData* pData, int nPos, FlvTagHeader* pHeader)
{
    const uint8_t* p = pData->GetData(nPos, 11);
    if (p == nullptr || (p[0] != 8 && p[0] != 9 && p[0] != 18))
        return false;
    const uint32_t nSize = ReadBE24(p + 1);
    if (nSize == 0)
        return false;
    // The stream id is reserved (0), yet some writers set it, on sequence
    // headers too: such a tag is taken when its trailing size agrees (or is
    // not read yet, the whole tag being awaited before use).
    const int64_t nTrailer = static_cast<int64_t>(nPos) + 11 + nSize;
    if (ReadBE24(p + 8) != 0 && nTrailer + 4 <= pData->GetSize()) {
        const uint8_t* pTrailer = pData->GetData(static_cast<int>(nTrailer), 4);
        if (pTrailer == nullptr || ReadBE32(pTrailer) != nSize + 11)
            return false;
    }
    pHeader->nTagType = p[0];
    pHeader->nDataSize = nSize;
    pHeader->nTimeStamp = (static_cast<uint32_t>(p[7]) << 24) | ReadBE24(p + 4);
    pHeader->nStreamId = 0;
    return true;
}

// ------------------------------------------------------------ ADTS

void CFlvStream::FillAdtsFields(const AacConfigBits& config, int nRawLen, AdtsFields* pFields)
{
    std::memset(pFields, 0, sizeof(*pFields));
    pFields->nSyncWord = 0xFFF;
    pFields->nProtectionAbsent = 1;
    // ADTS has profiles for object types 1 to 4 only; SBR and PS streams
    // (types 5 and 29) are carried as AAC LC, their extension implicit.
    const int nObjectType = config.nObjectType;
    pFields->nProfile =
        static_cast<uint8_t>(nObjectType >= 1 && nObjectType <= 4 ? nObjectType - 1 : 1);
    pFields->nSamplingIndex = config.nSamplingIndex;
    pFields->nChannelConfig = config.nChannelConfig & 7;
    pFields->nFrameLength = static_cast<uint16_t>((nRawLen + 7) & 0x1FFF);
    pFields->nBufferFullness = 0x7FF;
}

void CFlvStream::PackAdtsHeader(const AdtsFields& f, uint8_t* pOut)
{
    pOut[0] = 0xFF;
    pOut[1] = static_cast<uint8_t>(0xF0 | (f.nId & 1) << 3 | (f.nLayer & 3) << 1 |
                                   (f.nProtectionAbsent & 1));
    pOut[2] = static_cast<uint8_t>((f.nProfile & 3) << 6 | (f.nSamplingIndex & 15) << 2 |
                                   (f.nPrivateBit & 1) << 1 | ((f.nChannelConfig >> 2) & 1));
    pOut[3] = static_cast<uint8_t>((f.nChannelConfig & 3) << 6 | (f.nOriginalCopy & 1) << 5 |
                                   (f.nHome & 1) << 4 | (f.nCopyrightBit & 1) << 3 |
                                   (f.nCopyrightStart & 1) << 2 | ((f.nFrameLength >> 11) & 3));
    pOut[4] = static_cast<uint8_t>((f.nFrameLength >> 3) & 0xFF);
    pOut[5] = static_cast<uint8_t>((f.nFrameLength & 7) << 5 | ((f.nBufferFullness >> 6) & 0x1F));
    pOut[6] = static_cast<uint8_t>((f.nBufferFullness & 0x3F) << 2 | (f.nRawDataBlocks & 3));
}

// ------------------------------------------------------------ H.264

bool CFlvStream::AppendAnnexB(const uint8_t* pNal, int nLen, bool bKey, const CDynamicBuffer& sps,
                              const CDynamicBuffer& pps, CDynamicBuffer* pOut)
{
    if (bKey) {
        const int nWindow = std::min(nLen, 256);
        bool bHasSets = false;
        for (int nPos = 0; nPos + 4 < nWindow;) {
            const uint32_t nUnit = ReadBE32(pNal + nPos);
            const int nType = pNal[nPos + 4] & 0x1F;
            if (nType == 7 || nType == 8) {
                bHasSets = true;
                break;
            }
            if (nUnit > static_cast<uint32_t>(nWindow))
                break;
            nPos += 4 + static_cast<int>(nUnit);
        }
        if (!bHasSets) {
            pOut->Append(sps.GetData(), sps.GetSize());
            pOut->Append(pps.GetData(), pps.GetSize());
        }
    }
    for (int nPos = 0; nPos + 4 <= nLen;) {
        const uint32_t nUnit = ReadBE32(pNal + nPos);
        if (nUnit > static_cast<uint32_t>(nLen - nPos - 4))
            return false;
        if (pOut->Append(kStartCode, 4) != 0 ||
            pOut->Append(pNal + nPos + 4, static_cast<int>(nUnit)) != 0)
            return false;
        nPos += 4 + static_cast<int>(nUnit);
    }
    return true;
}

bool CFlvStream::ParseAVCConfig(const uint8_t* r, int nLen)
{
    // AVCDecoderConfigurationRecord: the first SPS and the first PPS. A
    // record whose lengths run past it changes nothing.
    if (nLen < 8)
        return false;
    const int nSpsLen = (r[6] << 8) | r[7];
    if (nSpsLen < 1 || 8 + nSpsLen + 3 > nLen)
        return false;
    const int nPpsLen = (r[9 + nSpsLen] << 8) | r[10 + nSpsLen];
    if (nPpsLen < 1 || 11 + nSpsLen + nPpsLen > nLen)
        return false;
    m_sps.Clear();
    m_sps.Append(kStartCode, 4);
    m_sps.Append(r + 8, nSpsLen);
    m_pps.Clear();
    m_pps.Append(kStartCode, 4);
    m_pps.Append(r + 11 + nSpsLen, nPpsLen);
    return true;
}

bool CFlvStream::ConvertNalUnits(FrameInfo* pFrame, const uint8_t* pNal, int nLen)
{
    const bool bOk =
        AppendAnnexB(pNal, nLen, pFrame->nFrameSubType == FRAME_SUBTYPE_I, m_sps, m_pps, &m_frame);
    if (!bOk || m_frame.GetSize() == 0)
        return false;
    pFrame->nFrameBodyLen = pFrame->nFrameLen = m_frame.GetSize();
    if (m_pESParser != nullptr)
        m_pESParser->Parse(m_frame.GetData(), static_cast<uint32_t>(m_frame.GetSize()), pFrame);
    m_helper.FillVideoInfo(pFrame);
    pFrame->pFrameBody = pFrame->pFrame =
        m_frameBlocks.AddBlock(m_frame.GetData(), m_frame.GetSize());
    if (pFrame->pFrame == nullptr)
        pFrame->nFrameBodyLen = pFrame->nFrameLen = 0;
    return true;
}

// ------------------------------------------------------------ tags

void CFlvStream::MakeESParser(int nCodecId)
{
    if (m_pESParser != nullptr)
        return;
    switch (nCodecId) {
    case 2:
        m_pESParser = new (std::nothrow) CFLV1ESParser();
        break;
    case 7:
        m_pESParser = new (std::nothrow) CH264ESParser();
        break;
    case 9:
        m_pESParser = new (std::nothrow) CMPEG4ESParser();
        break;
    default:
        break;
    }
}

void CFlvStream::ParseVideoTag(FrameInfo* pFrame, const uint8_t* q, int nDataSize)
{
    pFrame->nEncodeType = ENCODE_UNKNOWN;
    const int nKind = q[0] >> 4;
    const int nCodecId = q[0] & 0x0F;
    pFrame->nFrameSubType = nKind == 2 ? FRAME_SUBTYPE_P : FRAME_SUBTYPE_I;
    if (nCodecId == 2 || nCodecId == 9) {
        MakeESParser(nCodecId);
        if (nDataSize > 1) {
            pFrame->pFrameBody = pFrame->pFrame = const_cast<uint8_t*>(q + 1);
            pFrame->nFrameBodyLen = pFrame->nFrameLen = nDataSize - 1;
            if (m_pESParser != nullptr)
                m_pESParser->Parse(q + 1, static_cast<uint32_t>(nDataSize - 1), pFrame);
        }
        m_helper.FillVideoInfo(pFrame);
        pFrame->nEncodeType = nCodecId == 2 ? ENCODE_VIDEO_FLV1 : ENCODE_VIDEO_MPEG4;
        pFrame->nSequence = ++m_helper.m_nVideoCount;
        return;
    }
    if (nCodecId != 7)
        return;
    MakeESParser(7);
    if (nDataSize < 5)
        return;
    switch (q[1]) {
    case 0:
        if (ParseAVCConfig(q + 5, nDataSize - 5))
            ++m_nConfigVersion;
        break;
    case 1: {
        if (nDataSize == 5) {
            // An empty picture tag announces the stream; players skip it.
            pFrame->nFrameType = FRAME_TYPE_NONE;
            break;
        }
        // The composition time (signed, ms) puts the picture's presentation
        // after its decode time.
        int32_t nCts = static_cast<int32_t>(ReadBE24(q + 2));
        if ((nCts & 0x800000) != 0)
            nCts -= 0x1000000;
        pFrame->nPts = pFrame->nDts + static_cast<int64_t>(nCts) * 90;
        pFrame->nEncodeType = ENCODE_VIDEO_H264;
        if (!ConvertNalUnits(pFrame, q + 5, nDataSize - 5)) {
            // A length that runs past the tag: the frame goes out damaged, without body.
            pFrame->pFrame = pFrame->pFrameBody = nullptr;
            pFrame->nFrameLen = pFrame->nFrameBodyLen = 0;
            pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        }
        pFrame->nSequence = ++m_helper.m_nVideoCount;
        break;
    }
    default:
        break;
    }
}

bool CFlvStream::ReadAacConfig(const uint8_t* r, AacConfigBits* pBits)
{
    AacConfigBits bits;
    bits.nObjectType = r[0] >> 3;
    bits.nSamplingIndex = ((r[0] & 7) << 1) | (r[1] >> 7);
    bits.nChannelConfig = (r[1] >> 3) & 15;
    bits.nFrameLengthFlag = (r[1] >> 2) & 1;
    bits.nDependsOnCoreCoder = (r[1] >> 1) & 1;
    bits.nExtensionFlag = r[1] & 1;
    // Object type 31 and rate index 15 take escape fields ADTS cannot carry.
    if (bits.nObjectType == 0 || bits.nObjectType == 31 || bits.nSamplingIndex >= 12 ||
        bits.nChannelConfig == 0 || bits.nChannelConfig > 7)
        return false;
    *pBits = bits;
    return true;
}

void CFlvStream::ParseAudioTag(FrameInfo* pFrame, const uint8_t* q, int nDataSize)
{
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    const int nFormat = q[0] >> 4;
    pFrame->nSampleRate = kFlvSoundRates[(q[0] >> 2) & 3];
    pFrame->nBitsPerSample = (q[0] & 2) != 0 ? 16 : 8;
    pFrame->nChannels = (q[0] & 1) != 0 ? 2 : 1;
    switch (nFormat) {
    case 0:
        pFrame->nEncodeType = ENCODE_AUDIO_PCM16;
        break;
    case 1:
        pFrame->nEncodeType = ENCODE_AUDIO_ADPCM;
        break;
    case 3:
        pFrame->nEncodeType = pFrame->nBitsPerSample == 8 ? ENCODE_AUDIO_PCM8 : ENCODE_AUDIO_PCM16;
        break;
    case 7:
    case 8:
        // G.711 is 8 kHz whatever the rate field says (it cannot say 8 kHz).
        pFrame->nEncodeType = nFormat == 7 ? ENCODE_AUDIO_G711A : ENCODE_AUDIO_G711U;
        pFrame->nSampleRate = 8000;
        break;
    case 2:
    case 14: // MP3 at 8 kHz
        pFrame->nEncodeType = ENCODE_AUDIO_MP3;
        if (nFormat == 14)
            pFrame->nSampleRate = 8000;
        break;
    case 10:
        pFrame->nEncodeType = ENCODE_AUDIO_AAC;
        break;
    default:
        pFrame->nEncodeType = ENCODE_UNKNOWN;
        break;
    }
    if (pFrame->nEncodeType != ENCODE_AUDIO_AAC) {
        // Some writers put the AAC sequence header under another format's
        // sound byte: its configuration is kept for AAC frames that follow.
        AacConfigBits stOther;
        if (nDataSize >= 4 && q[1] == 0 && ReadAacConfig(q + 2, &stOther)) {
            m_stOtherConfig = stOther;
            m_bHaveOtherConfig = true;
        }
        // An empty tag announces the stream; players skip it.
        if (nDataSize <= 1) {
            pFrame->nFrameType = FRAME_TYPE_NONE;
            return;
        }
        // The body is the audio behind the tag's one-byte sound header.
        if (nDataSize > 1) {
            pFrame->pFrameBody = pFrame->pFrame = const_cast<uint8_t*>(q + 1);
            pFrame->nFrameBodyLen = pFrame->nFrameLen = nDataSize - 1;
        }
        // The sound-rate field cannot say 48 kHz or the MPEG-2 rates: the
        // MP3 frame header can.
        int nSamples = 0;
        int nRate = 0;
        if (pFrame->nEncodeType == ENCODE_AUDIO_MP3 && nDataSize > 5 &&
            CAudioHeaderProbe::FrameAt(q + 1, nDataSize - 1, false, &nSamples, &nRate) > 0) {
            pFrame->nSampleRate = nRate;
            pFrame->nChannels = (q[4] >> 6) == 3 ? 1 : 2;
            pFrame->nBitsPerSample = 16;
        }
        pFrame->nSequence = ++m_helper.m_nAudioCount;
        return;
    }
    if (nDataSize < 2)
        return;
    const uint8_t* pRaw = q + 2;
    const int nRawLen = nDataSize - 2;
    if (q[1] == 0) {
        // The format comes from the AudioSpecificConfig alone; one that
        // cannot be described leaves the stream without a configuration.
        if (nRawLen >= 2) {
            m_bHaveAacConfig = ReadAacConfig(pRaw, &m_stAacConfig);
            ++m_nConfigVersion;
            if (m_bHaveAacConfig)
                pFrame->nSampleRate = kAacRates[m_stAacConfig.nSamplingIndex];
        }
        pFrame->nFrameType = FRAME_TYPE_NONE;
        pFrame->pFrameBody = pFrame->pFrame = const_cast<uint8_t*>(q);
        pFrame->nFrameBodyLen = pFrame->nFrameLen = nDataSize;
        return;
    }
    if (q[1] != 1)
        return;
    if (nRawLen == 0) {
        // An empty sound tag announces the stream; players skip it.
        pFrame->nFrameType = FRAME_TYPE_NONE;
        return;
    }
    if (!m_bHaveAacConfig && m_bHaveOtherConfig) {
        m_stAacConfig = m_stOtherConfig;
        m_bHaveAacConfig = true;
        ++m_nConfigVersion;
    }
    pFrame->nSequence = ++m_helper.m_nAudioCount;
    if (m_bHaveAacConfig) {
        // Rate and channels from the configuration: FLV marks every AAC
        // stream 44.1 kHz stereo.
        pFrame->nSampleRate = kAacRates[m_stAacConfig.nSamplingIndex];
        const int nConfig = m_stAacConfig.nChannelConfig;
        pFrame->nChannels = nConfig == 7 ? 8 : nConfig;
    }
    if (!m_bHaveAacConfig || nRawLen > kMaxAdtsRaw || nRawLen < 1) {
        // No ADTS header can describe it (no configuration, or too long): the
        // raw frame goes out damaged.
        pFrame->pFrameBody = pFrame->pFrame = const_cast<uint8_t*>(pRaw);
        pFrame->nFrameBodyLen = pFrame->nFrameLen = nRawLen;
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return;
    }
    FillAdtsFields(m_stAacConfig, nRawLen, &m_stAdts);
    uint8_t abyHeader[7];
    PackAdtsHeader(m_stAdts, abyHeader);
    m_frame.Clear();
    m_frame.Append(abyHeader, 7);
    m_frame.Append(pRaw, nRawLen);
    pFrame->pFrameBody = pFrame->pFrame =
        m_frameBlocks.AddBlock(m_frame.GetData(), m_frame.GetSize());
    pFrame->nFrameBodyLen = pFrame->nFrameLen = pFrame->pFrame != nullptr ? nRawLen + 7 : 0;
}

bool CFlvStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    m_frame.Clear();
    FlvTagHeader header;
    if (!CheckTagHeader(pData, nStart, &header))
        return false;
    const int64_t nTagLen = 15 + static_cast<int64_t>(header.nDataSize);
    if (pData->GetSize() - static_cast<int64_t>(nStart) < nTagLen)
        return false;
    m_nLastTagLen = static_cast<int32_t>(nTagLen);
    const uint8_t* q = pData->GetData(nStart + 11, static_cast<int>(header.nDataSize));
    if (q == nullptr)
        return false;
    const int nDataSize = static_cast<int>(header.nDataSize);
    // The tag time is the decode time in ms; audio has that clock only.
    const int64_t nTagTicks = static_cast<int64_t>(header.nTimeStamp) * 90;
    switch (header.nTagType) {
    case 9:
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        pFrame->nTimeStamp = static_cast<int32_t>(header.nTimeStamp);
        pFrame->nDeinterlace = 2;
        pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
        pFrame->nPts = pFrame->nDts = nTagTicks;
        ParseVideoTag(pFrame, q, nDataSize);
        break;
    case 8:
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        pFrame->nTimeStamp = static_cast<int32_t>(header.nTimeStamp);
        pFrame->nTimeFlags = FRAME_TIME_PTS;
        pFrame->nPts = pFrame->nDts = nTagTicks;
        ParseAudioTag(pFrame, q, nDataSize);
        break;
    default:
        pFrame->nFrameType = FRAME_TYPE_DATA;
        break;
    }
    return true;
}

void CFlvStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* p = pData->GetData(nStart, 4);
    const uint8_t* pPrev =
        p == nullptr ? nullptr : pData->GetData(nStart + 11 + static_cast<int>(ReadBE24(p + 1)), 4);
    if (pPrev == nullptr || ReadBE32(pPrev) != ReadBE24(p + 1) + 11)
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
}

int CFlvStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();
    m_frameBlocks.Clear();
    const int nSize = pData->GetSize();
    int p = 0;
    FlvTagHeader header;
    while (p + 11 < nSize) {
        if (!CheckTagHeader(pData, p, &header)) {
            ++p;
            continue;
        }
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        stFrame.nStreamType = STREAM_TYPE_FLV;
        if (!BuildFrame(pData, p, &stFrame)) {
            EndParse();
            return pData->Consume(p);
        }
        CheckFrame(pData, p, &stFrame);
        pData->SetFramePos(p, p);
        // Only what file mode indexes goes out: whole frames with a body (no
        // records for sequence headers, end-of-sequence tags or damaged tags).
        if ((stFrame.nFrameType == FRAME_TYPE_VIDEO || stFrame.nFrameType == FRAME_TYPE_AUDIO) &&
            stFrame.nParseState == PARSE_STATE_OK && stFrame.nFrameBodyLen > 0)
            CallBackFrame(&stFrame);
        // Copies of frames the sink is done with go back for reuse: a pass
        // whose tags expand (sets in front of every key frame) holds one.
        if (pSink->FramesTaken())
            m_frameBlocks.Clear();
        const int nNext = p + m_nLastTagLen;
        // A damaged tag is only trusted to end where the next tag begins;
        // otherwise the search goes on from its second byte.
        if (stFrame.nParseState == PARSE_STATE_BAD_HEADER && nNext + 11 < nSize &&
            !CheckTagHeader(pData, nNext, &header))
            ++p;
        else
            p = nNext;
    }
    EndParse();
    return pData->Consume(std::min(p, nSize));
}

} // namespace StreamParser
} // namespace Kavro
