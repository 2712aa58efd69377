// CDaliStream: Dali recordings, frames behind 55 AA AA 55 with big-endian
// headers in two layouts (H.264: 24 bytes with seconds and time fraction;
// MPEG-4: 16 bytes), chosen by "DALI264" / "DALIMP4" markers in the stream.
// CDaliFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CDaliStream : public CSmallStreamBase {
public:
    enum {
        kCode = 0x55AAAA55,
        kMarkerCode = 0x44414C49, // "DALI"
        kMarkerLen = 7,
        kH264HeaderLen = 24,
        kMpeg4HeaderLen = 16,
    };
    enum Layout { LAYOUT_MPEG4 = 1, LAYOUT_H264 = 2 };

    CDaliStream();

    // The generic scan, also reading layout markers.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    // A damaged frame's payload is what follows the layout's header.
    void SetFrameLength(int nStart, uint32_t nCode, int nCodeLastPos, FrameInfo* pFrame) override;

    // Reads the marker at nPos and sets the layout it names: 7, or 0 when
    // fewer than seven bytes are buffered.
    int ReadFormatTag(CLogicData* pData, int nPos);

    int GetLayout() const { return m_nLayout; }

private:
    int HeaderLen() const { return m_nLayout == LAYOUT_MPEG4 ? kMpeg4HeaderLen : kH264HeaderLen; }

    int32_t m_nLayout;
};

class CDaliFile : public CFileParseBase {
public:
    CDaliFile();
};

} // namespace StreamParser
} // namespace Kavro
