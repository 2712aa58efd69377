#include "convertor/AVIStreamConv.h"

#include <algorithm>

#include "convertor/AudioToPCM.h"
#include "package/PackUtils.h"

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

int CAVIStreamConv::ConvertMpegAudio(const FrameInfo& frame)
{
    // The AVI packer has no format tag for MPEG audio: it goes in as AAC.
    return ConvertAudioToAAC(frame, kAacBlockSize, 0,
                             [&](PackageFrame* p) { FillAudioFormat(p, frame); });
}

void CAVIStreamConv::NotePicture(const PackageFrame& package)
{
    if (m_bGridSet)
        return;
    int64_t nAt = int64_t(package.nTimeStamp) * 90;
    if (package.nTimeFlags & PACKAGE_TIME_PTS)
        nAt = (package.nTimeFlags & PACKAGE_TIME_DTS) ? package.nDts : package.nPts;
    if (m_pictureTimes.empty()) {
        // The sound held that ends before the lead the packer keeps is never
        // coded.
        m_heldSound.KeepFrom(LeadKeptFrom(package), SourceAudioTicks);
        m_nStatedRate = package.nFrameRate;
        // The packer lays the sound against the first picture as shown, and
        // sound that starts in its reorder delay from its decode slot on.
        m_nFirstShown = (package.nTimeFlags & PACKAGE_TIME_PTS) ? package.nPts : nAt;
        // (MPEG-2's held picture is laid as ever: no slot before the picture.)
        m_nFirstSlot = package.nEncodeType == 9 ? m_nFirstShown : std::min(nAt, m_nFirstShown);
    }
    m_pictureTimes.push_back(nAt);
    if (m_pictureTimes.size() >= kGridPictures)
        SetGrid();
}

void CAVIStreamConv::SetGrid()
{
    m_bGridSet = true;
    if (!m_pictureTimes.empty()) {
        // The packer times its pictures the same way: the typical step
        // between the first ones, so that one gap does not count, else the
        // first picture's stated rate. Without decode times the times are
        // presentation times in decode order (a B-frame's comes after the
        // picture it is shown before): the steps are those of the times in
        // order, never the reorder's jumps.
        std::sort(m_pictureTimes.begin(), m_pictureTimes.end());
        std::vector<int64_t> steps;
        for (size_t i = 1; i < m_pictureTimes.size(); ++i)
            if (m_pictureTimes[i] > m_pictureTimes[i - 1])
                steps.push_back(m_pictureTimes[i] - m_pictureTimes[i - 1]);
        int64_t nStep = 0;
        if (!steps.empty()) {
            std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
            nStep = steps[steps.size() / 2];
        } else {
            const int32_t nRate = StreamPackage::UsableFrameRate(m_nStatedRate);
            nStep = 90000 / (nRate > 0 ? nRate : 25);
        }
        SetAacPictureGrid(m_nFirstShown, nStep, m_nFirstSlot);
    }
    for (CLeadSound::Held& h : m_heldSound.Take())
        ConvertMpegAudio(h.frame);
}

int CAVIStreamConv::Flush()
{
    if (!m_bGridSet)
        SetGrid();
    const int nResult = CSCConverter::Flush();
    m_pictureTimes.clear();
    m_bGridSet = false;
    SetAacPictureGrid(0, 0, 0);
    return nResult;
}

int CAVIStreamConv::DrainAudio()
{
    if (!m_bGridSet)
        SetGrid();
    return CSCConverter::DrainAudio();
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
        if (m_bGridSet) {
            ConvertMpegAudio(frame);
            return m_nStatus;
        }
        // Held as it came until the pictures tell their step; before the
        // first, sound further ahead than the lead keeps is not coded.
        const bool bLead = m_pictureTimes.empty();
        m_heldSound.Put(frame, bLead);
        if (bLead ? int64_t(m_heldSound.Bytes()) >= CLeadSound::kMaxBytes
                  : m_heldSound.Count() >= kMaxHeldSoundFrames ||
                        m_heldSound.Bytes() >= kMaxHeldSoundBytes)
            SetGrid();
        return m_nStatus;
    }
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        package.nWidth = frame.nWidth;
        package.nHeight = frame.nHeight;
        package.nFrameRate = frame.nFrameRate;
        package.nFrameRateNum = frame.nFrameRateNum;
        package.nFrameRateDen = frame.nFrameRateDen;
        package.nScanMode = frame.nDeinterlace;
        if (InputFrame(package) == PACKAGE_OK)
            NotePicture(package);
        return m_nStatus;
    }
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
    InputFrame(package);
    return m_nStatus;
}

} // namespace StreamConvertor
} // namespace Kavro
