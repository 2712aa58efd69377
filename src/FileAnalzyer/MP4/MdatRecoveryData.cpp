// Where a cut recording's samples lie: the "mdat" boxes among its top-level
// boxes, taken as regions of the file. The first room: it assumes nothing of
// the others; the window the walk reads them through is CWindow
// (MdatRecoveryParts.h).
#include "FileAnalzyer/MP4/MdatRecovery.h"

#include <new>

#include "FileAnalzyer/MP4/Mp4Box.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Boxes a recording holds at its top level besides "mdat".
bool IsFileBox(uint32_t nType)
{
    static const uint32_t kTypes[] = {
        Mp4Code("ftyp"), Mp4Code("free"), Mp4Code("skip"), Mp4Code("wide"), Mp4Code("moov"),
        Mp4Code("meta"), Mp4Code("uuid"), Mp4Code("pdin"), Mp4Code("moof"), Mp4Code("mfra"),
        Mp4Code("styp"), Mp4Code("sidx"), Mp4Code("pnot")};
    for (uint32_t n : kTypes) {
        if (n == nType)
            return true;
    }
    return false;
}

} // namespace

bool CMdatRecovery::FindMediaData(const ReadFn& read, uint64_t nFileSize,
                                  std::vector<Region>* pRegions, uint64_t* pnMoov,
                                  uint64_t* pnMoovLen)
{
    pRegions->clear();
    *pnMoov = 0;
    *pnMoovLen = 0;
    uint64_t nPos = 0;
    uint8_t aby[16];
    while (nFileSize - nPos >= 8) {
        const int nHead = nFileSize - nPos >= 16 ? 16 : 8;
        if (!read(nPos, aby, nHead))
            break;
        const uint32_t nType = ReadBE32(aby + 4);
        uint64_t nSize = ReadBE32(aby);
        uint64_t nHeader = 8;
        if (nSize == 1) {
            // A 64-bit size of 0 runs to the end, as a size of 0 does.
            nSize = nHead == 16 ? ReadBE64(aby + 8) : 0;
            nHeader = 16;
        }
        const bool bToEnd = nSize == 0 || nSize > nFileSize - nPos;
        if (nType == Mp4Code("mdat")) {
            // The writer's placeholder (8, or 1 with a 64-bit size not yet
            // written) and a size that runs past the end: the samples run to
            // the end of the file.
            const bool bPlaceholder = nSize < nHeader || (nSize == 8 && nFileSize - nPos > 8);
            uint64_t nEnd = bToEnd || bPlaceholder ? nFileSize : nPos + nSize;
            if (pRegions->size() + 1 >= kMaxRegions)
                nEnd = nFileSize;
            if (nPos + nHeader <= nEnd) {
                try {
                    pRegions->push_back({nPos + nHeader, nEnd});
                } catch (const std::bad_alloc&) {
                    break;
                }
            }
            if (nEnd >= nFileSize)
                break;
            nPos = nEnd;
            continue;
        }
        if (nType == Mp4Code("moov") && *pnMoovLen == 0) {
            *pnMoov = nPos;
            *pnMoovLen = bToEnd ? nFileSize - nPos : nSize;
        }
        if (!IsFileBox(nType) || nSize < 8)
            break;
        if (bToEnd)
            break;
        nPos += nSize;
    }
    return !pRegions->empty();
}

} // namespace StreamParser
} // namespace Kavro
