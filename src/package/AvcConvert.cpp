/*
 * Walks the NAL units of an Annex-B buffer with CNalUnitReader and either copies them all behind
 * length prefixes or copies out the first one of a wanted type.
 */
#include "package/AvcConvert.h"

#include <climits>
#include <cstring>

#include "package/NalUnits.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

int CAvcConvert::AnnexBToAvcc(const uint8_t* pSrc, size_t nSrcLen, uint8_t* pDst, size_t nDstCap)
{
    if (!pDst || nDstCap == 0)
        return -1;
    // The byte count is returned as an int, so the output must not outgrow one.
    if (nDstCap > INT_MAX)
        nDstCap = INT_MAX;
    CNalUnitReader reader(pSrc, nSrcLen);
    NalUnitSpan unit;
    size_t nOut = 0;
    while (reader.Next(&unit)) {
        size_t nUnit = unit.nEnd - unit.nPayload;
        // nOut never passes nDstCap, so the subtraction cannot wrap. Units already written stay
        // and are counted in the result.
        if (nUnit > 0xFFFFFFFFu || nUnit + 4 > nDstCap - nOut)
            break;
        PutBE32(pDst + nOut, static_cast<uint32_t>(nUnit));
        memcpy(pDst + nOut + 4, pSrc + unit.nPayload, nUnit);
        nOut += nUnit + 4;
    }
    return static_cast<int>(nOut);
}

int CAvcConvert::CopyUnit(int nType, const uint8_t* pSrc, size_t nSrcLen, uint8_t* pDst,
                          size_t nDstCap)
{
    if (!pDst || nDstCap == 0)
        return -1;
    CNalUnitReader reader(pSrc, nSrcLen);
    NalUnitSpan unit;
    while (reader.Next(&unit)) {
        // The low five bits of the first byte hold the type: 0x67 gives 7.
        if ((pSrc[unit.nPayload] & 0x1F) != nType)
            continue;
        size_t nUnit = unit.nEnd - unit.nPayload;
        // A match that is too large ends the search; later units of the type are not tried.
        if (nUnit > nDstCap || nUnit > INT_MAX)
            return 0;
        memcpy(pDst, pSrc + unit.nPayload, nUnit);
        return static_cast<int>(nUnit);
    }
    return 0;
}

int CAvcConvert::GetSps(const uint8_t* pSrc, size_t nSrcLen, uint8_t* pDst, size_t nDstCap)
{
    return CopyUnit(7, pSrc, nSrcLen, pDst, nDstCap);
}

int CAvcConvert::GetPps(const uint8_t* pSrc, size_t nSrcLen, uint8_t* pDst, size_t nDstCap)
{
    return CopyUnit(8, pSrc, nSrcLen, pDst, nDstCap);
}

} // namespace StreamPackage
} // namespace Kavro
