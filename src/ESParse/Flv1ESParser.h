// CFLV1ESParser: reads the picture header of Sorenson H.263 (video codec 2
// of FLV) to report picture kind and size.
#pragma once

#include <cstdint>

#include "ESParse/ESParser.h"

namespace Kavro {
namespace StreamParser {

// Keeps the picture type of the last parsed header (-1 before the first).
class CFLV1ESParser : public CESParser {
public:
    CFLV1ESParser();
    ~CFLV1ESParser() override;

    // Kind (0 intra, 1 inter, 2 disposable inter), width, height and frame
    // rate 25. Data without a picture start code, or too short for the
    // header, leaves the record and the kept type as they were. Always -1.
    int Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame) override;
    // The picture type of the last Parse.
    int GetSubType(const uint8_t* pData, uint32_t nLen) override;
    int GetEncodeType() override; // 46
    // The data begins with the 17-bit picture start code.
    bool HasPicture(const uint8_t* pData, uint32_t nLen) override;
    // Always true.
    bool IsFrameStart(const uint8_t* pData, uint32_t nLen) override;

private:
    int32_t m_nPictureType;
};

} // namespace StreamParser
} // namespace Kavro
