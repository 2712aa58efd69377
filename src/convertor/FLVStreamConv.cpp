/*
 * Turns parsed frames into FLV packer input, for a file or a stream. Pictures and AAC go to the
 * packer as they come, while PCM, G.711 and MPEG audio are coded to AAC first. Until the first
 * picture arrives, sound that needs coding waits in m_lead; the picture, a full lead, Flush or
 * DrainAudio releases it through ConvertToAac.
 */
#include "convertor/FLVStreamConv.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kAacBlockSize = 1048576;

// Any other code gives OutputNone, and the constructor then creates no packer, so Convert returns
// the status without taking the frame.
CStreamConvBase::OutputKind KindOf(int nCode)
{
    return nCode == SC_TYPE_FLV_FILE     ? CStreamConvBase::OutputFile
           : nCode == SC_TYPE_FLV_STREAM ? CStreamConvBase::OutputStream
                                         : CStreamConvBase::OutputNone;
}
} // namespace

CFLVStreamConv::CFLVStreamConv(int nCode) : CSCConverter(nCode, KindOf(nCode), true)
{
    if (nCode == SC_TYPE_FLV_FILE)
        CreatePacker(PACKAGE_TYPE_FLV, true);
    if (nCode == SC_TYPE_FLV_STREAM)
        CreatePacker(PACKAGE_TYPE_FLV_STREAM, true);
    // The FLV packer writes audio only once it has video; it places sound
    // that starts before the first picture itself (ahead of it, by the
    // stamps), so the held sound goes in whole.
    SetHoldEarlyAudio(true);
    SetKeepLeadingAudio(true);
}

int CFLVStreamConv::ConvertToAac(const FrameInfo& frame)
{
    return ConvertAudioToAAC(frame, kAacBlockSize, 0, [&](PackageFrame* p) {
        p->nSamplesPerSec = frame.nSampleRate;
        p->nBitsPerSample = frame.nBitsPerSample;
        p->nChannels = frame.nChannels;
    });
}

void CFLVStreamConv::ReleaseLead()
{
    for (CLeadSound::Held& h : m_lead.Take())
        ConvertToAac(h.frame);
}

int CFLVStreamConv::Flush()
{
    // Held sound must be coded before the base class flushes, or a recording that never had a
    // picture would lose it.
    ReleaseLead();
    return CSCConverter::Flush();
}

int CFLVStreamConv::DrainAudio()
{
    ReleaseLead();
    return CSCConverter::DrainAudio();
}

int CFLVStreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    if (!pFrame || !m_hPacker)
        return m_nStatus;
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
        // Trimming happens once, at the first picture and before the release, so that sound too
        // far ahead of it is dropped without being coded.
        if (!m_bPictureSeen)
            m_lead.KeepFrom(LeadKeptFrom(package), SourceAudioTicks);
        m_bPictureSeen = true;
        // Released ahead of InputFrame so that the held sound enters the packer before the picture
        // it leads up to.
        ReleaseLead();
        InputFrame(package);
    } else if (frame.nFrameType == StreamParser::FRAME_TYPE_AUDIO) {
        switch (frame.nEncodeType) {
        case StreamParser::ENCODE_AUDIO_AAC:
            FillPackageFrame(frame, &package);
            package.nSamplesPerSec = frame.nSampleRate;
            package.nBitsPerSample = frame.nBitsPerSample;
            package.nChannels = frame.nChannels;
            InputFrame(package);
            break;
        case StreamParser::ENCODE_AUDIO_PCM16:
        case StreamParser::ENCODE_AUDIO_PCM8:
        case StreamParser::ENCODE_AUDIO_G711A:
        case StreamParser::ENCODE_AUDIO_G711U:
        case StreamParser::ENCODE_AUDIO_MPEG: // FLV has no MPEG audio but layer III
        case StreamParser::ENCODE_AUDIO_MP3:
            // Before the first picture, sound further ahead than the lead
            // keeps is not coded only to be cut.
            if (!m_bPictureSeen) {
                m_lead.Put(frame, true);
                // Bounds the memory held when no picture comes: at kMaxBytes the waiting sound is
                // coded at once, and holding goes on with the next frame.
                if (int64_t(m_lead.Bytes()) >= CLeadSound::kMaxBytes)
                    ReleaseLead();
                break;
            }
            ConvertToAac(frame);
            break;
        default:
            return SC_CONVERT_UNSUPPORTED;
        }
    }
    return m_nStatus;
}

void CFLVStreamConv::OnOutput(const PackageOutputData& data)
{
    // A file opened as a stream cannot go back to patch earlier bytes, so such a write is dropped:
    // with 5000 bytes out, one at position 0 is skipped and one at 5000 goes on. With m_pfnData
    // set, every piece is passed on.
    if (m_kind == OutputFile && !m_pfnData && m_file.isOpen() && m_file.isStream() &&
        data.nSeekOrigin == 0 && int64_t(data.nPosition64) < m_file.getPosition())
        return;
    CSCConverter::OnOutput(data);
}

} // namespace StreamConvertor
} // namespace Kavro
