/*
 * Builds the codec-specific boxes of a track's sample description: the decoder configuration
 * records for H.264, HEVC and MPEG-4 style streams, and the video and audio entries that wrap
 * them. Configure copies what is needed out of a track record, and AddSample can later pick up a
 * stream header from a sample. Entries hand both calls down to their child box and then take its
 * size into their own. WriteData serialises the stored state with no bounds check of its own, so
 * the buffer must hold the payload worked out beforehand. Each payload formula therefore has to
 * match its writer byte for byte, and sizes must be refreshed after a change and before writing.
 */
#include "package/Mp4SampleEntries.h"

#include <cstring>

#include "package/AvcConvert.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

// Returns the count so that callers can advance their write pointer in the same statement.
int PutZeros(uint8_t* p, size_t n)
{
    memset(p, 0, n);
    return static_cast<int>(n);
}

// Descriptor tag and its length in the 4-byte expandable form.
int PutDescriptor(uint8_t* p, uint8_t nTag, uint32_t nLen)
{
    p[0] = nTag;
    // Seven bits go in each byte, and the top bit says another byte follows. A length of 300
    // becomes 80 80 82 2C. The form is always four bytes, even for tiny lengths, so the size
    // formulas can count a flat 5 per descriptor header. Lengths of 2^28 or more do not fit.
    p[1] = static_cast<uint8_t>(0x80 | ((nLen >> 21) & 0x7F));
    p[2] = static_cast<uint8_t>(0x80 | ((nLen >> 14) & 0x7F));
    p[3] = static_cast<uint8_t>(0x80 | ((nLen >> 7) & 0x7F));
    p[4] = static_cast<uint8_t>(nLen & 0x7F);
    return 5;
}

} // namespace

CBox_avcC::CBox_avcC(const Mp4BoxParams& params) : CBox(BOX_AVCC, params)
{
    Recompute();
}

void CBox_avcC::Recompute()
{
    // The 7 covers five leading bytes and the two set counts; each set present adds a 2-byte
    // length and its bytes. A 20-byte SPS with a 4-byte PPS gives 7 + 22 + 6 = 35.
    m_nPayload = uint32_t(7 + (m_sps.empty() ? 0 : 2 + m_sps.size()) +
                          (m_pps.empty() ? 0 : 2 + m_pps.size()));
    UpdateSize();
}

void CBox_avcC::Configure(uint32_t nKind, const void* pRecord)
{
    // Only the first video record counts. The flag is set below even if no parameter set was
    // found, so a later record is not searched.
    if (m_bConfigured || nKind != MP4_TRACK_VIDEO || !pRecord)
        return;
    const auto* pInfo = static_cast<const Mp4VideoTrackInfo*>(pRecord);
    // The sets the first picture names, not merely the first ones it carries.
    NalSpan aSets[3];
    FindConfigParamSets(false, pInfo->pData, pInfo->nDataLen, aSets);
    CopyNalSpan(pInfo->pData, aSets[NAL_ID_SPS], &m_sps, kMaxConfigParamSet);
    CopyNalSpan(pInfo->pData, aSets[NAL_ID_PPS], &m_pps, kMaxConfigParamSet);
    m_bConfigured = true;
    Recompute();
}

uint32_t CBox_avcC::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    // Bytes 1 to 3 of an SPS, after its NAL header, are profile, compatibility flags and level.
    // Without them the record falls back to Main profile (77) at level 3.0 (30).
    const bool bProfile = m_sps.size() >= 4;
    q += PutU8(q, 1);
    q += PutU8(q, bProfile ? m_sps[1] : 77);
    q += PutU8(q, bProfile ? m_sps[2] : 0x40);
    q += PutU8(q, bProfile ? m_sps[3] : 30);
    // Six reserved one bits, then 3, meaning NAL units in the samples carry 4-byte lengths.
    q += PutU8(q, 0xFF);
    // The upper three bits are reserved ones; the SPS count sits in the lower five.
    q += PutU8(q, 0xE0 | (m_sps.empty() ? 0 : 1));
    if (!m_sps.empty()) {
        q += PutBE16(q, uint32_t(m_sps.size()));
        memcpy(q, m_sps.data(), m_sps.size());
        q += m_sps.size();
    }
    q += PutU8(q, m_pps.empty() ? 0 : 1);
    if (!m_pps.empty()) {
        q += PutBE16(q, uint32_t(m_pps.size()));
        memcpy(q, m_pps.data(), m_pps.size());
        q += m_pps.size();
    }
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_avcC::WriteData error!", n);
    return n;
}

CBox_hvcC::CBox_hvcC(const Mp4BoxParams& params) : CBox(BOX_HVCC, params)
{
    Recompute();
}

void CBox_hvcC::Recompute()
{
    // 23 bytes are fixed. Each set present becomes an array of its own with 5 bytes ahead of the
    // data: type, unit count (2) and length (2). Sets of 24, 40 and 7 bytes give 23 + 29 + 45 + 12
    // = 109.
    m_nPayload = 23;
    for (const auto& unit : m_aUnits)
        if (!unit.empty())
            m_nPayload += uint32_t(5 + unit.size());
    UpdateSize();
}

void CBox_hvcC::Configure(uint32_t nKind, const void* pRecord)
{
    if (m_bConfigured || nKind != MP4_TRACK_VIDEO || !pRecord)
        return;
    const auto* pInfo = static_cast<const Mp4VideoTrackInfo*>(pRecord);
    NalSpan aSets[3];
    FindConfigParamSets(true, pInfo->pData, pInfo->nDataLen, aSets);
    for (int i = 0; i < 3; ++i)
        CopyNalSpan(pInfo->pData, aSets[i], &m_aUnits[i], kMaxConfigParamSet);
    // Index 1 is the SPS, the source of the profile, level, chroma and bit depth fields. Without
    // one, m_header keeps the values it had.
    if (!m_aUnits[1].empty())
        ParseHevcSps(m_aUnits[1].data(), m_aUnits[1].size(), &m_header);
    m_bConfigured = true;
    Recompute();
}

uint32_t CBox_hvcC::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += PutU8(q, 1);
    q += PutU8(q, m_header.nProfileByte);
    q += PutBE32(q, m_header.nCompatibility);
    for (uint16_t w : m_header.anConstraint)
        q += PutBE16(q, w);
    q += PutU8(q, m_header.nLevel);
    // Four reserved one bits and a minimum spatial segmentation of 0. The 0xFC after it is
    // likewise reserved bits, with parallelism type 0 (unknown).
    q += PutBE16(q, 0xF000);
    q += PutU8(q, 0xFC);
    // This byte and the two depths go out unmasked, so m_header must already hold them with their
    // reserved upper bits.
    q += PutU8(q, m_header.nChromaFormat);
    q += PutU8(q, m_header.nLumaDepth);
    q += PutU8(q, m_header.nChromaDepth);
    q += PutBE16(q, 0);
    // Bits 00 001 1 11: frame rate not stated as constant, one temporal layer, temporal nesting,
    // 4-byte NAL lengths.
    q += PutU8(q, 0x0F);
    uint32_t nArrays = 0;
    for (const auto& unit : m_aUnits)
        nArrays += unit.empty() ? 0 : 1;
    // Empty sets must be left out of this count, because the loop below skips them and a reader
    // relies on it to find the end.
    q += PutU8(q, nArrays);
    for (int i = 0; i < 3; ++i) {
        if (m_aUnits[i].empty())
            continue;
        // Gives NAL types 32, 33 and 34 (VPS, SPS, PPS), so m_aUnits must stay in that order. The
        // top bit stays clear: the arrays are not declared complete.
        q += PutU8(q, 0x20 + i);
        q += PutBE16(q, 1);
        q += PutBE16(q, uint32_t(m_aUnits[i].size()));
        memcpy(q, m_aUnits[i].data(), m_aUnits[i].size());
        q += m_aUnits[i].size();
    }
    return static_cast<uint32_t>(q - p);
}

CBox_esds::CBox_esds(const Mp4BoxParams& params) : CBox(BOX_ESDS, params)
{
    Recompute();
}

void CBox_esds::Recompute()
{
    // The decoder descriptor holds 13 fixed bytes plus, if there is a configuration, a 5-byte
    // header and its data. The 23 is 4 for version and flags, 5 + 3 for the outer descriptor, 5
    // for the decoder header and 6 for the closing one. A 2-byte configuration gives 13 + 7 = 20,
    // payload 43. WriteData repeats this sum, so change both together.
    uint32_t nDecoder = 13 + (m_nConfig ? 5 + m_nConfig : 0);
    m_nPayload = 23 + nDecoder;
    UpdateSize();
}

void CBox_esds::Configure(uint32_t nKind, const void* pRecord)
{
    if (!pRecord)
        return;
    m_nKind = nKind;
    if (nKind == MP4_TRACK_AUDIO) {
        const auto* pInfo = static_cast<const Mp4AudioTrackInfo*>(pRecord);
        // This type is announced as MPEG-2 audio (0x69) and needs no decoder configuration; other
        // audio is announced as AAC (0x40) with an AudioSpecificConfig.
        if (pInfo->nEncodeType == 31) {
            m_nObjectType = 0x69;
            m_nConfig = 0;
        } else {
            m_nObjectType = 0x40;
            int n = MakeAacAudioSpecificConfig(static_cast<int>(pInfo->nSamplesPerSec),
                                               static_cast<int>(pInfo->nChannels), m_abyConfig);
            m_nConfig = n > 0 ? static_cast<uint32_t>(n) : 0;
        }
    } else {
        // MPEG-2 video main profile, else MPEG-4 Visual.
        m_bMpeg2 = static_cast<const Mp4VideoTrackInfo*>(pRecord)->nEncodeType == 9;
        m_nObjectType = m_bMpeg2 ? 0x61 : 0x20;
    }
    Recompute();
}

// Takes the video stream headers from the samples, each usable find replacing the one before. It
// returns true even when nothing is found, since a sample without headers is no failure.
bool CBox_esds::AddSample(uint32_t, Mp4SampleInfo* pSample)
{
    if (m_nKind != MP4_TRACK_VIDEO || !pSample || pSample->nFrameSubType != 0 || !pSample->pData)
        return true;
    int nStart = 0, nLength = 0;
    if (m_bMpeg2) {
        size_t nAt = 0, nLen = 0;
        if (!FindMpeg2SequenceConfig(pSample->pData, pSample->nDataLen, &nAt, &nLen))
            return true;
        nStart = static_cast<int>(nAt);
        // An oversized length turns into -1 before it is narrowed to int, and the check below then
        // rejects it.
        nLength = nLen > sizeof(m_abyConfig) ? -1 : static_cast<int>(nLen);
    } else if (FindMpeg4VisualConfig(pSample->pData, pSample->nDataLen, &nStart, &nLength) < 0) {
        return true;
    }
    // Headers longer than the store keep the configuration found before.
    if (nLength < 0 || static_cast<size_t>(nLength) > sizeof(m_abyConfig))
        return true;
    memcpy(m_abyConfig, pSample->pData + nStart, static_cast<size_t>(nLength));
    m_nConfig = static_cast<uint32_t>(nLength);
    Recompute();
    return true;
}

uint32_t CBox_esds::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint32_t nDecoder = 13 + (m_nConfig ? 5 + m_nConfig : 0);
    uint8_t* q = p;
    q += PutBE32(q, 0);
    // The length counts what follows this header: 3 bytes of ID and flags, the decoder descriptor
    // with its 5-byte header, and the 6-byte closing descriptor, so 14 + nDecoder.
    q += PutDescriptor(q, 0x03, 14 + nDecoder);
    q += PutBE16(q, m_nKind == MP4_TRACK_VIDEO ? 1 : 2);
    q += PutU8(q, 0x10);
    q += PutDescriptor(q, 0x04, nDecoder);
    q += PutU8(q, m_nObjectType);
    // Stream type in the upper six bits (4 visual, 5 audio), then a reserved one bit: 4 * 4 + 1 =
    // 0x11, 5 * 4 + 1 = 0x15.
    q += PutU8(q, m_nKind == MP4_TRACK_VIDEO ? 0x11 : 0x15);
    // Buffer size (3 bytes), maximum bitrate (4) and average bitrate (4), all left unstated.
    q += PutZeros(q, 11);
    if (m_nConfig) {
        q += PutDescriptor(q, 0x05, m_nConfig);
        memcpy(q, m_abyConfig, m_nConfig);
        q += m_nConfig;
    }
    q += PutDescriptor(q, 0x06, 1);
    // Predefined value 2 is the sync layer setting reserved for MP4 files.
    q += PutU8(q, 2);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_esds::WriteData error!", n);
    return n;
}

CVisualEntry::CVisualEntry(int nType, const Mp4BoxParams& params, std::unique_ptr<CBox> pChild)
    : CBox(nType, params), m_pChild(std::move(pChild))
{
    UpdateSize();
}

void CVisualEntry::Configure(uint32_t nKind, const void* pRecord)
{
    if (!pRecord)
        return;
    if (nKind == MP4_TRACK_VIDEO) {
        const auto* pInfo = static_cast<const Mp4VideoTrackInfo*>(pRecord);
        // The entry stores 16-bit dimensions, so 65535 is the largest that can be represented.
        m_nWidth = pInfo->nWidth & 0xFFFF;
        m_nHeight = pInfo->nHeight & 0xFFFF;
    }
    if (m_pChild)
        m_pChild->Configure(nKind, pRecord);
    UpdateSize();
}

bool CVisualEntry::AddSample(uint32_t nKind, Mp4SampleInfo* pSample)
{
    // The child may grow here while this entry's own size stays as it was, so UpdateSize has to
    // run before sizes are used or the entry is written.
    return m_pChild ? m_pChild->AddSample(nKind, pSample) : true;
}

void CVisualEntry::UpdateSize()
{
    // The child goes first because its size is part of the sum. The 78 is the fixed part that
    // WriteData puts ahead of the child.
    if (m_pChild)
        m_pChild->UpdateSize();
    m_nPayload = 78 + SizeOf(m_pChild);
    CBox::UpdateSize();
}

uint32_t CVisualEntry::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += PutZeros(q, 6);
    q += PutBE16(q, 1);
    q += PutZeros(q, 16);
    q += PutBE16(q, m_nWidth);
    q += PutBE16(q, m_nHeight);
    // 72 dpi as 16.16 fixed point, horizontal and then vertical.
    q += PutBE32(q, 0x00480000);
    q += PutBE32(q, 0x00480000);
    q += PutZeros(q, 4);
    q += PutBE16(q, 1);
    // The 32-byte compressor name, left empty; the depth of 24 bits follows.
    q += PutZeros(q, 32);
    q += PutBE16(q, 0x0018);
    q += PutBE16(q, 0xFFFF);
    q += WriteChild(m_pChild, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    if (ErrorText())
        CheckWritten(ErrorText(), n);
    return n;
}

// Follows the field order of CVisualEntry::WriteData up to the depth, but with zero dimensions and
// no child box, so the output does not depend on the track.
uint32_t CBox_qjav::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += PutZeros(q, 6);
    q += PutBE16(q, 1);
    q += PutZeros(q, 16);
    q += PutBE16(q, 0);
    q += PutBE16(q, 0);
    q += PutBE32(q, 0x00480000);
    q += PutBE32(q, 0x00480000);
    q += PutZeros(q, 4);
    q += PutBE16(q, 1);
    q += PutZeros(q, 32);
    q += PutBE16(q, 0x0018);
    q += PutU8(q, 0xFF);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_qjav::WriteData error!", n);
    return n;
}

uint32_t CBox_frma::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    // Names the format of the wrapped sound; copying 4 bytes leaves out the string's terminator.
    memcpy(p, "mp4a", 4);
    CheckWritten("CBox_frma::WriteData error!", 4);
    return 4;
}

CBox_wave::~CBox_wave() = default;

void CBox_wave::Configure(uint32_t nKind, const void* pRecord)
{
    // The children are made on the first record rather than in a constructor, so until then the
    // box has no content. Later records change nothing.
    if (!pRecord || m_bConfigured)
        return;
    m_pFrma = MakeBox<CBox_frma>(m_params);
    // The inner flag ends a recursion: an outer mp4a in a MOV flavour owns a wave box, which owns
    // this mp4a, which has no child.
    m_pInner = MakeBox<CBox_mp4a>(m_params, true);
    m_pEsds = MakeBox<CBox_esds>(m_params);
    if (m_pFrma)
        m_pFrma->Configure(nKind, pRecord);
    if (m_pInner)
        m_pInner->Configure(nKind, pRecord);
    if (m_pEsds)
        m_pEsds->Configure(nKind, pRecord);
    m_bConfigured = true;
    UpdateSize();
}

void CBox_wave::UpdateSize()
{
    if (m_pFrma)
        m_pFrma->UpdateSize();
    if (m_pInner)
        m_pInner->UpdateSize();
    if (m_pEsds)
        m_pEsds->UpdateSize();
    m_nPayload = SizeOf(m_pFrma) + SizeOf(m_pInner) + SizeOf(m_pEsds);
    CBox::UpdateSize();
}

uint32_t CBox_wave::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += WriteChild(m_pFrma, q);
    q += WriteChild(m_pInner, q);
    q += WriteChild(m_pEsds, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_wave::WriteData error!", n);
    return n;
}

CBox_mp4a::CBox_mp4a(const Mp4BoxParams& params, bool bInner)
    : CBox(BOX_MP4A, params), m_bInner(bInner)
{
    if (!bInner) {
        // MOV flavours nest the esds inside a wave box; the others hold it directly.
        if (IsMovFlavour(params.nFlavour))
            m_pChild = MakeBox<CBox_wave>(params);
        else
            m_pChild = MakeBox<CBox_esds>(params);
    }
    UpdateSize();
}

void CBox_mp4a::Configure(uint32_t nKind, const void* pRecord)
{
    if (!pRecord || nKind != MP4_TRACK_AUDIO)
        return;
    const auto* pInfo = static_cast<const Mp4AudioTrackInfo*>(pRecord);
    m_nChannels = pInfo->nChannels;
    m_nBits = pInfo->nBitsPerSample;
    m_nRate = pInfo->nSamplesPerSec;
    if (m_pChild)
        m_pChild->Configure(nKind, pRecord);
    UpdateSize();
}

void CBox_mp4a::UpdateSize()
{
    if (m_bInner) {
        m_nPayload = 4;
    } else {
        if (m_pChild)
            m_pChild->UpdateSize();
        // 28 bytes are the plain sound entry; the MOV form adds four 32-bit fields, hence 44. The
        // inner box is just 4 zero bytes.
        m_nPayload = (IsMovFlavour(m_params.nFlavour) ? 44 : 28) + SizeOf(m_pChild);
    }
    CBox::UpdateSize();
}

uint32_t CBox_mp4a::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    if (m_bInner)
        return static_cast<uint32_t>(PutZeros(p, 4));
    bool bMov = IsMovFlavour(m_params.nFlavour);
    uint8_t* q = p;
    q += PutZeros(q, 6);
    q += PutBE16(q, 1);
    // Version 1 tells a MOV reader that the four extra fields below are present, so both must
    // depend on the same flag.
    q += PutBE16(q, bMov ? 1 : 0);
    q += PutBE16(q, 0);
    q += PutBE32(q, 0);
    q += PutBE16(q, m_nChannels);
    q += PutBE16(q, m_nBits);
    // In MOV this is compression ID -2, which marks compressed sound whose packets vary in size.
    q += PutBE16(q, bMov ? 0xFFFE : 0);
    q += PutBE16(q, 0);
    // 16.16 fixed point with the rate in the upper half: 48000 (0xBB80) is written as 0xBB800000.
    q += PutBE32(q, (m_nRate & 0xFFFF) << 16);
    if (bMov) {
        // The version 1 fields in order: samples per packet, bytes per packet, bytes per frame and
        // bytes per sample.
        q += PutBE32(q, 1024);
        q += PutBE32(q, 0);
        q += PutBE32(q, 0);
        q += PutBE32(q, 2);
    }
    q += WriteChild(m_pChild, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_mp4a:WriteData error!", n);
    return n;
}

} // namespace StreamPackage
} // namespace Kavro
