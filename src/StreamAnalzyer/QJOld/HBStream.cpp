#include "StreamAnalzyer/QJOld/HBStream.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/QJOld/QJOldCommon.h"

namespace Kavro {
namespace StreamParser {

using namespace QJOld;

CHBStream::CHBStream()
    : m_nNextAudioSeq(1), m_nLastBlockNo(0), m_nHBState(HB_DELIVER), m_bInMpeg4Pass(false),
      m_bResetPending(false)
{
    std::memset(&m_stLastBlock, 0, sizeof(m_stLastBlock));
}

CHBStream::~CHBStream() = default;

int CHBStream::GetStreamType()
{
    return kStreamHB;
}

int CHBStream::Init()
{
    return m_assembly.Init();
}

int CHBStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    const int nResult = CQJOldBlockStream::Flush(pData, pSink);
    if (nResult != PARSER_OK)
        return nResult;
    // The last picture waits for a start code that will not come.
    m_bInMpeg4Pass = true;
    // The flag makes a reset asked for from inside OnFrame wait, because the embedded parser is
    // still working on m_assembly; it is carried out just below.
    m_mpeg4.Flush(&m_assembly, this);
    m_bInMpeg4Pass = false;
    if (m_bResetPending) {
        m_bResetPending = false;
        ResetAssembly();
    }
    return PARSER_OK;
}

bool CHBStream::IsBlockCode(uint32_t nCode) const
{
    return nCode == kCodeAudio || nCode == kCodeHBVideo;
}

bool CHBStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode == kCodeHBVideo)
        return BuildVideoBlock(pData, nStart, pFrame);
    if (m_nStartCode == kCodeAudio)
        return BuildAudioFrame(pData, nStart, pFrame);
    return false;
}

bool CHBStream::BuildVideoBlock(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nEncodeType = ENCODE_VIDEO_MPEG4;
    pFrame->nStreamType = kStreamHB;
    pFrame->nDeinterlace = 2;
    bool bShort = false;
    const uint8_t* pBytes =
        TakeBlock(pData, nStart, kBlockHeaderLen, kBlockBodyLen, m_bEndOfData, pFrame, &bShort);
    if (pBytes == nullptr)
        return bShort && Truncated(pFrame);
    pFrame->nFrameRate = pBytes[5] >> 3;
    const unsigned nSize = pBytes[6] | pBytes[7] << 8;
    // Both sizes are stored in units of 16 pixels. Bytes 0xB0 0x24 give 0x24B0: bits 3-8 hold 22,
    // so the width is 352, and bits 9-15 hold 18, so the height is 288.
    pFrame->nWidth = static_cast<int>((nSize >> 3) & 0x3F) * 16;
    pFrame->nHeight = static_cast<int>((nSize >> 9) & 0x7F) * 16;

    const time_t nSeconds = static_cast<time_t>(BE32(pBytes + 8));
    struct tm tmUtc;
    if (gmtime_r(&nSeconds, &tmUtc) != nullptr) {
        pFrame->stDateTime.nYear = tmUtc.tm_year + 1900;
        pFrame->stDateTime.nMonth = tmUtc.tm_mon + 1;
        pFrame->stDateTime.nDay = tmUtc.tm_mday;
        pFrame->stDateTime.nHour = tmUtc.tm_hour;
        pFrame->stDateTime.nMinute = tmUtc.tm_min;
        pFrame->stDateTime.nSecond = tmUtc.tm_sec;
        // The recorder's convention: the UTC fields read back as local time.
        const int64_t nTime = DateTimeToTime(&pFrame->stDateTime);
        // A time outside the 32-bit range becomes -1 instead of wrapping.
        pFrame->nTimeStamp =
            nTime >= INT32_MIN && nTime <= INT32_MAX ? static_cast<int32_t>(nTime) : -1;
    }
    pFrame->nSequence = static_cast<int32_t>(LE32(pBytes + 12));

    // A width of 0 means there is no earlier block to compare with. On a change the number is
    // forgotten too, so CheckBlockNumber takes this block as a new start instead of reporting a
    // gap.
    if (m_stLastBlock.nWidth != 0 &&
        (pFrame->nWidth != m_stLastBlock.nWidth || pFrame->nHeight != m_stLastBlock.nHeight ||
         pFrame->nFrameRate != m_stLastBlock.nFrameRate)) {
        m_nLastBlockNo = 0;
        m_nHBState = HB_RESYNC;
    }
    // Kept for the comparison above and for OnMpeg4Frame, which takes the frame rate of delivered
    // pictures from here.
    m_stLastBlock = *pFrame;
    return true;
}

bool CHBStream::BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    pFrame->nStreamType = kStreamHB;
    if (!BuildAudioRecord(pData, nStart, kLongAudioHeader, m_bEndOfData, pFrame))
        return Truncated(pFrame);
    // Sound records are numbered by this counter, apart from the video block numbers, and it moves
    // on only when a record was built.
    pFrame->nSequence = m_nNextAudioSeq++;
    return true;
}

void CHBStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    // This holds for sound blocks as well: one without a sync code behind it also interrupts the
    // video.
    if (!IsFollowedBySync(pData, nStart, pFrame)) {
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        m_nLastBlockNo = 0;
        m_nHBState = HB_RESYNC;
        return;
    }
    if (m_nStartCode == kCodeHBVideo)
        CheckBlockNumber(pFrame);
}

// Example: after block 7, block 8 passes. If 9 comes instead, it is marked as lost frames, so
// OnFrame drops it. Block 10 is then taken as the new start, but OnOwnFrame uses it up to leave
// HB_RESYNC; block 11 is the first one fed to the embedded parser again.
void CHBStream::CheckBlockNumber(FrameInfo* pFrame)
{
    const uint32_t nNumber = static_cast<uint32_t>(pFrame->nSequence);
    if (m_nLastBlockNo == 0) {
        m_nLastBlockNo = nNumber;
        ResetAssembly();
    } else if (nNumber == m_nLastBlockNo + 1) {
        m_nLastBlockNo = nNumber;
    } else {
        m_nLastBlockNo = 0;
        pFrame->nParseState = PARSE_STATE_LOST_FRAMES;
        m_nHBState = HB_RESYNC;
    }
}

void CHBStream::CallBackFrame(FrameInfo* pFrame)
{
    OnFrame(pFrame);
}

void CHBStream::BeginParse()
{
    // Pictures delivered in the pass before become invalid here.
    m_blocks.Clear();
}

int CHBStream::Restart()
{
    m_nHBState = HB_DELIVER;
    m_blocks.Clear();
    ResetAssembly();
    return PARSER_OK;
}

int CHBStream::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    // The stream type tells the two callers apart: own blocks carry kStreamHB, the embedded
    // parser's pictures the raw MPEG-4 type.
    if (pFrame->nStreamType == kStreamHB && pFrame->nParseState == PARSE_STATE_OK)
        OnOwnFrame(pFrame);
    else if (pFrame->nStreamType == STREAM_TYPE_RAW_MPEG4)
        OnMpeg4Frame(pFrame);
    return PARSER_OK;
}

void CHBStream::OnOwnFrame(FrameInfo* pFrame)
{
    if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        if (m_pCallBack != nullptr)
            m_pCallBack->OnFrame(pFrame);
        return;
    }
    if (pFrame->nFrameType != FRAME_TYPE_VIDEO)
        return;
    if (m_nHBState == HB_RESYNC) {
        // The block after a discontinuity only restarts the assembly.
        m_nHBState = HB_WAIT_I_FRAME;
        ResetAssembly();
        return;
    }
    if (m_assembly.SetData(pFrame->pFrameBody, pFrame->nFrameBodyLen) != PARSER_OK)
        return;
    m_bInMpeg4Pass = true;
    m_mpeg4.ParseData(&m_assembly, this);
    m_bInMpeg4Pass = false;
    if (m_bResetPending) {
        m_bResetPending = false;
        ResetAssembly();
    }
}

void CHBStream::OnMpeg4Frame(FrameInfo* pFrame)
{
    if (m_nHBState == HB_WAIT_I_FRAME) {
        if (pFrame->nFrameType != FRAME_TYPE_VIDEO || pFrame->nFrameSubType != FRAME_SUBTYPE_I)
            return;
        m_nHBState = HB_DELIVER;
    }
    // Also drops a picture that Flush brings out while the state is still HB_RESYNC.
    if (m_nHBState != HB_DELIVER || pFrame->pFrame == nullptr || pFrame->nFrameLen <= 0)
        return;
    uint8_t* pCopy = m_blocks.AddBlock(pFrame->pFrame, pFrame->nFrameLen);
    if (pCopy == nullptr) {
        // Copies already handed out this pass stay valid; the assembly
        // starts again from the next I picture.
        m_nHBState = HB_WAIT_I_FRAME;
        // This runs inside the embedded parser's pass, so the reset is only noted; OnOwnFrame or
        // Flush does it afterwards.
        m_bResetPending = true;
        return;
    }
    FrameInfo stFrame = *pFrame;
    // The difference wraps when the body lies before the frame, but the pointer comparison below
    // rejects that case before the offset is used.
    const uintptr_t nBodyOffset = reinterpret_cast<uintptr_t>(pFrame->pFrameBody) -
                                  reinterpret_cast<uintptr_t>(pFrame->pFrame);
    const bool bBodyInside = pFrame->pFrameBody != nullptr &&
                             pFrame->pFrameBody >= pFrame->pFrame &&
                             nBodyOffset + static_cast<uintptr_t>(pFrame->nFrameBodyLen) <=
                                 static_cast<uintptr_t>(pFrame->nFrameLen);
    stFrame.pFrame = pCopy;
    // The body pointer is moved to the same offset in the copy; a body not wholly inside the frame
    // is replaced by the whole frame.
    stFrame.pFrameBody = bBodyInside ? pCopy + nBodyOffset : pCopy;
    if (!bBodyInside)
        stFrame.nFrameBodyLen = pFrame->nFrameLen;
    stFrame.nStreamType = kStreamHB;
    stFrame.nFrameRate = m_stLastBlock.nFrameRate;
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(&stFrame);
}

void CHBStream::ResetAssembly()
{
    if (m_bInMpeg4Pass) {
        m_bResetPending = true;
        return;
    }
    // The embedded parser may hold a picture and where its end search
    // stopped: end it into the discard sink so nothing of it outlives the
    // reset.
    m_bInMpeg4Pass = true;
    m_mpeg4.Flush(&m_assembly, &m_discard);
    m_bInMpeg4Pass = false;
    m_bResetPending = false;
    m_assembly.Reset();
}

} // namespace StreamParser
} // namespace Kavro
