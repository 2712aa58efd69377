/*
 * Parses a Hik program stream along two paths. Streamed bytes go through FindMediaHeader first
 * and, once it has succeeded, on to m_psStream, which delivers the frames itself. Frames already
 * cut out of a container go through FeedDemux to m_demux, which calls back into OnDemuxFrame,
 * where each assembled frame is copied, numbered and handed to the sinks. The sinks and the copied
 * input record are members because the callback receives only the assembled frame.
 */
#include "vendor/HikPsStream.h"

#include <algorithm>
#include <cstring>

#include "vendor/HikPrivateStream.h"

namespace Kavro {
namespace StreamParser {

CHikPsStream::CHikPsStream()
    : m_bSearchDone(false), m_pIndexSink(nullptr), m_demux(this), m_nVideoSequence(1),
      m_nAudioSequence(1)
{
    std::memset(&m_stIndex, 0, sizeof(m_stIndex));
    std::memset(&m_stFrame, 0, sizeof(m_stFrame));
}

CHikPsStream::~CHikPsStream() = default;

int CHikPsStream::GetStreamType()
{
    return STREAM_TYPE_HIK_PS;
}

bool CHikPsStream::IsStartCode(uint32_t /*nCode*/)
{
    return true;
}

bool CHikPsStream::BuildFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/)
{
    return true;
}

void CHikPsStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

bool CHikPsStream::IsSyncCode(uint32_t /*nCode*/)
{
    return true;
}

bool CHikPsStream::FindMediaHeader(CLogicData* pData, int* pnKeep)
{
    if (m_bSearchDone)
        return true;
    const int nSize = pData->GetSize();
    // Neither code contains an FF byte, so a match needs four real input bytes and p - 3 cannot be
    // negative. With 1000 bytes and no match, 997 are given up and the last three kept.
    uint32_t nCode = 0xFFFFFFFFu;
    for (int p = 0; p < nSize; ++p) {
        nCode = (nCode << 8) | pData->GetByte(p);
        if (nCode == 0x494D4B48) {
            const uint8_t* pHeader = pData->GetData(p - 3, CHikPrivateStream::kHeaderLen);
            if (pHeader == nullptr) {
                // The header waits for its 40 bytes (a bounded wait).
                *pnKeep = p - 3;
                return false;
            }
            m_psStream.SetHIKMediaInfo(pHeader);
            m_demux.SetMediaInfo(pHeader);
            m_bSearchDone = true;
            return true;
        }
        if (nCode == 0x000001BA) {
            m_bSearchDone = true;
            return true;
        }
    }
    // A code split across inputs is still seen next time.
    *pnKeep = std::max(nSize - 3, 0);
    return false;
}

int CHikPsStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    int nKeep = 0;
    // Only bytes ahead of the kept position are dropped. Once the search succeeds nothing is
    // consumed here, so m_psStream sees the buffer with the header still in it.
    if (!FindMediaHeader(pData, &nKeep))
        return pData->Consume(nKeep);
    return m_psStream.ParseData(pData, pSink);
}

int CHikPsStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    if (!m_bSearchDone)
        return PARSER_OK;
    return m_psStream.Flush(pData, pSink);
}

int CHikPsStream::FeedDemux(FrameInfo* pFrame)
{
    // Releases the copies made during the previous call, so a frame pointer given to a sink must
    // not be used after the next frame is fed.
    m_blocks.Clear();
    // Kept for OnDemuxFrame, which reports the container's own pointer and length to the index
    // sink.
    std::memcpy(&m_stFrame, pFrame, sizeof(m_stFrame));
    if (pFrame->nFrameLen <= 0)
        return PARSER_OK;
    const uint32_t nResult =
        m_demux.InputData(1, pFrame->pFrame, static_cast<uint32_t>(pFrame->nFrameLen));
    if (nResult == CMPEG2PSDemux::kBufferFull)
        return PARSER_ERR_CAPACITY;
    if (nResult == CMPEG2PSDemux::kNoBuffers)
        return PARSER_ERR_NO_MEMORY;
    return PARSER_OK;
}

int CHikPsStream::ParseOneFrame(FrameInfo* pFrame, IFrameCallBack* pSink)
{
    if (pFrame == nullptr || pFrame->pFrame == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    return FeedDemux(pFrame);
}

int CHikPsStream::ParseIndexFrame(IndexInfo* pIndex, FrameInfo* pFrame, IIndexCallBack* pIndexSink)
{
    if (pIndex == nullptr || pFrame == nullptr || pFrame->pFrame == nullptr)
        return PARSER_ERR_PARAM;
    m_pIndexSink = pIndexSink;
    std::memcpy(&m_stIndex, pIndex, sizeof(m_stIndex));
    return FeedDemux(pFrame);
}

int CHikPsStream::OnDemuxFrame(FrameInfo* pFrame)
{
    // Audio and video are numbered separately, both from 1. If the copy fails, the frame keeps the
    // pointers the demux supplied.
    uint8_t* pCopy = m_blocks.AddBlock(pFrame->pFrame, pFrame->nFrameLen);
    if (pFrame->nFrameType == FRAME_TYPE_AUDIO)
        pFrame->nSequence = m_nAudioSequence++;
    else if (pFrame->nFrameType == FRAME_TYPE_VIDEO)
        pFrame->nSequence = m_nVideoSequence++;
    if (pCopy != nullptr)
        pFrame->pFrame = pFrame->pFrameBody = pCopy;
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
    if (m_pIndexSink != nullptr) {
        // The index sink gets the record as the container holds it, while pFrameBody still points
        // to the assembled data.
        pFrame->pFrame = m_stFrame.pFrame;
        pFrame->nFrameLen = m_stFrame.nFrameLen;
        m_pIndexSink->OnIndex(&m_stIndex, pFrame);
    }
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
