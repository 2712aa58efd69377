#include "convertor/AVIStreamConv.h"

#include "convertor/AudioToPCM.h"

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
    SetHoldEarlyAudio(true);
    SetKeepLeadingAudio(true);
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
        (frame.nEncodeType == StreamParser::ENCODE_AUDIO_MPEG ||
         frame.nEncodeType == StreamParser::ENCODE_AUDIO_MP3)) {
        // The AVI packer has no format tag for MPEG audio: it goes in as AAC.
        ConvertAudioToAAC(frame, kAacBlockSize, 0,
                          [&](PackageFrame* p) { FillAudioFormat(p, frame); });
        return m_nStatus;
    }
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
        if (AudioCoding(frame) == AUDIO_PCM8) {
            m_pcm16.resize(size_t(frame.nFrameBodyLen > 0 ? frame.nFrameBodyLen : 0) * 2);
            int nLen = 0;
            if (m_pcm16.empty() || WidenPcm8(frame.pFrameBody, frame.nFrameBodyLen, m_pcm16.data(),
                                             int(m_pcm16.size()), &nLen) != 0)
                return m_nStatus;
            package.pData = m_pcm16.data();
            package.nDataLen = uint32_t(nLen);
            package.nEncodeType = StreamParser::ENCODE_AUDIO_PCM16;
            package.nBitsPerSample = 16;
        }
    }
    InputFrame(package);
    return m_nStatus;
}

} // namespace StreamConvertor
} // namespace Kavro
