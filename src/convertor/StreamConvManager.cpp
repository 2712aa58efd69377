#include "convertor/StreamConvManager.h"
#include "convertor/StreamConvNames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "Utils/Md5.h"
#include "convertor/ASFStreamConv.h"
#include "convertor/AVIStreamConv.h"
#include "convertor/FLVStreamConv.h"
#include "convertor/JQVStreamConv.h"
#include "convertor/MP4StreamConv.h"
#include "convertor/PSStreamConv.h"
#include "convertor/RtpStreamConv.h"
#include "convertor/SCParserApi.h"
#include "convertor/TSStreamConv.h"
#include "convertor/WAVStreamConv.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamConvertor {

using StreamParser::FrameInfo;

namespace {
const int kParserBufferSize = 1048576;
const int kRtpSourceCode = 20;
const int kMaxCode = SC_TYPE_QJPS_STREAM;

std::mutex g_keyCheckLock;
uint8_t g_abyKeyCheckConstant[4] = {0, 0, 0, 0};

// What a create operation does with a new converter.
enum Attach {
    kOpenContext,     // stream output through the context's callback
    kRtpCallback,     // the callback written into the RTP converter
    kWorkBuffer,      // no Open; the 1 MiB work buffer
    kNoFileOutput,    // the format's writer gives a stream only: refused
    kDataOpen0,       // data callback, then Open without a path, flag 0
    kDataOpen1,       // ... flag 1
    kDataOpenReserve, // ... the reserve size
    kOpen0,           // Open with the path, flag 0
    kOpen1,           // ... flag 1
    kOpenReserve,     // ... the reserve size
};

struct CodeEntry {
    Attach stream, callback, file;
};

// Indexed by destination code. A code whose writer gives only a stream (or
// nothing) cannot make a file nor fill a data callback: its output would be
// lost while the conversion passed for a success.
const CodeEntry kCodes[kMaxCode + 1] = {
    {kOpenContext, kDataOpen1, kOpen1},            // 0 ts
    {kOpenContext, kDataOpen1, kOpen1},            // 1 ps
    {kRtpCallback, kNoFileOutput, kNoFileOutput},  // 2 rtp
    {kWorkBuffer, kDataOpenReserve, kOpenReserve}, // 3 mp4
    {kOpenContext, kDataOpen1, kOpen1},            // 4 gdps
    {kOpenContext, kDataOpen1, kOpen1},            // 5 gaysps
    {kWorkBuffer, kDataOpen0, kOpen0},             // 6 flv file
    {kWorkBuffer, kDataOpen0, kOpen0},             // 7 asf file
    {kOpenContext, kNoFileOutput, kNoFileOutput},  // 8 asf stream
    {kOpenContext, kNoFileOutput, kNoFileOutput},  // 9 flv stream
    {kWorkBuffer, kDataOpenReserve, kOpenReserve}, // 10 mp4noseek
    {kWorkBuffer, kDataOpen0, kOpen0},             // 11 jqv file
    {kOpenContext, kNoFileOutput, kNoFileOutput},  // 12 jqv stream
    {kWorkBuffer, kDataOpen0, kOpen0},             // 13 avi
    {kOpenContext, kNoFileOutput, kNoFileOutput},  // 14 avi stream
    {kWorkBuffer, kNoFileOutput, kNoFileOutput},   // 15 ts_new
    {kWorkBuffer, kNoFileOutput, kNoFileOutput},   // 16 ps_new
    {kWorkBuffer, kDataOpenReserve, kOpenReserve}, // 17 mov
    {kWorkBuffer, kDataOpenReserve, kOpenReserve}, // 18 mp464
    {kWorkBuffer, kDataOpenReserve, kOpenReserve}, // 19 mov64
    {kWorkBuffer, kDataOpen0, kOpen0},             // 20 wav
    {kOpenContext, kDataOpen1, kOpen1},            // 21 qjps file
    {kOpenContext, kNoFileOutput, kNoFileOutput},  // 22 qjps stream
};

// True for a code whose column says its writer gives no file output.
bool WritesNoFile(int nDestCode, Attach CodeEntry::*pColumn)
{
    return nDestCode >= 0 && nDestCode <= kMaxCode && kCodes[nDestCode].*pColumn == kNoFileOutput;
}

bool IsOneOf(int nValue, std::initializer_list<int> values)
{
    for (int v : values)
        if (v == nValue)
            return true;
    return false;
}

// Formats whose writers go back into bytes they wrote (headers, sizes and
// indexes patched at the finish): a pipe or a device cannot take them.
bool NeedsSeekableOutput(int nDestCode)
{
    return IsOneOf(nDestCode, {SC_TYPE_MP4, SC_TYPE_MOV, SC_TYPE_MP4_64, SC_TYPE_MOV_64,
                               SC_TYPE_ASF_FILE, SC_TYPE_AVI, SC_TYPE_WAV});
}

// Converters that deliver their own output; the others leave it in the work buffer.
bool DeliversOwnOutput(int nType)
{
    return !IsOneOf(nType, {10, 15, 16});
}

// Applies one attach entry; false only when the work buffer cannot be had.
bool ApplyAttach(CSCContext* pContext, Attach attach, const char* pszPath,
                 ConvertDataCallback pfnData, void* pUser, uint32_t nReserveSize)
{
    CSCConverter* pConv = pContext->m_pConverter;
    switch (attach) {
    case kOpenContext:
        pConv->OpenContext(pContext->m_pfnStream, pContext->m_pStreamUser);
        return true;
    case kRtpCallback:
        if (CRtpStreamConv* pRtp = dynamic_cast<CRtpStreamConv*>(pConv))
            pRtp->SetStreamCallback(pContext->m_pfnStream, pContext->m_pStreamUser);
        return true;
    case kWorkBuffer:
        return pContext->AllocWorkBuffer();
    case kNoFileOutput:
        return false; // refused before a context is made
    case kDataOpen0:
    case kDataOpen1:
    case kDataOpenReserve:
        pConv->SetDataCallback(pfnData, pUser);
        pConv->OpenPath(nullptr, attach == kDataOpen0   ? 0
                                 : attach == kDataOpen1 ? 1
                                                        : int64_t(nReserveSize));
        return true;
    case kOpen0:
    case kOpen1:
    case kOpenReserve:
        pConv->OpenPath(pszPath, attach == kOpen0   ? 0
                                 : attach == kOpen1 ? 1
                                                    : int64_t(nReserveSize));
        return true;
    }
    return true;
}

// Maps a converter's end-of-stream answer to the manager's codes.
int FlushResult(int nConverterResult)
{
    if (nConverterResult == 0)
        return SC_OK;
    return nConverterResult == SC_CONVERT_WRITE_FAILED ? SC_ERR_WRITE : SC_ERR_ARGUMENT;
}

int64_t WrittenFrames(const CSCContext* pContext, int nFrameType)
{
    return pContext->m_pConverter ? pContext->m_pConverter->WrittenFrames(nFrameType) : 0;
}

// Sound codings the converters decode or carry.
bool IsConvertedAudio(int nEncodeType)
{
    return IsPcm(nEncodeType) || IsG711(nEncodeType) || IsMpegAudio(nEncodeType) ||
           nEncodeType == AUDIO_AAC;
}

// Streams the source holds of which no frame reached the output: 1 video, 2
// audio, and with 2 also 4 when no converter decodes the sound's coding; 8
// and 16 for video and audio tracks beyond the one of their kind converted.
int64_t LeftOutStreams(const CSCContext* pContext)
{
    int64_t nMask = 0;
    if (pContext->m_sourceInfo.nOtherVideoTracks > 0)
        nMask |= 8;
    if (pContext->m_sourceInfo.nOtherAudioTracks > 0)
        nMask |= 16;
    if (pContext->m_nSourceVideo > 0 && WrittenFrames(pContext, PACKAGE_FRAME_VIDEO) == 0)
        nMask |= 1;
    if (pContext->m_nSourceAudio > 0 && WrittenFrames(pContext, PACKAGE_FRAME_AUDIO) == 0) {
        nMask |= 2;
        if (!IsConvertedAudio(pContext->m_nSourceAudioCodec))
            nMask |= 4;
    }
    return nMask;
}

// The clockwise turn the source's pictures are shown at, where pictures
// reached an output whose format has no place for it; else 0.
int64_t TurnLost(const CSCContext* pContext)
{
    const int nTurn = pContext->m_sourceInfo.nRotation;
    if ((nTurn != 90 && nTurn != 180 && nTurn != 270) || !pContext->m_pConverter ||
        pContext->m_pConverter->KeepsRotation() || WrittenFrames(pContext, PACKAGE_FRAME_VIDEO) == 0)
        return 0;
    return nTurn;
}

// 1 where the source's pictures, shown mirrored, reached an output whose
// format has no place for a mirror; else 0.
int64_t MirrorLost(const CSCContext* pContext)
{
    if (pContext->m_sourceInfo.nMirror != 1 || !pContext->m_pConverter ||
        pContext->m_pConverter->KeepsRotation() || WrittenFrames(pContext, PACKAGE_FRAME_VIDEO) == 0)
        return 0;
    return 1;
}

// The wall clock of a recorder's frame (local time, as the recorders keep it
// and as the rest of the program reads FrameDateTime) in us since 1970 UTC;
// 0 for none: years before 2000 are no recorder's clock.
int64_t FrameClockUs(const StreamParser::FrameDateTime& t)
{
    if (t.nYear < 2000 || t.nYear > 2099 || t.nMonth < 1 || t.nMonth > 12 || t.nDay < 1 ||
        t.nDay > 31 || t.nHour < 0 || t.nHour > 23 || t.nMinute < 0 || t.nMinute > 59 ||
        t.nSecond < 0 || t.nSecond > 60)
        return 0;
    // Read as the JQV writer reads the same clock.
    const int64_t nSeconds = CJQVStreamConv::UtcTimeOf(t);
    if (nSeconds <= 0 || nSeconds == int64_t(UINT32_MAX))
        return 0;
    const int64_t nMs = t.nMilliSecond >= 0 && t.nMilliSecond < 1000 ? t.nMilliSecond : 0;
    return int64_t(nSeconds) * 1000000 + nMs * 1000;
}

// The codec families a change between which is a new stream: variants that
// one decoder takes alike count as one; codecs not listed are not judged.
int VideoFamily(int nEncodeType)
{
    switch (nEncodeType) {
    case StreamParser::ENCODE_VIDEO_H264:
    case StreamParser::ENCODE_VIDEO_H264_ALT:
        return StreamParser::ENCODE_VIDEO_H264;
    case StreamParser::ENCODE_VIDEO_H265:
    case StreamParser::ENCODE_VIDEO_MPEG4:
    case StreamParser::ENCODE_VIDEO_MPEG2:
    case StreamParser::ENCODE_VIDEO_MJPEG:
    case StreamParser::ENCODE_VIDEO_SVAC:
        return nEncodeType;
    default:
        return 0;
    }
}

int AudioFamily(int nEncodeType)
{
    if (IsPcm(nEncodeType))
        return AUDIO_PCM16;
    if (nEncodeType == AUDIO_G711U || nEncodeType == AUDIO_G711U_ASF)
        return AUDIO_G711U;
    if (IsMpegAudio(nEncodeType))
        return AUDIO_MPEG;
    if (nEncodeType == AUDIO_G711A || nEncodeType == AUDIO_AAC)
        return nEncodeType;
    return 0;
}

// Sound frames in a row of another codec or rate that make a change: one
// odd header is no new stream.
const int kAudioChangeRun = 3;

// What becomes of a frame on its way to the converter.
enum Route {
    kRouteDrop,   // part of a change the output cannot carry
    kRoutePass,   // on as it came
    kRouteHold,   // sound of another coding, too few yet to make a change
    kRouteRecode, // sound from a change on, coded in the first half's configuration
};

// Whether the output can take a change of the sound by coding the sound
// anew from there on in the configuration it already declared.
bool RecodesSound(const CSCContext* pContext)
{
    return pContext->m_pConverter && pContext->m_pConverter->RecodesSoundChange() &&
           pContext->m_bSoundIsTarget;
}

// Keeps the format of a sound frame that goes on as it came, and whether the
// sound could be coded anew in its coding: for AAC and MPEG audio judged on
// frames that start with a header (a payload may begin within a frame).
void NoteSoundFormat(CSCContext* pContext, const FrameInfo& frame)
{
    const uint8_t* p = frame.pFrameBody;
    const bool bHeaded = frame.nEncodeType == AUDIO_AAC || IsMpegAudio(frame.nEncodeType);
    if (!bHeaded || (p && frame.nFrameBodyLen >= 2 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0))
        pContext->m_bSoundIsTarget = CSoundRecode::IsTarget(frame);
    // Where that sound ends, by the step of its stamps: what comes after a
    // change starts there at the earliest.
    const int64_t nAt = (frame.nTimeFlags & StreamParser::FRAME_TIME_PTS)
                            ? frame.nPts
                            : int64_t(frame.nTimeStamp) * 90;
    if (pContext->m_bSoundAt && nAt > pContext->m_nSoundAt)
        pContext->m_nSoundStep = nAt - pContext->m_nSoundAt;
    if (!pContext->m_bSoundAt || nAt != pContext->m_nSoundAt) {
        pContext->m_nSoundAt = nAt;
        pContext->m_bSoundAt = true;
    }
    FrameInfo& kept = pContext->m_soundFormat;
    kept = frame;
    kept.pFrame = nullptr;
    kept.nFrameLen = 0;
    kept.pFrameBody = nullptr;
    kept.nFrameBodyLen = 0;
    kept.pCodecData = nullptr;
    kept.nCodecDataLen = 0;
    kept.pExt9CData = nullptr;
    kept.pExtB0Data = nullptr;
    kept.pExtB1Data = nullptr;
}

// Follows the codec (and the sound's rate) of the source's streams. A change
// the converter carries goes on (a new video codec restarts its parameter
// set gate); a change of the sound the output can code anew goes to the
// recoder from then on; one it cannot carry is noted, and the frames of that
// stream are dropped from then on.
Route FollowStreamChange(CSCContext* pContext, const FrameInfo& frame)
{
    CSCConverter* pConv = pContext->m_pConverter;
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        if (pContext->m_nUncarriedChange & 1)
            return kRouteDrop;
        const int nFamily = VideoFamily(frame.nEncodeType);
        if (nFamily == 0 || nFamily == pContext->m_nVideoCodecNow)
            return kRoutePass;
        if (pContext->m_nVideoCodecNow == 0) {
            pContext->m_nVideoCodecNow = nFamily;
            pContext->m_nVideoIndex = frame.byStreamIndex;
            return kRoutePass;
        }
        if (frame.byStreamIndex != pContext->m_nVideoIndex)
            return kRoutePass;
        FrameInfo before = frame;
        before.nEncodeType = pContext->m_nVideoCodecNow;
        if (!pConv || !pConv->CarriesStreamChange(before, frame)) {
            pContext->m_nUncarriedChange |= 1;
            return kRouteDrop;
        }
        pContext->m_nVideoCodecNow = nFamily;
        pConv->RestartVideoGate();
        return kRoutePass;
    }
    if (frame.nFrameType != StreamParser::FRAME_TYPE_AUDIO)
        return kRoutePass;
    if (pContext->m_nUncarriedChange & 2)
        return kRouteDrop;
    if (pContext->m_pSoundRecode && frame.byStreamIndex == pContext->m_nAudioIndex)
        return kRouteRecode;
    const int nFamily = AudioFamily(frame.nEncodeType);
    if (nFamily == 0 || frame.nSampleRate <= 0)
        return kRoutePass;
    if (pContext->m_nAudioCodecNow == 0) {
        pContext->m_nAudioCodecNow = nFamily;
        pContext->m_nAudioRateNow = frame.nSampleRate;
        pContext->m_nAudioIndex = frame.byStreamIndex;
    }
    if (frame.byStreamIndex != pContext->m_nAudioIndex)
        return kRoutePass;
    if (nFamily == pContext->m_nAudioCodecNow && frame.nSampleRate == pContext->m_nAudioRateNow) {
        pContext->m_nAudioOtherRun = 0;
        if (pConv && pConv->RecodesSoundChange())
            NoteSoundFormat(pContext, frame);
        return kRoutePass;
    }
    if (++pContext->m_nAudioOtherRun < kAudioChangeRun)
        return RecodesSound(pContext) ? kRouteHold : kRoutePass;
    pContext->m_nAudioOtherRun = 0;
    FrameInfo before = frame;
    before.nEncodeType = pContext->m_nAudioCodecNow;
    before.nSampleRate = pContext->m_nAudioRateNow;
    if (pConv && pConv->CarriesStreamChange(before, frame)) {
        pContext->m_nAudioCodecNow = nFamily;
        pContext->m_nAudioRateNow = frame.nSampleRate;
        return kRoutePass;
    }
    if (RecodesSound(pContext)) {
        std::unique_ptr<CSoundRecode> pRecode(new (std::nothrow) CSoundRecode);
        if (pRecode && pRecode->Start(pContext->m_soundFormat,
                                      pContext->m_nSoundAt + pContext->m_nSoundStep)) {
            pContext->m_pSoundRecode = std::move(pRecode);
            return kRouteRecode;
        }
    }
    pContext->m_nUncarriedChange |= 2;
    pContext->m_oddSound.clear();
    return kRouteDrop;
}

bool IsKeyPicture(const FrameInfo& frame)
{
    return frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO &&
           (frame.nFrameSubType == StreamParser::FRAME_SUBTYPE_I ||
            frame.nFrameSubType == StreamParser::FRAME_SUBTYPE_I_VARIANT1 ||
            frame.nFrameSubType == StreamParser::FRAME_SUBTYPE_I_VARIANT2);
}

// Bounds of the frames held behind a picture: a few seconds of a busy stream.
const size_t kMaxKeyHoldFrames = 300;
const int64_t kMaxKeyHoldBytes = 16 * 1024 * 1024;
const int kMaxKeyHoldMs = 3000;

// A copy of the frame that lives on after the parser reuses its buffers,
// at the end of the queue, its payload in buffers of the pool.
bool CopyFrame(const FrameInfo& frame, std::deque<CSCContext::HeldFrame>* pQueue, int64_t* pnBytes,
               CBufferPool* pPool)
{
    try {
        CSCContext::HeldFrame held;
        held.info = frame;
        if (frame.pFrame && frame.nFrameLen > 0)
            held.whole = pPool->Copy(frame.pFrame, size_t(frame.nFrameLen));
        // The body is mostly the whole frame or a part of it.
        const bool bBody = frame.pFrameBody && frame.nFrameBodyLen > 0;
        const uintptr_t nWholeAt = uintptr_t(frame.pFrame);
        const uintptr_t nBodyAt = uintptr_t(frame.pFrameBody);
        if (bBody && !held.whole.empty() && nBodyAt >= nWholeAt &&
            nBodyAt - nWholeAt <= uintptr_t(frame.nFrameLen) - uintptr_t(frame.nFrameBodyLen) &&
            frame.nFrameBodyLen <= frame.nFrameLen)
            held.nBodyAt = int64_t(nBodyAt - nWholeAt);
        else if (bBody)
            held.body = pPool->Copy(frame.pFrameBody, size_t(frame.nFrameBodyLen));
        if (frame.pCodecData && frame.nCodecDataLen > 0)
            held.codec.assign(frame.pCodecData, frame.pCodecData + frame.nCodecDataLen);
        held.info.pExt9CData = nullptr;
        held.info.pExtB0Data = nullptr;
        held.info.pExtB1Data = nullptr;
        // The body counts whether kept apart or not: the hold's bound stays.
        const int64_t nBytes = int64_t(held.whole.size() + held.codec.size()) +
                               (bBody ? int64_t(frame.nFrameBodyLen) : 0);
        pQueue->push_back(std::move(held));
        if (pnBytes)
            *pnBytes += nBytes;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool HoldFrame(CSCContext* pContext, const FrameInfo& frame)
{
    return CopyFrame(frame, &pContext->m_keyHold, &pContext->m_nKeyHoldBytes,
                     &pContext->m_heldBuffers);
}

// Points a held copy's record at its own bytes again.
FrameInfo* Revive(CSCContext::HeldFrame& h)
{
    h.info.pFrame = h.whole.empty() ? nullptr : h.whole.data();
    if (h.nBodyAt >= 0)
        h.info.pFrameBody = h.whole.data() + h.nBodyAt;
    else
        h.info.pFrameBody = h.body.empty() ? nullptr : h.body.data();
    h.info.pCodecData = h.codec.empty() ? nullptr : h.codec.data();
    return &h.info;
}

// The buffers of frames that went on, back to the pool.
void Recycle(CSCContext* pContext, std::deque<CSCContext::HeldFrame>* pHeld)
{
    for (CSCContext::HeldFrame& h : *pHeld) {
        pContext->m_heldBuffers.Give(std::move(h.whole));
        pContext->m_heldBuffers.Give(std::move(h.body));
    }
    pHeld->clear();
}

// True once detection named a format that has no stream parser (MP4,
// Matroska, ASF: file mode only). Its input is dropped by the parser, so the
// conversion could only ever end empty.
bool SourceUnsupported(CSCContext* pContext)
{
    if (pContext->m_bUnsupportedSource)
        return true;
    int nType = 0;
    if (!SCParser().pfnGetStreamType ||
        SCParser().pfnGetStreamType(pContext->m_hParser, &nType) != 0 || nType == 0)
        return false;
    int nModes = 0;
    ParserGetTypeSupport(nType, &nModes);
    if ((nModes & StreamParser::TYPE_SUPPORT_STREAM) != 0)
        return false;
    pContext->m_bUnsupportedSource = true;
    return true;
}

// A new context with its stream parser (the RTP one with bRtpParser) and the
// destination's converter. SC_OK, else what could not be made: memory, the
// parser (SC_ERR_ARGUMENT) or the converter (nNoConverter).
int NewContext(int nDestCode, bool bRtpParser, int nNoConverter, CSCContext** ppContext)
{
    CSCContext* pContext = new (std::nothrow) CSCContext;
    if (!pContext)
        return SC_ERR_NO_MEMORY;
    pContext->m_hParser = bRtpParser
                              ? SCParser().pfnCreateStreamByType(kRtpSourceCode, kParserBufferSize)
                              : SCParser().pfnCreateStream(kParserBufferSize);
    if (!pContext->m_hParser) {
        delete pContext;
        return SC_ERR_ARGUMENT;
    }
    pContext->m_nDestCode = nDestCode;
    pContext->m_pConverter = CStreamConvManager::CreateStreamConv(nDestCode);
    if (!pContext->m_pConverter) {
        delete pContext;
        return nNoConverter;
    }
    *ppContext = pContext;
    return SC_OK;
}

// Drops a context that will not be handed out; an output file its claim made
// goes with it, one that was there before stays.
void Discard(CSCContext* pContext)
{
    if (pContext->m_file.madeByClaim())
        pContext->m_file.removeIfSame();
    delete pContext;
}
} // namespace

CStreamConvManager& CStreamConvManager::Instance()
{
    static CStreamConvManager s_manager;
    return s_manager;
}

void CStreamConvManager::SetKeyCheckConstant(const uint8_t abyConstant[4])
{
    std::lock_guard<std::mutex> guard(g_keyCheckLock);
    memcpy(g_abyKeyCheckConstant, abyConstant, 4);
}

CSCConverter* CStreamConvManager::CreateStreamConv(int nDestCode)
{
    switch (nDestCode) {
    case SC_TYPE_TS:
    case SC_TYPE_TS_NEW:
        return new (std::nothrow) CTSStreamConv;
    case SC_TYPE_PS:
    case SC_TYPE_GDPS:
    case SC_TYPE_GAYSPS:
    case SC_TYPE_PS_NEW:
    case SC_TYPE_QJPS_FILE:
    case SC_TYPE_QJPS_STREAM:
        return new (std::nothrow) CPSStreamConv(nDestCode);
    case SC_TYPE_RTP:
        return new (std::nothrow) CRtpStreamConv;
    case SC_TYPE_MP4:
        return new (std::nothrow) CMP4StreamConv(PACKAGE_TYPE_MP4);
    case SC_TYPE_MP4_NOSEEK:
        return new (std::nothrow) CMP4StreamConv(12);
    case SC_TYPE_MOV:
        return new (std::nothrow) CMP4StreamConv(6);
    case SC_TYPE_MP4_64:
        return new (std::nothrow) CMP4StreamConv(14);
    case SC_TYPE_MOV_64:
        return new (std::nothrow) CMP4StreamConv(15);
    case SC_TYPE_FLV_FILE:
    case SC_TYPE_FLV_STREAM:
        return new (std::nothrow) CFLVStreamConv(nDestCode);
    case SC_TYPE_ASF_FILE:
    case SC_TYPE_ASF_STREAM:
        return new (std::nothrow) CASFStreamConv(nDestCode);
    case SC_TYPE_AVI:
    case SC_TYPE_AVI_STREAM:
        return new (std::nothrow) CAVIStreamConv(nDestCode);
    case SC_TYPE_WAV:
        return new (std::nothrow) CWAVStreamConv(nDestCode);
    case SC_TYPE_JQV_FILE:
    case SC_TYPE_JQV_STREAM:
        return new (std::nothrow) CJQVStreamConv(nDestCode);
    default:
        return nullptr;
    }
}

int CStreamConvManager::AddHandle(CSCContext* pContext)
{
    if (!pContext)
        return -1;
    std::lock_guard<std::mutex> claim(m_claim);
    // An entry whose lock another thread holds is in use (a call on its
    // handle, or its release): passed over rather than waited for, so that
    // a task starting never waits on the calls of the tasks running.
    for (int i = 1; i < kMaxHandles; ++i) {
        Entry& entry = m_entries[i];
        if (!entry.lock.tryEnter())
            continue;
        const bool bFree = !entry.pContext;
        if (bFree)
            entry.pContext = pContext;
        entry.lock.leave();
        if (bFree)
            return i;
    }
    return -1;
}

CStreamConvManager::CLockedEntry::CLockedEntry(CStreamConvManager& manager, int nHandle)
    : m_lock(InRange(nHandle) ? &manager.m_entries[nHandle].lock : nullptr),
      m_pContext(InRange(nHandle) ? manager.m_entries[nHandle].pContext : nullptr)
{
}

CSCContext* CStreamConvManager::GetContext(int nHandle)
{
    if (!InRange(nHandle))
        return nullptr;
    return m_entries[nHandle].pContext;
}

bool CStreamConvManager::RemoveHandle(int nHandle)
{
    if (!InRange(nHandle))
        return false;
    CSCContext* pContext = m_entries[nHandle].pContext;
    m_entries[nHandle].pContext = nullptr;
    delete pContext;
    return true;
}

int CStreamConvManager::Destroy(int nHandle)
{
    if (nHandle == 0)
        return SC_ERR_HANDLE;
    if (!InRange(nHandle))
        return SC_OK;
    CSCAutoMutexLock lock(&m_entries[nHandle].lock);
    RemoveHandle(nHandle);
    return SC_OK;
}

int CStreamConvManager::Register(CSCContext* pContext, int* pnHandle)
{
    if (pContext->m_hParser && SCParser().pfnSetDrain)
        SCParser().pfnSetDrain(pContext->m_hParser, &CStreamConvManager::ConvertWithinPass,
                               pContext);
    int nHandle = AddHandle(pContext);
    if (nHandle < 0) {
        Discard(pContext);
        return SC_ERR_HANDLE;
    }
    *pnHandle = nHandle;
    return SC_OK;
}

int CStreamConvManager::CreateStream(int nSourceCode, bool bBySource, int nDestCode,
                                     ConvertStreamCallback pfnStream, void* pUser, int* pnHandle)
{
    if (!pnHandle || !pfnStream)
        return SC_ERR_ARGUMENT;
    CSCContext* pContext = nullptr;
    int nMade = NewContext(nDestCode, bBySource && nSourceCode == kRtpSourceCode, SC_ERR_ARGUMENT,
                           &pContext);
    if (nMade != SC_OK)
        return nMade;
    pContext->m_pfnStream = pfnStream;
    pContext->m_pStreamUser = pUser;
    if (!ApplyAttach(pContext, kCodes[nDestCode].stream, nullptr, nullptr, nullptr, 0)) {
        delete pContext;
        return SC_ERR_NO_MEMORY;
    }
    pContext->m_nOutputMode = CSCContext::OutputModeStream;
    return Register(pContext, pnHandle);
}

int CStreamConvManager::CreateStreamHandle(int nSourceCode, int nDestCode,
                                           ConvertStreamCallback pfnStream, void* pUser,
                                           int* pnHandle)
{
    return CreateStream(nSourceCode, true, nDestCode, pfnStream, pUser, pnHandle);
}

int CStreamConvManager::CreateStreamHandleNoSource(int nDestCode, ConvertStreamCallback pfnStream,
                                                   void* pUser, int* pnHandle)
{
    return CreateStream(0, false, nDestCode, pfnStream, pUser, pnHandle);
}

int CStreamConvManager::CreateCallbackHandle(int nDestCode, ConvertDataCallback pfnData,
                                             void* pUser, int* pnHandle, uint32_t nReserveSize)
{
    if (!pnHandle || !pfnData)
        return SC_ERR_ARGUMENT;
    if (WritesNoFile(nDestCode, &CodeEntry::callback))
        return SC_ERR_STREAM_ONLY;
    CSCContext* pContext = nullptr;
    int nMade = NewContext(nDestCode, false, SC_ERR_NO_CONVERTER, &pContext);
    if (nMade != SC_OK)
        return nMade;
    if (!ApplyAttach(pContext, kCodes[nDestCode].callback, nullptr, pfnData, pUser, nReserveSize)) {
        delete pContext;
        return SC_ERR_NO_MEMORY;
    }
    pContext->m_nOutputMode = CSCContext::OutputModeFile;
    return Register(pContext, pnHandle);
}

int CStreamConvManager::CreateFileHandle(int nDestCode, const char* pszPath, int* pnHandle,
                                         uint32_t nReserveSize)
{
    if (!pnHandle || !pszPath || nDestCode > kMaxCode)
        return SC_ERR_ARGUMENT;
    // Refused before the path is claimed: no empty file stays behind.
    if (WritesNoFile(nDestCode, &CodeEntry::file))
        return SC_ERR_STREAM_ONLY;
    CSCContext* pContext = nullptr;
    int nMade = NewContext(nDestCode, false, SC_ERR_NO_CONVERTER, &pContext);
    if (nMade != SC_OK)
        return nMade;
    // Never over a user's file, nor over another conversion's output.
    if (!pContext->m_file.claim(pszPath)) {
        delete pContext;
        return SC_ERR_ARGUMENT;
    }
    if (pContext->m_file.isStream() && NeedsSeekableOutput(nDestCode)) {
        delete pContext;
        return SC_ERR_OUTPUT_NOT_SEEKABLE;
    }
    // Never opened again by name: the converter shares the claimed file.
    pContext->m_pConverter->UseClaimedOutput(&pContext->m_file);
    if (!ApplyAttach(pContext, kCodes[nDestCode].file, pszPath, nullptr, nullptr, nReserveSize)) {
        Discard(pContext);
        return SC_ERR_NO_MEMORY;
    }
    pContext->m_pfnStream = nullptr;
    pContext->m_pStreamUser = nullptr;
    pContext->m_nOutputMode = CSCContext::OutputModeFile;
    return Register(pContext, pnHandle);
}

int CStreamConvManager::ConvertFrames(CSCContext* pContext, int nHandle)
{
    FrameInfo frame;
    memset(&frame, 0, sizeof(frame));
    while (SCParser().pfnGetOneFrame(pContext->m_hParser, &frame) == 0) {
        // Pictures the source's tables promise may come long after its
        // sound: the converter is told before its first frame.
        if (!pContext->m_bDeclaredVideoAsked) {
            pContext->m_bDeclaredVideoAsked = true;
            int bVideo = 0;
            if (pContext->m_pConverter && SCParser().pfnGetDeclaredVideo &&
                SCParser().pfnGetDeclaredVideo(pContext->m_hParser, &bVideo) == 0 && bVideo)
                pContext->m_pConverter->SetSourceDeclaresVideo();
        }
        bool bDropRest = false;
        const int nResult = TakeFrame(pContext, nHandle, &frame, &bDropRest);
        if (nResult == SC_OK)
            continue;
        // Queued frames point into the caller's block, which is gone after
        // this call: a conversion that stops early drops them instead of
        // leaving them for a later flush.
        if (bDropRest) {
            while (SCParser().pfnGetOneFrame(pContext->m_hParser, &frame) == 0) {
            }
        }
        return nResult;
    }
    return SC_OK;
}

namespace {
// The outputs whose writer keeps a source's hidden sound off the time line.
bool KeepsHiddenSound(int nDestCode)
{
    switch (nDestCode) {
    case SC_TYPE_MP4:
    case SC_TYPE_MP4_NOSEEK:
    case SC_TYPE_MOV:
    case SC_TYPE_MP4_64:
    case SC_TYPE_MOV_64:
        return true;
    default:
        return false;
    }
}
} // namespace

int CStreamConvManager::TakeFrame(CSCContext* pContext, int nHandle, FrameInfo* pFrame,
                                  bool* pbDropRest)
{
    FrameInfo& frame = *pFrame;
    *pbDropRest = false;
    if (frame.nParseState != StreamParser::PARSE_STATE_OK &&
        frame.nParseState != StreamParser::PARSE_STATE_BAD_HEADER)
        return SC_OK;
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        ++pContext->m_nSourceVideo;
        // The maker's codec 14 is plain H.264 in most recordings: carried
        // as such; other payloads stay refused (and reported left out).
        if (frame.nEncodeType == StreamParser::ENCODE_VIDEO_MAKER129 &&
            CStreamConvBase::IsAnnexBH264(frame.pFrameBody, frame.nFrameBodyLen))
            frame.nEncodeType = StreamParser::ENCODE_VIDEO_H264;
        if (pContext->m_nSourceVideoCodec == 0)
            pContext->m_nSourceVideoCodec = frame.nEncodeType;
    } else if (frame.nFrameType == StreamParser::FRAME_TYPE_AUDIO) {
        // Mu-law as the ASF and AVI readers name it (format tag 7) is plain
        // mu-law to every converter.
        if (frame.nEncodeType == StreamParser::ENCODE_AUDIO_G711U_ASF)
            frame.nEncodeType = StreamParser::ENCODE_AUDIO_G711U;
        if (pContext->m_nSourceAudio++ == 0)
            pContext->m_nSourceAudioCodec = frame.nEncodeType;
        // Audio the converters decode or carry whose rate is not known,
        // or with more channels than any output takes, is left out (and
        // reported so): never written with a zero rate nor sized by an
        // outside count. Other codecs go on to be refused by name.
        const int nType = frame.nEncodeType;
        const bool bTaken = IsConvertedAudio(nType);
        if ((bTaken && frame.nSampleRate <= 0) || frame.nChannels > kMaxAudioChannels)
            return SC_OK;
        // A sound frame the source's edits show nothing of leads a decoder
        // into the first one shown (AAC's priming, the frame before a cut):
        // without it the first samples shown decode wrong. MP4 keeps AAC's
        // off its time line (its edit list); the other formats carry it at
        // its own time, in front of the first sound shown, as they carry
        // hidden pictures.
        if ((frame.byEditFlags & StreamParser::FRAME_EDIT_HIDDEN) &&
            KeepsHiddenSound(pContext->m_nDestCode) &&
            frame.nEncodeType != StreamParser::ENCODE_AUDIO_AAC)
            return SC_OK;
    }
    int nCheck = VerifyDecryptKey(nHandle, &frame);
    if (nCheck != SC_OK) {
        *pbDropRest = true;
        return nCheck;
    }
    // Without a key the parser passes the payload still encrypted.
    if (frame.nEncryptType != 0 && !pContext->m_pKey) {
        if (pContext->m_pfnStatus)
            pContext->m_pfnStatus(SC_ERR_ENCRYPTED_NO_KEY, pContext->m_pStatusUser);
        *pbDropRest = true;
        return SC_ERR_ENCRYPTED_NO_KEY;
    }
    if (!pContext->m_pConverter)
        return SC_OK;
    const Route route = FollowStreamChange(pContext, frame);
    if (route == kRouteDrop)
        return SC_OK;
    if (route == kRouteHold) {
        if (!CopyFrame(frame, &pContext->m_oddSound, nullptr, &pContext->m_heldBuffers))
            pContext->m_oddSound.clear();
        return SC_OK;
    }
    // A frame of the sound's own coding ends a run of others: they were damage.
    const bool bRunBroken =
        frame.nFrameType == StreamParser::FRAME_TYPE_AUDIO && pContext->m_nAudioOtherRun == 0;
    int nResult = route == kRouteRecode ? Recode(pContext, &frame)
                  : bRunBroken          ? ReleaseOddSound(pContext)
                                        : SC_OK;
    if (nResult == SC_OK && route == kRoutePass)
        nResult = HoldAroundKeyPicture(pContext, &frame);
    if (nResult == kStopWriting) {
        *pbDropRest = true;
        return SC_ERR_WRITE;
    }
    return nResult;
}

int CStreamConvManager::InputFrame(int nHandle, const FrameInfo* pFrame)
{
    if (nHandle == 0 || !pFrame)
        return SC_ERR_ARGUMENT;
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    // The caller's record stays as it was: the way to the converter may
    // rename a codec or restamp the frame.
    FrameInfo frame = *pFrame;
    bool bDropRest = false;
    return TakeFrame(pContext, nHandle, &frame, &bDropRest);
}

int CStreamConvManager::NoteUndeliveredStreams(int nHandle, int nVideo, int nAudio)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    // A codec of frames that did come stays the one reported.
    if (nVideo > 0) {
        ++pContext->m_nSourceVideo;
        pContext->m_bVideoUndelivered = true;
    }
    if (nAudio > 0 && pContext->m_nSourceAudio++ == 0)
        pContext->m_nSourceAudioCodec = StreamParser::ENCODE_UNKNOWN;
    return SC_OK;
}

int CStreamConvManager::NoteSourceStreams(int nHandle, int nVideoEncodeType, int nAudioEncodeType)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    if (pContext->m_pConverter)
        pContext->m_pConverter->SetSourceStreams(nVideoEncodeType, nAudioEncodeType);
    return SC_OK;
}

int CStreamConvManager::NoteSourceInfo(int nHandle, const StreamParser::SourceInfo& info)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    pContext->m_sourceInfo = info;
    pContext->m_bSourceInfoNoted = true;
    if (pContext->m_pConverter)
        pContext->m_pConverter->SetSourceInfo(info);
    return SC_OK;
}

void CStreamConvManager::DateFromFrame(CSCContext* pContext, const FrameInfo& frame)
{
    if (pContext->m_bSourceInfoNoted || pContext->m_bFrameDateTaken ||
        (frame.nFrameType != StreamParser::FRAME_TYPE_VIDEO &&
         frame.nFrameType != StreamParser::FRAME_TYPE_AUDIO))
        return;
    const int64_t nUs = FrameClockUs(frame.stDateTime);
    if (nUs <= 0)
        return;
    pContext->m_bFrameDateTaken = true;
    pContext->m_sourceInfo.nRecordedUs = nUs;
    if (pContext->m_pConverter)
        pContext->m_pConverter->SetSourceInfo(pContext->m_sourceInfo);
}

int CStreamConvManager::ReleaseOddSound(CSCContext* pContext)
{
    std::deque<CSCContext::HeldFrame> held;
    held.swap(pContext->m_oddSound);
    int nResult = SC_OK;
    for (CSCContext::HeldFrame& h : held)
        if (nResult == SC_OK)
            nResult = HoldAroundKeyPicture(pContext, Revive(h));
    Recycle(pContext, &held);
    return nResult;
}

int CStreamConvManager::Recode(CSCContext* pContext, FrameInfo* pFrame)
{
    CSoundRecode* pRecode = pContext->m_pSoundRecode.get();
    const CSoundRecode::Sink sink = [pContext](FrameInfo* pOne) {
        return HoldAroundKeyPicture(pContext, pOne);
    };
    // The frames that began the change come first.
    std::deque<CSCContext::HeldFrame> held;
    held.swap(pContext->m_oddSound);
    int nResult = SC_OK;
    for (CSCContext::HeldFrame& h : held)
        if (nResult == SC_OK)
            nResult = pRecode->Input(*Revive(h), sink);
    Recycle(pContext, &held);
    if (nResult == SC_OK && pFrame)
        nResult = pRecode->Input(*pFrame, sink);
    return nResult;
}

void CStreamConvManager::ConvertWithinPass(void* pUser)
{
    CSCContext* pContext = static_cast<CSCContext*>(pUser);
    if (pContext->m_nPassResult == SC_OK) {
        pContext->m_nPassResult = Instance().ConvertFrames(pContext, pContext->m_nPassHandle);
        return;
    }
    FrameInfo frame;
    while (SCParser().pfnGetOneFrame(pContext->m_hParser, &frame) == 0) {
    }
}

int CStreamConvManager::PassFrame(CSCContext* pContext, FrameInfo* pFrame)
{
    if (pFrame->nFrameType == StreamParser::FRAME_TYPE_AUDIO && AudioFamily(pFrame->nEncodeType))
        pContext->m_nLastSoundFamily = AudioFamily(pFrame->nEncodeType);
    // Sound stamped out of line waits there for the stamps after it.
    return pContext->m_stampCheck.Input(
        *pFrame, [pContext](FrameInfo* pOne) { return ConvertFrame(pContext, pOne); });
}

int CStreamConvManager::ReleaseKeyHold(CSCContext* pContext)
{
    std::deque<CSCContext::HeldFrame> held;
    held.swap(pContext->m_keyHold);
    pContext->m_nKeyHoldBytes = 0;
    int nResult = SC_OK;
    for (CSCContext::HeldFrame& h : held)
        if (nResult == SC_OK)
            nResult = PassFrame(pContext, Revive(h));
    Recycle(pContext, &held);
    return nResult;
}

int CStreamConvManager::ReleaseHeldSound(CSCContext* pContext, int nFamily)
{
    std::deque<CSCContext::HeldFrame> kept, sound;
    int64_t nKeptBytes = 0;
    for (CSCContext::HeldFrame& h : pContext->m_keyHold) {
        const bool bSound = h.info.nFrameType == StreamParser::FRAME_TYPE_AUDIO &&
                            AudioFamily(h.info.nEncodeType) == nFamily &&
                            h.info.nTimeStamp < pContext->m_nKeyHoldMs;
        if (!bSound)
            nKeptBytes += int64_t(h.whole.size() + h.codec.size()) +
                          (h.info.pFrameBody ? int64_t(std::max(h.info.nFrameBodyLen, 0)) : 0);
        (bSound ? sound : kept).push_back(std::move(h));
    }
    pContext->m_keyHold.swap(kept);
    pContext->m_nKeyHoldBytes = nKeptBytes;
    int nResult = SC_OK;
    for (CSCContext::HeldFrame& h : sound)
        if (nResult == SC_OK)
            nResult = PassFrame(pContext, Revive(h));
    Recycle(pContext, &sound);
    return nResult;
}

int CStreamConvManager::HoldAroundKeyPicture(CSCContext* pContext, FrameInfo* pFrame)
{
    const FrameInfo& frame = *pFrame;
    const bool bHolding = !pContext->m_keyHold.empty();
    if (!bHolding) {
        // Only where sound is under way and could change codec behind the picture.
        if (!IsKeyPicture(frame) || pContext->m_nLastSoundFamily == 0 ||
            !pContext->m_pConverter->DeclaresSoundChangeWithTable())
            return PassFrame(pContext, pFrame);
        pContext->m_nKeyHoldMs = frame.nTimeStamp;
        return HoldFrame(pContext, frame) ? SC_OK : PassFrame(pContext, pFrame);
    }
    if (frame.nFrameType == StreamParser::FRAME_TYPE_AUDIO) {
        const int nFamily = AudioFamily(frame.nEncodeType);
        const bool bBefore = frame.nTimeStamp < pContext->m_nKeyHoldMs;
        // Sound of a new codec due before the picture goes in front of it,
        // behind the old codec's sound held there: that sound is earlier and
        // belongs to the old table (a player plays it before the new one).
        if (bBefore && nFamily != 0 && nFamily != pContext->m_nLastSoundFamily) {
            const int nResult = ReleaseHeldSound(pContext, pContext->m_nLastSoundFamily);
            return nResult != SC_OK ? nResult : PassFrame(pContext, pFrame);
        }
        if (!bBefore) {
            const int nResult = ReleaseKeyHold(pContext);
            return nResult != SC_OK ? nResult : HoldAroundKeyPicture(pContext, pFrame);
        }
    }
    // In 64 bits: stamps from the source may lie anywhere on the 32-bit clock.
    const int64_t nFromPicture = int64_t(frame.nTimeStamp) - pContext->m_nKeyHoldMs;
    const bool bFull = pContext->m_keyHold.size() >= kMaxKeyHoldFrames ||
                       pContext->m_nKeyHoldBytes >= kMaxKeyHoldBytes ||
                       std::llabs(nFromPicture) > kMaxKeyHoldMs;
    if (bFull || !HoldFrame(pContext, frame)) {
        const int nResult = ReleaseKeyHold(pContext);
        return nResult != SC_OK ? nResult : PassFrame(pContext, pFrame);
    }
    return SC_OK;
}

int CStreamConvManager::ConvertFrame(CSCContext* pContext, FrameInfo* pFrame)
{
    FrameInfo& frame = *pFrame;
    DateFromFrame(pContext, frame);
    pContext->m_pConverter->LearnParamSets(frame);
    int nOutLen = CSCContext::kWorkBufferSize;
    int nResult = pContext->m_pConverter->Convert(pContext->m_pWorkBuffer, &nOutLen, &frame);
    if (nResult == SC_CONVERT_WRITE_FAILED)
        return kStopWriting;
    if (nResult != SC_CONVERT_OK)
        return SC_OK;
    // Only a converter that put bytes into the work buffer (lowering the
    // length) has anything to deliver there.
    if (DeliversOwnOutput(pContext->m_pConverter->GetType()) || !pContext->m_pWorkBuffer ||
        nOutLen <= 0 || nOutLen >= CSCContext::kWorkBufferSize)
        return SC_OK;
    if (pContext->m_nOutputMode == CSCContext::OutputModeStream) {
        if (pContext->m_pfnStream)
            pContext->m_pfnStream(pContext->m_pWorkBuffer, nOutLen, pContext->m_pStreamUser);
    } else if (pContext->m_file.isOpen()) {
        if (pContext->m_file.write(pContext->m_pWorkBuffer, nOutLen) < nOutLen)
            return SC_ERR_WRITE;
    }
    return SC_OK;
}

int CStreamConvManager::Input(int nHandle, uint8_t* pData, int nLength)
{
    if (nHandle == 0 || !pData || nLength <= 0)
        return SC_ERR_ARGUMENT;
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    if (pContext->m_bUnsupportedSource)
        return SC_ERR_UNSUPPORTED_SOURCE;
    pContext->m_nPassHandle = nHandle;
    pContext->m_nPassResult = SC_OK;
    int nParse = SCParser().pfnInputData(pContext->m_hParser, pData, nLength);
    if (SourceUnsupported(pContext))
        return SC_ERR_UNSUPPORTED_SOURCE;
    if (pContext->m_nPassResult != SC_OK)
        return pContext->m_nPassResult;
    if (nParse != 0)
        return SC_ERR_ARGUMENT;
    return ConvertFrames(pContext, nHandle);
}

int CStreamConvManager::VerifyDecryptKey(int nHandle, const FrameInfo* pFrame)
{
    if (nHandle == 0 || !pFrame)
        return SC_ERR_HANDLE;
    uint32_t nCheckCode = pFrame->nExtB3Value;
    if (nCheckCode == 0)
        return SC_OK;
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    bool bMatch = true;
    if (pContext->m_bKeyLost) {
        bMatch = false;
    } else if (pContext->m_pKey && pContext->m_nKeyLen > 0) {
        uint8_t block[38];
        Utils::CMd5 md5;
        md5.input(pContext->m_pKey, size_t(pContext->m_nKeyLen));
        char hex[32];
        md5.hex(hex);
        for (int i = 0; i < 32; ++i)
            block[i] = uint8_t(hex[i] >= 'a' && hex[i] <= 'f' ? hex[i] - 'a' + 'A' : hex[i]);
        {
            std::lock_guard<std::mutex> guard(g_keyCheckLock);
            memcpy(block + 32, g_abyKeyCheckConstant, 4);
        }
        // The tag's two bytes as the recording carries them, low byte first.
        block[36] = pFrame->abyExtB3[0];
        block[37] = pFrame->abyExtB3[1];
        bMatch = StreamPackage::Crc32(block, sizeof(block)) == nCheckCode;
    }
    if (bMatch)
        return SC_OK;
    if (pContext->m_pfnStatus)
        pContext->m_pfnStatus(SC_ERR_KEY_MISMATCH, pContext->m_pStatusUser);
    return SC_ERR_KEY_MISMATCH;
}

int CStreamConvManager::Flush(int nHandle, bool bSourceStopped)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    // The parser still holds the last frames of formats it cannot close
    // until the end is known (TS, PS).
    int nResult = SC_OK;
    if (pContext->m_hParser && !bSourceStopped) {
        pContext->m_nPassHandle = nHandle;
        pContext->m_nPassResult = SC_OK;
        const bool bFlushed = SCParser().pfnFlushStream(pContext->m_hParser) == 0;
        if (pContext->m_nPassResult != SC_OK)
            nResult = pContext->m_nPassResult;
        else if (bFlushed)
            nResult = ConvertFrames(pContext, nHandle);
    }
    CSCConverter* pConv = pContext->m_pConverter;
    if (!pConv)
        return nResult;
    // Sound of another coding too short to be a change goes on as it came;
    // sound coded anew gives the samples its encoder still holds.
    int nSound = ReleaseOddSound(pContext);
    if (nSound == SC_OK && pContext->m_pSoundRecode)
        nSound = pContext->m_pSoundRecode->Flush(
            [pContext](FrameInfo* pOne) { return HoldAroundKeyPicture(pContext, pOne); });
    if (nResult == SC_OK && nSound != SC_OK)
        nResult = SC_ERR_WRITE;
    // Frames held behind a picture have no sound coming to wait for.
    const int nKeyHold = ReleaseKeyHold(pContext);
    if (nResult == SC_OK && nKeyHold != SC_OK)
        nResult = SC_ERR_WRITE;
    // Sound still held for a later stamp has none coming.
    const int nHeld = pContext->m_stampCheck.Flush(
        [pContext](FrameInfo* pFrame) { return ConvertFrame(pContext, pFrame); });
    if (nResult == SC_OK && nHeld != SC_OK)
        nResult = SC_ERR_WRITE;
    int nType = pConv->GetType();
    if (IsOneOf(nType, {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 20, 21, 22})) {
        int nFlush = FlushResult(pConv->Flush());
        if (nResult == SC_OK)
            nResult = nFlush;
    } else if (nType == SC_TYPE_AVI_STREAM) {
        // The AVI stream's finish would patch bytes already handed on; only
        // the audio still in the encoder goes out.
        pConv->DrainAudio();
    }
    // An output without a single frame is no conversion, whatever the packer said.
    if (pContext->m_bUnsupportedSource)
        return SC_ERR_UNSUPPORTED_SOURCE;
    // Part of the source is not in the output: no success.
    if (nResult == SC_OK && pContext->m_nUncarriedChange != 0)
        return SC_ERR_STREAM_CHANGE;
    if (nResult != SC_ERR_WRITE && WrittenFrames(pContext, PACKAGE_FRAME_VIDEO) == 0 &&
        WrittenFrames(pContext, PACKAGE_FRAME_AUDIO) == 0)
        return SC_ERR_NO_FRAME;
    // Sound written beside video the format cannot hold (a writer that does
    // not wait for pictures): a failure, as where the writer wrote nothing.
    if (nResult == SC_OK && pContext->m_nSourceVideo > 0 &&
        WrittenFrames(pContext, PACKAGE_FRAME_VIDEO) == 0 &&
        (pContext->m_bVideoUndelivered ||
         (pContext->m_nSourceVideoCodec != 0 &&
          !DestCarriesVideo(pContext->m_nDestCode, pContext->m_nSourceVideoCodec))))
        return SC_ERR_VIDEO_NOT_CARRIED;
    return nResult;
}

bool CStreamConvManager::RemoveOutput(int nHandle)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    return pContext && pContext->m_nOutputMode == CSCContext::OutputModeFile &&
           pContext->m_file.madeByClaim() && pContext->m_file.removeIfSame();
}

int CStreamConvManager::GetIndexBlock(int nHandle, PackageIndexBlock* pBlock)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    if (!pContext->m_pConverter || !pContext->m_pConverter->GetPacker())
        return SC_OK;
    if (!IsOneOf(pContext->m_pConverter->GetType(), {0, 1, 3, 4, 5, 6, 7, 8, 11, 12, 21, 22}))
        return SC_OK;
    return pContext->m_pConverter->GetIndexBlock(pBlock);
}

int CStreamConvManager::SetDecryptKey(int nHandle, int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    if (nHandle == 0)
        return SC_ERR_HANDLE;
    if (!pKey || nKeyLen <= 0)
        return SC_ERR_ARGUMENT;
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_NO_MEMORY;
    // A key the parser refuses (an AES key of a length the cipher cannot
    // take) is refused here: the payload would pass undecrypted otherwise.
    // The parser keeps its earlier key, and so does the handle.
    if (pContext->m_hParser &&
        SCParser().pfnSetKey(pContext->m_hParser, nKeyType, pKey, nKeyLen) != 0)
        return SC_ERR_ARGUMENT;
    if (pContext->m_pConverter && !pContext->SetKey(pKey, nKeyLen))
        return SC_ERR_KEY_MEMORY;
    return SC_OK;
}

int CStreamConvManager::SetStatusCallback(ConvertStatusCallback pfnStatus, void* pUser, int nHandle)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    pContext->m_pfnStatus = pfnStatus;
    pContext->m_pStatusUser = pUser;
    if (CMP4StreamConv* pMp4 = dynamic_cast<CMP4StreamConv*>(pContext->m_pConverter))
        return pMp4->SetStatusCallback(pfnStatus, pUser);
    return SC_OK;
}

int CStreamConvManager::SetConvertMode(int nHandle, int64_t nMode)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    if (CMP4StreamConv* pMp4 = dynamic_cast<CMP4StreamConv*>(pContext->m_pConverter))
        return pMp4->SetConvertMode(nMode);
    return SC_OK;
}

namespace {
struct RtpPackKey {
    const char* pszName;
    int32_t PackageRtpParam::*pField;
};
const RtpPackKey kRtpPackKeys[] = {
    {"package_rtp_payload_type", &PackageRtpParam::nPayloadType},
    {"package_rtp_sequence_number", &PackageRtpParam::nSequence},
    {"package_rtp_ssrc", &PackageRtpParam::nSsrc},
    {"package_rtp_timestamp", &PackageRtpParam::nTimeStamp},
    {"package_rtp_max_packet_length", &PackageRtpParam::nMaxPacketLen},
    {"package_rtp_audio_sample", &PackageRtpParam::nAudioSample},
    {"package_rtp_all_output_flag", &PackageRtpParam::nAllOutputFlag},
    {"package_rtp_audio_payload_type", &PackageRtpParam::nAudioPayloadType},
    {"package_rtp_audio_sequence_number", &PackageRtpParam::nAudioSequence},
    {"package_rtp_audio_timestamp", &PackageRtpParam::nAudioTimeStamp},
    {"package_rtp_audio_ssrc", &PackageRtpParam::nAudioSsrc},
};

struct RtpParserKey {
    const char* pszName;
    int32_t StreamParser::RtpParserParam::*pField;
};
const RtpParserKey kRtpParserKeys[] = {
    {"parser_rtp_payload_type", &StreamParser::RtpParserParam::nPayloadType},
    {"parser_rtp_encode_type", &StreamParser::RtpParserParam::nEncodeType},
    {"parser_rtp_audio_channels", &StreamParser::RtpParserParam::nAudioChannels},
    {"parser_rtp_audio_sample_rate", &StreamParser::RtpParserParam::nAudioSample},
    {"parser_rtp_channel_count", &StreamParser::RtpParserParam::nChannelCount},
    {"parser_rtp_channel_id", &StreamParser::RtpParserParam::nChannelId},
    {"parser_rtp_discard_flag", &StreamParser::RtpParserParam::nDiscardFlag},
    {"parser_rtp_audio_payload_type", &StreamParser::RtpParserParam::nAudioPayloadType},
    {"parser_rtp_audio_encode_type", &StreamParser::RtpParserParam::nAudioEncodeType},
    {"parser_rtp_deinter_lace", &StreamParser::RtpParserParam::nDeinterlace},
    {"parser_rtp_frame_rate", &StreamParser::RtpParserParam::nFrameRate},
};

struct RtpDataKey {
    const char* pszName;
    const uint8_t* PackageRtpParam::*pData;
    int32_t PackageRtpParam::*pLength;
};
const RtpDataKey kRtpDataKeys[] = {
    {"package_rtp_custom_data", &PackageRtpParam::pCustomData, &PackageRtpParam::nCustomLen},
    {"package_rtp_extension_data", &PackageRtpParam::pExtensionData,
     &PackageRtpParam::nExtensionLen},
    {"package_rtp_audio_custom_data", &PackageRtpParam::pAudioCustomData,
     &PackageRtpParam::nAudioCustomLen},
};

template <typename T, size_t N>
const T* FindKey(const T (&table)[N], const char* pszName)
{
    for (const T& entry : table)
        if (strcmp(entry.pszName, pszName) == 0)
            return &entry;
    return nullptr;
}

// The record holds pointers: its size is the platform's, not a fixed 72.
const int kRtpParamSize = int(sizeof(PackageRtpParam));
const unsigned kRtpParserParamSize = 48;

// The RTP converter and its current settings; null when the converter is of
// another format or gives none.
CRtpStreamConv* ReadRtpParam(CSCConverter* pConv, PackageRtpParam* pParam)
{
    CRtpStreamConv* pRtp = dynamic_cast<CRtpStreamConv*>(pConv);
    memset(pParam, 0, sizeof(*pParam));
    return pRtp && pRtp->GetRtpParam(pParam) == 0 ? pRtp : nullptr;
}

// The RTP parser's current settings; false when it gives none.
bool ReadRtpParserParam(int hParser, StreamParser::RtpParserParam* pParam)
{
    memset(pParam, 0, sizeof(*pParam));
    unsigned nSize = kRtpParserParamSize;
    return SCParser().pfnGetRtpParam(hParser, 0, pParam, &nSize) == 0;
}
} // namespace

template <class Body>
int CStreamConvManager::WithConverter(int nHandle, Body body)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    if (!pContext->m_pConverter)
        return SC_ERR_ARGUMENT;
    return body(pContext, pContext->m_pConverter);
}

template <class Body>
int CStreamConvManager::WithRtpParam(int nHandle, Body body)
{
    return WithConverter(nHandle, [&](CSCContext*, CSCConverter* pConv) -> int {
        if (!dynamic_cast<CRtpStreamConv*>(pConv))
            return SC_OK;
        PackageRtpParam param;
        CRtpStreamConv* pRtp = ReadRtpParam(pConv, &param);
        if (!pRtp)
            return SC_ERR_ARGUMENT;
        return body(pRtp, param);
    });
}

int CStreamConvManager::SetOption(int nHandle, const char* pszName, int64_t nValue)
{
    if (nHandle == 0 || !pszName)
        return SC_ERR_HANDLE;
    return WithConverter(nHandle, [&](CSCContext* pContext, CSCConverter* pConv) -> int {
        const int nType = pConv->GetType();
        if (nType == SC_TYPE_RTP) {
            PackageRtpParam param;
            CRtpStreamConv* pRtp = ReadRtpParam(pConv, &param);
            if (!pRtp)
                return SC_ERR_ARGUMENT;
            if (const RtpPackKey* pKey = FindKey(kRtpPackKeys, pszName))
                param.*(pKey->pField) = int32_t(nValue);
            param.nStructSize = kRtpParamSize;
            if (pRtp->SetRtpParam(&param) != 0)
                return SC_ERR_ARGUMENT;
        } else if (nType == SC_TYPE_JQV_STREAM) {
            StreamParser::RtpParserParam param;
            if (!ReadRtpParserParam(pContext->m_hParser, &param))
                return SC_ERR_ARGUMENT;
            param.nReserved = int32_t(kRtpParserParamSize);
            if (const RtpParserKey* pKey = FindKey(kRtpParserKeys, pszName))
                param.*(pKey->pField) = int32_t(nValue);
            if (SCParser().pfnSetRtpParam(pContext->m_hParser, 0, &param, kRtpParserParamSize) != 0)
                return SC_ERR_ARGUMENT;
        } else if (nType == SC_TYPE_PS && strcmp(pszName, "target_bitrate") == 0) {
            if (CPSStreamConv* pPs = dynamic_cast<CPSStreamConv*>(pConv))
                pPs->SetOption("target_bitrate", nValue);
        } else if (nType == SC_TYPE_TS && strcmp(pszName, "package_ts_timestamp_base") == 0) {
            if (CTSStreamConv* pTs = dynamic_cast<CTSStreamConv*>(pConv))
                pTs->SetOption("timestamp_base", nValue);
        }
        return SC_OK;
    });
}

int CStreamConvManager::SetStreamRoom(int nHandle, ConvertRoomCallback pfnRoom)
{
    if (nHandle == 0)
        return SC_ERR_HANDLE;
    return WithConverter(nHandle, [&](CSCContext*, CSCConverter* pConv) -> int {
        pConv->SetStreamRoom(pfnRoom);
        return SC_OK;
    });
}

int CStreamConvManager::GetOption(int nHandle, const char* pszName, int64_t* pnValue)
{
    if (nHandle == 0 || !pszName || !pnValue)
        return SC_ERR_HANDLE;
    return WithConverter(nHandle, [&](CSCContext* pContext, CSCConverter* pConv) -> int {
        const int nType = pConv->GetType();
        if (nType == SC_TYPE_RTP) {
            PackageRtpParam param;
            if (!ReadRtpParam(pConv, &param))
                return SC_ERR_ARGUMENT;
            if (const RtpPackKey* pKey = FindKey(kRtpPackKeys, pszName))
                *pnValue = uint32_t(param.*(pKey->pField));
        } else if (nType == SC_TYPE_JQV_STREAM) {
            StreamParser::RtpParserParam param;
            if (!ReadRtpParserParam(pContext->m_hParser, &param))
                return SC_ERR_ARGUMENT;
            if (const RtpParserKey* pKey = FindKey(kRtpParserKeys, pszName))
                *pnValue = uint32_t(param.*(pKey->pField));
        } else if (nType == SC_TYPE_TS && strcmp(pszName, "package_ts_timestamp_base") == 0) {
            if (CTSStreamConv* pTs = dynamic_cast<CTSStreamConv*>(pConv))
                *pnValue = pTs->GetOption("timestamp_base");
        }
        return SC_OK;
    });
}

int CStreamConvManager::SetOptionData(int nHandle, const char* pszName, const uint8_t* pData,
                                      int nLength)
{
    if (nHandle == 0 || !pszName || !pData)
        return SC_ERR_HANDLE;
    return WithRtpParam(nHandle, [&](CRtpStreamConv* pRtp, PackageRtpParam& param) -> int {
        if (const RtpDataKey* pKey = FindKey(kRtpDataKeys, pszName)) {
            param.*(pKey->pData) = pData;
            param.*(pKey->pLength) = nLength;
        }
        param.nStructSize = kRtpParamSize;
        return pRtp->SetRtpParam(&param) == 0 ? SC_OK : SC_ERR_ARGUMENT;
    });
}

int CStreamConvManager::GetOptionData(int nHandle, const char* pszName, uint8_t* pDest,
                                      int* pnLength)
{
    if (nHandle == 0 || !pszName || !pDest || !pnLength)
        return SC_ERR_HANDLE;
    return WithRtpParam(nHandle, [&](CRtpStreamConv*, PackageRtpParam& param) -> int {
        if (const RtpDataKey* pKey = FindKey(kRtpDataKeys, pszName)) {
            const uint8_t* pSrc = param.*(pKey->pData);
            int nLen = param.*(pKey->pLength);
            if (nLen > 0 && pSrc && *pnLength >= nLen) {
                memcpy(pDest, pSrc, size_t(nLen));
                *pnLength = nLen;
            } else {
                *pnLength = 0;
            }
        }
        return SC_OK;
    });
}

int64_t CStreamConvManager::GetProperty(int nHandle, const char* pszName)
{
    CLockedEntry entry(*this, nHandle);
    CSCContext* pContext = entry.Context();
    if (!pContext)
        return SC_ERR_HANDLE;
    if (!pszName)
        return 0;
    if (strcmp(pszName, "leftout") == 0)
        return LeftOutStreams(pContext);
    if (strcmp(pszName, "videocodec") == 0)
        return pContext->m_nSourceVideoCodec;
    if (strcmp(pszName, "othervideotracks") == 0)
        return pContext->m_sourceInfo.nOtherVideoTracks;
    if (strcmp(pszName, "otheraudiotracks") == 0)
        return pContext->m_sourceInfo.nOtherAudioTracks;
    if (strcmp(pszName, "turnlost") == 0)
        return TurnLost(pContext);
    if (strcmp(pszName, "mirrorlost") == 0)
        return MirrorLost(pContext);
    if (strcmp(pszName, "ratechanged") == 0)
        return pContext->m_pConverter &&
               (pContext->m_pConverter->PackerNotes() & PACKAGE_NOTE_RATE_CHANGED);
    if (strcmp(pszName, "recovered") == 0)
        return pContext->m_sourceInfo.nRecovered != 0 ? 1 : 0;
    if (strcmp(pszName, "recoverymissing") == 0)
        return pContext->m_sourceInfo.nRecoveryMissing;
    if (strcmp(pszName, "recoverytaken") == 0)
        return pContext->m_sourceInfo.nRecoveryTaken;
    if (strcmp(pszName, "videoframes") == 0)
        return WrittenFrames(pContext, PACKAGE_FRAME_VIDEO);
    if (strcmp(pszName, "audioframes") == 0)
        return WrittenFrames(pContext, PACKAGE_FRAME_AUDIO);
    // Milliseconds of sound written.
    if (strcmp(pszName, "audioms") == 0)
        return pContext->m_pConverter ? pContext->m_pConverter->WrittenAudioTicks() / 90 : 0;
    CMP4StreamConv* pMp4 = dynamic_cast<CMP4StreamConv*>(pContext->m_pConverter);
    if (pMp4 && strcmp(pszName, "filecount") == 0)
        return pMp4->GetFileCount();
    return 0;
}

} // namespace StreamConvertor
} // namespace Kavro
