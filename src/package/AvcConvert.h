// CAvcConvert: rewrites H.264 Annex-B NAL units (start codes) as length-
// prefixed units and picks out the SPS and PPS.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace StreamPackage {

class CAvcConvert {
public:
    virtual ~CAvcConvert() = default;

    // Every unit as a 4-byte big-endian length and the unit without its start
    // code; stops before the first unit that does not fit. The bytes written,
    // or -1 for a null destination or a capacity of 0.
    int AnnexBToAvcc(const uint8_t* pSrc, size_t nSrcLen, uint8_t* pDst, size_t nDstCap);
    // The first unit of NAL type 7 (SPS) or 8 (PPS), header byte included; its
    // length, 0 when there is none or it does not fit, -1 for a null
    // destination or a capacity of 0.
    int GetSps(const uint8_t* pSrc, size_t nSrcLen, uint8_t* pDst, size_t nDstCap);
    int GetPps(const uint8_t* pSrc, size_t nSrcLen, uint8_t* pDst, size_t nDstCap);

private:
    int CopyUnit(int nType, const uint8_t* pSrc, size_t nSrcLen, uint8_t* pDst, size_t nDstCap);
};

} // namespace StreamPackage
} // namespace Kavro
