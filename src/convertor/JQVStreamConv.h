// CJQVStreamConv: writes the maker's recording format, as a file (code 11)
// or a stream (code 12), with the frames' wall-clock time, sequence numbers
// and extension values.
#pragma once
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CJQVStreamConv : public CSCConverter {
public:
    explicit CJQVStreamConv(int nCode);
    // 0, or 7 once the output file could not be written.
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
    // Seconds since 1970 of the frame's local date and time; 0 before 2000
    // and for a date of 2000 with month, day and hour all 0.
    static uint32_t UtcTimeOf(const StreamParser::FrameDateTime& time);
    bool RecodesSoundChange() const override { return true; }

protected:
    void OnOutput(const PackageOutputData& data) override;
};

} // namespace StreamConvertor
} // namespace Kavro
