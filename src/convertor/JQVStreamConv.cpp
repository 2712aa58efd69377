#include "convertor/JQVStreamConv.h"

#include <ctime>

namespace Kavro {
namespace StreamConvertor {

CJQVStreamConv::CJQVStreamConv(int nCode)
    : CSCConverter(nCode, nCode == SC_TYPE_JQV_STREAM ? OutputStream : OutputFile, false)
{
    if (nCode == SC_TYPE_JQV_FILE || nCode == SC_TYPE_JQV_STREAM)
        CreatePacker(PACKAGE_TYPE_JQV, true);
    SetPresentationOnly();
}

uint32_t CJQVStreamConv::UtcTimeOf(const StreamParser::FrameDateTime& time)
{
    if (time.nYear < 2000)
        return 0;
    if (time.nYear == 2000 && time.nMonth == 0 && time.nDay == 0 && time.nHour == 0)
        return 0;
    struct tm local = {};
    local.tm_year = time.nYear - 1900;
    local.tm_mon = time.nMonth - 1;
    local.tm_mday = time.nDay;
    local.tm_hour = time.nHour;
    local.tm_min = time.nMinute;
    local.tm_sec = time.nSecond;
    local.tm_isdst = -1;
    return uint32_t(int64_t(mktime(&local)));
}

int CJQVStreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    if (m_bWriteFailed)
        return SC_CONVERT_WRITE_FAILED;
    if (!pFrame || !m_hPacker)
        return SC_CONVERT_OK;
    const FrameInfo& frame = *pFrame;
    PackageFrame package;
    if (!FillPackageFrame(frame, &package))
        return SC_CONVERT_OK;
    package.nUtcTime = UtcTimeOf(frame.stDateTime);
    package.nTimeStamp = uint32_t(frame.nTimeStamp);
    // A picture's one stamp is its presentation time: some readers' ms stamp
    // is the decode time (FLV tags, MP4 samples), which B frames put out of
    // display order.
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO &&
        (frame.nTimeFlags & StreamParser::FRAME_TIME_PTS) && frame.nPts >= 0)
        package.nTimeStamp = uint32_t(uint64_t(frame.nPts) / 90);
    // The format's stamp of 0 (its 16 bits of milliseconds) says "none": a
    // frame stamped at a whole turn of them (a recording's first picture, at
    // 0) would be read back as unstamped and placed after its neighbour.
    // It is written a millisecond later, within what whole milliseconds lose.
    if ((frame.nTimeFlags & StreamParser::FRAME_TIME_PTS) && (package.nTimeStamp & 0xFFFF) == 0)
        ++package.nTimeStamp;
    package.nFrameSeq = uint32_t(frame.nSequence);
    package.nTag96Value1 = frame.byStreamCount;
    package.nTag96Value2 = frame.byStreamIndex;
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        package.nScanMode = frame.nDeinterlace;
        package.nFrameRate = frame.nFrameRate;
        package.nFrameRateNum = frame.nFrameRateNum;
        package.nFrameRateDen = frame.nFrameRateDen;
        package.nWidth = frame.nWidth;
        package.nHeight = frame.nHeight;
        package.nTag92Value1 = int16_t(frame.awExt92[0]);
        package.nTag92Value2 = int16_t(frame.awExt92[1]);
    } else {
        package.nFrameSubType = 0;
        package.nSamplesPerSec = frame.nSampleRate;
        package.nBitsPerSample = frame.nBitsPerSample;
        package.nChannels = frame.nChannels;
        package.nBitRate = frame.nBitRate;
    }
    InputFrame(package);
    return m_bWriteFailed ? SC_CONVERT_WRITE_FAILED : SC_CONVERT_OK;
}

void CJQVStreamConv::OnOutput(const PackageOutputData& data)
{
    // The file form goes to the data callback when one is set, else to the
    // converter's own file.
    if (m_nCode == SC_TYPE_JQV_FILE && m_pfnData) {
        m_pfnData(data.pData, int(data.nDataLen), int64_t(data.nPosition64),
                  int64_t(data.nSeekOrigin), m_pUser);
    } else if (m_nCode == SC_TYPE_JQV_FILE) {
        if (!m_file.isOpen() || !m_file.seek(int64_t(data.nPosition64), data.nSeekOrigin))
            return;
        if (m_file.write(data.pData, data.nDataLen) < int64_t(data.nDataLen))
            m_bWriteFailed = true;
    } else if (m_nCode == SC_TYPE_JQV_STREAM && m_pfnStream) {
        m_pfnStream(data.pData, int(data.nDataLen), m_pUser);
    }
}

} // namespace StreamConvertor
} // namespace Kavro
