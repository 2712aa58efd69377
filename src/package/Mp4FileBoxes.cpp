/*
 * Writes the ftyp, free and mdat boxes. The ftyp payload is fixed by the flavour at construction,
 * the free box's by Configure, and mdat gathers its length from AddSample before WriteHeaderForm
 * writes its header alone.
 */
#include "package/Mp4FileBoxes.h"

#include <cstring>

#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

CBox_ftyp::CBox_ftyp(const Mp4BoxParams& params) : CBox(BOX_FTYP, params)
{
    m_nPayload = IsMovFlavour(params.nFlavour) ? 12 : 24;
    UpdateSize();
}

uint32_t CBox_ftyp::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    static const char kMp4[] = "isom\0\0\x02\0isomiso2avc1mp41";
    static const char kMov[] = "qt  \0\0\x02\0qt  ";
    uint32_t n = IsMovFlavour(m_params.nFlavour) ? 12 : 24;
    // The length is explicit because the brand strings contain zero bytes.
    memcpy(p, IsMovFlavour(m_params.nFlavour) ? kMov : kMp4, n);
    CheckWritten("CBox_ftyp::WriteData error!", n);
    return n;
}

void CBox_free::Configure(uint32_t nArg, const void*)
{
    m_nPayload = nArg;
    UpdateSize();
}

uint32_t CBox_free::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    memset(p, 0, m_nPayload);
    return m_nPayload;
}

bool CBox_mdat::AddSample(uint32_t nLength, Mp4SampleInfo*)
{
    // With a box per frame the length replaces the previous one; otherwise it accumulates over the
    // samples.
    if (m_params.nFlavour == MP4_FLAVOUR_MP4_FRAGS)
        m_nData = nLength;
    else
        m_nData += nLength;
    return true;
}

uint32_t CBox_mdat::WriteHeaderForm(uint8_t* p, bool bWide)
{
    if (!p)
        return 0;
    if (HeaderLength(bWide) == 16) {
        uint64_t nSize = m_nData + 16;
        // A size of 1 tells readers that the real 64-bit size follows the type; it includes these
        // 16 header bytes.
        PutBE32(p, 1);
        memcpy(p + 4, "mdat", 4);
        PutBE64(p + 8, static_cast<uint32_t>(nSize), static_cast<uint32_t>(nSize >> 32));
        return 16;
    }
    PutBE32(p, static_cast<uint32_t>(m_nData + 8));
    memcpy(p + 4, "mdat", 4);
    return 8;
}

} // namespace StreamPackage
} // namespace Kavro
