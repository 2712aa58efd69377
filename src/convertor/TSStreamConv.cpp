#include "convertor/TSStreamConv.h"

#include <cstring>

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kAacBlockSize = 2048;
}

CTSStreamConv::CTSStreamConv() : CSCConverter(SC_TYPE_TS, OutputFile, false)
{
    CreatePacker(PACKAGE_TYPE_TS, true);
}

int CTSStreamConv::OpenPath(const char* pszPath, int64_t)
{
    if (!pszPath || !m_hPacker)
        return -1;
    return OpenOutput(pszPath) ? 0 : -1;
}

int CTSStreamConv::OpenContext(ConvertStreamCallback pfnStream, void* pUser)
{
    if (!m_hPacker)
        return -1;
    m_pfnStream = pfnStream;
    m_pUser = pUser;
    return 0;
}

int CTSStreamConv::Flush()
{
    if (!m_hPacker)
        return -1;
    DrainDecodeTimes();
    DrainAudioToAAC(&CStreamConvBase::FillAudioFormat);
    // The file stays open until the converter goes.
    int nResult = PackageFinish(m_hPacker, 0);
    if (!m_file.flush())
        m_bWriteFailed = true;
    if (m_bWriteFailed)
        return SC_CONVERT_WRITE_FAILED;
    return nResult == 0 ? 0 : -1;
}

void CTSStreamConv::SetOption(const char* pszName, int64_t nValue)
{
    if (pszName && strcmp(pszName, "timestamp_base") == 0) {
        m_nTimeStampBase = uint32_t(nValue);
        m_bHasTimeStampBase = true;
    }
}

int64_t CTSStreamConv::GetOption(const char* pszName) const
{
    if (pszName && strcmp(pszName, "timestamp_base") == 0 && m_bHasTimeStampBase)
        return m_nTimeStampBase;
    return -1;
}

int CTSStreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    if (!pFrame)
        return SC_CONVERT_FAILED;
    if (!PackerStarted()) {
        PackageStreamInfo info;
        memset(&info, 0, sizeof(info));
        info.nTimeStampBase = m_nTimeStampBase;
        info.bNoTimeStampBase = m_bHasTimeStampBase ? 0 : 1;
        info.bHasVideo = m_nSourceVideo != 0;
        info.nVideoEncodeType = m_nSourceVideo;
        info.bHasAudio = m_nSourceAudio != 0;
        info.nAudioEncodeType = m_nSourceAudio;
        if (StartPacker(info, m_bHasTimeStampBase || info.bHasVideo || info.bHasAudio) != 0)
            return SC_CONVERT_FAILED;
    }
    if (pFrame->nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        PackageFrame package;
        FillPackageFrame(*pFrame, &package);
        package.nTimeStamp = uint32_t(pFrame->nTimeStamp);
        package.nWidth = pFrame->nWidth;
        package.nHeight = pFrame->nHeight;
        package.nFrameRate = pFrame->nFrameRate;
        package.nFrameRateNum = pFrame->nFrameRateNum;
        package.nFrameRateDen = pFrame->nFrameRateDen;
        package.nScanMode = pFrame->nDeinterlace;
        package.nFrameSeq = uint32_t(pFrame->nSequence);
        InputFrame(package);
    } else if (pFrame->nFrameType == StreamParser::FRAME_TYPE_AUDIO) {
        ConvertAudio(*pFrame);
    }
    return SC_CONVERT_OK;
}

void CTSStreamConv::SetSourceStreams(int nVideoEncodeType, int nAudioEncodeType)
{
    if (PackerStarted())
        return;
    // Named as this format carries them: the video as it comes, the sound
    // as it comes or as the AAC it is coded into.
    switch (nVideoEncodeType) {
    case StreamParser::ENCODE_VIDEO_H264:
    case StreamParser::ENCODE_VIDEO_H264_ALT:
    case StreamParser::ENCODE_VIDEO_H265:
    case StreamParser::ENCODE_VIDEO_MPEG4:
    case StreamParser::ENCODE_VIDEO_MPEG2:
        m_nSourceVideo = nVideoEncodeType;
        break;
    default:
        m_nSourceVideo = 0;
    }
    switch (nAudioEncodeType) {
    case StreamParser::ENCODE_AUDIO_AAC:
    case StreamParser::ENCODE_AUDIO_MPEG:
        m_nSourceAudio = nAudioEncodeType;
        break;
    case StreamParser::ENCODE_AUDIO_PCM16:
    case StreamParser::ENCODE_AUDIO_PCM8:
    case StreamParser::ENCODE_AUDIO_G711A:
    case StreamParser::ENCODE_AUDIO_G711U:
    case StreamParser::ENCODE_AUDIO_G711U_ASF:
    case StreamParser::ENCODE_AUDIO_MP3:
        m_nSourceAudio = StreamParser::ENCODE_AUDIO_AAC;
        break;
    default:
        m_nSourceAudio = 0;
    }
    // A stream of the source this cannot name yet: the packer learns them
    // all from the frames, as from a stream.
    if ((nVideoEncodeType != 0 && m_nSourceVideo == 0) ||
        (nAudioEncodeType != 0 && m_nSourceAudio == 0))
        m_nSourceVideo = m_nSourceAudio = 0;
}

bool CTSStreamConv::CarriesStreamChange(const FrameInfo& before, const FrameInfo& after)
{
    const auto declared = [](const FrameInfo& f) {
        switch (f.nEncodeType) {
        case StreamParser::ENCODE_VIDEO_H264:
        case StreamParser::ENCODE_VIDEO_H264_ALT:
        case StreamParser::ENCODE_VIDEO_H265:
        case StreamParser::ENCODE_VIDEO_MPEG4:
        case StreamParser::ENCODE_VIDEO_MPEG2:
            return f.nFrameType == StreamParser::FRAME_TYPE_VIDEO;
        case StreamParser::ENCODE_AUDIO_AAC:
        case StreamParser::ENCODE_AUDIO_MPEG:
            return f.nFrameType == StreamParser::FRAME_TYPE_AUDIO;
        default:
            return false;
        }
    };
    return declared(before) && declared(after);
}

int CTSStreamConv::ConvertAudio(const FrameInfo& frame)
{
    uint32_t nSeq = uint32_t(frame.nSequence);
    // Unsigned: a step backwards is a discontinuity too.
    uint8_t bDiscontinuity = m_nLastAudioSeq != 0 && nSeq - m_nLastAudioSeq > 1 ? 1 : 0;
    m_nLastAudioSeq = nSeq;
    switch (frame.nEncodeType) {
    case StreamParser::ENCODE_AUDIO_AAC:
    case StreamParser::ENCODE_AUDIO_MPEG: {
        PackageFrame package;
        FillPackageFrame(frame, &package);
        package.nSamplesPerSec = frame.nSampleRate;
        package.nTimeStamp = uint32_t(frame.nTimeStamp);
        package.nFrameSeq = nSeq;
        package.bDiscontinuity = bDiscontinuity;
        InputFrame(package);
        return 0;
    }
    case StreamParser::ENCODE_AUDIO_PCM16:
    case StreamParser::ENCODE_AUDIO_PCM8:
    case StreamParser::ENCODE_AUDIO_G711A:
    case StreamParser::ENCODE_AUDIO_G711U:
    case StreamParser::ENCODE_AUDIO_MP3:
        return ConvertAudioToAAC(frame, kAacBlockSize, 0, [&](PackageFrame* p) {
            p->nSamplesPerSec = frame.nSampleRate;
            p->nBitsPerSample = frame.nBitsPerSample;
            p->nChannels = frame.nChannels;
            p->bDiscontinuity = bDiscontinuity;
        });
    default:
        return SC_CONVERT_UNSUPPORTED;
    }
}

void CTSStreamConv::OnOutput(const PackageOutputData& data)
{
    if (m_pfnStream) {
        m_pfnStream(data.pData, int(data.nDataLen), m_pUser);
    } else if (m_file.isOpen()) {
        if (!m_file.seek(int64_t(data.nPosition64), data.nSeekOrigin))
            return;
        if (m_file.write(data.pData, data.nDataLen) < int64_t(data.nDataLen))
            m_bWriteFailed = true;
    } else if (m_pfnData) {
        m_pfnData(data.pData, int(data.nDataLen), int64_t(data.nPosition64),
                  int64_t(data.nSeekOrigin), m_pUser);
    }
}

} // namespace StreamConvertor
} // namespace Kavro
