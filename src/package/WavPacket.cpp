/*
 * Writes a mono 16-bit PCM WAVE stream through Emit, which is given each block with its byte
 * position. Start sends a header at position 0, InputFrame sends the payloads unchanged from
 * position 44 on, and Finish sends the header again with the final sizes. m_nByteCount ties them
 * together: it is both the next write position and the source of the header's sizes. Until a Start
 * has succeeded, m_pOutput is null and the other two refuse.
 */
#include "package/WavPacket.h"

#include <cstring>

#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

// The codes 14 and 16 are also the ones IsFrameSupported accepts, and both list getters pass the
// length 2 as a literal: change them together.
const PackageCodecEntry kAudioCodecs[] = {{14, 0, 0, 0, {0, 0, 0, 0}}, {16, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioEncodeTypes[] = {{28, 0, 0, 0, {0, 0, 0, 0}},
                                               {30, 0, 0, 0, {0, 0, 0, 0}}};

} // namespace

CWavPacket::CWavPacket(int nType, const PackageCreateParam* pParam) : CPackage(nType, pParam) {}

CWavPacket::~CWavPacket() = default;

int CWavPacket::Open()
{
    return PACKAGE_OK;
}

int CWavPacket::Close()
{
    return PACKAGE_OK;
}

int CWavPacket::GetIndexBlock(PackageIndexBlock*)
{
    return PACKAGE_OK;
}

bool CWavPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    return pFrame && pFrame->nFrameType == PACKAGE_FRAME_AUDIO &&
           (pFrame->nEncodeType == 14 || pFrame->nEncodeType == 16);
}

int CWavPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, nullptr, 0, kAudioCodecs, 2, ppList, pnCount);
}

int CWavPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, nullptr, 0, kAudioEncodeTypes, 2, ppList, pnCount);
}

void CWavPacket::WriteHeader()
{
    uint8_t h[kHeaderSize];
    memcpy(h, "RIFF", 4);
    // Each size counts only what follows it: with 320 sample bytes the count is 364, so this one
    // is 356 and the data size is 320.
    PutLE32(h + 4, m_nByteCount - 8);
    memcpy(h + 8, "WAVEfmt ", 8);
    PutLE32(h + 16, 16);
    PutLE16(h + 20, 1);
    PutLE16(h + 22, 1);
    PutLE32(h + 24, 8000);
    PutLE32(h + 28, 16000);
    PutLE16(h + 32, 2);
    PutLE16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    PutLE32(h + 40, m_nByteCount - kHeaderSize);
    m_header.Reset();
    if (m_header.Append(h, kHeaderSize) != CPackBuffer::kOk)
        return;
    m_pOutput = m_header.Data();
    Emit(m_header.Data(), kHeaderSize, 0);
}

int CWavPacket::Start(const PackageStreamInfo*, int)
{
    m_nByteCount = 0;
    m_bFirstFrameDone = false;
    // The count is still 0 here, so the two sizes wrap to 0xFFFFFFF8 and 0xFFFFFFD4. The header
    // sent with the first frame, or by Finish when no frame came, replaces them with 36 and 0.
    WriteHeader();
    if (!m_pOutput)
        return PACKAGE_ERR_MEMORY;
    m_nByteCount = kHeaderSize;
    return PACKAGE_OK;
}

int CWavPacket::InputFrame(const PackageFrame* pFrame, int)
{
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0 || !m_pOutput)
        return PACKAGE_ERR_ARGUMENT;
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    // The RIFF sizes are 32-bit: a frame that would pass them is refused.
    if (pFrame->nDataLen > UINT32_MAX - m_nByteCount)
        return PACKAGE_ERR_FRAME;
    if (!m_bFirstFrameDone) {
        WriteHeader();
        m_bFirstFrameDone = true;
    }
    // The first frame's bytes follow the header like every other frame's.
    m_nByteCount += Emit(pFrame->pData, pFrame->nDataLen, m_nByteCount);
    return PACKAGE_OK;
}

int CWavPacket::Finish(int, int)
{
    if (!m_pOutput)
        return PACKAGE_ERR_ARGUMENT;
    WriteHeader();
    return PACKAGE_OK;
}

} // namespace StreamPackage
} // namespace Kavro
