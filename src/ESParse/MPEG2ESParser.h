// CMPEG2ESParser: reads the sequence header and the extensions of MPEG-2
// video to report size, rate, picture kind and picture structure.
#pragma once

#include <cstdint>

#include "ESParse/ESParser.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

class CBitReader;

// Keeps the last sequence header's size and rate (one parser per stream), so
// a picture without a sequence header is described with them. The bit reader
// runs over the caller's bytes directly and never reads past nLen.
class CMPEG2ESParser : public CESParser {
public:
    // Codes remembered between the steps of one Parse call.
    enum { kNoCode = -1 };

    CMPEG2ESParser();
    ~CMPEG2ESParser() override;

    // 0 at the first slice; -1 zero size or data exhausted, -2 pixel ratio
    // code 0, -3 frame_rate_code outside 1..12, -4 an extension out of order.
    // Fields written before a failing step stay written.
    int Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame) override;
    // picture_coding_type of the first picture header: 0 I, 1 P, 2 B, -1
    // other, none, or a slice before any picture.
    int GetSubType(const uint8_t* pData, uint32_t nLen) override;
    int GetEncodeType() override; // 9
    // A code 0x100, 0x101, 0x1B3, 0x1B7 or 0x1B8.
    bool HasPicture(const uint8_t* pData, uint32_t nLen) override;
    // True when a sequence header comes before the first picture header.
    static bool HasSequenceHeader(const uint8_t* pData, uint32_t nLen);
    // Always true.
    bool IsFrameStart(const uint8_t* pData, uint32_t nLen) override;

    // Steps of Parse; the reader stands behind the start code. Each returns
    // -1 when its header runs past the data (nothing is stored then).
    int ParseSequenceHeader(CBitReader* pReader);
    int ParseExtension(CBitReader* pReader, int nLastCode, FrameInfo* pFrame);
    int ParseSequenceExtension(CBitReader* pReader);
    int ParseSequenceDisplayExtension(CBitReader* pReader);
    int ParsePictureCodingExtension(CBitReader* pReader, FrameInfo* pFrame);
    int ParseGOPHeader(CBitReader* pReader);

    // Frame rate of a frame_rate_code (1..12), 0 for any other code. The
    // 1001-divided rates are rounded (24, 30, 60).
    static int FrameRateOfCode(int nCode);
    // The exact rate of a frame_rate_code (30000/1001 for 4) with the
    // sequence extension's frame_rate_extension_n and _d; 0/0 for a code
    // outside 1..12.
    static RateFraction FractionOfCode(int nCode, uint32_t nExtN = 0, uint32_t nExtD = 0);

    int32_t GetWidth() const { return m_nWidth; }
    int32_t GetHeight() const { return m_nHeight; }
    int32_t GetFrameRate() const { return m_nFrameRate; }
    RateFraction GetFrameRateFraction() const { return m_rate; }

private:
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nFrameRate;
    int32_t m_nRateCode; // of the last sequence header
    RateFraction m_rate;
};

} // namespace StreamParser
} // namespace Kavro
