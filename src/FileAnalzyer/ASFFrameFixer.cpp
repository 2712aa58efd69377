#include "FileAnalzyer/ASFFrameFixer.h"

#include "FileAnalzyer/ASFHeaderObject.h"

namespace Kavro {
namespace StreamParser {

bool CASFFrameFixer::IsParameterSetFrame(const FrameInfo* pFrame)
{
    return pFrame->nFrameType == FRAME_TYPE_VIDEO && pFrame->nFrameSubType == FRAME_SUBTYPE_I &&
           pFrame->nEncodeType == ENCODE_VIDEO_H264 && pFrame->nFrameLen <= kMaxParameterSetFrame;
}

uint8_t* CASFFrameFixer::CompleteVideoFrame(uint8_t* pBytes, FrameInfo* pFrame)
{
    if (pBytes == nullptr || pFrame->nFrameLen <= 0)
        return pBytes;
    const bool bIFrame =
        pFrame->nFrameType == FRAME_TYPE_VIDEO && pFrame->nFrameSubType == FRAME_SUBTYPE_I;
    const bool bPFrame =
        pFrame->nFrameType == FRAME_TYPE_VIDEO && pFrame->nFrameSubType == FRAME_SUBTYPE_P;
    if (pFrame->nEncodeType != ENCODE_VIDEO_MPEG4) {
        if (IsParameterSetFrame(pFrame)) {
            // Only the first such frame is kept; once the length is non-zero, later ones pass
            // through without replacing it.
            if (m_parameterSets.GetLength() == 0 && m_parameterSets.Alloc(pFrame->nFrameLen) == 0)
                m_parameterSets.Assign(pBytes, pFrame->nFrameLen);
            return pBytes;
        }
        if (m_parameterSets.GetLength() == 0)
            return pBytes;
        if (bIFrame) {
            // Without this the previous joined frame would stay in front. Sets of 30 bytes and a
            // picture of 5000 give 5030 for both lengths.
            m_buffer.Clear();
            if (m_buffer.Append(m_parameterSets.GetData(), m_parameterSets.GetLength()) != 0 ||
                m_buffer.Append(pBytes, pFrame->nFrameLen) != 0)
                return nullptr;
            pFrame->nFrameLen = m_buffer.GetSize();
            pFrame->nFrameBodyLen = m_buffer.GetSize();
            return m_buffer.GetData();
        }
        // The slice header's NAL byte is only where a three-byte start code
        // puts it; behind a four-byte one byte 3 is still the start code.
        if (bPFrame && pFrame->nFrameLen >= 4 && pBytes[0] == 0 && pBytes[1] == 0 && pBytes[2] == 1)
            pBytes[3] = 0x61;
        return pBytes;
    }
    const CByteBuffer& codec = m_pHeader->GetCodecData();
    if (!bIFrame || codec.GetLength() == 0)
        return pBytes;
    if (pFrame->nFrameLen >= 4 && pBytes[0] == 0 && pBytes[1] == 0 && pBytes[2] == 1 &&
        (pBytes[3] == 0xB0 || pBytes[3] == 0x00))
        return pBytes;
    m_buffer.Clear();
    if (m_buffer.Append(codec.GetData(), codec.GetLength()) != 0 ||
        m_buffer.Append(pBytes, pFrame->nFrameLen) != 0)
        return nullptr;
    pFrame->nFrameLen = m_buffer.GetSize();
    pFrame->nFrameBodyLen = m_buffer.GetSize();
    return m_buffer.GetData();
}

} // namespace StreamParser
} // namespace Kavro
