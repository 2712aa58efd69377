#include "package/FlvPacket.h"

#include "package/ParamSets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "package/AdtsHeader.h"
#include "package/AudioFrame.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

const PackageCodecEntry kVideoCodecs[] = {{4, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioCodecs[] = {
    {26, 0, 0, 0, {0, 0, 0, 0}}, {7, 11000, 8, 1, {0, 0, 0, 0}}, {16, 11000, 8, 1, {0, 0, 0, 0}}};
const PackageCodecEntry kVideoEncodeTypes[] = {{2, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioEncodeTypes[] = {
    {33, 0, 0, 0, {0, 0, 0, 0}}, {21, 11000, 8, 1, {0, 0, 0, 0}}, {30, 11000, 8, 1, {0, 0, 0, 0}}};

enum { kTagAudio = 8, kTagVideo = 9, kTagScript = 18, kTagHeadLen = 11, kFlvHeaderLen = 13 };
// The largest tag body the 24-bit size field can state.
const uint64_t kMaxTagDataSize = 0xFFFFFF;
// Room for the file header, onMetaData and the AVC sequence header.
const size_t kHeadRoom = 1024 + 2 * CFlvPacket::kMaxParamSet;

bool IsKeyFrame(const PackageFrame* pFrame)
{
    return pFrame->nFrameSubType == 0 || pFrame->nFrameSubType == 18 || pFrame->nFrameSubType == 20;
}

int PcmRateBits(int nRate)
{
    switch (nRate) {
    case 5500:
        return 0x00;
    case 11000:
        return 0x04;
    case 22000:
        return 0x08;
    case 44000:
        return 0x0C;
    default:
        return -1;
    }
}

size_t PutAmfDouble(uint8_t* p, double dValue)
{
    uint64_t nBits;
    memcpy(&nBits, &dValue, sizeof(nBits));
    p[0] = 0x00;
    PutBE64(p + 1, static_cast<uint32_t>(nBits), static_cast<uint32_t>(nBits >> 32));
    return 9;
}

size_t PutAmfKey(uint8_t* p, const char* pKey)
{
    size_t nLen = strlen(pKey);
    PutBE16(p, static_cast<uint32_t>(nLen));
    memcpy(p + 2, pKey, nLen);
    return 2 + nLen;
}

} // namespace

CFlvPacket::CFlvPacket(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_buffer(*this),
      m_interleave(nType == PACKAGE_TYPE_FLV_STREAM ? CTimeInterleave::kLiveStallUnits
                                                    : CTimeInterleave::kStallUnits)
{
    m_buffer.Reserve(kOutputBufferSize);
}

CFlvPacket::~CFlvPacket() = default;

int CFlvPacket::Open()
{
    return PACKAGE_OK;
}

int CFlvPacket::Close()
{
    return PACKAGE_OK;
}

int CFlvPacket::Start(const PackageStreamInfo*, int)
{
    return PACKAGE_OK;
}

bool CFlvPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO)
        return pFrame->nEncodeType == 4 || pFrame->nEncodeType == 2;
    if (pFrame->nFrameType != PACKAGE_FRAME_AUDIO)
        return false;
    if (pFrame->nEncodeType == 26)
        return true;
    if (pFrame->nEncodeType != 7 && pFrame->nEncodeType != 16)
        return false;
    return PcmRateBits(pFrame->nSamplesPerSec) >= 0 &&
           (pFrame->nBitsPerSample == 8 || pFrame->nBitsPerSample == 16) &&
           (pFrame->nChannels == 1 || pFrame->nChannels == 2);
}

int CFlvPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoCodecs, 1, kAudioCodecs, 3, ppList, pnCount);
}

int CFlvPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoEncodeTypes, 1, kAudioEncodeTypes, 3, ppList, pnCount);
}

int CFlvPacket::InputFrame(const PackageFrame* pFrame, int)
{
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0)
        return PACKAGE_ERR_ARGUMENT;
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO)
        return PackVideoFrame(pFrame);
    return PackAudioFrame(pFrame);
}

uint8_t CFlvPacket::HeaderFlags() const
{
    if (GetType() == PACKAGE_TYPE_FLV_STREAM)
        return 5;
    return static_cast<uint8_t>((m_bAudioStarted ? 4 : 0) | (m_bVideoStarted ? 1 : 0));
}

uint32_t CFlvPacket::VideoTime(const PackageFrame* pFrame) const
{
    if (m_nFrameRate > 0)
        return static_cast<uint32_t>(m_rate.TimeOf(m_nVideoFrames, 1000));
    // No frame rate: the frames' own clock, counted from the first key frame.
    return pFrame ? pFrame->nTimeStamp - m_nFirstVideoTime : m_nLastVideoTime;
}

double CFlvPacket::Duration() const
{
    double dVideo = 0;
    if (m_nFrameRate > 0 && !m_bTimed)
        dVideo = double(m_nVideoFrames) * m_rate.nDen / m_rate.nNum;
    else if (m_nVideoFrames >= 2)
        // The last frame lasts as long as the one before it.
        dVideo = (double(m_nLastVideoTime) + double(m_nLastVideoTime - m_nPrevVideoTime)) / 1000.0;
    // The file lasts until the later of the pictures and the sound ends.
    return std::max(dVideo, m_dAudioEnd);
}

void CFlvPacket::SoundEndsAt(double dSeconds)
{
    m_dAudioEnd = std::max(m_dAudioEnd, dSeconds);
}

size_t CFlvPacket::WriteTagHead(uint8_t* p, int nTagType, uint32_t nDataSize, uint32_t nTime)
{
    p[0] = static_cast<uint8_t>(nTagType);
    PutBE24(p + 1, nDataSize);
    // Low 24 bits, then the extension byte: times beyond 4.66 hours stay right.
    PutBE24(p + 4, nTime & 0xFFFFFF);
    p[7] = static_cast<uint8_t>(nTime >> 24);
    PutBE24(p + 8, 0);
    return kTagHeadLen;
}

size_t CFlvPacket::WriteTagEnd(uint8_t* p, uint32_t nDataSize)
{
    return PutBE32(p, kTagHeadLen + nDataSize);
}

size_t CFlvPacket::WriteFlvHeader(uint8_t* p) const
{
    memcpy(p, "FLV", 3);
    p[3] = 1;
    p[4] = HeaderFlags();
    PutBE32(p + 5, 9);
    PutBE32(p + 9, 0);
    return kFlvHeaderLen;
}

size_t CFlvPacket::WriteOnMetaData(uint8_t* p, bool bRoom) const
{
    uint8_t* pData = p + kTagHeadLen;
    uint8_t* q = pData;
    *q++ = 0x02;
    q += PutAmfKey(q, "onMetaData");
    *q++ = 0x08;
    q += PutBE32(q, 12);
    const struct {
        const char* pKey;
        double dValue;
    } values[] = {
        {"duration", Duration()},
        {"width", m_dWidth},
        {"height", m_dHeight},
        {"videodatarate", 0},
        {"framerate", m_dFrameRate},
        {"videocodecid", m_bVideoStarted ? 7.0 : 0.0},
        {"audiodatarate", 0},
        {"audiosamplerate", m_dAudioSampleRate},
        {"audiosamplesize", m_dAudioSampleSize},
    };
    for (const auto& v : values) {
        q += PutAmfKey(q, v.pKey);
        q += PutAmfDouble(q, v.dValue);
    }
    q += PutAmfKey(q, "stereo");
    *q++ = 0x01;
    *q++ = m_bStereo ? 1 : 0;
    q += PutAmfKey(q, "audiocodecid");
    q += PutAmfDouble(q, m_dAudioCodecId);
    q += PutAmfKey(q, "filesize");
    q += PutAmfDouble(q, double(m_nPosition));
    q += PutBE24(q, 9);
    // Room behind the object's end (readers stop there) for a late sound's
    // announcement, filled at the finish.
    if (bRoom) {
        memset(q, 0, kAnnounceRoom);
        q += kAnnounceRoom;
    }
    uint32_t nDataSize = static_cast<uint32_t>(q - pData);
    WriteTagHead(p, kTagScript, nDataSize, 0);
    q += WriteTagEnd(q, nDataSize);
    return static_cast<size_t>(q - p);
}

void CFlvPacket::TakeParameterSets(const PackageFrame* pFrame)
{
    // The sets the first picture names, not merely the first ones it carries.
    NalSpan aSets[3];
    FindConfigParamSets(false, pFrame->pData, pFrame->nDataLen, aSets);
    CopyNalSpan(pFrame->pData, aSets[NAL_ID_SPS], &m_sps, kMaxParamSet);
    CopyNalSpan(pFrame->pData, aSets[NAL_ID_PPS], &m_pps, kMaxParamSet);
}

size_t CFlvPacket::WriteAvcSequenceHeader(uint8_t* p) const
{
    uint8_t* pData = p + kTagHeadLen;
    uint8_t* q = pData;
    const uint8_t abyHead[5] = {0x17, 0, 0, 0, 0};
    memcpy(q, abyHead, 5);
    q += 5;
    *q++ = 1;
    // Profile, compatibility and level follow the SPS header byte.
    const bool bProfile = m_sps.size() >= 4;
    *q++ = bProfile ? m_sps[1] : 0;
    *q++ = bProfile ? m_sps[2] : 0;
    *q++ = bProfile ? m_sps[3] : 0;
    *q++ = 0xFF;
    *q++ = m_sps.empty() ? 0xE0 : 0xE1;
    if (!m_sps.empty()) {
        q += PutBE16(q, static_cast<uint32_t>(m_sps.size()));
        memcpy(q, m_sps.data(), m_sps.size());
        q += m_sps.size();
    }
    *q++ = m_pps.empty() ? 0 : 1;
    if (!m_pps.empty()) {
        q += PutBE16(q, static_cast<uint32_t>(m_pps.size()));
        memcpy(q, m_pps.data(), m_pps.size());
        q += m_pps.size();
    }
    uint32_t nDataSize = static_cast<uint32_t>(q - pData);
    WriteTagHead(p, kTagVideo, nDataSize, 0);
    q += WriteTagEnd(q, nDataSize);
    return static_cast<size_t>(q - p);
}

void CFlvPacket::Output(size_t nLen)
{
    const uint8_t* p = m_buffer.Data();
    const size_t nHead = std::min(m_nHeadToOutput, nLen);
    if (nHead > 0)
        m_nPosition += Emit(p, static_cast<uint32_t>(nHead), m_nPosition);
    m_nHeadToOutput = 0;
    size_t nPos = nHead;
    while (nPos + kTagHeadLen + 4 <= nLen) {
        const uint8_t* q = p + nPos;
        const size_t nTag = kTagHeadLen + ((size_t(q[1]) << 16) | (size_t(q[2]) << 8) | q[3]) + 4;
        if (nPos + nTag > nLen)
            break;
        const uint32_t nTime =
            (uint32_t(q[7]) << 24) | (uint32_t(q[4]) << 16) | (uint32_t(q[5]) << 8) | q[6];
        const int nKind = q[0] == kTagAudio ? CTimeInterleave::kAudio : CTimeInterleave::kVideo;
        if (nKind == CTimeInterleave::kAudio && !m_bSoundSeen)
            NoteFirstSound(q, nTag, nTime);
        if (!m_interleave.Push(nKind, nTime, q, nTag, 0, TagWriter()))
            m_bWriteFailed = true;
        nPos += nTag;
    }
}

void CFlvPacket::NoteFirstSound(const uint8_t* pTag, size_t nTag, uint32_t nTime)
{
    m_bSoundSeen = true;
    m_bySound = pTag[kTagHeadLen];
    const bool bAac = (m_bySound >> 4) == 10;
    // The AAC configuration that comes first, as the writer makes it (2 bytes).
    if (bAac && (nTag != kTagHeadLen + 4 + 4 || pTag[kTagHeadLen + 1] != 0))
        return;
    if (bAac)
        memcpy(m_abyAsc, pTag + kTagHeadLen + 2, 2);
    if (!m_bTagWritten || nTime <= m_nFirstTagTime + kAnnounceMs)
        return;
    // The file's head has room kept for it; a stream gets it now.
    if (GetType() == PACKAGE_TYPE_FLV) {
        m_bAnnounceInHead = true;
        return;
    }
    uint8_t abyTags[kAnnounceRoom];
    const size_t nLen = WriteSoundAnnouncement(abyTags, m_nLastTagTime, false);
    m_nPosition += Emit(abyTags, static_cast<uint32_t>(nLen), m_nPosition);
}

size_t CFlvPacket::WriteSoundAnnouncement(uint8_t* p, uint32_t nTime, bool bFill) const
{
    uint8_t* q = p;
    const bool bAac = (m_bySound >> 4) == 10;
    if (bAac) {
        q += WriteTagHead(q, kTagAudio, 4, nTime);
        *q++ = m_bySound;
        *q++ = 0;
        memcpy(q, m_abyAsc, 2);
        q += 2;
        q += WriteTagEnd(q, 4);
    }
    const uint32_t nEmpty = bAac ? 2 : 1;
    q += WriteTagHead(q, kTagAudio, nEmpty, nTime);
    *q++ = m_bySound;
    if (bAac)
        *q++ = 1;
    q += WriteTagEnd(q, nEmpty);
    if (bFill && !bAac) {
        // An empty picture tag fills the rest of the room.
        const uint8_t abyEmpty[5] = {0x17, 1, 0, 0, 0};
        q += WriteTagHead(q, kTagVideo, 5, nTime);
        memcpy(q, abyEmpty, 5);
        q += 5;
        q += WriteTagEnd(q, 5);
    }
    return static_cast<size_t>(q - p);
}

CTimeInterleave::Writer CFlvPacket::TagWriter()
{
    return [this](int, const uint8_t* pData, size_t nLen, int64_t) {
        m_nLastTagTime = (uint32_t(pData[7]) << 24) | (uint32_t(pData[4]) << 16) |
                         (uint32_t(pData[5]) << 8) | pData[6];
        if (!m_bTagWritten)
            m_nFirstTagTime = m_nLastTagTime;
        m_bTagWritten = true;
        m_nPosition += Emit(pData, static_cast<uint32_t>(nLen), m_nPosition);
        return true;
    };
}

size_t CFlvPacket::WriteHead(uint8_t* p)
{
    if (m_bHeadWritten)
        return 0;
    m_bHeadWritten = true;
    size_t nPos = WriteFlvHeader(p);
    nPos += WriteOnMetaData(p + nPos, GetType() == PACKAGE_TYPE_FLV);
    nPos += WriteAvcSequenceHeader(p + nPos);
    m_nHeadToOutput = nPos;
    return nPos;
}

void CFlvPacket::PictureTimes(const CFrameClock::Times& t, uint32_t* pnTime,
                              int32_t* pnComposition) const
{
    int64_t nMs = (t.nDts - m_nTimeBase) / 90;
    *pnTime = nMs <= 0 ? 0 : static_cast<uint32_t>(nMs);
    // Both rounded from the base, so the shown times keep their steps.
    int64_t nShow = (t.nPts - m_nTimeBase) / 90 - (nMs <= 0 ? 0 : nMs);
    *pnComposition = nShow <= 0 ? 0 : nShow > 0x7FFFFF ? 0x7FFFFF : int32_t(nShow);
}

bool CFlvPacket::WriteHeldPictures(bool bAll, uint32_t nUpTo)
{
    if (m_held.empty())
        return true;
    if (!m_bBaseSet) {
        m_nTimeBase = m_held.front().t.nDts;
        m_bBaseSet = true;
    }
    while (!m_held.empty()) {
        HeldPicture& h = m_held.front();
        uint32_t nTime;
        int32_t nComposition;
        PictureTimes(h.t, &nTime, &nComposition);
        if (m_nVideoFrames > 0 && int32_t(nTime - m_nLastVideoTime) < 0)
            nTime = m_nLastVideoTime; // the tag times never go back
        if (!bAll && nTime > nUpTo)
            break;
        const size_t nData = h.tag.size();
        if (!m_buffer.Reserve(kHeadRoom + kTagHeadLen + nData + 4))
            return false;
        uint8_t* p = m_buffer.Data();
        size_t nPos = WriteHead(p);
        WriteTagHead(p + nPos, kTagVideo, static_cast<uint32_t>(nData), nTime);
        uint8_t* pData = p + nPos + kTagHeadLen;
        memcpy(pData, h.tag.data(), nData);
        PutBE24(pData + 2, static_cast<uint32_t>(nComposition));
        nPos += kTagHeadLen + nData;
        nPos += WriteTagEnd(p + nPos, static_cast<uint32_t>(nData));
        m_nPrevVideoTime = m_nLastVideoTime;
        m_nLastVideoTime = nTime;
        ++m_nVideoFrames;
        m_nHeldBytes -= nData;
        m_held.pop_front();
        Output(nPos);
    }
    return true;
}

int CFlvPacket::HoldPicture(const uint8_t* pData, size_t nLen, const CFrameClock::Times& t)
{
    HeldPicture h;
    h.tag.assign(pData, pData + nLen);
    h.t = t;
    m_held.push_back(std::move(h));
    m_nHeldBytes += nLen;
    if (t.nDts - m_held.front().t.nDts >= kMaxHeldTicks || m_nHeldBytes >= size_t(kMaxHeldBytes))
        return WriteHeldPictures(true) ? PACKAGE_OK : PACKAGE_ERR_MEMORY;
    return PACKAGE_OK;
}

int CFlvPacket::PackVideoFrame(const PackageFrame* pFrame)
{
    bool bKey = IsKeyFrame(pFrame);
    // Not written before the first key frame: refused, so that it is known.
    if (!m_bVideoStarted && !bKey)
        return PACKAGE_ERR_FRAME;
    // Sound set the time line's start, or a picture without a stamp cannot
    // wait: the held pictures go first.
    if ((m_bBaseSet || !(pFrame->nTimeFlags & PACKAGE_TIME_PTS)) && !WriteHeldPictures(true))
        return PACKAGE_ERR_MEMORY;
    const bool bStartsHere = !m_bVideoStarted;
    // Start codes of 3 bytes become 4-byte lengths: at most a third more.
    size_t nNeed = kHeadRoom + kTagHeadLen + 5 + pFrame->nDataLen + pFrame->nDataLen / 3 + 8;
    if (!m_buffer.Reserve(nNeed))
        return PACKAGE_ERR_MEMORY;
    uint8_t* p = m_buffer.Data();
    size_t nPos = 0;
    if (!m_bVideoStarted) {
        m_bVideoStarted = true;
        // Without a usable rate the frames' own stamps time them.
        m_rate = StatedFrameRate(*pFrame);
        m_nFrameRate = m_rate.Rounded();
        m_nFirstVideoTime = pFrame->nTimeStamp;
        m_bTimed = (pFrame->nTimeFlags & PACKAGE_TIME_PTS) != 0;
        m_dFrameRate = m_rate.Known() ? double(m_rate.nNum) / m_rate.nDen : 0;
        m_dWidth = pFrame->nWidth;
        m_dHeight = pFrame->nHeight;
        TakeParameterSets(pFrame);
    }
    const bool bStamped = m_bTimed && (pFrame->nTimeFlags & PACKAGE_TIME_PTS);
    // Stamped pictures before the time line's start is known are held (see
    // m_held): the head goes with the first of them.
    const bool bHold = bStamped && !m_bBaseSet;
    const bool bHeadHere = !bHold && !m_bHeadWritten;
    const size_t nHead = bHeadHere ? kHeadRoom : 0;
    int nUnits = m_avc.AnnexBToAvcc(pFrame->pData, pFrame->nDataLen,
                                    p + nHead + kTagHeadLen + 5,
                                    m_buffer.Capacity() - nHead - kTagHeadLen - 5 - 4);
    // A tag's size has 24 bits: a larger frame is refused, never wrapped
    // into a size that would cut the file apart.
    if (nUnits > 0 && uint64_t(nUnits) + 5 > kMaxTagDataSize) {
        if (bStartsHere)
            m_bVideoStarted = false; // nothing of it was written
        return PACKAGE_ERR_FRAME;
    }
    if (bHeadHere) {
        // The head goes before the frame, in the room left for it.
        nPos = WriteHead(p);
        if (nUnits > 0)
            memmove(p + nPos + kTagHeadLen + 5, p + nHead + kTagHeadLen + 5, size_t(nUnits));
    }
    if (nUnits > 0) {
        uint32_t nTime;
        int32_t nComposition = 0;
        uint8_t* pData = p + nPos + kTagHeadLen;
        pData[0] = bKey ? 0x17 : 0x27;
        pData[1] = 1;
        if (bStamped) {
            // Tags go in decode order; the composition time says when the
            // picture is shown (B frames).
            CFrameClock::Times t = m_clock.Next(pFrame, 0);
            if (m_nRatePictures++ == 0)
                m_nRateFirstDts = t.nDts;
            m_nRateLastDts = t.nDts;
            if (bHold)
                return HoldPicture(pData, 5 + size_t(nUnits), t);
            PictureTimes(t, &nTime, &nComposition);
        } else {
            nTime = VideoTime(pFrame);
        }
        // A frame time that steps back does not make the tag times go back.
        if ((m_nFrameRate <= 0 || m_bTimed) && m_nVideoFrames > 0 &&
            int32_t(nTime - m_nLastVideoTime) < 0)
            nTime = m_nLastVideoTime;
        uint32_t nDataSize = 5 + static_cast<uint32_t>(nUnits);
        WriteTagHead(p + nPos, kTagVideo, nDataSize, nTime);
        PutBE24(pData + 2, static_cast<uint32_t>(nComposition));
        nPos += kTagHeadLen + nDataSize;
        nPos += WriteTagEnd(p + nPos, nDataSize);
        m_nPrevVideoTime = m_nLastVideoTime;
        m_nLastVideoTime = nTime;
        ++m_nVideoFrames;
    }
    if (nPos > 0)
        Output(nPos);
    return PACKAGE_OK;
}

int CFlvPacket::PackAudioFrame(const PackageFrame* pFrame)
{
    // Audio before the video has started is not written; say so, so that
    // audio-only input is not taken for a successful recording.
    if (!m_bVideoStarted)
        return PACKAGE_ERR_FRAME;
    // With their own clocks (and a video clock to measure from) AAC frames
    // start at their time; else they are timed by the samples before them,
    // from the first picture on.
    const bool bTimed =
        pFrame->nEncodeType == 26 && m_bTimed && (pFrame->nTimeFlags & PACKAGE_TIME_PTS);
    if (!bTimed && !WriteHeldPictures(true))
        return PACKAGE_ERR_MEMORY;
    if (pFrame->nEncodeType != 26 && uint64_t(pFrame->nDataLen) + 1 > kMaxTagDataSize)
        return PACKAGE_ERR_FRAME; // see the video tags
    size_t nNeed = kHeadRoom + 3 * size_t(pFrame->nDataLen) + 64;
    if (!m_buffer.Reserve(nNeed))
        return PACKAGE_ERR_MEMORY;
    uint8_t* p = m_buffer.Data();
    size_t nPos = WriteHead(p);
    m_dAudioSampleSize = pFrame->nBitsPerSample;
    if (pFrame->nChannels == 1)
        m_bStereo = false;
    else if (pFrame->nChannels == 2)
        m_bStereo = true;

    if (pFrame->nEncodeType != 26) {
        int nBytesPerSec = pFrame->nBitsPerSample / 8 * pFrame->nSamplesPerSec * pFrame->nChannels;
        if (nBytesPerSec != m_nPcmBytesPerSec) {
            // A new format starts a new run at the time the old one reached.
            if (m_nPcmBytesPerSec > 0)
                m_nAudioBaseMs += m_nPcmBytes * 1000 / uint64_t(m_nPcmBytesPerSec);
            m_nPcmBytes = 0;
            m_nPcmBytesPerSec = nBytesPerSec;
        }
        m_bAudioStarted = true;
        m_dAudioCodecId = 3;
        m_dAudioSampleRate = pFrame->nSamplesPerSec;
        uint8_t bySound = static_cast<uint8_t>(0x30 | PcmRateBits(pFrame->nSamplesPerSec) |
                                               (pFrame->nBitsPerSample == 16 ? 0x02 : 0) |
                                               (pFrame->nChannels == 2 ? 0x01 : 0));
        // Each tag is timed by the bytes before it.
        uint32_t nTime =
            static_cast<uint32_t>(m_nAudioBaseMs + m_nPcmBytes * 1000 / uint64_t(nBytesPerSec));
        uint32_t nDataSize = 1 + pFrame->nDataLen;
        nPos += WriteTagHead(p + nPos, kTagAudio, nDataSize, nTime);
        p[nPos++] = bySound;
        memcpy(p + nPos, pFrame->pData, pFrame->nDataLen);
        nPos += pFrame->nDataLen;
        nPos += WriteTagEnd(p + nPos, nDataSize);
        m_nPcmBytes += pFrame->nDataLen;
        SoundEndsAt(double(m_nAudioBaseMs) / 1000.0 + double(m_nPcmBytes) / nBytesPerSec);
        Output(nPos);
        return PACKAGE_OK;
    }

    const uint8_t* pSrc = pFrame->pData;
    size_t nLeft = pFrame->nDataLen;
    AdtsHeader adts;
    uint8_t bySound = static_cast<uint8_t>((pFrame->nBitsPerSample == 8 ? 0xAC : 0xAE) | 0x01);
    int64_t nFrameStart = 0; // 90 kHz
    if (bTimed) {
        const int64_t nPts = m_clock.Next(pFrame, GetAudioFrameTicks(pFrame)).nPts;
        if (!m_bBaseSet) {
            // The first sound after the first picture: the time line starts
            // with whichever of them starts first.
            m_nTimeBase = m_held.empty() ? nPts : std::min(m_held.front().t.nDts, nPts);
            m_bBaseSet = true;
        }
        nFrameStart = nPts - m_nTimeBase;
    }
    uint64_t nSamplesInFrame = 0;
    // One tag per ADTS frame.
    while (ReadAdtsHeader(pSrc, nLeft, &adts)) {
        int nRate = adts.nSampleRate > 0 ? adts.nSampleRate : pFrame->nSamplesPerSec;
        if (nRate <= 0)
            break;
        if (nRate != m_nAacRate) {
            if (m_nAacRate > 0)
                m_nAudioBaseMs += m_nAacSamples * 1000 / uint64_t(m_nAacRate);
            m_nAacSamples = 0;
            m_nAacRate = nRate;
        }
        uint32_t nTime =
            static_cast<uint32_t>(m_nAudioBaseMs + m_nAacSamples * 1000 / uint64_t(nRate));
        if (bTimed) {
            int64_t nAt = nFrameStart + int64_t(nSamplesInFrame) * 90000 / nRate;
            nSamplesInFrame += 1024;
            if (nAt <= -(int64_t(1024) * 90000 / nRate)) {
                // Wholly before the start of the time line (it came after
                // later sound or pictures had fixed it): tag times cannot go
                // below 0.
                pSrc += adts.nFrameLen;
                nLeft -= adts.nFrameLen;
                continue;
            }
            // A frame that plays on past the start begins at 0, so none of
            // its samples are lost.
            nTime = static_cast<uint32_t>(std::max<int64_t>(nAt, 0) / 90);
            if (m_bAudioTimed && nTime < m_nLastAudioTime)
                nTime = m_nLastAudioTime;
            m_bAudioTimed = true;
            m_nLastAudioTime = nTime;
            if (!m_held.empty()) {
                uint32_t nPicture;
                int32_t nComposition;
                PictureTimes(m_held.front().t, &nPicture, &nComposition);
                if (nPicture <= nTime) {
                    // Held pictures due before this sound go first.
                    if (nPos > 0)
                        Output(nPos);
                    nPos = 0;
                    if (!WriteHeldPictures(false, nTime))
                        return PACKAGE_ERR_MEMORY;
                    p = m_buffer.Data();
                }
            }
        }
        m_dAudioCodecId = 10;
        m_dAudioSampleRate = nRate;
        if (!m_bVideoAnnounced && !m_held.empty()) {
            // Pictures that start well after this sound: announced ahead of
            // it (the head carries their configuration).
            m_bVideoAnnounced = true;
            uint32_t nPicture;
            int32_t nComposition;
            PictureTimes(m_held.front().t, &nPicture, &nComposition);
            if (nPicture > nTime + kAnnounceMs) {
                const uint8_t abyEmpty[5] = {0x17, 1, 0, 0, 0};
                nPos += WriteTagHead(p + nPos, kTagVideo, 5, nTime);
                memcpy(p + nPos, abyEmpty, 5);
                nPos += 5;
                nPos += WriteTagEnd(p + nPos, 5);
            }
        }
        if (!m_bAacConfigWritten) {
            m_bAacConfigWritten = true;
            m_bAudioStarted = true;
            nPos += WriteTagHead(p + nPos, kTagAudio, 4, nTime);
            p[nPos++] = bySound;
            p[nPos++] = 0;
            AdtsToAudioSpecificConfig(adts, p + nPos);
            nPos += 2;
            nPos += WriteTagEnd(p + nPos, 4);
        }
        uint32_t nRaw = static_cast<uint32_t>(adts.nFrameLen - adts.nHeaderLen);
        nPos += WriteTagHead(p + nPos, kTagAudio, 2 + nRaw, nTime);
        p[nPos++] = bySound;
        p[nPos++] = 1;
        memcpy(p + nPos, pSrc + adts.nHeaderLen, nRaw);
        nPos += nRaw;
        nPos += WriteTagEnd(p + nPos, 2 + nRaw);
        m_nAacSamples += 1024;
        SoundEndsAt(bTimed ? double(nTime) / 1000.0 + 1024.0 / nRate
                           : double(m_nAudioBaseMs) / 1000.0 + double(m_nAacSamples) / nRate);
        pSrc += adts.nFrameLen;
        nLeft -= adts.nFrameLen;
    }
    if (nPos > 0)
        Output(nPos);
    return PACKAGE_OK;
}

int CFlvPacket::Finish(int, int)
{
    if (!WriteHeldPictures(true))
        return PACKAGE_ERR_MEMORY;
    if (!m_bVideoStarted || !m_buffer.Reserve(kHeadRoom + 1024))
        return PACKAGE_OK;
    uint8_t* p = m_buffer.Data();
    size_t nPos = WriteHead(p); // a first picture that made no tag
    if (GetType() != PACKAGE_TYPE_FLV) {
        if (nPos > 0)
            Output(nPos);
        return m_interleave.Flush(TagWriter()) && !m_bWriteFailed ? PACKAGE_OK : PACKAGE_ERR_MEMORY;
    }
    uint32_t nTime = m_nFrameRate > 0 && !m_bTimed ? VideoTime(nullptr) : m_nLastVideoTime;
    nPos += WriteTagHead(p + nPos, kTagVideo, 5, nTime);
    const uint8_t abyEnd[5] = {0x17, 0x02, 0, 0, 0};
    memcpy(p + nPos, abyEnd, 5);
    nPos += 5;
    nPos += WriteTagEnd(p + nPos, 5);
    Output(nPos);
    if (!m_interleave.Flush(TagWriter()) || m_bWriteFailed)
        return PACKAGE_ERR_MEMORY;

    // The rate the stamps kept, where the pictures had stamps.
    // The stated rate stays where the stamps agree with it.
    if (m_bTimed && m_nRatePictures > 1 && m_nRateLastDts > m_nRateFirstDts) {
        const double dMeasured =
            double(m_nRatePictures - 1) * 90000.0 / double(m_nRateLastDts - m_nRateFirstDts);
        if (m_dFrameRate <= 0 || std::abs(dMeasured - m_dFrameRate) > m_dFrameRate / 100)
            m_dFrameRate = dMeasured;
    }
    nPos = WriteFlvHeader(p);
    nPos += WriteOnMetaData(p + nPos, !m_bAnnounceInHead);
    if (m_bAnnounceInHead)
        nPos += WriteSoundAnnouncement(p + nPos, 0, true);
    Emit(p, static_cast<uint32_t>(nPos), 0);
    return PACKAGE_OK;
}

} // namespace StreamPackage
} // namespace Kavro
