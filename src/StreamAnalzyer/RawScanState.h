// Where the end search of a raw-stream frame stopped, kept between passes so
// a frame that waits for more input is not scanned again from its start.
#pragma once

#include <algorithm>
#include <cstdint>

#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {

// Positions are stream offsets; the last bytes scanned are kept as well, so a
// buffer emptied and refilled (offsets from 0 again) is not taken for the one
// scanned before.
struct RawScanState {
    bool bValid = false;
    uint64_t nFrameOffset = 0;  // frame start
    uint64_t nNextOffset = 0;   // first byte not scanned
    uint32_t nCode = 0xFFFFFFFFu;
    bool bPicture = false;      // the owner's own flag (a picture code was met)
    uint8_t abyTail[4] = {0, 0, 0, 0};
    int nTailLen = 0;

    // Records a scan of the frame at nStart that stopped at nEnd.
    void Save(CLogicData* pData, int nStart, int nEnd, uint32_t nScanCode, bool bPictureSeen)
    {
        bValid = true;
        nFrameOffset = pData->GetStreamOffset() + static_cast<uint64_t>(nStart);
        nNextOffset = pData->GetStreamOffset() + static_cast<uint64_t>(nEnd);
        nCode = nScanCode;
        bPicture = bPictureSeen;
        nTailLen = std::min(4, nEnd - nStart);
        for (int k = 0; k < nTailLen; ++k)
            abyTail[k] = pData->GetByte(nEnd - nTailLen + k);
    }

    // The logical position to go on from for the frame at nStart, or -1 when
    // the record is of another frame or other bytes. nFrom: the first
    // position the caller's own scan may begin at.
    int Resume(CLogicData* pData, int nStart, int nFrom) const
    {
        const uint64_t nBase = pData->GetStreamOffset();
        if (!bValid || nFrameOffset != nBase + static_cast<uint64_t>(nStart) ||
            nNextOffset < nBase + static_cast<uint64_t>(nFrom) ||
            nNextOffset - nBase > static_cast<uint64_t>(pData->GetSize()))
            return -1;
        const int nNext = static_cast<int>(nNextOffset - nBase);
        for (int k = 0; k < nTailLen; ++k) {
            if (pData->GetByte(nNext - nTailLen + k) != abyTail[k])
                return -1;
        }
        return nNext;
    }
};

// A frame given up for want of an end: no frame that starts inside it can
// end before the end of the same buffered bytes either.
struct RawDeadRegion {
    uint64_t nFrom = 0;
    uint64_t nTo = 0;
    uint8_t abyTail[4] = {0, 0, 0, 0};

    void Set(CLogicData* pData, int nStart)
    {
        const int nSize = pData->GetSize();
        nFrom = pData->GetStreamOffset() + static_cast<uint64_t>(nStart);
        nTo = pData->GetStreamOffset() + static_cast<uint64_t>(nSize);
        for (int k = 0; k < 4; ++k)
            abyTail[k] = pData->GetByte(nSize - 4 + k);
    }

    bool Contains(CLogicData* pData, int nStart) const
    {
        const int nSize = pData->GetSize();
        const uint64_t nOffset = pData->GetStreamOffset() + static_cast<uint64_t>(nStart);
        if (nTo == 0 || pData->GetStreamOffset() + static_cast<uint64_t>(nSize) != nTo || nOffset <= nFrom ||
            nOffset >= nTo)
            return false;
        for (int k = 0; k < 4; ++k) {
            if (pData->GetByte(nSize - 4 + k) != abyTail[k])
                return false;
        }
        return true;
    }
};

}  // namespace StreamParser
}  // namespace Kavro
