// RateFraction: a picture rate kept as the fraction a stream states it
// (30000/1001, 25/2, ...), so that picture times and stated rates do not
// drift the way a whole number of pictures a second does.
#pragma once

#include <cstdint>

namespace Kavro {

struct RateFraction {
    uint32_t nNum = 0; // pictures ...
    uint32_t nDen = 0; // ... per this many seconds; 0/0 when not known

    // The fraction nNum / nDen reduced, and scaled down into 32 bits where it
    // does not fit; 0/0 for a zero or an out-of-range rate (under one or
    // over nMax pictures a second).
    static RateFraction Of(uint64_t nNum, uint64_t nDen, uint32_t nMax = 1000)
    {
        RateFraction r;
        if (nNum == 0 || nDen == 0 || nNum < nDen || nNum / nDen > nMax ||
            (nNum / nDen == nMax && nNum % nDen != 0))
            return r;
        uint64_t a = nNum, b = nDen;
        while (b != 0) {
            const uint64_t t = a % b;
            a = b;
            b = t;
        }
        nNum /= a;
        nDen /= a;
        while (nNum > 0xFFFFFFFFu) {
            nNum >>= 1;
            nDen >>= 1;
        }
        if (nDen == 0)
            return r;
        r.nNum = static_cast<uint32_t>(nNum);
        r.nDen = static_cast<uint32_t>(nDen);
        return r;
    }

    bool Known() const { return nNum != 0 && nDen != 0; }
    bool operator==(const RateFraction& o) const { return nNum == o.nNum && nDen == o.nDen; }
    bool operator!=(const RateFraction& o) const { return !(*this == o); }

    // Whole pictures a second, rounded (30 for 30000/1001); 0 when not known.
    int32_t Rounded() const
    {
        return Known() ? static_cast<int32_t>((uint64_t(nNum) + nDen / 2) / nDen) : 0;
    }

    // Start of picture nPicture (from 0) in ticks of nTicksPerSecond, exact
    // to the tick below: no rounding error adds up over the pictures.
    int64_t TimeOf(int64_t nPicture, int64_t nTicksPerSecond = 90000) const
    {
        if (!Known() || nPicture < 0)
            return 0;
        const __int128 t = static_cast<__int128>(nPicture) * nDen * nTicksPerSecond / nNum;
        return t > INT64_MAX ? INT64_MAX : static_cast<int64_t>(t);
    }
};

} // namespace Kavro
