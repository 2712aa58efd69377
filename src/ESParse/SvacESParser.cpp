/*
 * Finds pictures in SVAC streams and reads their sequence and picture headers, by two separate
 * routes. Parse scans the data with SvacFindPicture and reads a sequence header in place through
 * SvacBitReader, keeping size and rate in members for later calls whose data has none.
 * ParseSequenceHeader and ParsePictureHeader instead read one NAL unit from a short copy made by
 * CopyHeader, with emulation prevention bytes taken out. They share m_nFieldFlag, which only
 * ParseSequenceHeader sets, so it has to run before the pictures of its sequence; Parse does not
 * set it.
 */
#include "ESParse/SvacESParser.h"

#include <cstring>

#include "StreamAnalzyer/BitReader.h"

namespace Kavro {
namespace StreamParser {

namespace {

// The type is in bits 2 to 5: a header byte of 1C hex gives 7.
int NalType(uint8_t byHeader)
{
    return (byHeader & 0x3C) >> 2;
}

// Leading zero bits of each byte value (8 for 0).
int LeadingZeros(uint8_t by)
{
    // Indexed by half a byte. For 05 the upper half adds 4 and entry 5 adds 1, so 5 zeros; for 0
    // it is 4 + 4.
    static const uint8_t kTable[16] = {4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    return by >= 16 ? kTable[by >> 4] : 4 + kTable[by];
}

// First NAL header after a 00 00 01 whose type satisfies the test.
template <typename Test>
bool AnyNalType(const uint8_t* pData, uint32_t nLen, Test test)
{
    if (pData == nullptr)
        return false;
    // Starts as all ones so that no start code is seen before three real bytes have been shifted
    // in.
    uint32_t nCode = 0xFFFFFFFFu;
    for (uint32_t i = 0; i + 1 < nLen; ++i) {
        nCode = (nCode << 8) | pData[i];
        if ((nCode & 0xFFFFFF) == 1 && test(NalType(pData[i + 1])))
            return true;
    }
    return false;
}

// Clears the record; false when there is none or no input to read.
template <typename Info>
bool BeginRecord(Info* pInfo, const uint8_t* pNal, int nLen)
{
    if (pInfo == nullptr)
        return false;
    // Cleared before the input is checked, so a call refused for its input leaves zeros and no old
    // values.
    std::memset(pInfo, 0, sizeof(*pInfo));
    return pNal != nullptr && nLen > 0;
}

// The header bytes of a NAL unit (CSvacESParser::CopyHeader) and a bit reader
// over them.
struct HeaderBits {
    HeaderBits(const uint8_t* pNal, int nLen, bool bDropHeader)
    {
        br.Init(aby, CSvacESParser::CopyHeader(pNal, nLen, bDropHeader, aby));
    }
    uint8_t aby[CSvacESParser::kHeaderCopyLen];
    CBitReader br;
};

// The quotient is truncated: 30000 / 1001 gives 29. A zero divisor or a result outside 32 bits
// gives 0, which the callers replace with 25. Dividing in 64 bits also keeps INT32_MIN / -1 from
// overflowing.
int32_t DivideRate(int64_t nNumerator, int64_t nDenominator)
{
    if (nDenominator == 0)
        return 0;
    const int64_t nRate = nNumerator / nDenominator;
    return nRate > INT32_MAX || nRate < INT32_MIN ? 0 : static_cast<int32_t>(nRate);
}

} // namespace

// ------------------------------------------------------------ bit reader

void SvacBitReaderInit(SvacBitReader* pReader, const uint8_t* pData, int nLen)
{
    pReader->pData = pData;
    // Longer data gives an empty reader, as its bit count would not fit an int.
    pReader->nBitLen = (pData != nullptr && nLen > 0 && nLen < INT32_MAX / 8) ? nLen * 8 : 0;
    pReader->nBitPos = 0;
}

int SvacReadBits(SvacBitReader* pReader, int n)
{
    // A refused read leaves the position where it was; -1 cannot be mistaken for a value, as 8
    // bits give at most 255.
    if (n < 1 || n > 8 || pReader->nBitPos + n > pReader->nBitLen)
        return -1;
    int nValue = 0;
    for (int k = 0; k < n; ++k) {
        const int nPos = pReader->nBitPos++;
        nValue = (nValue << 1) | ((pReader->pData[nPos >> 3] >> (7 - (nPos & 7))) & 1);
    }
    return nValue;
}

// Exp-Golomb code: n zero bits, a 1 bit, then n info bits, with the value 2^n - 1 + info. The bits
// 00101 have two zeros and info 01, so the value is 3 + 1 = 4.
int SvacReadUE(SvacBitReader* pReader)
{
    // Count the zero run a byte at a time where the table allows.
    int nPos = pReader->nBitPos;
    int nZeros = 0;
    while (nPos < pReader->nBitLen) {
        const int nBit = nPos & 7;
        // The shift drops the bits already read and fills with zeros from the right. An empty rest
        // therefore counts as 8 - nBit zeros, not as the 8 that LeadingZeros would report.
        const uint8_t byRest = static_cast<uint8_t>(pReader->pData[nPos >> 3] << nBit);
        const int nRun = byRest == 0 ? 8 - nBit : LeadingZeros(byRest);
        if (nRun < 8 - nBit) {
            nZeros += nRun;
            nPos += nRun;
            break;
        }
        nZeros += 8 - nBit;
        nPos += 8 - nBit;
    }
    // The position is only moved once the whole code is known to fit, so these failures consume
    // nothing.
    if (nPos >= pReader->nBitLen || nZeros > 31)
        return -1;
    if (nPos + 1 + nZeros > pReader->nBitLen)
        return -1;
    pReader->nBitPos = nPos + 1; // the 1 bit
    int64_t nInfo = 0;
    for (int k = 0; k < nZeros; ++k) {
        const int nBitPos = pReader->nBitPos++;
        nInfo = (nInfo << 1) | ((pReader->pData[nBitPos >> 3] >> (7 - (nBitPos & 7))) & 1);
    }
    const int64_t nValue = (int64_t(1) << nZeros) - 1 + nInfo;
    // With 31 zeros only an info part of 0 still fits an int, giving INT32_MAX.
    return nValue > INT32_MAX ? -1 : static_cast<int>(nValue);
}

// --------------------------------------------------------- free readers

int SvacFindPicture(const uint8_t* pData, int nLen, int* pSeqPos)
{
    // Returns 1 for a picture of type 2 or 4, 2 for type 1 or 3, and 0 when there is none. The
    // scan ends at the first picture, so *pSeqPos is the header byte of the last sequence header
    // in front of it, or -1.
    if (pSeqPos != nullptr)
        *pSeqPos = -1;
    if (pData == nullptr)
        return 0;
    // The bound asks for one byte behind the NAL header, so a header that ends the data is not
    // reported.
    for (int i = 0; i < nLen - 4; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 1)
            continue;
        const int nType = (pData[i + 3] >> 2) & 0x0F;
        if (nType == 1 || nType == 3)
            return 2;
        if (nType == 2 || nType == 4)
            return 1;
        if (nType == 7 && pSeqPos != nullptr)
            *pSeqPos = i + 3;
    }
    return 0;
}

void SvacParseSequenceHeader(const uint8_t* pData, int nLen, FrameInfo* pFrame)
{
    if (pData == nullptr || nLen <= 0 || pFrame == nullptr)
        return;
    // The low bit of the first byte tells of a second header byte to pass over.
    const int nHeaderLen = (pData[0] & 1) ? 2 : 1;
    SvacBitReader br;
    SvacBitReaderInit(&br, pData + (nLen > nHeaderLen ? nHeaderLen : nLen),
                      nLen > nHeaderLen ? nLen - nHeaderLen : 0);

    if (SvacReadBits(&br, 8) < 0 || SvacReadBits(&br, 8) < 0 || SvacReadUE(&br) < 0 ||
        SvacReadBits(&br, 2) < 0)
        return;
    const int nWidthMbs = SvacReadUE(&br);
    if (nWidthMbs < 0)
        return;
    const int nHeightMbs = SvacReadUE(&br);
    if (nHeightMbs < 0)
        return;
    // Sizes are coded as 16-pixel blocks minus one: 119 and 67 give 1920 x 1088. The 64-bit sum
    // cannot overflow, and the limit of INT32_MAX / 2 leaves room for the doubling below.
    int64_t nWidth = (static_cast<int64_t>(nWidthMbs) + 1) * 16;
    int64_t nHeight = (static_cast<int64_t>(nHeightMbs) + 1) * 16;
    if (nWidth > INT32_MAX / 2 || nHeight > INT32_MAX / 2)
        return;
    // The padded rows are cut before the doubling, so a doubled 1920 x 1088 comes out as 3840 x
    // 2160.
    if (nWidth == 1920 && nHeight == 1088)
        nHeight = 1080;
    else if (nWidth == 1280 && nHeight == 736)
        nHeight = 720;
    // Written at once, so a header that ends after this point still yields its size.
    pFrame->nWidth = static_cast<int32_t>(nWidth);
    pFrame->nHeight = static_cast<int32_t>(nHeight);
    if (SvacReadBits(&br, 2) < 0)
        return;
    const int nDouble = SvacReadBits(&br, 1);
    if (nDouble < 0)
        return;
    if (nDouble == 1) {
        pFrame->nWidth = static_cast<int32_t>(nWidth * 2);
        pFrame->nHeight = static_cast<int32_t>(nHeight * 2);
    }
    // Both bits must be set for timing to follow; otherwise the caller's frame rate stays.
    if (SvacReadBits(&br, 2) != 3)
        return;
    uint8_t abyTiming[8];
    // Read through the bit reader because the fields need not begin on a byte boundary.
    for (uint8_t& by : abyTiming) {
        const int nByte = SvacReadBits(&br, 8);
        if (nByte < 0)
            return;
        by = static_cast<uint8_t>(nByte);
    }
    // The top byte is widened to unsigned first, as shifting a value of 80 hex or more by 24 would
    // overflow an int.
    const int32_t n1 = static_cast<int32_t>(static_cast<uint32_t>(abyTiming[0]) << 24 |
                                            abyTiming[1] << 16 | abyTiming[2] << 8 | abyTiming[3]);
    const int32_t n2 = static_cast<int32_t>(static_cast<uint32_t>(abyTiming[4]) << 24 |
                                            abyTiming[5] << 16 | abyTiming[6] << 8 | abyTiming[7]);
    // The second field is divided by the first: 1 followed by 25 means 25 frames per second.
    pFrame->nFrameRate = DivideRate(n2, n1);
}

// ------------------------------------------------------------ the parser

CSvacESParser::CSvacESParser() : m_nFieldFlag(0), m_nWidth(0), m_nHeight(0), m_nFrameRate(0) {}

CSvacESParser::~CSvacESParser() = default;

int CSvacESParser::GetEncodeType()
{
    return ENCODE_VIDEO_SVAC;
}

int CSvacESParser::Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return 0;
    const int nDataLen = nLen > INT32_MAX ? INT32_MAX : static_cast<int>(nLen);
    int nSeqPos = -1;
    const int nPicture = SvacFindPicture(pData, nDataLen, &nSeqPos);
    if (nSeqPos >= 0) {
        // Written field by field as far as the header reads; kept for the
        // pictures that come without one.
        pFrame->nWidth = m_nWidth;
        pFrame->nHeight = m_nHeight;
        pFrame->nFrameRate = m_nFrameRate;
        SvacParseSequenceHeader(pData + nSeqPos, nDataLen - nSeqPos, pFrame);
        // Kept before the default of 25 is applied below, so m_nFrameRate stays 0 while no rate is
        // known.
        m_nWidth = pFrame->nWidth;
        m_nHeight = pFrame->nHeight;
        m_nFrameRate = pFrame->nFrameRate;
    } else {
        pFrame->nWidth = m_nWidth;
        pFrame->nHeight = m_nHeight;
        pFrame->nFrameRate = m_nFrameRate;
    }
    pFrame->nFrameSubType = nPicture == 1 ? FRAME_SUBTYPE_I : nPicture == 2 ? FRAME_SUBTYPE_P : -1;
    if (pFrame->nFrameRate == 0)
        pFrame->nFrameRate = 25;
    return 0;
}

int CSvacESParser::GetSubType(const uint8_t* pData, uint32_t nLen)
{
    const int nDataLen = nLen > INT32_MAX ? INT32_MAX : static_cast<int>(nLen);
    // Data without a picture counts as P here, whereas Parse reports -1 for it.
    return SvacFindPicture(pData, nDataLen, nullptr) == 1 ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P;
}

bool CSvacESParser::HasPicture(const uint8_t* pData, uint32_t nLen)
{
    return AnyNalType(pData, nLen, [](int t) { return t >= 1 && t <= 4; });
}

bool CSvacESParser::IsFrameStart(const uint8_t* pData, uint32_t nLen)
{
    // The wider range also accepts units that are not pictures, such as the sequence header of
    // type 7, which may come in front of one.
    return AnyNalType(pData, nLen, [](int t) { return t >= 1 && t <= 9; });
}

// Copies at most kHeaderCopyLen input bytes to pDst, which must hold that many, and returns how
// many were kept. With bDropHeader, 00 00 00 01 1C 40 00 00 03 01 becomes 40 00 00 01. The output
// cannot outgrow the input, since each step writes no more bytes than it consumes.
int CSvacESParser::CopyHeader(const uint8_t* pNal, int nLen, bool bDropHeader, uint8_t* pDst)
{
    std::memset(pDst, 0, kHeaderCopyLen);
    if (pNal == nullptr || nLen <= 0)
        return 0;
    const int nCopy = nLen < kHeaderCopyLen ? nLen : kHeaderCopyLen;
    int nOut = 0;
    bool bStartRemoved = false;
    int i = 0;
    while (i < nCopy) {
        // All three bytes must lie within the copied range; a zero pair at its very end is copied
        // as plain data.
        if (i + 2 < nCopy && pNal[i] == 0 && pNal[i + 1] == 0) {
            if (!bStartRemoved && pNal[i + 2] == 1) {
                // The zero byte of a four-byte start code is not header data.
                bool bOnlyZeros = true;
                for (int k = 0; k < nOut; ++k)
                    bOnlyZeros = bOnlyZeros && pDst[k] == 0;
                if (bOnlyZeros)
                    nOut = 0;
                // Only the first start code is removed; the header byte is dropped with it, so
                // bDropHeader has no effect on data without one.
                bStartRemoved = true;
                i += bDropHeader ? 4 : 3;
                continue;
            }
            if (pNal[i + 2] == 3) {
                pDst[nOut++] = 0;
                pDst[nOut++] = 0;
                i += 3;
                continue;
            }
        }
        pDst[nOut++] = pNal[i++];
    }
    return nOut;
}

int CSvacESParser::ParseSequenceHeader(const uint8_t* pNal, int nLen, SvacSequenceInfo* pInfo)
{
    if (!BeginRecord(pInfo, pNal, nLen))
        return -1;
    HeaderBits header(pNal, nLen, true);
    CBitReader& br = header.br;
    br.SkipBits(8 + 8);
    br.ReadUE();
    br.SkipBits(2);
    const uint32_t nWidthMbs = br.ReadUE();
    const uint32_t nHeightMbs = br.ReadUE();
    const uint32_t nFieldFlag = br.ReadBit();
    br.SkipBits(2);
    // The limit keeps the sizes below small: 65536 blocks of 16 are 1048576 pixels.
    if (br.HasError() || nWidthMbs > 0xFFFF || nHeightMbs > 0xFFFF)
        return -1;
    // The size as coded: 1088 rows stay 1088 and no doubling is applied, unlike in
    // SvacParseSequenceHeader.
    pInfo->nWidth = static_cast<int32_t>((nWidthMbs + 1) * 16);
    pInfo->nHeight = static_cast<int32_t>((nHeightMbs + 1) * 16);
    pInfo->nFieldFlag = static_cast<int32_t>(nFieldFlag);
    // Set only after the checks, so a broken header leaves the flag of the previous one in force.
    m_nFieldFlag = pInfo->nFieldFlag;
    // Timing is optional: a header that ends before it keeps the default rate.
    if (br.ReadBit() && br.ReadBit()) {
        // Despite the names, the first value is the divisor: the rate is nDen / nNum.
        const uint32_t nNum = br.ReadBits(32);
        const uint32_t nDen = br.ReadBits(32);
        br.SkipBits(1);
        if (!br.HasError())
            pInfo->nFrameRate = DivideRate(static_cast<int32_t>(nDen), static_cast<int32_t>(nNum));
    }
    if (pInfo->nFrameRate == 0)
        pInfo->nFrameRate = 25;
    return 0;
}

int CSvacESParser::ParsePictureHeader(const uint8_t* pNal, int nLen, SvacPictureInfo* pInfo)
{
    if (!BeginRecord(pInfo, pNal, nLen))
        return -1;
    HeaderBits header(pNal, nLen, false);
    CBitReader& br = header.br;
    // The header byte was kept in the copy, so the NAL type is read from its middle four bits.
    br.SkipBits(2);
    const uint32_t nType = br.ReadBits(4);
    br.SkipBits(2);
    br.ReadUE();
    pInfo->nFrameNum = static_cast<int32_t>(br.ReadBits(8));
    if (nType == 2 || nType == 4)
        br.ReadUE();
    // These bits are read only when the sequence's field flag is 0. A flag from another sequence
    // would shift the fields behind them. Two set bits give 2, a set and a clear one give 1, and a
    // clear first bit leaves the default of 3.
    if (m_nFieldFlag == 0 && br.ReadBit())
        pInfo->nPictureStructure = br.ReadBit() ? 2 : 1;
    if (pInfo->nPictureStructure == 0)
        pInfo->nPictureStructure = 3;
    const uint32_t nFirstMb = br.ReadUE();
    const uint32_t nPictureType = br.ReadUE();
    // One check covers all reads above; on failure the frame number and structure already written
    // stay in the record.
    if (br.HasError()) {
        pInfo->nKind = -1;
        return -1;
    }
    // An Exp-Golomb value can exceed the signed field, so it is capped instead of turning
    // negative.
    pInfo->nFirstMb = nFirstMb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nFirstMb);
    pInfo->nPictureType = nPictureType > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nPictureType);
    // Types 3 to 5 mean the same kinds as 0 to 2. Other values give kind -1, yet the call still
    // returns 0 because the header itself was read.
    switch (nPictureType) {
    case 0:
    case 3:
        pInfo->nKind = FRAME_SUBTYPE_P;
        break;
    case 1:
    case 4:
        pInfo->nKind = FRAME_SUBTYPE_B;
        break;
    case 2:
    case 5:
        pInfo->nKind = FRAME_SUBTYPE_I;
        break;
    default:
        pInfo->nKind = -1;
        break;
    }
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
