/*
 * Reads an indexed pack back from the file and gathers from it the payloads of the frame's kind.
 * ReadFrame fetches the pack bytes, ExtractPayloads walks them with NextQJPSPacket, the same
 * walker the stream parser uses, and collects into m_frameBuffer. Both the payloads and the pack
 * then go into m_blocks, which backs the pointers handed to the caller.
 */
#include "StreamAnalzyer/MPEG-2/QJPSFile.h"

#include <memory>
#include <new>

#include "StreamAnalzyer/MPEG-2/QJPSStream.h"

namespace Kavro {
namespace StreamParser {

// Without memory for the stream parser the file parser parses nothing.
CQJPSFile::CQJPSFile()
{
    m_pStreamParser = new (std::nothrow) CQJPSStream();
}

CQJPSFile::~CQJPSFile() = default;

int CQJPSFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    std::unique_ptr<uint8_t[]> pPack;
    const int nResult = ReadEntryBytes(pIndex, pFrame, &pPack);
    if (nResult != PARSER_OK)
        return nResult;
    const int nLen = pFrame->nFrameLen;

    m_frameBuffer.Clear();
    // The frame type filled in with the entry picks the kind of payload, so a pack that yields
    // nothing leaves a null body of length 0, not an error.
    ExtractPayloads(pFrame->nFrameType, pPack.get(), nLen);
    const int nBody = m_frameBuffer.GetSize();
    uint8_t* pBody = nullptr;
    if (nBody > 0) {
        pBody = m_blocks.AddBlock(m_frameBuffer.GetData(), nBody);
        if (pBody == nullptr) {
            m_frameBuffer.Clear();
            return PARSER_ERR_NO_MEMORY;
        }
    }
    // pPack frees its bytes on return, so the frame must point at the stored block.
    uint8_t* pBytes = m_blocks.AddBlock(pPack.get(), nLen);
    m_frameBuffer.Clear();
    if (pBytes == nullptr)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrameBody = pBody;
    // The index keeps the body length of the indexing pass, which counts the
    // payloads of both kinds when a pack mixes them.
    pFrame->nFrameBodyLen = nBody;
    pFrame->pFrame = pBytes;
    return PARSER_OK;
}

int CQJPSFile::ExtractPayloads(int nFrameType, const uint8_t* pPack, int nLen)
{
    if (pPack == nullptr)
        return PARSER_ERR_PARAM;
    uint32_t nWanted;
    if (nFrameType == FRAME_TYPE_VIDEO)
        nWanted = 0x1E0;
    else if (nFrameType == FRAME_TYPE_AUDIO)
        nWanted = 0x1C0;
    else
        return PARSER_OK;
    QJPSPacket stPacket;
    int nPos = 0;
    while (NextQJPSPacket(pPack, nLen, nPos, &stPacket)) {
        if (stPacket.nCode == nWanted && stPacket.pPayload != nullptr && stPacket.nPayloadLen > 0)
            m_frameBuffer.Append(stPacket.pPayload, stPacket.nPayloadLen);
        // A found packet is at least 4 bytes long, so the walk moves on even over damaged ones.
        nPos = stPacket.nPos + stPacket.nLen;
    }
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
