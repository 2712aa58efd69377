// Whole conversions of a source file through the manager, to a file format
// (written by the converter) or a stream format (caught from the callback).
#pragma once
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/TestMedia.h"
#include "convertor/StreamConvManager.h"

namespace ConvTest {

struct Format {
    const char* name;
    int nCode;
    bool bStream;
};
const Format kFormats[] = {{"ts", Kavro::StreamConvertor::SC_TYPE_TS, true},
                           {"mpg", Kavro::StreamConvertor::SC_TYPE_PS, true},
                           {"mp4", Kavro::StreamConvertor::SC_TYPE_MP4, false},
                           {"flv", Kavro::StreamConvertor::SC_TYPE_FLV_FILE, false},
                           {"asf", Kavro::StreamConvertor::SC_TYPE_ASF_FILE, false},
                           {"avi", Kavro::StreamConvertor::SC_TYPE_AVI, false}};

inline int Pump(int h, const std::string& source)
{
    std::vector<uint8_t> data = KavroTest::readFile(source);
    for (size_t i = 0; i < data.size(); i += 65536) {
        int n = int(std::min<size_t>(65536, data.size() - i));
        int r = Kavro::StreamConvertor::CStreamConvManager::Instance().Input(h, data.data() + i, n);
        if (r != 0 && r != 4)
            return r;
    }
    return 0;
}

inline void OnStream(const uint8_t* p, int n, void* pUser)
{
    fwrite(p, 1, size_t(n), static_cast<FILE*>(pUser));
}

// 0 when the whole source went through and the output was finished.
inline int Convert(const Format& f, const std::string& source, const std::string& out)
{
    Kavro::StreamConvertor::CStreamConvManager& m =
        Kavro::StreamConvertor::CStreamConvManager::Instance();
    int h = 0;
    FILE* pStream = nullptr;
    int r;
    if (f.bStream) {
        pStream = fopen(out.c_str(), "wb");
        if (!pStream)
            return -1;
        r = m.CreateStreamHandleNoSource(f.nCode, &OnStream, pStream, &h);
    } else {
        r = m.CreateFileHandle(f.nCode, out.c_str(), &h, 0);
    }
    if (r == 0) {
        r = Pump(h, source);
        int nFlush = m.Flush(h);
        if (!r)
            r = nFlush;
        m.Destroy(h);
    }
    if (pStream)
        fclose(pStream);
    return r;
}

} // namespace ConvTest
