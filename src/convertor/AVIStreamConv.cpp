#include "convertor/AVIStreamConv.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kAacBlockSize = 1048576;

CStreamConvBase::OutputKind KindOf(int nCode)
{
    return nCode == SC_TYPE_AVI          ? CStreamConvBase::OutputFile
           : nCode == SC_TYPE_AVI_STREAM ? CStreamConvBase::OutputStream
                                         : CStreamConvBase::OutputNone;
}
} // namespace

CAVIStreamConv::CAVIStreamConv(int nCode) : CSCConverter(nCode, KindOf(nCode), true)
{
    CreatePacker(PACKAGE_TYPE_AVI, false);
    // AVI audio has no stamps: its time is the sample count.
    SetDropAacPriming(true);
}

int CAVIStreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    if (!pFrame || !m_hPacker)
        return m_nStatus;
    const FrameInfo& frame = *pFrame;
    PackageFrame package;
    if (!FillPackageFrame(frame, &package))
        return m_nStatus;
    if (frame.nFrameType == StreamParser::FRAME_TYPE_AUDIO &&
        frame.nEncodeType == StreamParser::ENCODE_AUDIO_MPEG) {
        // The AVI packer has no format tag for MPEG audio: it goes in as AAC.
        ConvertAudioToAAC(frame, kAacBlockSize, 0,
                          [&](PackageFrame* p) { FillAudioFormat(p, frame); });
        return m_nStatus;
    }
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        package.nWidth = frame.nWidth;
        package.nHeight = frame.nHeight;
        package.nFrameRate = frame.nFrameRate;
        package.nScanMode = frame.nDeinterlace;
    } else {
        package.nSamplesPerSec = frame.nSampleRate;
        package.nBitsPerSample = frame.nBitsPerSample;
        package.nChannels = frame.nChannels;
    }
    InputFrame(package);
    return m_nStatus;
}

} // namespace StreamConvertor
} // namespace Kavro
