/*
 * Reads MPEG-4 Part 2 video headers for size, rate, timing and picture kind, and can fill in a
 * layer header whose time resolution is 0. ParseLayer walks the start codes until a rectangular
 * video object layer gives a size; Parse is the same walk without the timing output. The
 * resolution fixes how many bits a VOP's time increment takes, so a layer has to be read before
 * the VOPs behind it, and IncrementWidth is the one place where that width is derived. Nothing is
 * kept between calls: results go to the caller's structures.
 */
#include "ESParse/MPEG4ESParser.h"

#include <algorithm>

#include "StreamAnalzyer/BitReader.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Position just behind the first 00 00 01 <nCode> (the byte after the code),
// -1 when there is none.
int FindCode(const uint8_t* pData, uint32_t nLen, uint8_t byCode)
{
    // The position returned can equal nLen when the code ends the data, so a caller must check it
    // before reading there.
    if (pData == nullptr || nLen < 4)
        return -1;
    for (uint32_t i = 0; i + 3 < nLen; ++i) {
        if (pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1 && pData[i + 3] == byCode)
            return static_cast<int>(i + 4);
    }
    return -1;
}

// What a video object layer header says before its resolution.
struct LayerHead {
    uint32_t nVerId = 1;
    uint32_t nShape = 0;
    bool bDelayStated = false; // the layer carries vol_control_parameters
    bool bLowDelay = false;
};

// Reads a video object layer header from behind its start code up to its
// vop_time_increment_resolution, which the reader then stands at.
void SkipToResolution(CBitReader* pReader, LayerHead* pHead)
{
    // Reader errors are not checked here; a header cut short shows only in HasError, which callers
    // must test before they use the head or the resolution.
    CBitReader& br = *pReader;
    br.SkipBits(1 + 8); // random_accessible_vol, video_object_type_indication
    uint32_t nVerId = 1;
    if (br.ReadBit()) {
        nVerId = br.ReadBits(4);
        br.SkipBits(3);
    }
    if (br.ReadBits(4) == 15) // pixel ratio code 15: the ratio follows
        br.SkipBits(16);
    pHead->nVerId = nVerId;
    pHead->bDelayStated = br.ReadBit() != 0; // vol_control_parameters
    pHead->bLowDelay = false;
    if (pHead->bDelayStated) {
        br.SkipBits(2); // chroma_format
        pHead->bLowDelay = br.ReadBit() != 0;
        if (br.ReadBit()) {
            // The halves of bit rate, buffer size and occupancy with their marker bits, 79 bits in
            // all.
            static const int kVbvBits[] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
            for (int n : kVbvBits)
                br.SkipBits(n);
        }
    }
    pHead->nShape = br.ReadBits(2);
    // A shape extension is coded only for grayscale shape in layers of a version other than 1;
    // missing it would shift the resolution by four bits.
    if (pHead->nShape == 3 && nVerId != 1)
        br.SkipBits(4);
    br.SkipBits(1); // marker
}

// Whether the VOP header whose bytes behind its start code are at p can hold
// a vop_time_increment of nWidth bits: the marker bits around it are set.
bool VopFitsWidth(const uint8_t* p, int nLen, int nWidth)
{
    CBitReader br;
    br.Init(p, nLen);
    br.SkipBits(2); // vop_coding_type
    // The modulo time base is a run of 1 bits closed by a 0; the bits-left test ends the loop on
    // data that never closes it.
    while (br.GetBitsLeft() > 0 && br.ReadBit() != 0) {
    }
    if (br.ReadBit() == 0)
        return false;
    // A wrong width moves the next two reads onto other bits. For 00 0 1 00000 1 1, width 5 lands
    // on the two ones, while width 1 lands on a zero and is refused.
    br.SkipBits(nWidth);
    // The marker, and vop_coded: a VOP opening a layer is coded.
    return br.ReadBit() != 0 && br.ReadBit() != 0 && !br.HasError();
}

} // namespace

// Writes a copy of the data in which each layer resolution of 0 is replaced by one near nRate that
// keeps the increment width of the VOP behind it. Returns false with *pOut untouched when no layer
// needs it. pData must not point into *pOut, since the copy is assigned from it and the scan goes
// on reading it.
bool CMPEG4ESParser::RepairZeroResolution(const uint8_t* pData, int nLen, uint32_t nRate,
                                          std::vector<uint8_t>* pOut)
{
    if (pData == nullptr || nLen < 8 || pOut == nullptr)
        return false;
    // The resolution field has 16 bits, so a larger rate could not be written.
    nRate = std::min<uint32_t>(nRate, 0xFFFF);
    bool bCopied = false;
    for (int i = 0; i + 4 < nLen; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 1 ||
            (pData[i + 3] & 0xF0) != 0x20)
            continue;
        const int nBody = i + 4;
        CBitReader br;
        br.Init(pData + nBody, nLen - nBody);
        LayerHead head;
        SkipToResolution(&br, &head);
        const int nAt = br.GetBitPos();
        // This read tests the field and moves the reader on, which is why its bit position was
        // saved first.
        if (br.ReadBits(16) != 0 || br.HasError())
            continue;
        // The width the VOP behind is written with: the rate's where only
        // that fits, else the one a resolution of 0 is read with.
        int nWidth = IncrementWidth(0);
        const int nRateWidth = IncrementWidth(nRate);
        for (int j = nBody; j + 4 < nLen; ++j) {
            if (pData[j] == 0 && pData[j + 1] == 0 && pData[j + 2] == 1 && pData[j + 3] == 0xB6) {
                const uint8_t* pVop = pData + j + 4;
                const int nVop = nLen - j - 4;
                // The marker test can pass by chance for both widths, so the rate's width is taken
                // only when the other one fails.
                if (VopFitsWidth(pVop, nVop, nRateWidth) && !VopFitsWidth(pVop, nVop, nWidth))
                    nWidth = nRateWidth;
                // Only the first VOP behind the layer is asked, whether or not it settled the
                // width.
                break;
            }
        }
        // The resolutions of that width: 2^(w-1) + 1 to 2^w (1 and 2 for a
        // single bit), within the field's 16 bits.
        const uint32_t nLow = nWidth == 1 ? 1u : (1u << (nWidth - 1)) + 1u;
        const uint32_t nHigh = std::min(1u << nWidth, 0xFFFFu);
        const uint32_t nResolution = std::min(std::max(nRate, nLow), nHigh);
        // The copy is made at the first repair only; later layers are patched into the same copy.
        if (!bCopied) {
            pOut->assign(pData, pData + nLen);
            bCopied = true;
        }
        // The field rarely starts on a byte boundary, so it is set bit by bit, highest first. In
        // the shortest layer header it starts at bit 18, which is byte 2 behind the start code
        // with mask 0x20. Neighbouring bits and the data's length do not change.
        for (int b = 0; b < 16; ++b) {
            const int nBit = nAt + b;
            uint8_t& byte = (*pOut)[static_cast<size_t>(nBody + nBit / 8)];
            const uint8_t nMask = static_cast<uint8_t>(0x80u >> (nBit % 8));
            if ((nResolution >> (15 - b)) & 1u)
                byte = static_cast<uint8_t>(byte | nMask);
            else
                byte = static_cast<uint8_t>(byte & ~nMask);
        }
    }
    return bCopied;
}

// Bits needed for the increments 0 to nResolution - 1, at least one: 25 gives 5 (24 is 11000),
// 30000 gives 15, and 1 gives 1.
int CMPEG4ESParser::IncrementWidth(uint32_t nResolution)
{
    // Without this case 0 - 1 would wrap around and give a width of 32.
    if (nResolution == 0)
        return 1;
    int nBits = 0;
    for (uint32_t v = nResolution - 1; v != 0; v >>= 1)
        ++nBits;
    return nBits < 1 ? 1 : nBits;
}

// p points behind the VOP start code and nIncrementWidth must come from the layer the VOP belongs
// to, or the increment is cut at the wrong bit. On a header cut short it returns false with nKind
// already written, the other two fields unchanged.
bool CMPEG4ESParser::ReadVopTiming(const uint8_t* p, int nLen, int nIncrementWidth,
                                   Mpeg4VopTiming* pTiming)
{
    if (p == nullptr || nLen <= 0 || pTiming == nullptr)
        return false;
    CBitReader br;
    br.Init(p, nLen);
    const uint32_t nCodingType = br.ReadBits(2);
    pTiming->nKind = nCodingType == 0   ? FRAME_SUBTYPE_I
                     : nCodingType == 2 ? FRAME_SUBTYPE_B
                                        : FRAME_SUBTYPE_P;
    uint32_t nSeconds = 0;
    // Each 1 bit moves the time base on by one second, so 110 counts 2.
    while (br.GetBitsLeft() > 0 && br.ReadBit() != 0)
        ++nSeconds;
    br.SkipBits(1); // marker
    const uint32_t nIncrement = br.ReadBits(nIncrementWidth);
    if (br.HasError())
        return false;
    pTiming->nModuloSeconds = nSeconds;
    pTiming->nIncrement = nIncrement;
    return true;
}

CMPEG4ESParser::CMPEG4ESParser() = default;

CMPEG4ESParser::~CMPEG4ESParser() = default;

int CMPEG4ESParser::GetEncodeType()
{
    return ENCODE_VIDEO_MPEG4;
}

int CMPEG4ESParser::Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame)
{
    return ParseLayer(pData, nLen, pFrame, nullptr);
}

int CMPEG4ESParser::ParseLayer(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame,
                               Mpeg4LayerTiming* pTiming)
{
    if (pData == nullptr || nLen == 0 || pFrame == nullptr)
        return -1;
    CBitReader br;
    br.Init(pData, static_cast<int>(nLen));
    const int nTotalBits = br.GetLength() * 8;
    // Set by a layer header; a VOP after it reads its increment with it.
    int nIncrementWidth = 0;

    for (;;) {
        // The branches below may stop inside a byte, while the next start code begins on a byte
        // boundary.
        br.ByteAlign();
        if (br.GetBitPos() >= nTotalBits)
            return -1;
        const uint32_t nCode = br.PeekBits(32);
        if (nCode == 0x1B0) {
            br.SkipBits(40);
        } else if (nCode == 0x1B1) {
            br.SkipBits(32);
        } else if (nCode == 0x1B2) {
            br.SkipBits(48);
        } else if (nCode == 0x1B3) {
            br.SkipBits(32);
            br.SkipBits(18 + 2);
        } else if (nCode >= 0x100 && nCode <= 0x11F) {
            br.SkipBits(32);
        } else if (nCode == 0x1B5) {
            // visual object
            br.SkipBits(32);
            // The version and priority bits are present only behind a set flag; reading on without
            // them would put the object type in the wrong place.
            if (br.ReadBit())
                br.SkipBits(4 + 3); // verid, priority
            if (br.ReadBits(4) != 1 || br.HasError())
                return -1;      // not a video object
            if (br.ReadBit()) { // video_signal_type
                br.SkipBits(4);
                if (br.ReadBit())
                    br.SkipBits(24);
            }
        } else if (nCode >= 0x120 && nCode <= 0x12F) {
            // video object layer
            br.SkipBits(32);
            LayerHead head;
            SkipToResolution(&br, &head);
            const uint32_t nShape = head.nShape;
            const uint32_t nVerId = head.nVerId;
            const bool bDelayStated = head.bDelayStated;
            const bool bLowDelay = head.bLowDelay;
            const uint32_t nResolution = br.ReadBits(16);
            // Kept outside the loop, because a layer without a size lets the scan go on to a VOP
            // that needs this width.
            nIncrementWidth = IncrementWidth(nResolution);
            br.SkipBits(1); // marker
            uint32_t nIncrement = 0;
            if (br.ReadBit()) // fixed_vop_rate
                nIncrement = br.ReadBits(nIncrementWidth);
            // A layer cut short says nothing reliable.
            if (br.HasError())
                return -1;
            // Filled before the size is looked at, so the timing is valid even when the layer's
            // shape makes the call return -1.
            if (pTiming != nullptr) {
                pTiming->nResolution = nResolution;
                pTiming->nFixedIncrement = nIncrement;
                pTiming->nIncrementWidth = nIncrementWidth;
                pTiming->bDelayStated = bDelayStated;
                pTiming->bLowDelay = bLowDelay;
            }
            // An increment of 0 means no fixed rate was given. For 30000 and 1001 the whole rate
            // is 29 by integer division, and the fraction carries the exact value.
            if (nIncrement != 0) {
                pFrame->nFrameRate = static_cast<int32_t>(nResolution / nIncrement);
                const RateFraction rate = RateFraction::Of(nResolution, nIncrement);
                pFrame->nFrameRateNum = rate.nNum;
                pFrame->nFrameRateDen = rate.nDen;
            }
            // A rate the caller had already put in the frame survives a layer without a fixed
            // rate; 25 is used only where the result is still 0. The fraction is not touched by
            // this default.
            if (pFrame->nFrameRate == 0)
                pFrame->nFrameRate = 25;
            // Only a rectangular layer codes width and height here, 13 bits each behind a marker
            // bit, and it ends the walk with success.
            if (nShape == 0) {
                br.SkipBits(1);
                const uint32_t nWidth = br.ReadBits(13);
                br.SkipBits(1);
                const uint32_t nHeight = br.ReadBits(13);
                if (br.HasError())
                    return -1;
                pFrame->nWidth = static_cast<int32_t>(nWidth);
                pFrame->nHeight = static_cast<int32_t>(nHeight);
                return 0;
            }
            if (nShape != 2)
                return -1;
            // Binary-only layer: no size to report; scanning goes on.
            if (nVerId != 1 && br.PeekBits(1) != 0)
                return -1;
            br.SkipBits(1);
        } else if (nCode == 0x1B6) {
            // The VOP header reports nothing; it is read for its layout only.
            br.SkipBits(32);
            br.SkipBits(2); // vop_coding_type
            while (br.GetBitsLeft() > 0 && br.ReadBit() != 0) {
            }
            br.SkipBits(1);
            if (nIncrementWidth != 0)
                br.SkipBits(nIncrementWidth);
            // A rectangular layer would already have returned, so reaching a VOP means there is no
            // size to report.
            return -1;
        } else {
            br.SkipBits(8);
        }
        if (br.GetBitPos() >= nTotalBits)
            return -1;
    }
}

int CMPEG4ESParser::GetSubType(const uint8_t* pData, uint32_t nLen)
{
    const int nPos = FindCode(pData, nLen, 0xB6);
    // The code may be the last four bytes of the data, with no coding type behind it.
    if (nPos < 0 || static_cast<uint32_t>(nPos) >= nLen)
        return -1;
    // The coding type is the top two bits: 0x80 >> 6 is 2, a B picture.
    switch (pData[nPos] >> 6) {
    case 0:
        return FRAME_SUBTYPE_I;
    case 2:
        return FRAME_SUBTYPE_B;
    default:
        return FRAME_SUBTYPE_P; // P and S (sprite) VOPs
    }
}

bool CMPEG4ESParser::HasPicture(const uint8_t* pData, uint32_t nLen)
{
    return FindCode(pData, nLen, 0xB6) >= 0;
}

bool CMPEG4ESParser::IsFrameStart(const uint8_t* pData, uint32_t nLen)
{
    if (pData == nullptr)
        return false;
    uint32_t nCode = 0xFFFFFFFFu;
    // One byte behind the code is required, since the coding type in it is part of the test.
    for (uint32_t i = 0; i + 1 < nLen; ++i) {
        nCode = (nCode << 8) | pData[i];
        // Below 0xC0 the type is I, P or B. Sprite VOPs (top bits 11) do not count as a frame
        // start, although HasPicture accepts them.
        if (nCode == 0x1B6 && pData[i + 1] < 0xC0)
            return true;
    }
    return false;
}

// Takes the rate from fixed bit positions chosen by the leading bytes, without walking the header.
// The return value is 0 in every case, so a caller can tell a match only by a changed nFrameRate,
// or by *pFlag in the last layout. The rate fraction is never set here.
int CMPEG4ESParser::ParseVOLFrameRate(const uint8_t* p, int nLen, FrameInfo* pFrame, uint8_t* pFlag)
{
    // Eight bytes cover the highest index used below, p[7].
    if (p == nullptr || pFrame == nullptr || nLen < 8)
        return 0;
    if (p[1] == 0xC8 && p[2] == 0x88) {
        // a is 16 bits from the low seven of p[3] on, b 15 bits from the low five of p[5] on. With
        // p[3] & 0x7F = 0, p[4] = 0x0C and the top bit of p[5] set, a is 25. The quotient is
        // truncated, and b = 0 leaves the rate as it was.
        const uint32_t a = ((p[3] & 0x7Fu) << 9) + (static_cast<uint32_t>(p[4]) << 1) + (p[5] >> 7);
        const uint32_t b =
            ((p[5] & 0x1Fu) << 10) + (static_cast<uint32_t>(p[6]) << 2) + (p[7] >> 6);
        if (b != 0)
            pFrame->nFrameRate =
                static_cast<int32_t>(static_cast<double>(a) / static_cast<double>(b));
    } else if (p[0] == 0 && p[1] == 0x86) {
        // The 16 bits start at the low two bits of p[2] with the first six dropped; a value above
        // 30 is replaced by 25.
        const uint32_t v =
            ((static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 8 | p[4]) >> 2) &
            0xFFFF;
        pFrame->nFrameRate = v > 30 ? 25 : static_cast<int32_t>(v);
    } else if (p[0] == 0 && p[1] == 0xC8 && p[2] == 0x08 && p[3] == 0x80) {
        // Five bits across two bytes: p[4] = 0x0C and p[5] = 0x80 give 24 + 1 = 25.
        pFrame->nFrameRate = ((p[4] & 0x0F) << 1) + (p[5] >> 7);
    } else if (p[0] == 0 && p[1] == 0xCA) {
        // The top five bits of p[5], so 0xC8 gives 25. This is the only layout that sets the flag;
        // in the others *pFlag keeps the caller's value.
        pFrame->nFrameRate = (p[5] >> 3) & 0x1F;
        if (pFlag != nullptr)
            *pFlag = 1;
    }
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
