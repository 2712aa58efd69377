#include "package/Mp4Packet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "package/AudioFrame.h"
#include "package/AvcConvert.h"
#include "package/PackUtils.h"
#include "package/ParamSets.h"

namespace Kavro {
namespace StreamPackage {

namespace {

#define CODEC(n)                                                                                   \
    {                                                                                              \
        n, 0, 0, 0,                                                                                \
        {                                                                                          \
            0, 0, 0, 0                                                                             \
        }                                                                                          \
    }
const PackageCodecEntry kVideo[] = {CODEC(4), CODEC(1), CODEC(12), CODEC(3)};
const PackageCodecEntry kAudio[] = {CODEC(26), CODEC(31)};
const PackageCodecEntry kVideoTypes[] = {CODEC(2), CODEC(1), CODEC(5), CODEC(3)};
const PackageCodecEntry kAudioTypes[] = {CODEC(33), CODEC(38)};
#undef CODEC

int FlavourOf(int nType)
{
    switch (nType) {
    case 6:
        return MP4_FLAVOUR_MOV;
    case 14:
        return MP4_FLAVOUR_MP4_64;
    case 15:
        return MP4_FLAVOUR_MOV_64;
    case 12:
        return MP4_FLAVOUR_MP4_FRAGS;
    default:
        return MP4_FLAVOUR_MP4;
    }
}

bool IsVideoCodec(int n)
{
    return n == 1 || n == 2 || n == 3 || n == 4 || n == 9 || n == 12;
}
bool IsKeySubType(int n)
{
    return n == 0 || n == 8 || n == 18 || n == 20;
}

int64_t FloorDiv(int64_t n, int64_t d)
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// To the nearest step, halves away from zero.
int64_t RoundDiv(int64_t n, int64_t d)
{
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// Far beyond any recording, and safe to add to and subtract from.
const int64_t kMaxTime = int64_t(1) << 60;

int64_t Saturate(__int128 n)
{
    return n < -kMaxTime ? -kMaxTime : n > kMaxTime ? kMaxTime : static_cast<int64_t>(n);
}

void SetPosition(Mp4SampleInfo* pSample, uint64_t nPosition)
{
    pSample->nPositionLow = static_cast<uint32_t>(nPosition);
    pSample->nPositionHigh = static_cast<uint32_t>(nPosition >> 32);
}

// mdhd's packed ISO 639-2 code of three lower-case letters; "und" for
// anything else.
uint16_t PackedLanguage(const char* sz)
{
    uint16_t nPacked = 0;
    for (int i = 0; i < 3; ++i) {
        if (sz[i] < 'a' || sz[i] > 'z')
            return 0x55C4;
        nPacked = static_cast<uint16_t>(nPacked << 5 | (sz[i] - 0x60));
    }
    return nPacked;
}

} // namespace

CMp4Packet::CMp4Packet(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_staging(*this), m_index(*this)
{
    m_params.nFlavour = FlavourOf(nType);
    m_params.pSource = &m_source;
    m_staging.Reserve(kStagingSize);
}

int CMp4Packet::SetSourceInfo(const PackageSourceInfo& info)
{
    CSGAutoMutexLock lock(m_mutex);
    m_source.nRotation = info.nRotation;
    m_source.bMirror = info.nMirror == 1;
    // Seconds since 1904 in the 32-bit fields: from 1970 up to 2040.
    const int64_t nSeconds = info.nRecordedUs / 1000000;
    m_source.nRecorded1904 = info.nRecordedUs > 0 && nSeconds + 2082844800LL <= 0xFFFFFFFFLL
                                 ? static_cast<uint32_t>(nSeconds + 2082844800LL)
                                 : 0;
    m_source.anLanguage[MP4_TRACK_VIDEO - 1] = PackedLanguage(info.szVideoLanguage);
    m_source.anLanguage[MP4_TRACK_AUDIO - 1] = PackedLanguage(info.szAudioLanguage);
    return PACKAGE_OK;
}

CMp4Packet::~CMp4Packet() = default;

int CMp4Packet::Open()
{
    m_pFtyp = MakeBox<CBox_ftyp>(m_params);
    m_pFree = MakeBox<CBox_free>(m_params);
    m_pMoov = MakeBox<CBox_moov>(m_params);
    m_pMdat = MakeBox<CBox_mdat>(m_params);
    return PACKAGE_OK;
}

int CMp4Packet::Close()
{
    m_bVideo = m_bAudio = m_bData = false;
    m_bVideoTimeBase = false;
    m_bFirstShow = false;
    m_bLastShow = false;
    m_hiddenAfter.clear();
    m_bAudioStart = false;
    m_nAudioNext = 0;
    m_nAudioPriming = 0;
    m_nAudioPadding = 0;
    m_nAudioRate = 0;
    m_videoClock = CFrameClock();
    m_nVideoCodec = m_nAudioCodec = 0;
    for (auto& n : m_anSamples)
        n = 0;
    m_pFtyp.reset();
    m_pFree.reset();
    m_pMoov.reset();
    m_pMdat.reset();
    return PACKAGE_OK;
}

uint32_t CMp4Packet::Output(const uint8_t* pData, uint32_t nLen, uint64_t nPosition)
{
    return Emit(pData, nLen, nPosition, 0);
}

uint64_t CMp4Packet::OutputFree(uint64_t nBoxSize, uint64_t nPosition)
{
    uint8_t* p = m_staging.Data();
    if (!p || nBoxSize < 8)
        return 0;
    PutBE32(p, static_cast<uint32_t>(nBoxSize));
    memcpy(p + 4, "free", 4);
    uint64_t nDone = Output(p, 8, nPosition);
    uint64_t nLeft = nBoxSize - 8;
    if (nLeft == 0)
        return nDone;
    size_t nChunk =
        nLeft < m_staging.Capacity() ? static_cast<size_t>(nLeft) : m_staging.Capacity();
    memset(p, 0, nChunk);
    while (nLeft > 0) {
        uint32_t n = nLeft < nChunk ? static_cast<uint32_t>(nLeft) : static_cast<uint32_t>(nChunk);
        uint32_t nTaken = Output(p, n, nPosition + nDone);
        if (nTaken == 0)
            break;
        nDone += nTaken;
        nLeft -= nTaken < nLeft ? nTaken : nLeft;
    }
    return nDone;
}

int CMp4Packet::Start(const PackageStreamInfo* pInfo, int)
{
    CSGAutoMutexLock lock(m_mutex);
    if (!m_pFtyp || !m_pFree || !m_pMdat || !m_staging.Data())
        return PACKAGE_ERR_ARGUMENT;
    uint8_t* p = m_staging.Data();
    uint32_t n = m_pFtyp->Write(p);
    m_nWritePos += Output(p, n, m_nWritePos);
    // A reserve must hold at least a box header to be of use, and its box
    // size must stay within 32 bits.
    uint32_t nReserve = pInfo ? pInfo->nReserveSize : 0;
    if (nReserve > 0 && nReserve < 8)
        nReserve = 8;
    if (nReserve > 0x7FFFFFFFu)
        nReserve = 0x7FFFFFFFu;
    m_pFree->Configure(nReserve, nullptr);
    m_nFreePos = m_nWritePos;
    m_nWritePos += OutputFree(uint64_t(nReserve) + 8, m_nWritePos);
    if (m_params.nFlavour != MP4_FLAVOUR_MP4_FRAGS) {
        m_nMdatPos = m_nWritePos;
        n = m_pMdat->Write(p);
        m_nWritePos += Output(p, n, m_nWritePos);
    }
    return PACKAGE_OK;
}

bool CMp4Packet::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    switch (pFrame->nFrameType) {
    case PACKAGE_FRAME_VIDEO:
        return IsVideoCodec(pFrame->nEncodeType);
    case PACKAGE_FRAME_AUDIO:
        return pFrame->nEncodeType == 26 || pFrame->nEncodeType == 31;
    case PACKAGE_FRAME_DATA:
        return true;
    default:
        return false;
    }
}

int CMp4Packet::InputFrame(const PackageFrame* pFrame, int)
{
    CSGAutoMutexLock lock(m_mutex);
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0 || !m_staging.Data())
        return PACKAGE_ERR_ARGUMENT;
    if (!IsFrameSupported(pFrame) || pFrame->nDataLen > kMaxFrameLen)
        return PACKAGE_ERR_FRAME;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO)
        return InputVideo(pFrame);
    return InputAudioOrData(pFrame, static_cast<uint32_t>(pFrame->nFrameType));
}

bool CMp4Packet::AddStagedSample(uint32_t nKind, Mp4SampleInfo* pSample, size_t* pnOff,
                                 bool bStaged, uint8_t* pBlock)
{
    size_t nHead = m_params.nFlavour == MP4_FLAVOUR_MP4_FRAGS ? 8 : 0;
    SetPosition(pSample, m_nWritePos + *pnOff + nHead);
    if (!m_pMoov->AddSample(nKind, pSample))
        return false;
    // For AAC the track has moved the sample past its ADTS header.
    uint8_t* pDst = (pBlock ? pBlock : m_staging.Data()) + *pnOff;
    if (!bStaged)
        memcpy(pDst + nHead, pSample->pData, pSample->nDataLen);
    m_pMdat->AddSample(pSample->nDataLen, pSample);
    if (nHead)
        m_pMdat->WriteHeaderForm(pDst, false);
    ++m_anSamples[nKind - 1];
    *pnOff += nHead + pSample->nDataLen;
    return true;
}

int CMp4Packet::InputVideo(const PackageFrame* pFrame)
{
    if (!BoxesReady())
        return PACKAGE_ERR_ARGUMENT;
    int nCodec = pFrame->nEncodeType;
    if (!IsVideoCodec(nCodec))
        return PACKAGE_ERR_FRAME;
    const uint32_t nRate = static_cast<uint32_t>(UsableFrameRate(pFrame->nFrameRate));
    // Frames the file does not take are refused, so that a caller counting
    // what was written is told.
    if (!m_bVideo) {
        if (!IsKeySubType(pFrame->nFrameSubType))
            return PACKAGE_ERR_FRAME;
        Mp4VideoTrackInfo info = {pFrame->pData,
                                  pFrame->nDataLen,
                                  static_cast<uint32_t>(pFrame->nWidth),
                                  static_cast<uint32_t>(pFrame->nHeight),
                                  nRate ? nRate : 25,
                                  static_cast<uint32_t>(nCodec)};
        m_pMoov->Configure(MP4_TRACK_VIDEO, &info);
        m_nVideoCodec = nCodec;
        m_bVideo = true;
    }
    if (nCodec != m_nVideoCodec)
        return PACKAGE_ERR_FRAME;
    if (m_anSamples[0] >= kMaxTrackSamples)
        return PACKAGE_ERR_FRAME;

    // Room for the frame as converted: a 4-byte length replaces each 3- or
    // 4-byte start code, so it grows by at most a quarter. Larger frames than
    // the 3 MiB buffer make it grow rather than being cut.
    bool bConvert = nCodec == 2 || nCodec == 4 || nCodec == 12;
    size_t nHead = m_params.nFlavour == MP4_FLAVOUR_MP4_FRAGS ? 8 : 0;
    size_t nNeed = nHead + pFrame->nDataLen + (bConvert ? pFrame->nDataLen / 4 + 16 : 0);
    // Written where the caller's output buffer goes on, when it offers room:
    // the frame is then handed on without another copy.
    size_t nCap = 0;
    uint8_t* pBlock = Room(nNeed, &nCap);
    if (!pBlock) {
        if (!m_staging.Reserve(nNeed))
            return PACKAGE_ERR_MEMORY;
        pBlock = m_staging.Data();
        nCap = m_staging.Capacity();
    }
    uint8_t* pDst = pBlock + nHead;
    nCap -= nHead;
    int nLen;
    if (nCodec == 2 || nCodec == 4)
        nLen = CAvcConvert().AnnexBToAvcc(pFrame->pData, pFrame->nDataLen, pDst, nCap);
    else if (nCodec == 12)
        nLen = HevcToLengthPrefixed(pFrame->pData, pFrame->nDataLen, pDst, nCap);
    else {
        memcpy(pDst, pFrame->pData, pFrame->nDataLen);
        nLen = static_cast<int>(pFrame->nDataLen);
    }
    if (nLen <= 0)
        return PACKAGE_ERR_FRAME;

    Mp4SampleInfo sample = {pDst,
                            static_cast<uint32_t>(nLen),
                            static_cast<uint32_t>(pFrame->nFrameSubType),
                            0,
                            nRate,
                            0,
                            0,
                            0};
    if (pFrame->nTimeFlags & PACKAGE_TIME_PTS) {
        // Times in ms from the first sample's decode time; the composition
        // offset puts B frames where they are shown.
        // A step back (joined recordings) goes on one frame after the last.
        CFrameClock::Times t = m_videoClock.Next(pFrame, 0);
        if (!m_bVideoTimeBase) {
            m_nVideoTimeBase = t.nDts;
            m_bVideoTimeBase = true;
        }
        int64_t nDecode = FloorDiv(t.nDts - m_nVideoTimeBase, 90);
        int64_t nShow = FloorDiv(t.nPts - m_nVideoTimeBase, 90);
        sample.bTimed = 1;
        sample.nDecodeTime = nDecode;
        if (pFrame->bHidden) {
            // A picture only decoded: the edit list leaves it out; one shown
            // after the last shown picture ends the edit.
            if ((!m_bLastShow || nShow > m_nLastShowMs) && m_hiddenAfter.size() < kMaxHiddenAfter)
                m_hiddenAfter.push_back(nShow);
        } else {
            if (!m_bFirstShow || nShow < m_nFirstShowMs) {
                m_nFirstShowMs = nShow;
                m_bFirstShow = true;
            }
            if (!m_bLastShow || nShow > m_nLastShowMs) {
                m_nLastShowMs = nShow;
                m_bLastShow = true;
                m_hiddenAfter.erase(
                    std::remove_if(m_hiddenAfter.begin(), m_hiddenAfter.end(),
                                   [this](int64_t n) { return n <= m_nLastShowMs; }),
                    m_hiddenAfter.end());
            }
        }
        int64_t nOffset = nShow - nDecode;
        sample.nCompositionOffset = nOffset <= 0          ? 0
                                    : nOffset > INT32_MAX ? INT32_MAX
                                                          : static_cast<int32_t>(nOffset);
    }
    size_t nEnd = 0;
    if (!AddStagedSample(MP4_TRACK_VIDEO, &sample, &nEnd, true, pBlock))
        return PACKAGE_ERR_MEMORY;
    m_nWritePos += Output(pBlock, static_cast<uint32_t>(nEnd), m_nWritePos);
    return PACKAGE_OK;
}

int CMp4Packet::InputAudioOrData(const PackageFrame* pFrame, uint32_t nKind)
{
    if (!BoxesReady())
        return PACKAGE_ERR_ARGUMENT;
    int nCodec = pFrame->nEncodeType;
    if (nKind == MP4_TRACK_AUDIO && nCodec != 26 && nCodec != 31)
        return PACKAGE_ERR_FRAME;
    // The file starts with its video track: nothing is written before it.
    if (!m_bVideo)
        return PACKAGE_ERR_FRAME;
    if (nKind == MP4_TRACK_AUDIO) {
        if (!m_bAudio) {
            Mp4AudioTrackInfo info = {static_cast<uint32_t>(nCodec),
                                      static_cast<uint32_t>(pFrame->nChannels),
                                      static_cast<uint32_t>(pFrame->nBitsPerSample),
                                      static_cast<uint32_t>(pFrame->nSamplesPerSec)};
            m_pMoov->Configure(MP4_TRACK_AUDIO, &info);
            m_nAudioCodec = nCodec;
            m_nAudioRate = pFrame->nSamplesPerSec > 0 ? pFrame->nSamplesPerSec : 0;
            m_bAudio = true;
        }
        if (nCodec != m_nAudioCodec)
            return -1;
    } else if (!m_bData) {
        Mp4AudioTrackInfo none = {0, 0, 0, 0};
        m_pMoov->Configure(MP4_TRACK_DATA, &none);
        m_bData = true;
    }

    if (nKind == MP4_TRACK_AUDIO)
        TimeAudio(pFrame);
    const uint8_t* d = pFrame->pData;
    size_t nLen = pFrame->nDataLen;
    bool bFrags = m_params.nFlavour == MP4_FLAVOUR_MP4_FRAGS;
    // In flavour 4 every ADTS frame (7 bytes at least) gets its own header.
    size_t nNeed = nLen + (bFrags ? 8 * (nLen / 7 + 1) : 0);
    if (!m_staging.Reserve(nNeed))
        return PACKAGE_ERR_MEMORY;

    size_t nOff = 0;
    bool bAny = false;
    if (nKind == MP4_TRACK_AUDIO && nCodec == 26) {
        // Each ADTS frame of the block is a sample of its own.
        size_t nPos = 0;
        while (nPos + 7 <= nLen && d[nPos] == 0xFF && (d[nPos + 1] & 0xF6) == 0xF0) {
            size_t nHeader = (d[nPos + 1] & 1) ? 7 : 9;
            size_t nFrame =
                size_t(d[nPos + 3] & 3) << 11 | size_t(d[nPos + 4]) << 3 | d[nPos + 5] >> 5;
            if (nFrame < nHeader || nFrame > nLen - nPos)
                break;
            if (m_anSamples[nKind - 1] >= kMaxTrackSamples)
                break;
            Mp4SampleInfo sample = {d + nPos,
                                    static_cast<uint32_t>(nFrame),
                                    static_cast<uint32_t>(pFrame->nFrameSubType),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0};
            // The frame's priming leads its first sample, its padding ends
            // its last.
            NextAudioTime(&sample, nPos == 0 ? pFrame->nPrimingSamples : 0,
                          nPos + nFrame == nLen ? pFrame->nPaddingSamples : 0);
            if (!AddStagedSample(nKind, &sample, &nOff, false))
                return PACKAGE_ERR_MEMORY;
            nPos += nFrame;
            bAny = true;
        }
    }
    if (!bAny) {
        if (m_anSamples[nKind - 1] >= kMaxTrackSamples)
            return PACKAGE_ERR_FRAME;
        Mp4SampleInfo sample = {d,
                                static_cast<uint32_t>(nLen),
                                static_cast<uint32_t>(pFrame->nFrameSubType),
                                0,
                                0,
                                0,
                                0,
                                0};
        if (nKind == MP4_TRACK_AUDIO)
            NextAudioTime(&sample, pFrame->nPrimingSamples, pFrame->nPaddingSamples);
        if (!AddStagedSample(nKind, &sample, &nOff, false))
            return PACKAGE_ERR_MEMORY;
    }
    m_nWritePos += Output(m_staging.Data(), static_cast<uint32_t>(nOff), m_nWritePos);
    return PACKAGE_OK;
}

void CMp4Packet::TimeAudio(const PackageFrame* pFrame)
{
    int64_t nStamp;
    if (pFrame->nTimeFlags & PACKAGE_TIME_PTS)
        nStamp = Saturate(pFrame->nPts);
    else if (pFrame->nTimeStamp != 0)
        nStamp = int64_t(pFrame->nTimeStamp) * 90;
    else
        return; // goes on after the previous sample
    if (!m_bAudioStart) {
        m_bAudioStart = true;
        m_nAudioStart = nStamp;
        m_nAudioNext = 0;
        return;
    }
    if (m_nAudioRate <= 0)
        return;
    // Sound that comes more than a frame after where the samples so far end
    // follows a gap: it plays at its own time. Earlier or close stamps are
    // jitter, and the samples stay back to back.
    const int64_t nAt = Saturate((__int128(nStamp) - m_nAudioStart) * m_nAudioRate / 90000);
    if (nAt > m_nAudioNext + AudioSampleLength(pFrame->pData, pFrame->nDataLen))
        m_nAudioNext = nAt;
}

int64_t CMp4Packet::AudioSampleLength(const uint8_t* pData, size_t nLen) const
{
    if (m_nAudioCodec != 31)
        return 1024;
    const int64_t n = MpegAudioBlockSamples(pData, nLen);
    return n > 0 ? n : 1152;
}

void CMp4Packet::NextAudioTime(Mp4SampleInfo* pSample, int64_t nPriming, int64_t nPadding)
{
    const int64_t nLength = AudioSampleLength(pSample->pData, pSample->nDataLen);
    // Priming counts while the track holds nothing else; padding only on the
    // last sample.
    if (m_nAudioPriming == m_nAudioNext)
        m_nAudioPriming += std::min(nPriming, nLength);
    m_nAudioPadding = std::min(nPadding, nLength);
    pSample->bTimed = 1;
    pSample->nDecodeTime = m_nAudioNext;
    pSample->nDuration = nLength > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(nLength);
    if (m_nAudioNext < kMaxTime)
        m_nAudioNext += nLength;
}

CMp4Packet::Tail CMp4Packet::PlanTail(uint32_t nMoovSize) const
{
    Tail t;
    uint64_t nReserve = m_pFree->Payload();
    bool bFrags = m_params.nFlavour == MP4_FLAVOUR_MP4_FRAGS;
    // A 32-bit flavour whose media data outgrew the 32-bit size takes the
    // last 8 bytes of the reserve for a 64-bit header.
    t.bWideMdat = !bFrags && !Is64Flavour(m_params.nFlavour) && m_pMdat->NeedsWideHeader();
    uint64_t nExtra = t.bWideMdat ? 8 : 0;
    t.nMdatHeader = bFrags ? 0 : m_pMdat->HeaderLength(t.bWideMdat);
    t.nMdatHeaderPos = m_nMdatPos - nExtra;
    if (nReserve >= nMoovSize + nExtra) {
        t.bMoovInReserve = true;
        t.nFreeBox = nReserve + 8 - nMoovSize - nExtra;
    } else {
        t.nFreeBox = nReserve + 8 - nExtra; // 0 when there was no reserve
    }
    return t;
}

int64_t CMp4Packet::OutputMovie(uint64_t nPosition)
{
    struct Place {
        CMp4Packet* pSelf;
        uint64_t nPosition;
        uint64_t nTaken;
    } place = {this, nPosition, 0};
    auto flush = [](const uint8_t* pData, size_t nLen, void* pUser) {
        Place* pPlace = static_cast<Place*>(pUser);
        uint32_t n = pPlace->pSelf->Output(pData, static_cast<uint32_t>(nLen), pPlace->nPosition);
        pPlace->nPosition += n;
        pPlace->nTaken += n;
        return true;
    };
    // The staging buffer is free between frames and holds a movie box of
    // up to its size in one piece; larger ones pass through it in parts.
    CMp4Out out(m_staging.Data(), m_staging.Capacity(), flush, &place);
    if (!m_pMoov->Stream(out) || !out.Flush())
        return -1;
    return static_cast<int64_t>(place.nTaken);
}

void CMp4Packet::SetEditLists()
{
    if (!m_bVideoTimeBase || !m_bFirstShow)
        return;
    // Movie time 0 is whichever starts first, the pictures or the sound; the
    // video's media starts at its first picture shown, the sound's at its
    // first sample after an encoder's priming (its media time skips the
    // priming, so players that honour it drop it too). The sound's start is
    // taken to the nearest ms, so that the gap between them is off by half a
    // ms at most.
    const int64_t nPriming = m_nAudioRate > 0 ? m_nAudioPriming : 0;
    int64_t nVideo = m_nFirstShowMs;
    int64_t nAudio = nVideo;
    if (m_bAudio && m_bAudioStart)
        nAudio = RoundDiv(Saturate(__int128(m_nAudioStart) +
                                   __int128(nPriming) * 90000 / m_nAudioRate - m_nVideoTimeBase),
                          90);
    int64_t nOrigin = nVideo < nAudio ? nVideo : nAudio;
    auto clamp = [](int64_t n) {
        return n <= 0 ? 0u : n > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(n);
    };
    // Hidden pictures shown after the last one shown end the edit where
    // the first of them would be shown.
    uint64_t nVideoEnd = 0;
    if (!m_hiddenAfter.empty())
        nVideoEnd = uint64_t(std::max<int64_t>(
            *std::min_element(m_hiddenAfter.begin(), m_hiddenAfter.end()), nVideo + 1));
    m_pMoov->SetEdit(MP4_TRACK_VIDEO, clamp(nVideo - nOrigin), clamp(nVideo), nVideoEnd);
    if (m_bAudio && m_bAudioStart) {
        // The sound ends before the last sample's padding.
        const int64_t nEnd = m_nAudioNext - m_nAudioPadding;
        m_pMoov->SetEdit(MP4_TRACK_AUDIO, clamp(nAudio - nOrigin), clamp(nPriming),
                         nPriming || m_nAudioPadding ? uint64_t(std::max<int64_t>(nEnd, 1)) : 0);
    }
}

int CMp4Packet::Finish(int, int)
{
    CSGAutoMutexLock lock(m_mutex);
    if (!m_pMoov || !m_pFree || !m_pMdat || !m_staging.Data())
        return PACKAGE_ERR_ARGUMENT;
    SetEditLists();
    m_pMoov->UpdateSize();
    uint32_t nMoov = m_pMoov->GetSize();
    Tail t = PlanTail(nMoov);
    if (t.bMoovInReserve) {
        m_nMoovPos = m_nFreePos + OutputFree(t.nFreeBox, m_nFreePos);
        if (OutputMovie(m_nMoovPos) < 0)
            return PACKAGE_ERR_MEMORY;
    } else {
        m_nMoovPos = m_nWritePos;
        int64_t nTaken = OutputMovie(m_nMoovPos);
        if (nTaken < 0)
            return PACKAGE_ERR_MEMORY;
        m_nWritePos += static_cast<uint64_t>(nTaken);
        if (t.bWideMdat && t.nFreeBox)
            OutputFree(t.nFreeBox, m_nFreePos);
    }
    if (t.nMdatHeader) {
        uint8_t abyHeader[16];
        m_pMdat->WriteHeaderForm(abyHeader, t.bWideMdat);
        Output(abyHeader, t.nMdatHeader, t.nMdatHeaderPos);
    }
    return PACKAGE_OK;
}

int CMp4Packet::GetIndexBlock(PackageIndexBlock* pBlock)
{
    if (!pBlock || !m_pMoov)
        return 0;
    CSGAutoMutexLock lock(m_mutex);
    if (!m_pMoov || !m_pFree || !m_pMdat)
        return 0;
    SetEditLists();
    m_pMoov->UpdateSize();
    uint32_t nMoov = m_pMoov->GetSize();
    if (nMoov > kMaxMovieForIndex)
        return 0;
    Tail t = PlanTail(nMoov);
    // In the one-mdat flavours a movie that fits the reserve is handed out
    // together with the reserve and the media-data header, so that a file cut
    // short after this block was written holds a movie box and a media-data
    // size that match each other.
    bool bRegion = m_params.nFlavour != MP4_FLAVOUR_MP4_FRAGS && t.bMoovInReserve &&
                   m_pFree->Payload() <= kMaxMovieForIndex;
    if (bRegion) {
        uint64_t nLen = t.nMdatHeaderPos + t.nMdatHeader - m_nFreePos;
        if (!m_index.Reserve(static_cast<size_t>(nLen)))
            return PACKAGE_ERR_ARGUMENT;
        uint8_t* p = m_index.Data();
        PutBE32(p, static_cast<uint32_t>(t.nFreeBox));
        memcpy(p + 4, "free", 4);
        memset(p + 8, 0, static_cast<size_t>(t.nFreeBox - 8));
        uint8_t* q = p + t.nFreeBox;
        q += m_pMoov->Write(q);
        m_pMdat->WriteHeaderForm(q, t.bWideMdat);
        pBlock->pData = p;
        pBlock->nDataLen = static_cast<uint32_t>(nLen);
        pBlock->nSeekOrigin = 0;
        pBlock->nPosition = static_cast<uint32_t>(m_nFreePos);
        return static_cast<int>(nLen);
    }
    if (!m_index.Reserve(nMoov))
        return PACKAGE_ERR_ARGUMENT;
    uint32_t n = m_pMoov->Write(m_index.Data());
    pBlock->pData = m_index.Data();
    pBlock->nDataLen = n;
    pBlock->nSeekOrigin = 0;
    pBlock->nPosition = static_cast<uint32_t>(m_nWritePos);
    return static_cast<int>(n);
}

int CMp4Packet::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideo, 4, kAudio, 2, ppList, pnCount);
}

int CMp4Packet::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoTypes, 4, kAudioTypes, 2, ppList, pnCount);
}

} // namespace StreamPackage
} // namespace Kavro
