/*
 * Joins video pieces into whole pictures and passes audio pieces on as single frames. BuildFrame
 * notes the piece's kind and its last-piece bit, and CallBackFrame then routes a copy of the
 * record to OnAudioFrame or OnVideoPiece. Pieces gather in m_pieces until the last one comes. The
 * joined picture then lives in m_blocks, which the next ParseData or Flush clears.
 */
#include "vendor/H3cStream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

CH3cStream::CH3cStream() : m_byLastPiece(0), m_nVideoCount(1), m_nAudioCount(1)
{
    m_pieces.Reserve(16 * 1024);
}

CH3cStream::~CH3cStream() = default;

int CH3cStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    m_blocks.Clear();
    return CStreamParseBase::ParseData(pData, pSink);
}

int CH3cStream::Flush(CLogicData* /*pData*/, IFrameCallBack* /*pSink*/)
{
    m_blocks.Clear();
    return PARSER_OK;
}

int CH3cStream::GetStreamType()
{
    return STREAM_TYPE_H3C;
}

bool CH3cStream::IsStartCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CH3cStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kSyncCode;
}

bool CH3cStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_H3C;
    const uint8_t byLast = (pHeader[12] & 0x80) != 0 ? 1 : 0;
    const uint8_t byKind = pHeader[17];
    const int nPayloadLen = SmallReadU16LE(pHeader + 18);
    if (TakeFrame(pData, nStart, nPayloadLen + kHeaderLen, kHeaderLen, nPayloadLen, pFrame) ==
        BYTES_WAIT)
        return false;
    // Stored after the wait check, so a piece still missing bytes leaves the flag alone.
    // OnVideoPiece reads it later, which means a piece must be delivered before the next one is
    // built.
    m_byLastPiece = byLast;
    // Kinds other than 0 and 6 get no frame type here, and CallBackFrame passes on audio and video
    // alone.
    if (byKind == 0) {
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        pFrame->nEncodeType = 0;
    } else if (byKind == 6) {
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        pFrame->nEncodeType = kEncodeH264;
        pFrame->nDeinterlace = 2;
    }
    return true;
}

void CH3cStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

void CH3cStream::CallBackFrame(FrameInfo* pFrame)
{
    // The handlers rewrite the record; the scan still needs the piece's length.
    FrameInfo stOut = *pFrame;
    if (stOut.nFrameType == FRAME_TYPE_AUDIO)
        OnAudioFrame(&stOut);
    else if (stOut.nFrameType == FRAME_TYPE_VIDEO)
        OnVideoPiece(&stOut);
}

int CH3cStream::OnAudioFrame(FrameInfo* pFrame)
{
    pFrame->nSampleRate = 8000;
    pFrame->nBitsPerSample = 16;
    pFrame->nChannels = 1;
    pFrame->pFrame = pFrame->pFrameBody;
    pFrame->nFrameLen = pFrame->nFrameBodyLen;
    pFrame->nSequence = static_cast<int32_t>(m_nAudioCount++);
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
    return PARSER_OK;
}

int CH3cStream::OnVideoPiece(FrameInfo* pFrame)
{
    if (!m_pH264) {
        m_pH264.reset(new (std::nothrow) CH264ESParser());
        if (!m_pH264)
            return PARSER_ERR_NO_MEMORY;
    }
    // Pieces whose last piece never comes must not grow without limit.
    if (static_cast<int64_t>(m_pieces.GetSize()) + pFrame->nFrameBodyLen > kMaxFrameLen)
        m_pieces.Clear();
    if (pFrame->nFrameBodyLen > 0 &&
        m_pieces.Append(pFrame->pFrameBody, pFrame->nFrameBodyLen) != PARSER_OK)
        return PARSER_ERR_NO_MEMORY;
    if (m_byLastPiece == 0)
        return PARSER_OK;
    // The picture needs storage of its own, because m_pieces is emptied for the next picture while
    // the consumer still holds this one.
    uint8_t* pBlock = m_blocks.AddBlock(m_pieces.GetData(), m_pieces.GetSize());
    const int nLen = m_pieces.GetSize();
    m_pieces.Clear();
    // A last piece that leaves nothing collected is no error: no frame goes out and no number is
    // used.
    if (pBlock == nullptr)
        return nLen > 0 ? PARSER_ERR_NO_MEMORY : PARSER_OK;
    pFrame->pFrame = pFrame->pFrameBody = pBlock;
    pFrame->nFrameLen = pFrame->nFrameBodyLen = nLen;
    m_pH264->Parse(pBlock, static_cast<uint32_t>(nLen), pFrame);
    pFrame->nSequence = static_cast<int32_t>(m_nVideoCount++);
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
