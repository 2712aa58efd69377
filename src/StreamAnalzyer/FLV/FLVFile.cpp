#include "StreamAnalzyer/FLV/FLVFile.h"

#include <cstring>
#include <memory>
#include <new>

namespace Kavro {
namespace StreamParser {

CFLVFile::CFLVFile() : m_pFlv(new (std::nothrow) CFlvStream())
{
    m_pStreamParser = m_pFlv; // the base deletes it
}

CFLVFile::~CFLVFile() = default;

int CFLVFile::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    if (pFrame->nParseState != PARSE_STATE_OK || pFrame->nFrameBodyLen <= 0 || m_pFlv == nullptr)
        return PARSER_OK;
    // The entry reads the whole tag back; the sink sees the converted frame,
    // whose pointer and length must agree.
    return IndexFrame(pFrame, m_pFlv->GetLastTagLength());
}

int CFLVFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    m_output.Clear();
    std::unique_ptr<uint8_t[]> pBytes;
    const int nResult = ReadEntryBytes(pIndex, pFrame, &pBytes);
    if (nResult != PARSER_OK)
        return nResult;
    if (m_pFlv == nullptr)
        return PARSER_ERR_NO_MEMORY;
    const uint8_t* p = pBytes.get();
    const int nLen = pFrame->nFrameLen;
    if (nLen < 12)
        return PARSER_ERR_FILE_FORMAT;
    const int nDataSize = (p[1] << 16) | (p[2] << 8) | p[3];
    if (nDataSize < 1 || 11 + nDataSize > nLen)
        return PARSER_ERR_FILE_FORMAT;
    const uint8_t* q = p + 11;

    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        // Decided by the tag's codec id as in the pass: the record's encode
        // type can be 0 when the pass saw no parameter sets (a range).
        if ((q[0] & 0x0F) == 7) {
            if (nDataSize < 5)
                return PARSER_ERR_FILE_FORMAT;
            const bool bKey = (q[0] >> 4) != 2; // as the stream parser decides
            CFlvStream::AppendAnnexB(q + 5, nDataSize - 5, bKey, m_pFlv->GetSps(), m_pFlv->GetPps(),
                                     &m_output);
        } else {
            m_output.Append(q + 1, nDataSize - 1);
        }
    } else if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        if (pFrame->nEncodeType == ENCODE_AUDIO_AAC && nDataSize > 2 && q[1] == 1 &&
            nDataSize - 2 <= CFlvStream::kMaxAdtsRaw) {
            AdtsFields stFields;
            CFlvStream::FillAdtsFields(m_pFlv->GetAacConfig(), nDataSize - 2, &stFields);
            uint8_t abyHeader[7];
            CFlvStream::PackAdtsHeader(stFields, abyHeader);
            m_output.Append(abyHeader, 7);
            m_output.Append(q + 2, nDataSize - 2);
        } else {
            m_output.Append(q, nDataSize);
        }
    }
    if (m_output.GetSize() < 1)
        return PARSER_ERR_FILE_FORMAT;
    uint8_t* pCopy = m_blocks.AddBlock(m_output.GetData(), m_output.GetSize());
    if (pCopy == nullptr)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrame = pFrame->pFrameBody = pCopy;
    pFrame->nFrameLen = pFrame->nFrameBodyLen = m_output.GetSize();
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
