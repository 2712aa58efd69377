#include "StreamAnalzyer/QJAV/QJAVFile.h"

#include <new>

#include "StreamAnalzyer/QJAV/QJAVStream.h"

namespace Kavro {
namespace StreamParser {

CQJAVFrameFile::CQJAVFrameFile(CQJAVFrameParser* pStreamParser) : m_pFrameParser(pStreamParser)
{
    m_pStreamParser = pStreamParser; // the base deletes it
}

CQJAVFrameFile::~CQJAVFrameFile() = default;

int CQJAVFrameFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    const int nResult = CFileParseBase::ReadFrame(pIndex, pFrame);
    if (nResult != PARSER_OK)
        return nResult;

    // The index keeps the record as indexed: its item data pointers pointed
    // at copies that are gone by now. Point them into the bytes read back.
    pFrame->pExt9CData = pFrame->pExtB0Data = pFrame->pExtB1Data = nullptr;
    const uint8_t* pBytes = pFrame->pFrame;
    if (m_pFrameParser != nullptr && pBytes != nullptr && pFrame->nFrameLen >= QJAV_HEADER_LEN &&
        pFrame->nFrameLen - QJAV_HEADER_LEN >= pBytes[22]) {
        FrameInfo stItems = {};
        QJAVExtState stState;
        ParseExtension(m_pFrameParser->GetDialect(), pBytes + QJAV_HEADER_LEN, pBytes[22], &stItems,
                       &stState, nullptr);
        pFrame->pExt9CData = stItems.pExt9CData;
        pFrame->pExtB0Data = stItems.pExtB0Data;
        pFrame->pExtB1Data = stItems.pExtB1Data;
    }

    if (pFrame->nEncryptType == 1 && pFrame->nEncryptLen != 0)
        DecryptPayload(&m_readCipher, pFrame);
    return PARSER_OK;
}

int CQJAVFrameFile::SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    if (m_pFrameParser == nullptr)
        return PARSER_ERR_NO_MEMORY;
    const int nResult = m_pFrameParser->SetKey(nKeyType, pKey, nKeyLen);
    if (nKeyType == 1)
        m_readCipher.SetKey(pKey, nKeyLen); // fails and keeps or drops its key as the parser's did
    return nResult;
}

CQJAVFile::CQJAVFile() : CQJAVFrameFile(new (std::nothrow) CQJAVStream()) {}

CQJAVFile::~CQJAVFile() = default;

} // namespace StreamParser
} // namespace Kavro
