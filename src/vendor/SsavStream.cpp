/*
 * Cuts a recording into "SSAV" blocks and passes their data either straight to the caller's sink
 * or, once a block of kind 1 has named a Hik format, through an embedded parser. The class is both
 * the parser of the outer blocks and the sink of that embedded parser: BuildFrame fills a record,
 * CallBackFrame feeds its body inward, and the frames found there come back through OnFrame.
 * m_nSystemFormat and m_bStarted are set in BuildFrame and steer CallBackFrame for the blocks that
 * follow.
 */
#include "vendor/SsavStream.h"

#include <cstring>
#include <new>

#include "vendor/HikPrivateStream.h"
#include "vendor/HikPsStream.h"

namespace Kavro {
namespace StreamParser {

CSsavStream::CSsavStream() : m_nSystemFormat(0), m_bStarted(false)
{
    m_embeddedData.Init();
}

CSsavStream::~CSsavStream() = default;

int CSsavStream::GetStreamType()
{
    return STREAM_TYPE_SSAV;
}

bool CSsavStream::IsStartCode(uint32_t nCode)
{
    if (nCode != kBlockCode)
        return false;
    // BuildFrame returns false unless the code was noted here, so IsStartCode has to accept it
    // first.
    m_nStartCode = nCode;
    return true;
}

bool CSsavStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kBlockCode;
}

void CSsavStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

void CSsavStream::BeginParse()
{
    m_blocks.Clear();
}

int CSsavStream::DetectSystemFormat(const uint8_t* pData, int nLen)
{
    if (pData == nullptr || nLen < CHikPrivateStream::kHeaderLen)
        return -1;
    if (std::memcmp(pData, "IMKH", 4) != 0)
        return 0;
    const int16_t nFormat = static_cast<int16_t>(pData[8] | (pData[9] << 8));
    if (nFormat == 1)
        return STREAM_TYPE_HIK_PRIVATE;
    if (nFormat == 2)
        return STREAM_TYPE_HIK_PS;
    return 0;
}

bool CSsavStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode != kBlockCode)
        return false;
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    // Little-endian length in the last four header bytes: 10 00 00 00 gives 16, so the block takes
    // 25 + 16 = 41 bytes. The limit below also keeps the later casts to int in range.
    const uint32_t nDataLen =
        static_cast<uint32_t>(pHeader[21]) | (static_cast<uint32_t>(pHeader[22]) << 8) |
        (static_cast<uint32_t>(pHeader[23]) << 16) | (static_cast<uint32_t>(pHeader[24]) << 24);
    if (nDataLen > kMaxDataLen) {
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return true;
    }
    if (static_cast<int64_t>(nStart) + kHeaderLen + nDataLen > pData->GetSize())
        return false;
    const uint8_t byKind = pHeader[4];
    pFrame->nStreamType = STREAM_TYPE_SSAV;
    pFrame->nFrameLen = pFrame->nFrameBodyLen = static_cast<int>(nDataLen);
    if (nDataLen > 0) {
        uint8_t* pBytes = pData->GetData(nStart + kHeaderLen, static_cast<int>(nDataLen));
        if (pBytes == nullptr)
            return false;
        pFrame->pFrame = pFrame->pFrameBody = pBytes;
    }
    // A result of -1 or 0 names no Hik parser, so CallBackFrame then delivers the blocks directly.
    if (byKind == 1)
        m_nSystemFormat = DetectSystemFormat(pFrame->pFrameBody, pFrame->nFrameBodyLen);
    // Blocks of kind 0 that come before the first block of another kind are dropped in
    // CallBackFrame.
    if (byKind != 0)
        m_bStarted = true;
    if (m_nSystemFormat != 0)
        pFrame->nStreamType = m_nSystemFormat;
    return true;
}

void CSsavStream::CallBackFrame(FrameInfo* pFrame)
{
    if (m_pCallBack == nullptr || !m_bStarted)
        return;
    // A damaged block is not fed to the embedded parser.
    if (pFrame->nParseState != PARSE_STATE_OK ||
        (m_nSystemFormat != STREAM_TYPE_HIK_PRIVATE && m_nSystemFormat != STREAM_TYPE_HIK_PS)) {
        m_pCallBack->OnFrame(pFrame);
        return;
    }
    if (!m_pEmbedded) {
        if (m_nSystemFormat == STREAM_TYPE_HIK_PS)
            m_pEmbedded.reset(new (std::nothrow) CHikPsStream());
        else
            m_pEmbedded.reset(new (std::nothrow) CHikPrivateStream());
        if (!m_pEmbedded)
            return;
    }
    if (pFrame->pFrameBody == nullptr || pFrame->nFrameBodyLen <= 0)
        return;
    if (m_embeddedData.SetData(pFrame->pFrameBody, pFrame->nFrameBodyLen) != PARSER_OK)
        return;
    m_pEmbedded->ParseData(&m_embeddedData, this);
}

int CSsavStream::Flush(CLogicData* /*pData*/, IFrameCallBack* pSink)
{
    if (pSink == nullptr)
        return PARSER_ERR_PARAM;
    if (!m_pEmbedded)
        return PARSER_OK;
    // OnFrame delivers through m_pCallBack, so the sink must be set before the embedded parser is
    // flushed.
    m_pCallBack = pSink;
    m_blocks.Clear();
    return m_pEmbedded->Flush(&m_embeddedData, this);
}

int CSsavStream::OnFrame(FrameInfo* pFrame)
{
    if (pFrame->pFrame == nullptr || pFrame->nFrameLen <= 0)
        return 0;
    // The caller gets a copy held by m_blocks; it lasts until BeginParse or Flush clears the list.
    uint8_t* pCopy = m_blocks.AddBlock(pFrame->pFrame, pFrame->nFrameLen);
    if (pCopy == nullptr)
        return 0;
    const uintptr_t nBody = reinterpret_cast<uintptr_t>(pFrame->pFrameBody);
    const uintptr_t nFrame = reinterpret_cast<uintptr_t>(pFrame->pFrame);
    // A body inside the frame keeps its offset: frame at 1000, body at 1040 becomes pCopy + 40. A
    // body elsewhere keeps its own pointer.
    if (nBody >= nFrame && nBody - nFrame <= static_cast<uintptr_t>(pFrame->nFrameLen))
        pFrame->pFrameBody = pCopy + (nBody - nFrame);
    pFrame->pFrame = pCopy;
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
