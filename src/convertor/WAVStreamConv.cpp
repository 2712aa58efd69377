/*
 * Passes audio frames through the PCM path, whose output callback gives each converted piece to
 * InputFrame for the packer made in the constructor. Frames that are null or not audio are skipped
 * as success, so mixed input keeps flowing.
 */
#include "convertor/WAVStreamConv.h"

namespace Kavro {
namespace StreamConvertor {

CWAVStreamConv::CWAVStreamConv(int nCode)
    : CSCConverter(nCode, nCode == SC_TYPE_WAV ? OutputFile : OutputNone, false), m_pcm(8000)
{
    CreatePacker(PACKAGE_TYPE_WAV, false);
}

int CWAVStreamConv::Convert(uint8_t*, int*, FrameInfo* pFrame)
{
    if (m_bWriteFailed)
        return SC_CONVERT_WRITE_FAILED;
    if (!pFrame || !m_hPacker || pFrame->nFrameType != StreamParser::FRAME_TYPE_AUDIO)
        return SC_CONVERT_OK;
    switch (pFrame->nEncodeType) {
    case StreamParser::ENCODE_AUDIO_PCM16:
    case StreamParser::ENCODE_AUDIO_PCM8:
    case StreamParser::ENCODE_AUDIO_G711A:
    case StreamParser::ENCODE_AUDIO_G711U:
    case StreamParser::ENCODE_AUDIO_MP3:
        m_pcm.Convert(*pFrame, [&](const PackageFrame& pcm) { InputFrame(pcm); });
        break;
    default:
        return SC_CONVERT_UNSUPPORTED;
    }
    // Read again because the callback's InputFrame calls may have set it since the check at the
    // top.
    return m_bWriteFailed ? SC_CONVERT_WRITE_FAILED : SC_CONVERT_OK;
}

} // namespace StreamConvertor
} // namespace Kavro
