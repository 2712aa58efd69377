/*
 * Describes a parser frame in a package record and feeds it to the RTP packer created in the
 * constructor. The packets leave through the stream callback, so Convert does not touch its work
 * buffer or output length.
 */
#include "convertor/RtpStreamConv.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
// The record holds pointers, so its size is the platform's (72 only with
// 32-bit pointers); the packer refuses anything shorter.
const int kRtpParamSize = int(sizeof(PackageRtpParam));
} // namespace

CRtpStreamConv::CRtpStreamConv() : CSCConverter(SC_TYPE_RTP, OutputStream, false)
{
    CreatePacker(PACKAGE_TYPE_RTP, false);
    SetPresentationOnly();
}

int CRtpStreamConv::SetRtpParam(const PackageRtpParam* pParam)
{
    return PackageSetRtpParam(m_hPacker, 0, pParam, kRtpParamSize);
}

int CRtpStreamConv::GetRtpParam(PackageRtpParam* pParam)
{
    // The call takes the size by pointer, so it needs a variable of its own; its value afterwards
    // is not looked at.
    int nSize = kRtpParamSize;
    return PackageGetRtpParam(m_hPacker, 0, pParam, &nSize);
}

int CRtpStreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    if (!pFrame || !m_hPacker)
        return SC_CONVERT_OK;
    const FrameInfo& frame = *pFrame;
    PackageFrame package;
    // A frame that cannot be described is skipped with SC_CONVERT_OK, so the result does not tell
    // the caller whether anything was packed.
    if (!FillPackageFrame(frame, &package))
        return SC_CONVERT_OK;
    package.nTimeStamp = uint32_t(frame.nTimeStamp);
    // Whatever is not video gets the audio fields.
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        package.nWidth = frame.nWidth;
        package.nHeight = frame.nHeight;
        package.nFrameRate = frame.nFrameRate;
        package.nFrameRateNum = frame.nFrameRateNum;
        package.nFrameRateDen = frame.nFrameRateDen;
        package.nScanMode = frame.nDeinterlace;
    } else {
        package.nSamplesPerSec = frame.nSampleRate;
        package.nBitsPerSample = frame.nBitsPerSample;
        package.nChannels = frame.nChannels;
    }
    InputFrame(package);
    return SC_CONVERT_OK;
}

} // namespace StreamConvertor
} // namespace Kavro
