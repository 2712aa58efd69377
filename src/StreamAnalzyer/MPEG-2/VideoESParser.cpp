/*
 * Maps a video encode type to a newly allocated elementary-stream parser, which the caller then
 * owns. The result tells only whether the type has a parser: the allocations are nothrow, so true
 * can come with a null pointer and the caller has to test both.
 */
#include "StreamAnalzyer/MPEG-2/VideoESParser.h"

#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

bool NewVideoESParser(int nEncodeType, CESParser** ppParser)
{
    switch (nEncodeType) {
    case ENCODE_VIDEO_MPEG4:
        *ppParser = new (std::nothrow) CMPEG4ESParser();
        return true;
    case ENCODE_VIDEO_H264:
        *ppParser = new (std::nothrow) CH264ESParser();
        return true;
    case ENCODE_VIDEO_MPEG2:
        *ppParser = new (std::nothrow) CMPEG2ESParser();
        return true;
    case ENCODE_VIDEO_SVAC:
        *ppParser = new (std::nothrow) CSvacESParser();
        return true;
    case ENCODE_VIDEO_H265:
        *ppParser = new (std::nothrow) CH265ESParser();
        return true;
    default:
        return false;
    }
}

} // namespace StreamParser
} // namespace Kavro
