#include "convertor/MP4StreamConv.h"

#include <cstring>
#include <new>

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kAacBlockSize = 2048;
const size_t kWriteBufferSize = 1 << 20;

bool IsIFrame(int nSubType)
{
    return nSubType == StreamParser::FRAME_SUBTYPE_I ||
           nSubType == StreamParser::FRAME_SUBTYPE_I_VARIANT1 ||
           nSubType == StreamParser::FRAME_SUBTYPE_I_VARIANT2;
}
} // namespace

CMP4StreamConv::CMP4StreamConv(int nPackageType)
    : CSCConverter(SC_TYPE_MP4, OutputFile, true), m_nPackageType(nPackageType)
{
    memset(&m_reference, 0, sizeof(m_reference));
    // The MP4 packer writes audio only once it has video; it places sound
    // that starts before the first picture itself (edit lists), so the held
    // sound goes in whole.
    SetHoldEarlyAudio(true);
    SetKeepLeadingAudio(true);
    // Pictures are converted straight into the file's write buffer.
    UseFileRoom();
}

int CMP4StreamConv::OpenPath(const char* pszPath, int64_t nFlag)
{
    if (pszPath) {
        if (!m_bHasStem) {
            // Only a dot in the file name starts the extension.
            std::string path = pszPath;
            size_t nSlash = path.find_last_of('/');
            size_t nDot = path.find_last_of('.');
            if (nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash)) {
                m_strStem = path.substr(0, nDot);
                m_strExt = path.substr(nDot);
            } else {
                m_strStem = path;
                m_strExt.clear();
            }
            m_bHasStem = true;
        }
        if (!OpenOutput(pszPath)) {
            // Made but not opened: what comes is then a write failure.
            PackageCreateParam param = MakeCreateParam(true);
            AdoptPacker(PackageCreate(m_nPackageType, &param));
            return -1;
        }
    }
    OpenPacker(nFlag);
    return 0;
}

void CMP4StreamConv::OpenPacker(int64_t nFlag)
{
    PackageCreateParam param = MakeCreateParam(true);
    AdoptPacker(PackageCreate(m_nPackageType, &param));
    if (m_file.isOpen()) {
        // Samples come a few kB at a time; the header patches at the finish
        // go back into the file.
        m_file.setWriteBuffer(kWriteBufferSize);
    }
    PackageStreamInfo info;
    memset(&info, 0, sizeof(info));
    info.nStructSize = PACKAGE_STREAM_INFO_SIZE;
    info.nReserveSize = uint32_t(nFlag);
    PackageOpen(m_hPacker, &info);
    m_nReserveSize = uint32_t(nFlag);
    ++m_nFileCount;
}

int CMP4StreamConv::Flush()
{
    if (m_hPacker) {
        DrainDecodeTimes();
        DrainAudioToAAC(&CStreamConvBase::FillAudioFormat);
    }
    int nResult = m_hPacker ? PackageFinish(m_hPacker, 0) : 0;
    // A finished split part stays held until the conversion ends.
    if (m_file.isOpen() && m_bHasStem && m_strPath != m_strStem + m_strExt) {
        std::unique_ptr<CSCFile> held(new (std::nothrow) CSCFile);
        if (held && held->share(m_file))
            m_heldParts.push_back(std::move(held));
    }
    // The last collected bytes are written here.
    if (!m_file.close() && m_nStatus != SC_CONVERT_WRITE_FAILED) {
        m_nStatus = SC_CONVERT_WRITE_FAILED;
        Report(SC_CONVERT_WRITE_FAILED);
    }
    AdoptPacker(nullptr);
    if (m_nStatus == SC_CONVERT_WRITE_FAILED)
        return SC_CONVERT_WRITE_FAILED;
    return nResult == 0 ? 0 : -1;
}

int CMP4StreamConv::SetStatusCallback(ConvertStatusCallback pfnStatus, void* pUser)
{
    if (pfnStatus) {
        m_pfnStatus = pfnStatus;
        m_pStatusUser = pUser;
    }
    return 0;
}

int CMP4StreamConv::SetConvertMode(int64_t nMode)
{
    m_nConvertMode = nMode;
    return 0;
}

void CMP4StreamConv::Report(int nStatus)
{
    if (m_pfnStatus)
        m_pfnStatus(nStatus, m_pStatusUser);
}

bool CMP4StreamConv::MatchesReference(const FrameInfo& frame) const
{
    if (frame.nFrameType != StreamParser::FRAME_TYPE_VIDEO || !IsIFrame(frame.nFrameSubType))
        return true;
    const FrameInfo& r = m_reference;
    if (r.nFrameRate != 0 && r.nFrameRate != frame.nFrameRate)
        return false;
    if (r.nEncodeType != 0 && r.nEncodeType != frame.nEncodeType)
        return false;
    if ((r.nWidth != 0 || r.nHeight != 0) &&
        (r.nWidth != frame.nWidth || r.nHeight != frame.nHeight))
        return false;
    return true;
}

void CMP4StreamConv::StartNextFile()
{
    // Without a first path (data callback output) there is no file to
    // number, and a second file would overwrite the first one's bytes.
    if (!m_bHasStem)
        return;
    Flush();
    // A split file never replaces a file found under its name: it takes the
    // next number free, made and locked at once, and written through the
    // descriptor that made it.
    const int kMaxTries = 10000;
    for (int i = 0; i < kMaxTries; ++i, ++m_nNextNumber) {
        std::string name = m_strStem + "_" + std::to_string(m_nNextNumber) + m_strExt;
        if (!m_file.claimNew(name.c_str()))
            continue;
        ++m_nNextNumber;
        m_strPath = name;
        OpenPacker(m_nReserveSize);
        return;
    }
    // No name free: what follows cannot be written anywhere.
    m_nStatus = SC_CONVERT_WRITE_FAILED;
    Report(SC_CONVERT_WRITE_FAILED);
}

int CMP4StreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    if (!pFrame)
        return SC_CONVERT_FAILED;
    const FrameInfo& frame = *pFrame;
    if (frame.nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        if (m_nConvertMode == 1 && !MatchesReference(frame))
            StartNextFile();
        PackageFrame package;
        FillPackageFrame(frame, &package);
        if (IsIFrame(frame.nFrameSubType)) {
            m_reference = frame;
            switch (frame.nEncodeType) {
            case StreamParser::ENCODE_VIDEO_MPEG4:
            case StreamParser::ENCODE_VIDEO_H264_ALT:
            case StreamParser::ENCODE_VIDEO_H264:
            case StreamParser::ENCODE_VIDEO_MJPEG:
            case StreamParser::ENCODE_VIDEO_H265:
            case StreamParser::ENCODE_VIDEO_MPEG2:
                break;
            default:
                Report(SC_CONVERT_UNSUPPORTED);
                return SC_CONVERT_UNSUPPORTED;
            }
        }
        package.nWidth = frame.nWidth;
        package.nHeight = frame.nHeight;
        package.nFrameRate = frame.nFrameRate;
        package.nFrameRateNum = frame.nFrameRateNum;
        package.nFrameRateDen = frame.nFrameRateDen;
        package.nScanMode = frame.nDeinterlace;
        if (m_hPacker)
            InputFrame(package);
    } else if (frame.nFrameType == StreamParser::FRAME_TYPE_AUDIO) {
        switch (frame.nEncodeType) {
        case StreamParser::ENCODE_AUDIO_MPEG:
            // One sample per MPEG audio frame, whatever pieces the parser cut.
            m_mpegFramer.Push(frame.pFrameBody, frame.nFrameBodyLen, [&](const uint8_t* p, int n) {
                PackageFrame package;
                FillPackageFrame(frame, &package);
                package.pData = p;
                package.nDataLen = uint32_t(n);
                FillAudioFormat(&package, frame);
                if (m_hPacker)
                    InputFrame(package);
            });
            break;
        case StreamParser::ENCODE_AUDIO_AAC: {
            PackageFrame package;
            FillPackageFrame(frame, &package);
            package.nSamplesPerSec = frame.nSampleRate;
            package.nBitsPerSample = frame.nBitsPerSample;
            package.nChannels = frame.nChannels;
            if (m_hPacker)
                InputFrame(package);
            break;
        }
        case StreamParser::ENCODE_AUDIO_PCM16:
        case StreamParser::ENCODE_AUDIO_PCM8:
        case StreamParser::ENCODE_AUDIO_G711A:
        case StreamParser::ENCODE_AUDIO_G711U:
        case StreamParser::ENCODE_AUDIO_MP3:
            if (m_hPacker)
                ConvertAudioToAAC(frame, kAacBlockSize, 0, [&](PackageFrame* p) {
                    p->nSamplesPerSec = frame.nSampleRate;
                    p->nBitsPerSample = frame.nBitsPerSample;
                    p->nChannels = frame.nChannels;
                });
            break;
        default:
            Report(SC_CONVERT_UNSUPPORTED);
            return SC_CONVERT_UNSUPPORTED;
        }
    }
    return m_nStatus;
}

void CMP4StreamConv::OnOutput(const PackageOutputData& data)
{
    if (m_pfnData) {
        m_pfnData(data.pData, int(data.nDataLen), int64_t(data.nPosition64),
                  int64_t(data.nSeekOrigin), m_pUser);
    } else if (m_file.isOpen()) {
        if (!m_file.seek(int64_t(data.nPosition64), data.nSeekOrigin))
            return;
        if (m_file.write(data.pData, data.nDataLen) < int64_t(data.nDataLen)) {
            m_nStatus = SC_CONVERT_WRITE_FAILED;
            Report(SC_CONVERT_WRITE_FAILED);
        }
    } else {
        m_nStatus = SC_CONVERT_WRITE_FAILED;
    }
}

} // namespace StreamConvertor
} // namespace Kavro
