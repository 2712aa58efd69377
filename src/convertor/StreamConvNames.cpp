#include "convertor/StreamConvNames.h"

#include "convertor/StreamConvType.h"

namespace Kavro {
namespace StreamConvertor {

namespace {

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

const NameEntry* Find(const Infra::flex_string& name)
{
    for (const NameEntry& entry : kNames)
        if (name == entry.pszLower || name == entry.pszUpper)
            return &entry;
    return nullptr;
}

} // namespace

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
