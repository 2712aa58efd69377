#include "StreamAnalzyer/FrameHelper.h"

#include <cstring>

namespace Kavro {
namespace StreamParser {

CFrameHelper::CFrameHelper() : m_nVideoCount(0), m_nAudioCount(0), m_nOtherCount(0)
{
    memset(&m_stLastIFrame, 0, sizeof m_stLastIFrame);
}

CFrameHelper::~CFrameHelper() {}

void CFrameHelper::FillVideoInfo(FrameInfo* pFrame)
{
    if (!pFrame)
        return;
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO && pFrame->nFrameSubType == FRAME_SUBTYPE_I) {
        if (pFrame->nFrameRate <= 0)
            pFrame->nFrameRate = 25;
        memcpy(&m_stLastIFrame, pFrame, sizeof m_stLastIFrame);
        return;
    }
    // Before the first I frame, H.264 and H.265 pictures keep what their own
    // stream said: decoding may start at a picture that is none (a recovery
    // point), and the converter finds it.
    if (m_stLastIFrame.nFrameType != FRAME_TYPE_VIDEO &&
        (pFrame->nEncodeType == ENCODE_VIDEO_H264 || pFrame->nEncodeType == ENCODE_VIDEO_H265))
        return;
    pFrame->nEncodeType = m_stLastIFrame.nEncodeType;
    pFrame->nDeinterlace = m_stLastIFrame.nDeinterlace;
    pFrame->nWidth = m_stLastIFrame.nWidth;
    pFrame->nHeight = m_stLastIFrame.nHeight;
    pFrame->nCodecSubType = m_stLastIFrame.nCodecSubType;
    pFrame->nFrameRate = m_stLastIFrame.nFrameRate;
    pFrame->nFrameRateNum = m_stLastIFrame.nFrameRateNum;
    pFrame->nFrameRateDen = m_stLastIFrame.nFrameRateDen;
}

} // namespace StreamParser
} // namespace Kavro
