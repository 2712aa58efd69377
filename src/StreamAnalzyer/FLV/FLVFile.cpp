/*
 * Lets an FLV file be indexed in one pass and its frames be read back later in any order. The pass
 * hands frames to OnFrame, which stores a snapshot of the stream parser's parameter sets and AAC
 * configuration whenever their version changes, then adds the index entry. ReadFrame loads a tag's
 * bytes, finds the snapshot by file offset and redoes the conversion with CFlvStream's static
 * helpers. Both sides share the snapshot list under m_configLock.
 */
#include "StreamAnalzyer/FLV/FLVFile.h"

#include <cstring>
#include <memory>
#include <new>

#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

CFLVFile::CFLVFile()
    : m_pFlv(new (std::nothrow) CFlvStream()), m_nConfigVersion(0), m_bConfigCapLogged(false)
{
    // The allocation can yield null, so OnFrame and ReadFrame test m_pFlv before using it.
    m_pStreamParser = m_pFlv; // the base deletes it
}

CFLVFile::~CFLVFile() = default;

int CFLVFile::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    if (pFrame->nParseState != PARSE_STATE_OK || pFrame->nFrameBodyLen <= 0 || m_pFlv == nullptr)
        return PARSER_OK;
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        const uint32_t nVersion = m_pFlv->GetConfigVersion();
        // Both version counters start at 0, so the empty test is what records an entry for a first
        // frame that no sequence header preceded.
        if (m_configs.empty() || nVersion != m_nConfigVersion) {
            if (m_configs.size() >= kMaxConfigs) {
                // Beyond the cap only frames that need no configuration to
                // be read back are indexed.
                if (!m_bConfigCapLogged)
                    SP_LOG(SP_LOG_WARN, "FLV: more than %d configurations, frames that need "
                                        "a later one are not indexed\n",
                           static_cast<int>(kMaxConfigs));
                m_bConfigCapLogged = true;
                const bool bNeedsConfig = pFrame->nEncodeType == ENCODE_AUDIO_AAC ||
                                          pFrame->nEncodeType == ENCODE_VIDEO_H264;
                if (bNeedsConfig)
                    return PARSER_OK;
            } else {
                uint64_t nBody = 0;
                uint64_t nFrame = 0;
                m_data.GetFrameOffset(&nBody, &nFrame);
                Config stConfig;
                // Brought to the same scale as the index entries' nFrameOffset, which FindConfig
                // compares with it.
                stConfig.nFrom = nFrame + m_nRangeStart;
                // Copied because the parser clears and refills its own buffers at the next
                // sequence header.
                stConfig.sps.Append(m_pFlv->GetSps().GetData(), m_pFlv->GetSps().GetSize());
                stConfig.pps.Append(m_pFlv->GetPps().GetData(), m_pFlv->GetPps().GetSize());
                stConfig.aac = m_pFlv->GetAacConfig();
                try {
                    m_configs.push_back(std::move(stConfig));
                } catch (...) {
                    return PARSER_ERR_NO_MEMORY;
                }
                // Set only after the entry is stored, so a failed push_back is tried again at the
                // next frame.
                m_nConfigVersion = nVersion;
            }
        }
    }
    // The entry reads the whole tag back; the sink sees the converted frame,
    // whose pointer and length must agree.
    return IndexFrame(pFrame, m_pFlv->GetLastTagLength());
}

// Binary search that needs m_configs in ascending nFrom order and m_configLock held by the caller.
// With entries at 13, 5000 and 9000, offset 6000 first hits 5000 and keeps it, then rejects 9000,
// so the second entry is returned.
const CFLVFile::Config* CFLVFile::FindConfig(uint64_t nFrameOffset) const
{
    const Config* pFound = nullptr;
    // Offsets grow with the pass: the last one at or before the entry.
    size_t nLow = 0;
    size_t nHigh = m_configs.size();
    while (nLow < nHigh) {
        const size_t nMid = (nLow + nHigh) / 2;
        if (m_configs[nMid].nFrom <= nFrameOffset) {
            pFound = &m_configs[nMid];
            nLow = nMid + 1;
        } else {
            nHigh = nMid;
        }
    }
    return pFound;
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
    // An 11-byte tag header and at least one data byte.
    if (nLen < 12)
        return PARSER_ERR_FILE_FORMAT;
    // Big-endian 24-bit size: bytes 00 01 2C give 300, so the entry must hold at least 311 bytes.
    const int nDataSize = (p[1] << 16) | (p[2] << 8) | p[3];
    if (nDataSize < 1 || 11 + nDataSize > nLen)
        return PARSER_ERR_FILE_FORMAT;
    const uint8_t* q = p + 11;

    // Held through the conversion, since sps and pps refer into m_configs and a push_back by the
    // pass may move its elements.
    std::lock_guard<std::mutex> lock(m_configLock);
    const Config* pConfig = FindConfig(pIndex->nFrameOffset);
    static const CDynamicBuffer kNone;
    const CDynamicBuffer& sps = pConfig != nullptr ? pConfig->sps : kNone;
    const CDynamicBuffer& pps = pConfig != nullptr ? pConfig->pps : kNone;
    AacConfigBits stAac;
    std::memset(&stAac, 0, sizeof(stAac));
    if (pConfig != nullptr)
        stAac = pConfig->aac;

    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        // Decided by the tag's codec id as in the pass: the record's encode
        // type can be 0 when the pass saw no parameter sets (a range).
        if ((q[0] & 0x0F) == 7) {
            if (nDataSize < 5)
                return PARSER_ERR_FILE_FORMAT;
            // A first byte of 0x27 gives kind 2 and no parameter sets; 0x17 gives kind 1 and
            // counts as a key frame.
            const bool bKey = (q[0] >> 4) != 2; // as the stream parser decides
            CFlvStream::AppendAnnexB(q + 5, nDataSize - 5, bKey, sps, pps, &m_output);
        } else {
            m_output.Append(q + 1, nDataSize - 1);
        }
    } else if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        // FillAdtsFields cuts the raw length plus 7 to 13 bits, so a longer frame would get a
        // wrong length in its header.
        if (pFrame->nEncodeType == ENCODE_AUDIO_AAC && nDataSize > 2 && q[1] == 1 &&
            nDataSize - 2 <= CFlvStream::kMaxAdtsRaw) {
            AdtsFields stFields;
            CFlvStream::FillAdtsFields(stAac, nDataSize - 2, &stFields);
            uint8_t abyHeader[7];
            CFlvStream::PackAdtsHeader(stFields, abyHeader);
            m_output.Append(abyHeader, 7);
            m_output.Append(q + 2, nDataSize - 2);
        } else if (nDataSize > 1) {
            m_output.Append(q + 1, nDataSize - 1); // behind the sound header, as the pass
        }
    }
    if (m_output.GetSize() < 1)
        return PARSER_ERR_FILE_FORMAT;
    // The caller gets a block from m_blocks because the next read clears and overwrites m_output.
    uint8_t* pCopy = m_blocks.AddBlock(m_output.GetData(), m_output.GetSize());
    if (pCopy == nullptr)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrame = pFrame->pFrameBody = pCopy;
    pFrame->nFrameLen = pFrame->nFrameBodyLen = m_output.GetSize();
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
