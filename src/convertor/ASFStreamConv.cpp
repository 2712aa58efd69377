#include "convertor/ASFStreamConv.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
CStreamConvBase::OutputKind KindOf(int nCode)
{
    return nCode == SC_TYPE_ASF_FILE     ? CStreamConvBase::OutputFile
           : nCode == SC_TYPE_ASF_STREAM ? CStreamConvBase::OutputStream
                                         : CStreamConvBase::OutputNone;
}
} // namespace

// No kept status: a stream without a callback loses its output quietly.
CASFStreamConv::CASFStreamConv(int nCode) : CSCConverter(nCode, KindOf(nCode), false), m_pcm(16000)
{
    if (nCode == SC_TYPE_ASF_FILE)
        CreatePacker(PACKAGE_TYPE_ASF, true);
    if (nCode == SC_TYPE_ASF_STREAM)
        CreatePacker(PACKAGE_TYPE_ASF_STREAM, true);
    // The ASF packer too writes audio only once it has video; it places the
    // sound that starts before the first picture itself.
    SetHoldEarlyAudio(true);
    SetKeepLeadingAudio(true);
}

int CASFStreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    int nResult = m_bWriteFailed ? SC_CONVERT_WRITE_FAILED : SC_CONVERT_OK;
    if (!pFrame || !m_hPacker || nResult != SC_CONVERT_OK)
        return nResult;
    const FrameInfo& frame = *pFrame;
    PackageFrame package;
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        FillPackageFrame(frame, &package);
        package.nWidth = frame.nWidth;
        package.nHeight = frame.nHeight;
        package.nFrameRate = frame.nFrameRate;
        package.nFrameRateNum = frame.nFrameRateNum;
        package.nFrameRateDen = frame.nFrameRateDen;
        package.nScanMode = frame.nDeinterlace;
        package.nTimeStamp = uint32_t(frame.nTimeStamp);
        InputFrame(package);
    } else if (frame.nFrameType == StreamParser::FRAME_TYPE_AUDIO) {
        switch (AudioCoding(frame)) {
        case StreamParser::ENCODE_AUDIO_G711A:
        case StreamParser::ENCODE_AUDIO_G711U:
        case StreamParser::ENCODE_AUDIO_PCM16:
        case StreamParser::ENCODE_AUDIO_AAC:
            FillPackageFrame(frame, &package);
            package.nSamplesPerSec = frame.nSampleRate;
            package.nBitsPerSample = frame.nBitsPerSample;
            package.nChannels = frame.nChannels;
            package.nBitRate = frame.nBitRate;
            InputFrame(package);
            break;
        default:
            m_pcm.Convert(frame, [&](const PackageFrame& pcm) {
                // The PCM keeps the source frame's stamps: it is placed where
                // that frame was, also before the first picture.
                PackageFrame stamped = pcm;
                stamped.nTimeStamp = uint32_t(frame.nTimeStamp);
                if (frame.nTimeFlags & StreamParser::FRAME_TIME_PTS) {
                    stamped.nTimeFlags = PACKAGE_TIME_PTS;
                    stamped.nPts = frame.nPts;
                }
                InputFrame(stamped, &frame);
            });
        }
    }
    return m_bWriteFailed ? SC_CONVERT_WRITE_FAILED : SC_CONVERT_OK;
}

} // namespace StreamConvertor
} // namespace Kavro
