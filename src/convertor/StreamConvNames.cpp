/*
 * Two constant lookup tables answer questions about format names. One turns a name into a
 * destination code, with separate answers for stream output and file output; the other holds the
 * video encode types each offered format takes and whether it accepts sound alone. Destination
 * codes reach the second table through a small code-to-name map, so several codes can share one
 * row. Nothing here changes at run time, so the calls need no order, and returned pointers refer
 * to static data the caller must not free.
 */
#include "convertor/StreamConvNames.h"

#include <cstring>

#include "StreamAnalzyer/FrameInfo.h"
#include "convertor/StreamConvType.h"

namespace Kavro {
namespace StreamConvertor {

namespace {

// SC_TYPE_NONE in a column makes the name unknown to that component: "mp4" gives -1 as a stream
// and 3 as a file, while "flv" gives 9 and 6.
struct NameEntry {
    const char* pszLower;
    const char* pszUpper;
    int32_t nStreamCode; // in IStreamToStream
    int32_t nFileCode;   // in IStreamToFile and IFileToFile
};

const NameEntry kNames[] = {
    {"ts", "TS", SC_TYPE_TS, SC_TYPE_NONE},
    {"ps", "PS", SC_TYPE_PS, SC_TYPE_NONE},
    {"rtp", "RTP", SC_TYPE_RTP, SC_TYPE_NONE},
    {"mp4", "MP4", SC_TYPE_NONE, SC_TYPE_MP4},
    {"gdps", "GDPS", SC_TYPE_GDPS, SC_TYPE_NONE},
    {"gaysps", "GAYSPS", SC_TYPE_GAYSPS, SC_TYPE_NONE},
    {"flv", "FLV", SC_TYPE_FLV_STREAM, SC_TYPE_FLV_FILE},
    {"asf", "ASF", SC_TYPE_ASF_STREAM, SC_TYPE_ASF_FILE},
    {"mp4noseek", "MP4NOSEEK", SC_TYPE_NONE, SC_TYPE_MP4_NOSEEK},
    {"jqv", "JQV", SC_TYPE_JQV_STREAM, SC_TYPE_JQV_FILE},
    {"avi", "AVI", SC_TYPE_NONE, SC_TYPE_AVI},
    {"ts_new", "TS_NEW", SC_TYPE_TS_NEW, SC_TYPE_NONE},
    {"ps_new", "PS_NEW", SC_TYPE_PS_NEW, SC_TYPE_NONE},
    {"mov", "MOV", SC_TYPE_NONE, SC_TYPE_MOV},
    {"mp464", "MP464", SC_TYPE_NONE, SC_TYPE_MP4_64},
    {"mov64", "MOV64", SC_TYPE_NONE, SC_TYPE_MOV_64},
    {"wav", "WAV", SC_TYPE_NONE, SC_TYPE_WAV},
    {"qjps", "QJPS", SC_TYPE_QJPS_STREAM, SC_TYPE_QJPS_FILE},
};

// The pointer goes into kNames; null covers every unmatched name, mixed case such as "Ts"
// included, and the callers turn it into SC_TYPE_NONE.
const NameEntry* Find(const Infra::flex_string& name)
{
    for (const NameEntry& entry : kNames)
        if (name == entry.pszLower || name == entry.pszUpper)
            return &entry;
    return nullptr;
}

using namespace StreamParser;

struct CarriageEntry {
    const char* pszFormat;
    bool bAudioAlone;
    // The jqv row fills this exactly, nine types and the 0; a tenth type there needs a larger
    // array.
    int video[10]; // encode types, ended by 0
};

// Suggested in this order: the stream formats carry the most.
const CarriageEntry kCarriage[] = {
    {"ts",
     true,
     {ENCODE_VIDEO_H264, ENCODE_VIDEO_H264_ALT, ENCODE_VIDEO_MPEG4, ENCODE_VIDEO_H265,
      ENCODE_VIDEO_MPEG2, 0}},
    {"ps",
     true,
     {ENCODE_VIDEO_H264, ENCODE_VIDEO_H264_ALT, ENCODE_VIDEO_MPEG4, ENCODE_VIDEO_H265,
      ENCODE_VIDEO_MPEG2, ENCODE_VIDEO_SVAC, 0}},
    {"mp4",
     false,
     {ENCODE_VIDEO_H264, ENCODE_VIDEO_H264_ALT, ENCODE_VIDEO_MPEG4, ENCODE_VIDEO_H265,
      ENCODE_VIDEO_MJPEG, ENCODE_VIDEO_MPEG2, 0}},
    {"avi",
     false,
     {ENCODE_VIDEO_H264, ENCODE_VIDEO_H264_ALT, ENCODE_VIDEO_MPEG4, ENCODE_VIDEO_H265,
      ENCODE_VIDEO_MJPEG, ENCODE_VIDEO_MPEG2, 0}},
    {"flv", false, {ENCODE_VIDEO_H264, ENCODE_VIDEO_H264_ALT, 0}},
    {"asf",
     false,
     {ENCODE_VIDEO_H264, ENCODE_VIDEO_H264_ALT, ENCODE_VIDEO_MPEG4, ENCODE_VIDEO_MJPEG,
      ENCODE_VIDEO_MPEG2, 0}},
    {"jqv",
     true,
     {ENCODE_VIDEO_H264, ENCODE_VIDEO_H264_ALT, ENCODE_VIDEO_MPEG4, ENCODE_VIDEO_H265,
      ENCODE_VIDEO_MPEG2, ENCODE_VIDEO_SVAC, ENCODE_VIDEO_MJPEG, ENCODE_VIDEO_H263,
      ENCODE_VIDEO_MAKER129, 0}},
};

// Matches lower case only, unlike Find: "TS" selects a destination code but has no row here.
const CarriageEntry* FindCarriage(const char* pszFormat)
{
    if (!pszFormat)
        return nullptr;
    for (const CarriageEntry& entry : kCarriage)
        if (strcmp(entry.pszFormat, pszFormat) == 0)
            return &entry;
    return nullptr;
}

} // namespace

// Not reversible, as several types share a name. Null can come back even for a type a format
// carries: jqv lists ENCODE_VIDEO_MAKER129, which has no case here.
const char* VideoCodecName(int nEncodeType)
{
    switch (nEncodeType) {
    case ENCODE_VIDEO_MPEG4:
        return "MPEG-4";
    case ENCODE_VIDEO_H264:
    case ENCODE_VIDEO_H264_ALT:
        return "H.264";
    case ENCODE_VIDEO_MJPEG:
        return "MJPEG";
    case ENCODE_VIDEO_MJPEG2000:
        return "JPEG 2000";
    case ENCODE_VIDEO_MPEG2:
        return "MPEG-2";
    case ENCODE_VIDEO_SVAC:
        return "SVAC";
    case ENCODE_VIDEO_H265:
        return "H.265";
    case ENCODE_VIDEO_H263:
    // Shares only the name with ENCODE_VIDEO_H263: jqv's row lists that type but not this one.
    case ENCODE_VIDEO_FLV1:
        return "H.263";
    case ENCODE_VIDEO_MSMPEG4V2:
    case ENCODE_VIDEO_MSMPEG4V3:
        return "MS-MPEG-4";
    case ENCODE_VIDEO_WMV1:
    case ENCODE_VIDEO_WMV2:
        return "WMV";
    case ENCODE_VIDEO_RV10:
    case ENCODE_VIDEO_RV20:
    case ENCODE_VIDEO_RV30:
    case ENCODE_VIDEO_RV40:
        return "RealVideo";
    default:
        return nullptr;
    }
}

bool FormatCarriesVideo(const char* pszFormat, int nEncodeType)
{
    const CarriageEntry* pEntry = FindCarriage(pszFormat);
    // An unknown format carries nothing, and type 0 is the end mark of the lists, so it can never
    // count as a codec.
    if (!pEntry || nEncodeType == 0)
        return false;
    for (int n : pEntry->video) {
        if (n == 0)
            break;
        if (n == nEncodeType)
            return true;
    }
    return false;
}

// SC_TYPE_MP4_64 with MJPEG goes through "mp4" and gives true; SC_TYPE_FLV_FILE with H.265 gives
// false. SC_TYPE_MOV is not listed, so it gives true for any type: true there means no known
// refusal.
bool DestCarriesVideo(int32_t nDestCode, int nEncodeType)
{
    static const struct {
        int32_t nCode;
        const char* pszFormat;
    } kDests[] = {
        {SC_TYPE_TS, "ts"},          {SC_TYPE_PS, "ps"},         {SC_TYPE_MP4, "mp4"},
        {SC_TYPE_MP4_64, "mp4"},     {SC_TYPE_AVI, "avi"},       {SC_TYPE_FLV_FILE, "flv"},
        {SC_TYPE_FLV_STREAM, "flv"}, {SC_TYPE_ASF_FILE, "asf"},  {SC_TYPE_ASF_STREAM, "asf"},
        {SC_TYPE_JQV_FILE, "jqv"},   {SC_TYPE_JQV_STREAM, "jqv"}};
    for (const auto& dest : kDests)
        if (dest.nCode == nDestCode)
            return FormatCarriesVideo(dest.pszFormat, nEncodeType);
    return true;
}

bool FormatTakesAudioAlone(const char* pszFormat)
{
    const CarriageEntry* pEntry = FindCarriage(pszFormat);
    return pEntry && pEntry->bAudioAlone;
}

const char* const* OfferedFormats(int* pnCount)
{
    // Kept apart from kCarriage: a name added here without a row there would be offered yet
    // reported as carrying no video. The array has no end mark, so the count is its only bound.
    static const char* const kOrder[] = {"ts", "ps", "mp4", "avi", "flv", "asf", "jqv"};
    if (pnCount)
        *pnCount = int(sizeof kOrder / sizeof kOrder[0]);
    return kOrder;
}

int32_t StreamDestCodeOf(const Infra::flex_string& name)
{
    const NameEntry* pEntry = Find(name);
    return pEntry ? pEntry->nStreamCode : int32_t(SC_TYPE_NONE);
}

int32_t FileDestCodeOf(const Infra::flex_string& name)
{
    const NameEntry* pEntry = Find(name);
    return pEntry ? pEntry->nFileCode : int32_t(SC_TYPE_NONE);
}

// These numbers are not StreamConvType values: there 12 is SC_TYPE_JQV_STREAM and 20 is
// SC_TYPE_WAV, so a source code must not be passed as a destination.
int32_t StreamSourceCodeOf(const Infra::flex_string& name)
{
    if (name == "ts" || name == "TS")
        return 12;
    if (name == "rtp" || name == "RTP")
        return 20;
    return 0;
}

} // namespace StreamConvertor
} // namespace Kavro
