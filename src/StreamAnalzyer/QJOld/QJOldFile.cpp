#include "StreamAnalzyer/QJOld/QJOldFile.h"

#include <cstring>
#include <new>

#include "StreamAnalzyer/QJOld/QJOldCommon.h"
#include "StreamAnalzyer/QJOld/QJOldStream.h"

namespace Kavro {
namespace StreamParser {

CQJOldFile::CQJOldFile()
{
    m_pStreamParser = new (std::nothrow) CQJOldStream();
}

CQJOldFile::~CQJOldFile() = default;

int CQJOldFile::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    if (pFrame->nStreamType == QJOld::kStreamHB) {
        Stop();
        return PARSER_OK;
    }
    if (m_pStreamParser == nullptr || m_pStreamParser->GetStreamType() != STREAM_TYPE_UNKNOWN)
        return CFileParseBase::OnFrame(pFrame);

    // Without a sub-parser every record is one of the dispatcher's audio
    // records, delivered after its scan with its own offsets.
    const OldAudioRecord* pRecord = reinterpret_cast<const OldAudioRecord*>(pFrame);
    IndexInfo stIndex;
    std::memset(&stIndex, 0, sizeof(stIndex));
    stIndex.nBodyOffset = pRecord->nBodyOffset + m_nRangeStart;
    stIndex.nFrameOffset = pRecord->nFrameOffset + m_nRangeStart;
    return AddIndexEntry(&stIndex, pFrame);
}

} // namespace StreamParser
} // namespace Kavro
