/*
 * Walks MPEG-2 video start code by start code and turns its headers into a frame description.
 * Parse hands one bit reader to a step per header: the sequence steps store size and rate in the
 * members, a picture start or user data code copies them into the caller's FrameInfo, and the
 * picture coding extension writes kind and structure there directly. The last header code taken
 * decides whether a sequence or picture coding extension may follow, so each must come after its
 * own header. The byte scans at the end use no parser state and work without Parse.
 */
#include "ESParse/MPEG2ESParser.h"

#include "StreamAnalzyer/BitReader.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint32_t kPictureStart = 0x100;
const uint32_t kSliceFirst = 0x101;
const uint32_t kSliceLast = 0x1AF;
const uint32_t kUserData = 0x1B2;
const uint32_t kSequenceHeader = 0x1B3;
const uint32_t kExtension = 0x1B5;
const uint32_t kSequenceEnd = 0x1B7;
const uint32_t kGroupStart = 0x1B8;

} // namespace

CMPEG2ESParser::CMPEG2ESParser() : m_nWidth(0), m_nHeight(0), m_nFrameRate(0), m_nRateCode(0) {}

CMPEG2ESParser::~CMPEG2ESParser() = default;

int CMPEG2ESParser::GetEncodeType()
{
    return ENCODE_VIDEO_MPEG2;
}

int CMPEG2ESParser::FrameRateOfCode(int nCode)
{
    // Codes 1, 4 and 7 are 24000/1001, 30000/1001 and 60000/1001, rounded.
    static const int kRates[13] = {0, 24, 24, 25, 30, 30, 50, 60, 60, 15, 5, 10, 12};
    // The range test guards the table index; 0 stands for no known rate.
    return nCode >= 1 && nCode <= 12 ? kRates[nCode] : 0;
}

// The extension scales the base rate by (n + 1) / (d + 1): code 5 with n = 1 and d = 0 gives 60/1,
// code 3 with n = 0 and d = 1 gives 25/2. With both 0 the base rate stands, as after a sequence
// header alone.
RateFraction CMPEG2ESParser::FractionOfCode(int nCode, uint32_t nExtN, uint32_t nExtD)
{
    static const uint32_t kNum[13] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60, 15, 5, 10, 12};
    static const uint32_t kDen[13] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1, 1, 1, 1, 1};
    if (nCode < 1 || nCode > 12)
        return RateFraction();
    // The masks hold the inputs to their 2 and 5 bit fields, so the factors are 1..4 and 1..32 and
    // the denominator is never 0.
    return RateFraction::Of(uint64_t(kNum[nCode]) * ((nExtN & 3) + 1),
                            uint64_t(kDen[nCode]) * ((nExtD & 31) + 1));
}

int CMPEG2ESParser::Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame)
{
    if (pData == nullptr || nLen == 0 || pFrame == nullptr)
        return -1;
    CBitReader br;
    br.Init(pData, static_cast<int>(nLen));
    const int nTotalBits = br.GetLength() * 8;
    int nLastCode = kNoCode;

    for (;;) {
        // Start codes are byte-aligned, but an extension whose id is not handled leaves the reader
        // four bits into a byte; without this step every later code would be missed.
        br.ByteAlign();
        if (br.GetBitPos() >= nTotalBits)
            return -1;
        const uint32_t nCode = br.PeekBits(32);
        int nResult = 0;
        if (nCode == kSequenceHeader) {
            br.SkipBits(32);
            nResult = ParseSequenceHeader(&br);
            nLastCode = static_cast<int>(nCode);
        } else if (nCode == kExtension) {
            br.SkipBits(32);
            nResult = ParseExtension(&br, nLastCode, pFrame);
            nLastCode = static_cast<int>(nCode);
        } else if (nCode == kPictureStart || nCode == kUserData) {
            br.SkipBits(8);
            // The members are copied at the picture, not at the sequence header, so the upper size
            // bits and rate factors of a sequence extension are already in them.
            pFrame->nWidth = m_nWidth;
            pFrame->nHeight = m_nHeight;
            pFrame->nFrameRate = m_nFrameRate;
            pFrame->nFrameRateNum = m_rate.nNum;
            pFrame->nFrameRateDen = m_rate.nDen;
            // Bytes stepped over in the last branch, a group header among them, leave nLastCode
            // alone. User data does change it, so a picture coding extension right after user data
            // is refused with -4.
            nLastCode = static_cast<int>(nCode);
        } else if (nCode >= kSliceFirst && nCode <= kSliceLast) {
            br.SkipBits(8);
            return 0;
        } else {
            br.SkipBits(8);
        }
        if (nResult != 0)
            return nResult;
        if (br.GetBitPos() >= nTotalBits)
            return -1;
    }
}

int CMPEG2ESParser::ParseSequenceHeader(CBitReader* pReader)
{
    const uint32_t nWidth = pReader->ReadBits(12);
    const uint32_t nHeight = pReader->ReadBits(12);
    const uint32_t nRatioCode = pReader->ReadBits(4);
    const uint32_t nRateCode = pReader->ReadBits(4);
    // All checks come before the first store, so a refused header leaves the size and rate of the
    // one before it in place.
    if (pReader->HasError())
        return -1;
    if (nWidth == 0 || nHeight == 0)
        return -1;
    if (nRatioCode == 0)
        return -2;
    if (nRateCode == 0 || nRateCode > 12)
        return -3;
    m_nWidth = static_cast<int32_t>(nWidth);
    m_nHeight = static_cast<int32_t>(nHeight);
    m_nFrameRate = FrameRateOfCode(static_cast<int>(nRateCode));
    // Kept because the sequence extension carries only factors and needs the base code again.
    m_nRateCode = static_cast<int32_t>(nRateCode);
    m_rate = FractionOfCode(m_nRateCode);
    return 0;
}

int CMPEG2ESParser::ParseExtension(CBitReader* pReader, int nLastCode, FrameInfo* pFrame)
{
    const uint32_t nId = pReader->ReadBits(4);
    if (pReader->HasError())
        return -1;
    switch (nId) {
    case 1:
        // The extension completes the size and rate just stored, so it is accepted only when no
        // other header code came between.
        if (nLastCode != static_cast<int>(kSequenceHeader))
            return -4;
        return ParseSequenceExtension(pReader);
    case 2:
        return ParseSequenceDisplayExtension(pReader);
    case 3:
    case 7:
        pReader->SkipBits(4);
        return 0;
    case 8:
        if (nLastCode != static_cast<int>(kPictureStart))
            return -4;
        return ParsePictureCodingExtension(pReader, pFrame);
    default:
        // Only the id has been consumed here; the main loop scans the rest of the extension byte
        // by byte.
        return 0;
    }
}

int CMPEG2ESParser::ParseSequenceExtension(CBitReader* pReader)
{
    pReader->SkipBits(11); // profile_and_level_indication, progressive_sequence, chroma_format
    const uint32_t nHorizontalExt = pReader->ReadBits(2);
    const uint32_t nVerticalExt = pReader->ReadBits(2);
    pReader->SkipBits(22); // bit_rate_extension, marker, vbv_buffer_size_extension, low_delay
    const uint32_t nRateExtN = pReader->ReadBits(2);
    const uint32_t nRateExtD = pReader->ReadBits(5);
    if (pReader->HasError())
        return -1;
    m_rate = FractionOfCode(m_nRateCode, nRateExtN, nRateExtD);
    // With both factors 0 the rounded rate from the header's table is kept as it is.
    if ((nRateExtN != 0 || nRateExtD != 0) && m_rate.Known())
        m_nFrameRate = m_rate.Rounded();
    // The header holds the low 12 bits of each dimension and the extension the upper two: a width
    // of 7680 arrives as 3584 and 1, and 3584 + 4096 gives it back.
    m_nWidth =
        static_cast<int32_t>((static_cast<uint32_t>(m_nWidth) & 0xFFF) | (nHorizontalExt << 12));
    m_nHeight =
        static_cast<int32_t>((static_cast<uint32_t>(m_nHeight) & 0xFFF) | (nVerticalExt << 12));
    return 0;
}

int CMPEG2ESParser::ParseSequenceDisplayExtension(CBitReader* pReader)
{
    // No display field is kept; the reads only move past them and make a header cut short end the
    // pass with -1.
    pReader->SkipBits(3); // video_format
    if (pReader->ReadBit())
        pReader->SkipBits(24); // colour_primaries, transfer, matrix
    pReader->SkipBits(14);     // display_horizontal_size
    pReader->SkipBits(1);      // marker
    pReader->SkipBits(14);     // display_vertical_size
    pReader->SkipBits(3);
    return pReader->HasError() ? -1 : 0;
}

int CMPEG2ESParser::ParsePictureCodingExtension(CBitReader* pReader, FrameInfo* pFrame)
{
    uint32_t anFCode[4];
    for (uint32_t& n : anFCode)
        n = pReader->ReadBits(4);
    pReader->SkipBits(2); // intra_dc_precision
    const uint32_t nStructure = pReader->ReadBits(2);
    if (pReader->HasError())
        return -1;
    // The f_codes are forward horizontal and vertical, then backward horizontal and vertical, and
    // 15 marks a direction as unused. 15,15,15,15 is therefore I, 3,3,15,15 is P, and a backward
    // value other than 15 makes it B.
    if (anFCode[0] == 15 && anFCode[1] == 15 && anFCode[2] == 15 && anFCode[3] == 15)
        pFrame->nFrameSubType = FRAME_SUBTYPE_I;
    else if (anFCode[2] == 15 && anFCode[3] == 15)
        pFrame->nFrameSubType = FRAME_SUBTYPE_P;
    else
        pFrame->nFrameSubType = FRAME_SUBTYPE_B;
    // Stored as coded: 1 is a top field, 2 a bottom field, 3 a frame picture.
    pFrame->nPictureStructure = static_cast<int32_t>(nStructure);
    return 0;
}

int CMPEG2ESParser::ParseGOPHeader(CBitReader* pReader)
{
    pReader->SkipBits(25); // time_code
    pReader->SkipBits(2);  // closed_gop, broken_link
    return pReader->HasError() ? -1 : 0;
}

int CMPEG2ESParser::GetSubType(const uint8_t* pData, uint32_t nLen)
{
    if (pData == nullptr)
        return -1;
    // Adding to i, not subtracting from nLen, keeps the unsigned bound right for data shorter than
    // three bytes.
    for (uint32_t i = 0; i + 3 < nLen; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 1)
            continue;
        const uint8_t byCode = pData[i + 3];
        if (byCode >= (kSliceFirst & 0xFF) && byCode <= (kSliceLast & 0xFF))
            return -1; // a slice before any picture header
        if (byCode != 0)
            continue;
        // temporal_reference (10 bits), then picture_coding_type (3 bits)
        if (i + 5 >= nLen)
            return -1;
        // temporal_reference fills byte i + 4 and the top two bits of byte i + 5, so the type sits
        // in bits 5 to 3: 0x10 >> 3 is 2, a P picture.
        switch ((pData[i + 5] >> 3) & 0x07) {
        case 1:
            return FRAME_SUBTYPE_I;
        case 2:
            return FRAME_SUBTYPE_P;
        case 3:
            return FRAME_SUBTYPE_B;
        default:
            return -1;
        }
    }
    return -1;
}

bool CMPEG2ESParser::HasPicture(const uint8_t* pData, uint32_t nLen)
{
    if (pData == nullptr)
        return false;
    // Starting from all ones means no code can match before four real bytes have been shifted in.
    uint32_t nCode = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < nLen; ++i) {
        nCode = (nCode << 8) | pData[i];
        if (nCode == kPictureStart || nCode == kSliceFirst || nCode == kSequenceHeader ||
            nCode == kSequenceEnd || nCode == kGroupStart)
            return true;
    }
    return false;
}

bool CMPEG2ESParser::HasSequenceHeader(const uint8_t* pData, uint32_t nLen)
{
    for (uint32_t i = 0; pData != nullptr && i + 3 < nLen; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 1)
            continue;
        if (pData[i + 3] == (kSequenceHeader & 0xFF))
            return true;
        // The first picture header settles the answer, so a sequence header belonging to a later
        // picture does not count.
        if (pData[i + 3] == (kPictureStart & 0xFF))
            return false;
    }
    return false;
}

bool CMPEG2ESParser::IsFrameStart(const uint8_t* /*pData*/, uint32_t /*nLen*/)
{
    return true;
}

} // namespace StreamParser
} // namespace Kavro
