#include "StreamAnalzyer/StreamAnalyzer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "StreamAnalzyer/ParserKey.h"

namespace Kavro {
namespace StreamParser {

CStreamAnalyzer::CStreamAnalyzer(int nBufferSize) : m_nBufferSize(nBufferSize) {}

CStreamAnalyzer::~CStreamAnalyzer()
{
    Close();
}

int CStreamAnalyzer::Fail(int nCode)
{
    m_lastError.SetErrorCode(nCode);
    return nCode;
}

int CStreamAnalyzer::Init()
{
    m_detectData.Init();
    return m_parseData.Init();
}

int CStreamAnalyzer::SetStreamType(int nStreamType)
{
    m_nStreamType = nStreamType;
    return Init();
}

int CStreamAnalyzer::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    m_frames.push_back(*pFrame);
    // Bodies apart from the frame's bytes are a parser's own copies.
    m_nQueuedBytes += std::max(pFrame->nFrameLen, 0) + std::max(pFrame->nFrameBodyLen, 0);
    if (m_bDrainInPass && m_pfnDrain != nullptr && m_nQueuedBytes > kDrainBytes) {
        m_pfnDrain(m_pDrainUser);
        if (m_frames.empty())
            m_nQueuedBytes = 0;
    }
    return PARSER_OK;
}

int CStreamAnalyzer::SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    if (nKeyLen < 0 || (pKey == nullptr && nKeyLen > 0))
        return PARSER_ERR_PARAM;
    // Kept silently, a key the cipher cannot use would leave the frames
    // encrypted without a word.
    int nResult = CheckParserKey(nKeyType, pKey, nKeyLen);
    if (nResult != PARSER_OK)
        return Fail(nResult);
    m_nKeyType = nKeyType;
    nResult = m_key.Alloc(nKeyLen);
    if (nResult == PARSER_OK && nKeyLen > 0)
        nResult = m_key.Assign(pKey, nKeyLen);
    return nResult;
}

void CStreamAnalyzer::KeepUndetected()
{
    // Everything stays for the parser to come, up to the limit; beyond it
    // only the last 4 bytes, so a code split at the end is still whole.
    const int nSize = m_parseData.GetSize();
    if (nSize > MAX_UNDETECTED) {
        m_parseData.Consume(nSize - 4);
        m_detectData.Reset();
    } else {
        m_parseData.Consume(0);
    }
}

int CStreamAnalyzer::CreateParser()
{
    if (m_nStreamType == STREAM_TYPE_UNKNOWN && m_bDetectPending) {
        // Only bytes the detector has not seen: its counters must count each
        // sighting once.
        m_bDetectPending = false;
        m_nStreamType = m_detector.Detect(&m_detectData);
    }
    if (m_nStreamType == STREAM_TYPE_UNKNOWN) {
        if (m_detector.HasGivenUp())
            m_parseData.Consume(m_parseData.GetSize()); // the type will never be known
        else
            KeepUndetected();
        return Fail(PARSER_ERR_TYPE_UNKNOWN);
    }
    delete m_pParser;
    m_pParser = MakeParser(m_nStreamType);
    if (m_pParser == nullptr)
        return PARSER_OK; // no stream parser for the type: input is dropped
    if (m_pParser->Init() != PARSER_OK) {
        delete m_pParser;
        m_pParser = nullptr;
        KeepUndetected(); // the next input tries again, from the same bytes
        return Fail(PARSER_ERR_NO_MEMORY);
    }
    return PARSER_OK;
}

IStreamAnalzyer* CStreamAnalyzer::MakeParser(int nStreamType)
{
    return CStreamTypeDetector::CreateStreamParser(nStreamType);
}

bool CStreamAnalyzer::EnsureSetUp()
{
    if (m_bSetUp)
        return true;
    if (CreateParser() != PARSER_OK)
        return false;
    m_bSetUp = true;
    return true;
}

int CStreamAnalyzer::InputData(uint8_t* pData, int nLen)
{
    ClearQueue();
    int nResult = m_parseData.SetData(pData, nLen);
    if (nResult != PARSER_OK)
        return Fail(nResult);
    if (!m_bSetUp) {
        nResult = m_detectData.SetData(pData, nLen);
        if (nResult != PARSER_OK)
            return Fail(nResult);
        m_bDetectPending = true;
        nResult = CreateParser();
        if (nResult != PARSER_OK)
            return Fail(nResult);
        m_bSetUp = true;
    }
    if (m_pParser != nullptr) {
        const int nKeyResult = m_pParser->SetKey(m_nKeyType, m_key.GetData(), m_key.GetLength());
        // Frames of a key the parser refused are never converted: they wait.
        m_bKeyRefused = nKeyResult != PARSER_OK && m_key.GetLength() > 0;
        m_bDrainInPass = !m_bKeyRefused;
        nResult = m_pParser->ParseData(&m_parseData, this);
        m_bDrainInPass = false;
        if (nResult != PARSER_OK)
            return Fail(nResult);
        // No key (no bytes) is handed over too; only a refusal of a key the
        // caller set means something.
        const bool bKeySet = m_key.GetLength() > 0;
        if (bKeySet && nKeyResult != PARSER_OK)
            return Fail(nKeyResult);
    }
    return PARSER_OK;
}

int CStreamAnalyzer::GetOneFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    if (m_frames.empty())
        return PARSER_ERR_LIST_EMPTY;
    std::memcpy(static_cast<void*>(pFrame), &m_frames.front(), sizeof(FrameInfo));
    m_frames.pop_front();
    if (m_nDetached > 0)
        --m_nDetached;
    return PARSER_OK;
}

bool CStreamAnalyzer::SetParam(const Kavro::Infra::flex_string& name, int nValue, int nExtra)
{
    if (!EnsureSetUp() || m_pParser == nullptr)
        return false;
    return m_pParser->SetParam(name, nValue, nExtra);
}

bool CStreamAnalyzer::GetParam(const Kavro::Infra::flex_string& name, int64_t* pValue)
{
    if (!EnsureSetUp() || m_pParser == nullptr)
        return false;
    return m_pParser->GetParam(name, pValue);
}

int CStreamAnalyzer::Flush()
{
    if (!m_bSetUp && m_nStreamType == STREAM_TYPE_UNKNOWN) {
        // The input has ended before the detector's minimum: what came is
        // all there is (a small file read whole).
        m_nStreamType = m_detector.DetectAtEnd(&m_detectData);
        if (m_nStreamType == STREAM_TYPE_UNKNOWN)
            return PARSER_ERR_TYPE_UNKNOWN;
        m_bSetUp = true;
        m_pParser = MakeParser(m_nStreamType);
        if (m_pParser != nullptr && m_pParser->Init() != PARSER_OK) {
            delete m_pParser;
            m_pParser = nullptr;
            return Fail(PARSER_ERR_NO_MEMORY);
        }
        if (m_pParser != nullptr) {
            m_bDrainInPass = true;
            const int nResult = m_pParser->ParseData(&m_parseData, this);
            m_bDrainInPass = false;
            if (nResult != PARSER_OK)
                return Fail(nResult);
        }
    }
    if (m_pParser == nullptr)
        return PARSER_ERR_TYPE_UNKNOWN;
    const int nResult = DetachQueuedFrames();
    if (nResult != PARSER_OK)
        return Fail(nResult);
    m_bDrainInPass = !m_bKeyRefused;
    const int nFlush = m_pParser->Flush(&m_parseData, this);
    m_bDrainInPass = false;
    return nFlush;
}

namespace {

bool Inside(const uint8_t* p, int64_t nLen, const uint8_t* pOuter, int64_t nOuterLen)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(pOuter);
    return a >= b && a - b <= static_cast<uintptr_t>(nOuterLen) &&
           static_cast<uintptr_t>(nLen) <= static_cast<uintptr_t>(nOuterLen) - (a - b);
}

} // namespace

int CStreamAnalyzer::DetachQueuedFrames()
{
    // A flush pass refills the parse buffer and the parser's own per-pass
    // copies; queued records point into both. Copy what they point to.
    const auto copy = [this](uint8_t*& p, int64_t nLen) {
        if (p == nullptr)
            return true;
        p = nLen > 0 ? m_frameCopies.AddBlock(p, static_cast<int>(nLen)) : nullptr;
        return p != nullptr || nLen <= 0;
    };
    for (size_t i = m_nDetached; i < m_frames.size(); ++i) {
        FrameInfo& stFrame = m_frames[i];
        uint8_t* const pOldFrame = stFrame.pFrame;
        const bool bBodyInFrame =
            pOldFrame != nullptr && stFrame.pFrameBody != nullptr && stFrame.nFrameLen > 0 &&
            stFrame.nFrameBodyLen >= 0 &&
            Inside(stFrame.pFrameBody, stFrame.nFrameBodyLen, pOldFrame, stFrame.nFrameLen);
        const ptrdiff_t nBodyOffset = bBodyInFrame ? stFrame.pFrameBody - pOldFrame : 0;
        bool bOk = copy(stFrame.pFrame, stFrame.nFrameLen);
        if (bBodyInFrame)
            stFrame.pFrameBody = stFrame.pFrame != nullptr ? stFrame.pFrame + nBodyOffset : nullptr;
        else
            bOk = copy(stFrame.pFrameBody, stFrame.nFrameBodyLen) && bOk;
        bOk = copy(stFrame.pExt9CData, stFrame.wExt9CLen) && bOk;
        bOk = copy(stFrame.pExtB0Data, stFrame.byExtB0Len) && bOk;
        bOk = copy(stFrame.pCodecData, stFrame.nCodecDataLen) && bOk;
        bOk = copy(stFrame.pExtB1Data, stFrame.byExtB1Len) && bOk;
        if (!bOk)
            return PARSER_ERR_NO_MEMORY;
        m_nDetached = i + 1;
    }
    return PARSER_OK;
}

void CStreamAnalyzer::ClearQueue()
{
    m_frames.clear();
    m_nDetached = 0;
    m_nQueuedBytes = 0;
    m_frameCopies.Clear();
}

int CStreamAnalyzer::Clear()
{
    ClearQueue();
    m_parseData.Reset();
    return PARSER_OK;
}

int CStreamAnalyzer::GetRemainData(uint8_t** ppData, int* pnLen)
{
    const int nResult = m_parseData.GetRemainData(ppData, pnLen);
    if (nResult != PARSER_OK)
        Fail(nResult);
    return nResult;
}

void CStreamAnalyzer::Close()
{
    Clear();
    delete m_pParser;
    m_pParser = nullptr;
}

} // namespace StreamParser
} // namespace Kavro
