#include "package/PsWriters.h"

#include <cstring>

#include "package/AudioFrame.h"
#include "package/PackTime.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

#define CODEC(n)                                                                                   \
    {                                                                                              \
        n, 0, 0, 0,                                                                                \
        {                                                                                          \
            0, 0, 0, 0                                                                             \
        }                                                                                          \
    }
#define SPEECH(n)                                                                                  \
    {                                                                                              \
        n, 8000, 0, 1,                                                                             \
        {                                                                                          \
            0, 0, 0, 0                                                                             \
        }                                                                                          \
    }
const PackageCodecEntry kStdsVideo[] = {CODEC(4), CODEC(1), CODEC(12), CODEC(9)};
const PackageCodecEntry kStdsAudio[] = {CODEC(26), CODEC(31)};
const PackageCodecEntry kStdsVideoTypes[] = {CODEC(2), CODEC(1), CODEC(5), CODEC(6)};
const PackageCodecEntry kStdsAudioTypes[] = {CODEC(33), CODEC(38)};
const PackageCodecEntry kQjVideo[] = {CODEC(4), CODEC(1), CODEC(12), CODEC(3), CODEC(9)};
const PackageCodecEntry kQjVideoTypes[] = {CODEC(2), CODEC(1), CODEC(5), CODEC(3), CODEC(6)};
const PackageCodecEntry kGaysVideo[] = {CODEC(4), CODEC(1), CODEC(12)};
const PackageCodecEntry kGaysAudio[] = {SPEECH(14), SPEECH(25), SPEECH(8)};
const PackageCodecEntry kGaysVideoTypes[] = {CODEC(2), CODEC(1), CODEC(5)};
const PackageCodecEntry kGaysAudioTypes[] = {SPEECH(28), SPEECH(32), SPEECH(22)};
const PackageCodecEntry kGdVideo[] = {CODEC(4), CODEC(1)};
const PackageCodecEntry kGdAudio[] = {CODEC(14), CODEC(22)};
const PackageCodecEntry kGdVideoTypes[] = {CODEC(2), CODEC(1)};
const PackageCodecEntry kGdAudioTypes[] = {CODEC(28), CODEC(31)};
#undef CODEC
#undef SPEECH

template <size_t N>
bool Contains(const int (&list)[N], int nValue)
{
    for (int n : list)
        if (n == nValue)
            return true;
    return false;
}

// Whether the frame is video of one of the video types or audio of one of the
// audio types.
template <size_t V, size_t A>
bool FrameIn(const PackageFrame* pFrame, const int (&video)[V], const int (&audio)[A])
{
    if (!pFrame)
        return false;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO)
        return Contains(video, pFrame->nEncodeType);
    if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO)
        return Contains(audio, pFrame->nEncodeType);
    return false;
}

// Stream types shared by the standard and the maker's writer.
uint8_t CommonVideoType(int nEncodeType)
{
    switch (nEncodeType) {
    case 1:
        return 0x10;
    case 2:
    case 4:
    case 8:
        return 0x1B;
    case 9:
        return 0x02;
    case 11:
        return 0x80;
    case 12:
        return 0x24;
    default:
        return 0;
    }
}

uint8_t CommonAudioType(int nEncodeType)
{
    switch (nEncodeType) {
    case 26:
        return 0x0F;
    case 31:
        return 0x04;
    default:
        return 0;
    }
}

struct MapEntry {
    uint8_t nType;
    uint8_t nId;
    const uint8_t* pDescriptor;
    size_t nDescriptorLen;
};

// A program stream map with the given version byte, entries and zero CRC.
size_t BuildMap(uint8_t* p, uint8_t nVersionByte, const MapEntry* pEntries, int nEntries)
{
    size_t n = 0;
    p[n++] = 0;
    p[n++] = 0;
    p[n++] = 1;
    p[n++] = 0xBC;
    n += 2; // program_stream_map_length
    p[n++] = nVersionByte;
    p[n++] = 0xFF;
    p[n++] = 0; // program_stream_info_length
    p[n++] = 0;
    size_t nLenAt = n;
    n += 2; // elementary_stream_map_length
    for (int i = 0; i < nEntries; ++i) {
        const MapEntry& e = pEntries[i];
        p[n++] = e.nType;
        p[n++] = e.nId;
        n += PutBE16(p + n, static_cast<uint32_t>(e.nDescriptorLen));
        if (e.nDescriptorLen)
            memcpy(p + n, e.pDescriptor, e.nDescriptorLen);
        n += e.nDescriptorLen;
    }
    PutBE16(p + nLenAt, static_cast<uint32_t>(n - nLenAt - 2));
    memset(p + n, 0, 4); // CRC not computed
    n += 4;
    PutBE16(p + 4, static_cast<uint32_t>(n - 6));
    return n;
}

} // namespace

// ---- standard

bool CStdsPsPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    static const int kVideo[] = {4, 2, 12, 1, 9, 11};
    static const int kAudio[] = {26, 31};
    return FrameIn(pFrame, kVideo, kAudio);
}

int CStdsPsPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kStdsVideo, 4, kStdsAudio, 2, ppList, pnCount);
}

int CStdsPsPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kStdsVideoTypes, 4, kStdsAudioTypes, 2, ppList, pnCount);
}

bool CStdsPsPacket::DescribeVideo(const PackageFrame* pFrame)
{
    uint8_t nType = CommonVideoType(pFrame->nEncodeType);
    if (!nType)
        return false;
    m_nVideoStreamType = nType;
    m_nWidth = pFrame->nWidth;
    m_nHeight = pFrame->nHeight;
    return true;
}

bool CStdsPsPacket::DescribeAudio(const PackageFrame* pFrame)
{
    uint8_t nType = CommonAudioType(pFrame->nEncodeType);
    if (!nType)
        return false;
    m_nAudioStreamType = nType;
    return true;
}

int64_t CStdsPsPacket::WritePsMap(const PackageFrame*, uint8_t* pBuffer, size_t nSize)
{
    if (nSize < 38)
        return -1;
    if (!m_nVideoStreamType && !m_nAudioStreamType)
        return 0;
    StepMapVersion(4);
    MapEntry entries[2];
    int nEntries = 0;
    if (m_nVideoStreamType)
        entries[nEntries++] = {m_nVideoStreamType, 0xE0, nullptr, 0};
    if (m_nAudioStreamType)
        entries[nEntries++] = {m_nAudioStreamType, 0xC0, nullptr, 0};
    return static_cast<int64_t>(
        BuildMap(pBuffer, static_cast<uint8_t>(0xE0 | m_nMapVersion << 3), entries, nEntries));
}

// ---- the maker's

CQjPsPacket::CQjPsPacket()
    : m_nVideoTag(0x514A4553u), m_nAudioTag(0x514A4553u), m_nCreationTime(GetTime1970()),
      m_nCurrentTime(m_nCreationTime)
{
}

bool CQjPsPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    static const int kVideo[] = {4, 2, 129, 12, 1, 9, 11, 3};
    static const int kAudio[] = {26, 31};
    return FrameIn(pFrame, kVideo, kAudio);
}

int CQjPsPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kQjVideo, 5, kStdsAudio, 2, ppList, pnCount);
}

int CQjPsPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kQjVideoTypes, 5, kStdsAudioTypes, 2, ppList, pnCount);
}

uint32_t CQjPsPacket::DateTimeOf(const PackageFrame* pFrame, bool bVideo)
{
    if (pFrame->nTimeStamp != 0) {
        m_nCurrentTime = m_nCreationTime + pFrame->nTimeStamp / 1000;
    } else if (bVideo) {
        const int32_t nStated = UsableFrameRate(pFrame->nFrameRate);
        const int32_t nRate = nStated > 0 ? nStated : m_nFrameRate;
        if (nRate > 0)
            m_nCurrentTime = m_nCreationTime + m_nVideoCount / nRate;
    }
    return PackDateTime(pFrame->nUtcTime != 0 ? int64_t(pFrame->nUtcTime) : m_nCurrentTime);
}

bool CQjPsPacket::DescribeVideo(const PackageFrame* pFrame)
{
    uint8_t nType;
    uint16_t nCodec;
    switch (pFrame->nEncodeType) {
    case 3:
        nType = 0xB1, nCodec = 5;
        break;
    case 4:
    case 8:
        nType = 0x1B, nCodec = 8;
        break;
    case 129:
        nType = 0xB0, nCodec = 2;
        break;
    default:
        nType = CommonVideoType(pFrame->nEncodeType);
        nCodec = static_cast<uint16_t>(pFrame->nEncodeType);
        break;
    }
    if (!nType)
        return false;
    m_nVideoStreamType = nType;
    m_nVideoCodec = nCodec;
    m_nMaskedWidth = static_cast<uint16_t>(pFrame->nWidth + kMaskingOffset);
    m_nMaskedHeight = static_cast<uint16_t>(pFrame->nHeight + kMaskingOffset);
    // The rate over its divisor: the stated fraction where it fits (30000/1001).
    const RateFraction rate = StatedFrameRate(*pFrame);
    if (rate.Known() && rate.nDen != 1 && rate.nNum <= 0xFFFF && rate.nDen <= 0xFFFF) {
        m_nFrameRate10 = static_cast<uint16_t>(rate.nNum);
        m_nFrameRateDivisor = static_cast<uint16_t>(rate.nDen);
    } else {
        m_nFrameRate10 = static_cast<uint16_t>(UsableFrameRate(pFrame->nFrameRate) * 10);
        m_nFrameRateDivisor = 10;
    }
    m_nVideoDateTime = DateTimeOf(pFrame, true);
    return true;
}

bool CQjPsPacket::DescribeAudio(const PackageFrame* pFrame)
{
    uint8_t nType = CommonAudioType(pFrame->nEncodeType);
    if (!nType)
        return false;
    m_nAudioStreamType = nType;
    m_nAudioCodec = static_cast<uint16_t>(pFrame->nEncodeType);
    m_nMaskedSampleRate = static_cast<uint32_t>(pFrame->nSamplesPerSec) + kMaskingOffset;
    m_nMaskedBits = static_cast<uint16_t>(pFrame->nBitsPerSample + kMaskingOffset);
    m_nMaskedChannels = static_cast<uint16_t>(pFrame->nChannels + kMaskingOffset);
    m_nAudioDateTime = DateTimeOf(pFrame, false);
    return true;
}

int64_t CQjPsPacket::WritePsMap(const PackageFrame*, uint8_t* pBuffer, size_t nSize)
{
    if (nSize < 64)
        return -1;
    if (!m_nVideoStreamType && !m_nAudioStreamType)
        return 0;
    StepMapVersion(4);
    uint8_t video[20];
    PutBE32(video, m_nVideoTag);
    PutBE16(video + 4, m_nVideoVersion);
    PutBE16(video + 6, m_nVideoCodec);
    PutBE16(video + 8, m_nMaskedWidth);
    PutBE16(video + 10, m_nMaskedHeight);
    PutBE16(video + 12, m_nFrameRate10);
    PutBE16(video + 14, m_nFrameRateDivisor);
    PutLE32(video + 16, m_nVideoDateTime);
    uint8_t audio[20];
    PutBE32(audio, m_nAudioTag);
    PutBE16(audio + 4, m_nAudioVersion);
    PutBE16(audio + 6, m_nAudioCodec);
    PutBE32(audio + 8, m_nMaskedSampleRate);
    PutBE16(audio + 12, m_nMaskedBits);
    PutBE16(audio + 14, m_nMaskedChannels);
    PutLE32(audio + 16, m_nAudioDateTime);
    MapEntry entries[2];
    int nEntries = 0;
    if (m_nVideoStreamType)
        entries[nEntries++] = {m_nVideoStreamType, 0xE0, video, sizeof(video)};
    if (m_nAudioStreamType)
        entries[nEntries++] = {m_nAudioStreamType, 0xC0, audio, sizeof(audio)};
    return static_cast<int64_t>(
        BuildMap(pBuffer, static_cast<uint8_t>(0xE0 | m_nMapVersion << 3), entries, nEntries));
}

// ---- GAYS

bool CGaysPsPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    static const int kVideo[] = {4, 2, 1, 12, 11};
    static const int kAudio[] = {14, 25, 8};
    if (!FrameIn(pFrame, kVideo, kAudio))
        return false;
    return pFrame->nFrameType != PACKAGE_FRAME_AUDIO || pFrame->nSamplesPerSec == 8000;
}

int CGaysPsPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kGaysVideo, 3, kGaysAudio, 3, ppList, pnCount);
}

int CGaysPsPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kGaysVideoTypes, 3, kGaysAudioTypes, 3, ppList, pnCount);
}

bool CGaysPsPacket::DescribeVideo(const PackageFrame* pFrame)
{
    uint8_t nType = pFrame->nEncodeType == 9 ? 0 : CommonVideoType(pFrame->nEncodeType);
    if (!nType)
        return false;
    m_nVideoStreamType = nType;
    return true;
}

bool CGaysPsPacket::DescribeAudio(const PackageFrame* pFrame)
{
    uint8_t nType = 0;
    switch (pFrame->nEncodeType) {
    case 14:
        nType = pFrame->nSamplesPerSec == 8000 ? 0x90 : 0;
        break;
    case 8:
        nType = 0x99;
        break;
    case 25:
        nType = 0x93;
        break;
    case 34:
        nType = 0x92;
        break;
    default:
        break;
    }
    if (!nType)
        return false;
    m_nAudioStreamType = nType;
    return true;
}

// ---- GD

bool CGDPsPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    static const int kVideo[] = {4, 2, 1};
    static const int kAudio[] = {14, 22};
    return FrameIn(pFrame, kVideo, kAudio);
}

int CGDPsPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kGdVideo, 2, kGdAudio, 2, ppList, pnCount);
}

int CGDPsPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kGdVideoTypes, 2, kGdAudioTypes, 2, ppList, pnCount);
}

bool CGDPsPacket::DescribeVideo(const PackageFrame* pFrame)
{
    int n = pFrame->nEncodeType;
    uint8_t nType = n == 1 ? 0x10 : (n == 2 || n == 4 || n == 8) ? 0x1B : 0;
    if (!nType)
        return false;
    m_nVideoStreamType = nType;
    return true;
}

bool CGDPsPacket::DescribeAudio(const PackageFrame* pFrame)
{
    if (pFrame->nEncodeType != 14 && pFrame->nEncodeType != 22)
        return false;
    m_nAudioStreamType = 0x90;
    return true;
}

int64_t CGDPsPacket::WritePackHeader(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize,
                                     int nUnused, bool)
{
    return CPSPackaging::WritePackHeader(pFrame, pBuffer, nSize, nUnused, true);
}

int64_t CGDPsPacket::WriteSystemHeader(const PackageFrame*, uint8_t*, size_t)
{
    return 0;
}

int64_t CGDPsPacket::WritePsMap(const PackageFrame*, uint8_t* pBuffer, size_t nSize)
{
    if (nSize < 36)
        return -1;
    StepMapVersion(32);
    const uint32_t nHalfFrame = m_rate.Known() ? static_cast<uint32_t>(m_rate.TimeOf(1, 45000)) : 0;
    uint8_t* p = pBuffer;
    const uint8_t head[12] = {
        0x00, 0x00, 0x01, 0xBC, 0x00, 0x1E, static_cast<uint8_t>(m_nMapVersion << 1 | 0xE1),
        0xFF, 0x00, 0x00, 0x00, 0x18};
    memcpy(p, head, sizeof(head));
    size_t n = sizeof(head);
    const uint8_t video[8] = {m_nVideoStreamType, 0xE0, 0x00, 0x0C, 0x2A, 0x0A, 0x7F, 0xFF};
    memcpy(p + n, video, sizeof(video));
    n += sizeof(video);
    n += PutBE32(p + n, nHalfFrame);
    p[n++] = 0x1F;
    p[n++] = 0xFE;
    p[n++] = static_cast<uint8_t>(m_nWidth / 8);
    p[n++] = static_cast<uint8_t>(m_nHeight / 8);
    const uint8_t tail[8] = {0x90, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    memcpy(p + n, tail, sizeof(tail));
    n += sizeof(tail);
    return static_cast<int64_t>(n);
}

int64_t CGDPsPacket::WriteVideoPes(const uint8_t* pData, size_t nLen, uint8_t* pBuffer,
                                   size_t nSize, bool bTimeStamps)
{
    // PTS only, PES lengths a multiple of 4.
    return WritePes(0xE0, bTimeStamps ? 1 : 0, m_nVideoPts, 0, true, pData, nLen, pBuffer, nSize);
}

int64_t CGDPsPacket::WriteAudioPes(const uint8_t* pData, size_t nLen, uint8_t* pBuffer,
                                   size_t nSize, bool bTimeStamp)
{
    return WritePes(0xC0, bTimeStamp ? 1 : 0, m_nAudioPts, 0, true, pData, nLen, pBuffer, nSize);
}

size_t CGDPsPacket::AudioPesLimit(bool bTimeStamp) const
{
    return 65535 - (bTimeStamp ? 8 : 3) - 3;
}

void CGDPsPacket::ComputeVideoPts(const PackageFrame*)
{
    // Clocks count frames: video by the frame rate, audio by what each
    // frame holds; the pack's clock reference is the earlier of the two
    // and never steps back.
    // Whole ticks a picture, the rest carried so the line keeps the rate.
    const RateFraction rate = m_rate.Known() ? m_rate : RateFraction::Of(25, 1);
    const int64_t nTotal = int64_t(90000) * rate.nDen + m_nRateCarry;
    const int64_t nStep = nTotal / rate.nNum;
    m_nRateCarry = nTotal % rate.nNum;
    m_nVideoPts += nStep;
    m_nVideoDts = m_nVideoPts;
    m_nScrBase = m_nVideoPts - nStep;
}

void CGDPsPacket::ComputeAudioPts(const PackageFrame* pFrame)
{
    int64_t nTicks = GetAudioFrameTicks(pFrame);
    m_nScrBase = m_nAudioPts;
    m_nAudioPts += nTicks > 0 ? nTicks : 3240;
}

void CGDPsPacket::SetPackScr(int64_t nBase, size_t)
{
    if (!m_bScrSet || nBase > m_nScr)
        m_nScr = nBase;
    m_bScrSet = true;
}

} // namespace StreamPackage
} // namespace Kavro
