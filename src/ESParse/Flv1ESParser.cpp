/*
 * Reads the picture header bit by bit, in stream order, to get a frame's size and picture type.
 * Parse writes the frame record and keeps the type in m_nPictureType, which is all GetSubType
 * reports, so Parse has to run first. HasPicture tests the start code alone and changes no state.
 */
#include "ESParse/Flv1ESParser.h"

#include "StreamAnalzyer/BitReader.h"

namespace Kavro {
namespace StreamParser {

namespace {
const uint32_t kPictureStartCode = 1; // 0000 0000 0000 0000 1 (17 bits)
}

CFLV1ESParser::CFLV1ESParser() : m_nPictureType(-1) {}

CFLV1ESParser::~CFLV1ESParser() = default;

int CFLV1ESParser::GetEncodeType()
{
    return ENCODE_VIDEO_FLV1;
}

int CFLV1ESParser::Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame)
{
    if (pData == nullptr || nLen == 0 || pFrame == nullptr)
        return -1;
    CBitReader br;
    br.Init(pData, static_cast<int>(nLen));
    br.ByteAlign();
    // Sixteen zero bits and a one: the bytes 00 00 84 pass, and the five bits after the one,
    // 00001, are the version.
    if (br.ReadBits(17) != kPictureStartCode)
        return -1;
    br.SkipBits(5); // version
    br.SkipBits(8); // temporal reference
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    // Codes 0 and 1 carry the size in the stream, 2 to 6 name a fixed one, and 7 leaves it at 0 x
    // 0.
    switch (br.ReadBits(3)) {
    case 0:
        nWidth = br.ReadBits(8);
        nHeight = br.ReadBits(8);
        break;
    case 1:
        nWidth = br.ReadBits(16);
        nHeight = br.ReadBits(16);
        break;
    case 2:
        nWidth = 352;
        nHeight = 288;
        break;
    case 3:
        nWidth = 176;
        nHeight = 144;
        break;
    case 4:
        nWidth = 128;
        nHeight = 96;
        break;
    case 5:
        nWidth = 320;
        nHeight = 240;
        break;
    case 6:
        nWidth = 160;
        nHeight = 120;
        break;
    default:
        break;
    }
    const uint32_t nType = br.ReadBits(2);
    br.SkipBits(1); // deblocking flag
    br.SkipBits(5); // quantizer
    // A header cut short by the data describes nothing.
    if (br.HasError())
        return -1;
    // Each 1 bit announces one more byte; a 0 bit or the end of the data stops the loop.
    while (br.GetBitsLeft() > 0 && br.ReadBit() != 0) // extra information
        br.SkipBits(8);
    pFrame->nWidth = static_cast<int32_t>(nWidth);
    pFrame->nHeight = static_cast<int32_t>(nHeight);
    pFrame->nFrameSubType = static_cast<int32_t>(nType);
    pFrame->nFrameRate = 25;
    m_nPictureType = static_cast<int32_t>(nType);
    return -1;
}

int CFLV1ESParser::GetSubType(const uint8_t* /*pData*/, uint32_t /*nLen*/)
{
    return m_nPictureType;
}

bool CFLV1ESParser::HasPicture(const uint8_t* pData, uint32_t nLen)
{
    // The 17 bits reach into the third byte.
    if (pData == nullptr || nLen < 3)
        return false;
    CBitReader br;
    br.Init(pData, static_cast<int>(nLen));
    br.ByteAlign();
    return br.ReadBits(17) == kPictureStartCode;
}

bool CFLV1ESParser::IsFrameStart(const uint8_t* /*pData*/, uint32_t /*nLen*/)
{
    return true;
}

} // namespace StreamParser
} // namespace Kavro
