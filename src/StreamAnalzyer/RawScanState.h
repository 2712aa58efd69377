// Records the raw-stream parsers keep between passes so bytes already scanned
// are not scanned again: where a scan stopped, and the region given up last.
#pragma once

#include <algorithm>
#include <cstdint>

#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {

// The last bytes (up to four) before a position, kept to recognise the same
// bytes in a later pass: a buffer emptied and refilled starts its offsets at
// 0 again, so an offset alone does not tell.
struct RawTailBytes {
    uint8_t aby[4] = {0, 0, 0, 0};
    int nLen = 0;

    // Keeps the bytes before nEnd, none before nFrom.
    void Save(CLogicData* pData, int nFrom, int nEnd)
    {
        nLen = std::min(4, nEnd - nFrom);
        for (int k = 0; k < nLen; ++k)
            aby[k] = pData->GetByte(nEnd - nLen + k);
    }

    // The bytes before nEnd are the ones kept.
    bool Matches(CLogicData* pData, int nEnd) const
    {
        for (int k = 0; k < nLen; ++k) {
            if (pData->GetByte(nEnd - nLen + k) != aby[k])
                return false;
        }
        return true;
    }
};

// Where the end search of the frame that waits for more input stopped.
// Positions are stream offsets; the last bytes scanned are kept as well.
struct RawScanState {
    bool bValid = false;
    uint64_t nFrameOffset = 0; // frame start
    uint64_t nNextOffset = 0;  // first byte not scanned
    uint32_t nCode = 0xFFFFFFFFu;
    bool bPicture = false; // the owner's own flag (a picture code was met)
    RawTailBytes tail;

    // Records a scan of the frame at nStart that stopped at nEnd.
    void Save(CLogicData* pData, int nStart, int nEnd, uint32_t nScanCode, bool bPictureSeen)
    {
        bValid = true;
        nFrameOffset = pData->GetStreamOffset() + static_cast<uint64_t>(nStart);
        nNextOffset = pData->GetStreamOffset() + static_cast<uint64_t>(nEnd);
        nCode = nScanCode;
        bPicture = bPictureSeen;
        tail.Save(pData, nStart, nEnd);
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
        return tail.Matches(pData, nNext) ? nNext : -1;
    }
};

// Where the scan of a NAL-unit stream stopped at the end of a pass, in stream
// offsets: the next pass goes on from there when its buffer begins with the
// bytes that pass kept.
struct RawResumePoint {
    bool bValid = false;
    int64_t nKeptAbs = 0; // stream offset of the kept bytes
    int64_t nScanAbs = 0; // first byte not scanned
    RawTailBytes tail;    // the bytes before it

    // Records a pass over the buffer at stream offset nBase that kept the
    // bytes from nKeep on and scanned them up to nScan.
    void Save(CLogicData* pData, int64_t nBase, int nKeep, int nScan)
    {
        bValid = true;
        nKeptAbs = nBase + nKeep;
        nScanAbs = nBase + nScan;
        tail.Save(pData, nKeep, nScan);
    }

    // The position to go on scanning from in the buffer of nSize bytes at
    // stream offset nBase, or -1 when it does not begin with the kept bytes.
    int Resume(CLogicData* pData, int64_t nBase, int nSize) const
    {
        if (!bValid || nBase != nKeptAbs)
            return -1;
        const int64_t nScan = nScanAbs - nBase;
        if (nScan < tail.nLen || nScan > nSize || !tail.Matches(pData, static_cast<int>(nScan)))
            return -1;
        return static_cast<int>(nScan);
    }
};

// A frame given up for want of an end: no frame that starts inside it can
// end before the end of the same buffered bytes either.
struct RawDeadRegion {
    uint64_t nFrom = 0;
    uint64_t nTo = 0;
    RawTailBytes tail;

    void Set(CLogicData* pData, int nStart)
    {
        const int nSize = pData->GetSize();
        nFrom = pData->GetStreamOffset() + static_cast<uint64_t>(nStart);
        nTo = pData->GetStreamOffset() + static_cast<uint64_t>(nSize);
        tail.Save(pData, nStart, nSize);
    }

    bool Contains(CLogicData* pData, int nStart) const
    {
        const int nSize = pData->GetSize();
        const uint64_t nOffset = pData->GetStreamOffset() + static_cast<uint64_t>(nStart);
        if (nTo == 0 || pData->GetStreamOffset() + static_cast<uint64_t>(nSize) != nTo ||
            nOffset <= nFrom || nOffset >= nTo)
            return false;
        return tail.Matches(pData, nSize);
    }
};

} // namespace StreamParser
} // namespace Kavro
