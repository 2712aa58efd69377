#include "StreamAnalzyer/StreamAnalyzer.h"

#include <cstring>

namespace Kavro {
namespace StreamParser {

CStreamAnalyzer::CStreamAnalyzer(int nBufferSize) : m_nBufferSize(nBufferSize)
{
}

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
    return PARSER_OK;
}

int CStreamAnalyzer::SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    if (nKeyLen < 0 || (pKey == nullptr && nKeyLen > 0))
        return PARSER_ERR_PARAM;
    m_nKeyType = nKeyType;
    int nResult = m_key.Alloc(nKeyLen);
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
        KeepUndetected();
        return Fail(PARSER_ERR_TYPE_UNKNOWN);
    }
    delete m_pParser;
    m_pParser = MakeParser(m_nStreamType);
    if (m_pParser == nullptr)
        return PARSER_OK;  // no stream parser for the type: input is dropped
    if (m_pParser->Init() != PARSER_OK) {
        delete m_pParser;
        m_pParser = nullptr;
        KeepUndetected();  // the next input tries again, from the same bytes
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
    m_frames.clear();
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
        m_pParser->SetKey(m_nKeyType, m_key.GetData(), m_key.GetLength());
        nResult = m_pParser->ParseData(&m_parseData, this);
        if (nResult != PARSER_OK)
            return Fail(nResult);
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
    // The parser's flush refills the parse buffer, which the queued records
    // of the last input point into.
    m_frames.clear();
    if (m_pParser == nullptr)
        return PARSER_ERR_TYPE_UNKNOWN;
    return m_pParser->Flush(&m_parseData, this);
}

int CStreamAnalyzer::Clear()
{
    m_frames.clear();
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

}  // namespace StreamParser
}  // namespace Kavro
