/*
 * Packs parsed frames into one of several program stream variants, chosen by the type code given
 * to the constructor. An output is set first, as a path or a callback; Convert then starts the
 * packer at the first frame and feeds it, sending some audio through a transcoder on the way.
 * Packed bytes arrive in OnOutput, which passes them to the callback or file. Flush comes last: it
 * drains held audio, finishes the packer and closes the file. Write failures are remembered in
 * between and reported only there.
 */
#include "convertor/PSStreamConv.h"

#include <cstdio>
#include <cstring>

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kAacBlockSize = 2048;

// Both QJPS codes share one package type. The result -1 tells the constructor to make no packer.
int PackageTypeOf(int nCode)
{
    switch (nCode) {
    case SC_TYPE_PS:
        return PACKAGE_TYPE_PS;
    case SC_TYPE_GDPS:
        return PACKAGE_TYPE_GDPS;
    case SC_TYPE_GAYSPS:
        return PACKAGE_TYPE_GAYSPS;
    case SC_TYPE_QJPS_FILE:
    case SC_TYPE_QJPS_STREAM:
        return PACKAGE_TYPE_QJPS;
    default:
        return -1;
    }
}
} // namespace

// An unknown code leaves the object without a packer, which is why the other methods test
// m_hPacker before they work.
CPSStreamConv::CPSStreamConv(int nCode) : CSCConverter(nCode, OutputFile, false)
{
    int nType = PackageTypeOf(nCode);
    if (nType < 0)
        printf("PS type(%d) not support.\n", nCode);
    else
        CreatePacker(nType, true);
}

int CPSStreamConv::OpenPath(const char* pszPath, int64_t)
{
    if (!pszPath || !m_hPacker)
        return -1;
    return OpenOutput(pszPath) ? 0 : -1;
}

// m_pUser is shared with the data callback, so the later of the two setters decides which pointer
// is handed over.
int CPSStreamConv::OpenContext(ConvertStreamCallback pfnStream, void* pUser)
{
    if (!m_hPacker)
        return -1;
    m_pfnStream = pfnStream;
    m_pUser = pUser;
    return 0;
}

// A null callback is refused and leaves the one set earlier in place.
int CPSStreamConv::SetDataCallbackChecked(ConvertDataCallback pfnData, void* pUser)
{
    if (!pfnData)
        return -1;
    m_pfnData = pfnData;
    m_pUser = pUser;
    return 0;
}

int CPSStreamConv::Flush()
{
    if (!m_hPacker)
        return -1;
    // Both drains can still hand frames to the packer, so they must run before PackageFinish; the
    // file stays open until then because finishing may put out more bytes.
    DrainDecodeTimes();
    // Continues the numbering ConvertAudio began, so the drained AAC frames follow on without a
    // gap.
    DrainAudioToAAC([this](PackageFrame* p, const FrameInfo& frame) {
        FillAudioFormat(p, frame);
        p->nFrameSeq = uint32_t(++m_nAacCount);
    });
    int nResult = PackageFinish(m_hPacker, 0);
    if (!m_file.close())
        m_bWriteFailed = true;
    // A failed write outranks the packer's own result.
    if (m_bWriteFailed)
        return SC_CONVERT_WRITE_FAILED;
    return nResult == 0 ? 0 : -1;
}

// Names other than target_bitrate are ignored. The value is used where ConvertAudio recodes to
// AAC, so set it before the first such frame.
void CPSStreamConv::SetOption(const char* pszName, int64_t nValue)
{
    if (pszName && strcmp(pszName, "target_bitrate") == 0)
        m_nTargetBitRate = int32_t(nValue);
}

// Returns 1 when numbers are missing since the last frame, and stores the new number either way.
// With 5 stored, 6 gives 0, 8 gives 1 and 3 gives 0. A stored 0 counts as nothing seen yet. The
// subtraction is done in 64 bits so that distant numbers cannot overflow.
uint8_t CPSStreamConv::Discontinuity(int64_t* pnLast, int32_t nSeq)
{
    // Signed: a step backwards is no gap.
    uint8_t b = *pnLast != 0 && int64_t(nSeq) - *pnLast > 1 ? 1 : 0;
    *pnLast = nSeq;
    return b;
}

int CPSStreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    if (!pFrame)
        return SC_CONVERT_OK;
    // Started at the first frame, when what the source declares is known:
    // the writer learns the streams from the frames.
    if (m_hPacker && !PackerStarted()) {
        PackageStreamInfo info;
        memset(&info, 0, sizeof(info));
        // On failure this frame is not packed; as long as PackerStarted() stays false, the next
        // frame tries again.
        if (StartPacker(info, false) != 0)
            return SC_CONVERT_FAILED;
    }
    if (pFrame->nFrameType == StreamParser::FRAME_TYPE_VIDEO) {
        PackageFrame package;
        FillPackageFrame(*pFrame, &package);
        package.bDiscontinuity = Discontinuity(&m_nLastVideoSeq, pFrame->nSequence);
        package.nTimeStamp = uint32_t(pFrame->nTimeStamp);
        package.nWidth = pFrame->nWidth;
        package.nHeight = pFrame->nHeight;
        package.nFrameRate = pFrame->nFrameRate;
        package.nFrameRateNum = pFrame->nFrameRateNum;
        package.nFrameRateDen = pFrame->nFrameRateDen;
        package.nScanMode = pFrame->nDeinterlace;
        package.nFrameSeq = uint32_t(pFrame->nSequence);
        if (m_hPacker)
            InputFrame(package);
    } else if (pFrame->nFrameType == StreamParser::FRAME_TYPE_AUDIO) {
        // The sequence check runs before ConvertAudio decides anything, so a frame it drops is
        // still counted and does not look like a gap later.
        ConvertAudio(*pFrame, Discontinuity(&m_nLastAudioSeq, pFrame->nSequence));
    }
    return SC_CONVERT_OK;
}

void CPSStreamConv::ConvertAudio(const FrameInfo& frame, uint8_t bDiscontinuity)
{
    if (!m_hPacker)
        return;
    PackageFrame package;
    FillPackageFrame(frame, &package);
    package.bDiscontinuity = bDiscontinuity;
    int nType = frame.nEncodeType;
    // This variant gets every audio coding as it came, without transcoding.
    if (m_nCode == SC_TYPE_GDPS) {
        package.nSamplesPerSec = frame.nSampleRate;
        package.nBitsPerSample = frame.nBitsPerSample;
        package.nChannels = frame.nChannels;
        package.nTimeStamp = uint32_t(frame.nTimeStamp);
        InputFrame(package);
        return;
    }
    if (m_nCode == SC_TYPE_GAYSPS) {
        ConvertGaysAudio(&package, frame);
        return;
    }
    if (nType == StreamParser::ENCODE_AUDIO_AAC || nType == StreamParser::ENCODE_AUDIO_MPEG) {
        package.nSamplesPerSec = frame.nSampleRate;
        package.nTimeStamp = uint32_t(frame.nTimeStamp);
        package.nFrameSeq = uint32_t(frame.nSequence);
        InputFrame(package);
    } else if (nType == StreamParser::ENCODE_AUDIO_PCM16 ||
               nType == StreamParser::ENCODE_AUDIO_PCM8 ||
               nType == StreamParser::ENCODE_AUDIO_G711A ||
               nType == StreamParser::ENCODE_AUDIO_G711U ||
               nType == StreamParser::ENCODE_AUDIO_MP3) {
        // AAC frames need not match the source frames one to one, so they are numbered by their
        // own counter instead of frame.nSequence.
        ConvertAudioToAAC(frame, kAacBlockSize, m_nTargetBitRate, [&](PackageFrame* p) {
            p->nSamplesPerSec = frame.nSampleRate;
            p->nBitsPerSample = frame.nBitsPerSample;
            p->nChannels = frame.nChannels;
            p->bDiscontinuity = bDiscontinuity;
            p->nFrameSeq = uint32_t(++m_nAacCount);
        });
    }
}

// Handles audio for the GAYSPS variant: G.711 and PCM leave as 8000 Hz A-law, three further
// codings pass unchanged, and other types are dropped without an error.
void CPSStreamConv::ConvertGaysAudio(PackageFrame* pPackage, const FrameInfo& frame)
{
    pPackage->nTimeStamp = uint32_t(frame.nTimeStamp);
    pPackage->nBitsPerSample = frame.nBitsPerSample;
    pPackage->nChannels = frame.nChannels;
    int nType = frame.nEncodeType;
    if (nType == StreamParser::ENCODE_AUDIO_G711A || nType == StreamParser::ENCODE_AUDIO_G711U ||
        nType == StreamParser::ENCODE_AUDIO_PCM16 || nType == StreamParser::ENCODE_AUDIO_PCM8) {
        pPackage->nSamplesPerSec = 8000;
        // The writer takes A-law at 8000 Hz only: everything else is transcoded.
        if (nType == StreamParser::ENCODE_AUDIO_G711A && frame.nSampleRate == 8000) {
            InputFrame(*pPackage);
            return;
        }
        // The converter is set up by the first frame that needs it and then kept. If a step fails
        // the flag stays false: that frame is dropped and the next one tries again.
        if (!m_bG711AReady) {
            if (!m_pToG711A)
                m_pToG711A.reset(new CAudioToG711A);
            if (m_pToG711A->Open() < 0)
                return;
            if (m_pToG711A->SetFormat(nType, frame.nSampleRate, frame.nBitsPerSample,
                                      frame.nChannels, 8000) < 0) {
                m_pToG711A->Close();
                return;
            }
            m_bG711AReady = true;
        }
        uint8_t* pOut = nullptr;
        int nOutLen = 0;
        if (m_pToG711A->Convert(frame.pFrameBody, frame.nFrameBodyLen, &pOut, &nOutLen) < 0 ||
            !pOut || nOutLen <= 0)
            return;
        // From here the package describes the converted bytes, not the source: 16-bit stereo PCM
        // at 16000 Hz goes out as 8-bit, one-channel A-law at 8000 Hz.
        pPackage->pData = pOut;
        pPackage->nDataLen = uint32_t(nOutLen);
        pPackage->nEncodeType = StreamParser::ENCODE_AUDIO_G711A;
        pPackage->nBitsPerSample = 8;
        pPackage->nChannels = 1;
        InputFrame(*pPackage);
    } else if (nType == StreamParser::ENCODE_AUDIO_MAKER92 ||
               nType == StreamParser::ENCODE_AUDIO_WAVE20 ||
               nType == StreamParser::ENCODE_AUDIO_WAVE68) {
        // These codings keep the source's sample rate, unlike the fixed 8000 above.
        pPackage->nSamplesPerSec = frame.nSampleRate;
        InputFrame(*pPackage);
    }
}

void CPSStreamConv::OnOutput(const PackageOutputData& data)
{
    // The first output set in this order takes everything: stream callback, data callback, then
    // file. The stream callback gets no position, so its receiver sees the bytes only in the order
    // they come.
    if (m_pfnStream) {
        m_pfnStream(data.pData, int(data.nDataLen), m_pUser);
    } else if (m_pfnData) {
        m_pfnData(data.pData, int(data.nDataLen), int64_t(data.nPosition64),
                  int64_t(data.nSeekOrigin), m_pUser);
    } else if (m_file.isOpen()) {
        if (!m_file.seek(int64_t(data.nPosition64), data.nSeekOrigin))
            return;
        // Only noted here: Convert goes on returning SC_CONVERT_OK, and Flush turns the flag into
        // SC_CONVERT_WRITE_FAILED.
        if (m_file.write(data.pData, data.nDataLen) < int64_t(data.nDataLen))
            m_bWriteFailed = true;
    }
}

} // namespace StreamConvertor
} // namespace Kavro
