/*
 * Indexes the frames of an AVI file as the stream parser delivers them, then reads them back one
 * at a time by index entry. The index holds body lengths as the parser delivered them, while the
 * file holds the chunks' raw bytes, so a read repeats the change the parser made: an ADTS header,
 * start-code units or a repaired video layer. The unit converter and a sample ADTS header are
 * gathered while indexing, so indexing has to come before reading.
 */
#include "StreamAnalzyer/AVIStream/AVIFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Kavro {
namespace StreamParser {

CAVIFile::CAVIFile() : m_bHaveTemplate(false)
{
    std::memset(m_abyAdtsTemplate, 0, sizeof(m_abyAdtsTemplate));
    m_pAvi = new (std::nothrow) CAVIStream();
    m_pStreamParser = m_pAvi;
    // Entries are read back from their chunks' bytes.
    if (m_pAvi != nullptr)
        m_pAvi->KeepUnitsInChunks();
}

CAVIFile::~CAVIFile() = default;

int CAVIFile::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    // Damaged frames are left out of the index without reporting an error to the parser.
    if (pFrame->nParseState != PARSE_STATE_OK)
        return PARSER_OK;
    if (!m_bTookUnits && m_pAvi != nullptr) {
        m_nalUnits = m_pAvi->GetNalUnits();
        m_bTookUnits = true;
    }
    const int nResult = CFileParseBase::OnFrame(pFrame);
    // Later headers are not needed: ReadFrame() rewrites only the length and takes the other
    // fields from this first one.
    if (nResult == PARSER_OK && !m_bHaveTemplate && pFrame->nFrameType == FRAME_TYPE_AUDIO &&
        pFrame->nEncodeType == ENCODE_AUDIO_AAC && pFrame->nFrameBodyLen > 7 &&
        pFrame->pFrameBody != nullptr && pFrame->pFrameBody[0] == 0xFF &&
        (pFrame->pFrameBody[1] & 0xF0) == 0xF0) {
        std::memcpy(m_abyAdtsTemplate, pFrame->pFrameBody, 7);
        m_bHaveTemplate = true;
    }
    return nResult;
}

int CAVIFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    std::unique_ptr<uint8_t[]> pBytes;
    int nResult = ReadEntryBytes(pIndex, pFrame, &pBytes);
    if (nResult != PARSER_OK)
        return nResult;
    const int nLen = pFrame->nFrameLen;
    // pBytes is freed on return, so the frame has to point at a block kept by m_blocks.
    uint8_t* pBlock = m_blocks.AddBlock(pBytes.get(), nLen);
    if (pBlock == nullptr)
        return PARSER_ERR_NO_MEMORY;
    // Normally 8, the chunk header. If the body offset is the smaller one the subtraction wraps,
    // so the comparison below comes first and the body falls back to the block's start.
    const uint64_t nBodyDelta = pIndex->nBodyOffset - pIndex->nFrameOffset;
    pFrame->pFrame = pBlock;
    pFrame->pFrameBody =
        pIndex->nBodyOffset >= pIndex->nFrameOffset && nBodyDelta <= static_cast<uint64_t>(nLen)
            ? pBlock + nBodyDelta
            : pBlock;
    const int nBodyRoom = nLen - static_cast<int>(pFrame->pFrameBody - pBlock);

    if (pFrame->nFrameType == FRAME_TYPE_AUDIO && pFrame->nEncodeType == ENCODE_AUDIO_AAC &&
        m_bHaveTemplate && pFrame->nFrameBodyLen > 7) {
        // The index counts the ADTS header in the body; the file holds the raw frame.
        const int nRaw = std::min(pFrame->nFrameBodyLen - 7, nBodyRoom);
        const int nAdtsLen = nRaw + 7;
        std::vector<uint8_t> adts(m_abyAdtsTemplate, m_abyAdtsTemplate + 7);
        // The 13-bit ADTS length includes its 7 header bytes. A raw frame of 200 bytes gives 207:
        // 0 in byte 3, 25 in byte 4 and 7 in the top bits of byte 5, and 25 * 8 + 7 = 207.
        adts[3] = static_cast<uint8_t>((adts[3] & 0xFC) | ((nAdtsLen >> 11) & 0x03));
        adts[4] = static_cast<uint8_t>((nAdtsLen >> 3) & 0xFF);
        adts[5] = static_cast<uint8_t>((adts[5] & 0x1F) | ((nAdtsLen & 0x07) << 5));
        adts.insert(adts.end(), pFrame->pFrameBody, pFrame->pFrameBody + nRaw);
        uint8_t* pBody = m_blocks.AddBlock(adts.data(), nAdtsLen);
        if (pBody == nullptr)
            return PARSER_ERR_NO_MEMORY;
        pFrame->pFrameBody = pBody;
        pFrame->nFrameBodyLen = nAdtsLen;
    } else if (pFrame->nFrameType == FRAME_TYPE_VIDEO && m_nalUnits.IsActive() && nBodyRoom > 0) {
        // The index counts the units as the stream parser gave them.
        m_annexB.clear();
        m_nalUnits.Convert(pFrame->pFrameBody, nBodyRoom, &m_annexB);
        if (!m_annexB.empty()) {
            uint8_t* pBody = m_blocks.AddBlock(m_annexB.data(), static_cast<int>(m_annexB.size()));
            if (pBody == nullptr)
                return PARSER_ERR_NO_MEMORY;
            pFrame->pFrameBody = pBody;
            pFrame->nFrameBodyLen = static_cast<int>(m_annexB.size());
        } else if (pFrame->nFrameBodyLen > nBodyRoom) {
            pFrame->nFrameBodyLen = nBodyRoom;
        }
    } else if (pFrame->nFrameType == FRAME_TYPE_VIDEO && m_pAvi != nullptr &&
               m_pAvi->RepairVideoLayer(pFrame->pFrameBody,
                                        std::min(pFrame->nFrameBodyLen, nBodyRoom), &m_annexB)) {
        // The layer as the stream parser gave it.
        uint8_t* pBody = m_blocks.AddBlock(m_annexB.data(), static_cast<int>(m_annexB.size()));
        if (pBody == nullptr)
            return PARSER_ERR_NO_MEMORY;
        pFrame->pFrameBody = pBody;
        pFrame->nFrameBodyLen = static_cast<int>(m_annexB.size());
    } else if (pFrame->nFrameBodyLen > nBodyRoom) {
        // The index may count more bytes than were read; the length must not run past the block.
        pFrame->nFrameBodyLen = nBodyRoom;
    }
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
