#include "package/ParamSets.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "package/NalUnits.h"
#include "package/PackBitReader.h"
#include "package/PackUtils.h"
#include "Utils/AvcParamSets.h"
#include "Utils/HevcParamSets.h"

namespace Kavro {
namespace StreamPackage {

namespace {

int ExtractHevcUnit(int nMasked, const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    if (!pOut || nCapacity == 0)
        return -1;
    CNalUnitReader reader(pData, nLen);
    NalUnitSpan unit;
    while (reader.Next(&unit)) {
        if ((pData[unit.nPayload] & 0x7E) != nMasked)
            continue;
        size_t nUnit = unit.nEnd - unit.nPayload;
        if (nUnit > 0xFFFF || nUnit + 2 > nCapacity)
            return 0;
        PutBE16(pOut, static_cast<uint32_t>(nUnit));
        memcpy(pOut + 2, pData + unit.nPayload, nUnit);
        return static_cast<int>(nUnit + 2);
    }
    return 0;
}

// The first bytes of a NAL unit with emulation prevention removed; returns
// the bytes kept (at most nCapacity).
size_t Unescape(const uint8_t* pNal, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    size_t nOut = 0;
    int nZeros = 0;
    for (size_t i = 0; i < nLen && nOut < nCapacity; ++i) {
        const uint8_t b = pNal[i];
        if (nZeros >= 2 && b == 0x03) {
            nZeros = 0;
            continue;
        }
        nZeros = b == 0 ? nZeros + 1 : 0;
        pOut[nOut++] = b;
    }
    return nOut;
}

// The sub-layers' part of profile_tier_level, behind the general profile and
// level.
void SkipSubLayerProfileLevels(CBitReader& br, uint32_t nSubLayers)
{
    bool abProfile[8] = {}, abLevel[8] = {};
    for (uint32_t i = 0; i < nSubLayers; ++i) {
        abProfile[i] = br.ReadBit() != 0;
        abLevel[i] = br.ReadBit() != 0;
    }
    if (nSubLayers > 0)
        br.SkipBits(2 * (8 - nSubLayers));
    for (uint32_t i = 0; i < nSubLayers; ++i)
        br.SkipBits((abProfile[i] ? 88 : 0) + (abLevel[i] ? 8 : 0));
}

// profile_tier_level with its profile present, for nSubLayers sub-layers.
// A NAL unit's bytes from its RBSP: an emulation prevention byte wherever
// two zeros come before a byte of 3 or less.
std::vector<uint8_t> Escape(const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> unit;
    unit.reserve(rbsp.size() + rbsp.size() / 2 + 1);
    int nZeros = 0;
    for (const uint8_t b : rbsp) {
        if (nZeros >= 2 && b <= 3) {
            unit.push_back(3);
            nZeros = 0;
        }
        nZeros = b == 0 ? nZeros + 1 : 0;
        unit.push_back(b);
    }
    return unit;
}

void SkipProfileTierLevel(CBitReader& br, uint32_t nSubLayers)
{
    br.SkipBits(96);
    SkipSubLayerProfileLevels(br, nSubLayers);
}

} // namespace

bool ReadNalIds(bool bHevc, const uint8_t* pNal, size_t nLen, NalIds* pIds)
{
    if (!pNal || nLen == 0 || !pIds)
        return false;
    // Every id lies within the first bytes: an H.265 SPS's profile, tier and
    // level of seven sub-layers take 100 bytes at most.
    uint8_t abyWork[160];
    CBitReader br;
    br.Init(abyWork, Unescape(pNal, nLen, abyWork, sizeof(abyWork)));
    NalIds ids;
    if (bHevc) {
        const uint32_t nType = (pNal[0] >> 1) & 0x3F;
        br.ReadBits(7);
        if (br.ReadBits(6) != 0) // nuh_layer_id
            return false;
        br.ReadBits(3);
        switch (nType) {
        case 32:
            ids.nKind = NAL_ID_VPS;
            ids.nId = br.ReadBits(4);
            break;
        case 33: {
            ids.nKind = NAL_ID_SPS;
            ids.nRef = br.ReadBits(4);
            const uint32_t nSubLayers = br.ReadBits(3);
            br.ReadBit();
            SkipProfileTierLevel(br, nSubLayers);
            ids.nId = br.ReadUE();
            break;
        }
        case 34:
            ids.nKind = NAL_ID_PPS;
            ids.nId = br.ReadUE();
            ids.nRef = br.ReadUE();
            break;
        default:
            // Slice segments: the VCL types 0 to 9 and the IRAP types 16 to
            // 21, whose segment header has no_output_of_prior_pics_flag.
            if (nType > 21 || (nType > 9 && nType < 16))
                return false;
            ids.nKind = NAL_ID_SLICE;
            br.ReadBits(nType >= 16 ? 2 : 1);
            ids.nRef = br.ReadUE();
            break;
        }
    } else {
        const uint32_t nType = pNal[0] & 0x1F;
        br.ReadBits(8);
        switch (nType) {
        case 7:
            ids.nKind = NAL_ID_SPS;
            br.ReadBits(24); // profile, constraint flags, level
            ids.nId = br.ReadUE();
            break;
        case 8:
            ids.nKind = NAL_ID_PPS;
            ids.nId = br.ReadUE();
            ids.nRef = br.ReadUE();
            break;
        case 1:
        case 2:
        case 5:
            // A slice, or a slice data partition A: first_mb_in_slice,
            // slice_type, pic_parameter_set_id.
            ids.nKind = NAL_ID_SLICE;
            br.ReadUE();
            br.ReadUE();
            ids.nRef = br.ReadUE();
            break;
        default:
            return false;
        }
    }
    if (br.Overrun())
        return false;
    *pIds = ids;
    return true;
}

bool ParamSetIsWhole(bool bHevc, const uint8_t* pNal, size_t nLen, int nChromaFormat,
                     int* pnChromaFormat)
{
    if (!pNal || nLen == 0)
        return false;
    if (bHevc) {
        if (nLen < 2 || (pNal[0] & 0x80))
            return false;
        switch ((pNal[0] >> 1) & 0x3F) {
        case 32: {
            Utils::HevcVps vps;
            return Utils::ReadHevcVps(pNal, nLen, 2, &vps);
        }
        case 33: {
            Utils::HevcSps sps;
            return Utils::ReadHevcSps(pNal, nLen, 2, &sps);
        }
        case 34: {
            Utils::HevcPps pps;
            return Utils::ReadHevcPps(pNal, nLen, 2, &pps);
        }
        default:
            return false;
        }
    }
    switch (pNal[0] & 0x9F) {
    case 7: {
        Utils::AvcSps sps;
        const bool bUsable = Utils::ReadAvcSps(pNal, nLen, &sps);
        if (pnChromaFormat)
            *pnChromaFormat = int(sps.nChromaFormat);
        return bUsable;
    }
    case 8: {
        Utils::AvcPps pps;
        return Utils::ReadAvcPps(pNal, nLen, nChromaFormat, &pps);
    }
    default:
        return false;
    }
}

bool AvcSpsWithWholeVui(const uint8_t* pNal, size_t nLen, std::vector<uint8_t>* pOut)
{
    if (!pNal || nLen == 0 || !pOut || (pNal[0] & 0x9F) != 7)
        return false;
    Utils::AvcSps sps;
    if (!Utils::ReadAvcSps(pNal, nLen, &sps) || sps.nEnd != Utils::PARAM_SET_VUI_CUT ||
        sps.nVuiWholeBits < 8)
        return false;
    // The bits read whole, taken out of the unit without emulation prevention.
    std::vector<uint8_t> rbsp;
    rbsp.reserve(nLen + 1);
    int nZeros = 0;
    for (size_t i = 0; i < nLen; ++i) {
        if (nZeros >= 2 && pNal[i] == 3) {
            nZeros = 0;
            continue;
        }
        nZeros = pNal[i] == 0 ? nZeros + 1 : 0;
        rbsp.push_back(pNal[i]);
    }
    const size_t nKeep = sps.nVuiWholeBits;
    if (nKeep > rbsp.size() * 8)
        return false;
    rbsp.resize((nKeep + 7) / 8);
    if (nKeep % 8 != 0)
        rbsp.back() &= uint8_t(0xFF << (8 - nKeep % 8));
    // The absent parts' flags, then the stop bit and the zeros up to the byte end.
    const size_t nStop = nKeep + sps.nVuiEndFlags;
    rbsp.resize(nStop / 8 + 1, 0);
    rbsp[nStop / 8] |= uint8_t(0x80 >> (nStop % 8));
    *pOut = Escape(rbsp);
    return true;
}

namespace {

// The bits of a unit as they are written, most significant first.
class CBitSink {
public:
    void Bit(bool b)
    {
        if (m_nBits % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= uint8_t(0x80 >> (m_nBits % 8));
        ++m_nBits;
    }
    void UE(uint32_t n)
    {
        const uint64_t v = uint64_t(n) + 1;
        int nLen = 0;
        while ((v >> nLen) > 1)
            ++nLen;
        for (int i = 0; i < nLen; ++i)
            Bit(false);
        for (int i = nLen; i >= 0; --i)
            Bit((v >> i) & 1);
    }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_nBits = 0;
};

bool BitAt(const std::vector<uint8_t>& bytes, size_t nBit)
{
    return (bytes[nBit / 8] >> (7 - nBit % 8)) & 1;
}

} // namespace

bool AvcSpsWithPaddingCrop(const uint8_t* pNal, size_t nLen, int nShownWidth, int nShownHeight,
                           std::vector<uint8_t>* pOut)
{
    if (!pNal || nLen == 0 || !pOut || (pNal[0] & 0x9F) != 7 || nShownWidth <= 0 ||
        nShownHeight <= 0)
        return false;
    Utils::AvcSps sps;
    if (!Utils::ReadAvcSps(pNal, nLen, &sps) || sps.bCropping || sps.nCropFlagBit == 0)
        return false;
    // The coded size, and what the chroma format lets a crop take a step of.
    const int64_t nFieldFactor = sps.bFrameMbsOnly ? 1 : 2;
    const int64_t nCodedWidth = int64_t(sps.nWidthMbs) * 16;
    const int64_t nCodedHeight = int64_t(sps.nHeightMapUnits) * 16 * nFieldFactor;
    const bool bChroma = sps.nChromaFormat != 0 && !sps.bSeparateColourPlane;
    const int64_t nUnitX = bChroma && sps.nChromaFormat != 3 ? 2 : 1;
    const int64_t nUnitY = (bChroma && sps.nChromaFormat == 1 ? 2 : 1) * nFieldFactor;
    const int64_t nCropX = nCodedWidth - nShownWidth;
    const int64_t nCropY = nCodedHeight - nShownHeight;
    if (nCropX < 0 || nCropY < 0 || (nCropX == 0 && nCropY == 0) || nCropX >= 16 ||
        nCropY >= 16 * nFieldFactor || nCropX % nUnitX != 0 || nCropY % nUnitY != 0)
        return false;
    // The unit's bits without emulation prevention, up to its stop bit.
    std::vector<uint8_t> rbsp;
    rbsp.reserve(nLen);
    int nZeros = 0;
    for (size_t i = 0; i < nLen; ++i) {
        if (nZeros >= 2 && pNal[i] == 3) {
            nZeros = 0;
            continue;
        }
        nZeros = pNal[i] == 0 ? nZeros + 1 : 0;
        rbsp.push_back(pNal[i]);
    }
    size_t nStop = rbsp.size() * 8;
    while (nStop > 0 && !BitAt(rbsp, nStop - 1))
        --nStop;
    if (nStop == 0 || sps.nCropFlagBit >= nStop - 1)
        return false;
    --nStop; // the stop bit's own place
    // The same fields with frame_cropping_flag set and its four offsets.
    CBitSink sink;
    for (size_t i = 0; i < sps.nCropFlagBit; ++i)
        sink.Bit(BitAt(rbsp, i));
    sink.Bit(true);
    sink.UE(0);
    sink.UE(uint32_t(nCropX / nUnitX));
    sink.UE(0);
    sink.UE(uint32_t(nCropY / nUnitY));
    for (size_t i = sps.nCropFlagBit + 1; i < nStop; ++i)
        sink.Bit(BitAt(rbsp, i));
    sink.Bit(true); // the stop bit; the byte's rest is zeros
    *pOut = Escape(sink.Bytes());
    return true;
}

void FindConfigParamSets(bool bHevc, const uint8_t* pData, size_t nLen, NalSpan aSets[3])
{
    for (int k = 0; k < 3; ++k)
        aSets[k] = NalSpan();
    if (!pData)
        return;
    // The last unit of each kind and id before the first slice whose ids
    // read, and the first unit of each kind.
    std::map<uint32_t, std::pair<NalSpan, int64_t>> sets[3];
    NalSpan aFirst[3];
    int64_t nPps = -1;
    CNalUnitReader reader(pData, nLen);
    NalUnitSpan unit;
    while (reader.Next(&unit)) {
        if (unit.nPayload >= unit.nEnd)
            continue;
        NalSpan span;
        span.nOffset = unit.nPayload;
        span.nLen = unit.nEnd - unit.nPayload;
        NalIds ids;
        if (!ReadNalIds(bHevc, pData + span.nOffset, span.nLen, &ids))
            continue;
        if (ids.nKind == NAL_ID_SLICE) {
            nPps = ids.nRef;
            break;
        }
        if (aFirst[ids.nKind].nLen == 0)
            aFirst[ids.nKind] = span;
        if (sets[ids.nKind].size() < 256 || sets[ids.nKind].count(ids.nId))
            sets[ids.nKind][ids.nId] = {span, ids.nRef};
    }
    NalSpan aChain[3];
    int64_t nId = nPps;
    for (int k = NAL_ID_PPS; k >= (bHevc ? NAL_ID_VPS : NAL_ID_SPS); --k) {
        const auto it = nId < 0 || nId > UINT32_MAX ? sets[k].end() : sets[k].find(uint32_t(nId));
        if (it == sets[k].end()) {
            for (int j = 0; j < 3; ++j)
                aSets[j] = aFirst[j];
            return;
        }
        aChain[k] = it->second.first;
        nId = it->second.second;
    }
    for (int k = 0; k < 3; ++k)
        aSets[k] = aChain[k];
}

uint32_t CopyNalSpan(const uint8_t* pData, const NalSpan& span, std::vector<uint8_t>* pOut,
                     size_t nMax)
{
    if (!pOut)
        return 0;
    pOut->clear();
    if (!pData || span.nLen == 0 || span.nLen > nMax)
        return 0;
    pOut->assign(pData + span.nOffset, pData + span.nOffset + span.nLen);
    return static_cast<uint32_t>(span.nLen);
}

int HevcToLengthPrefixed(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    if (!pOut || nCapacity == 0)
        return -1;
    if (nCapacity > INT_MAX)
        nCapacity = INT_MAX;
    CNalUnitReader reader(pData, nLen);
    NalUnitSpan unit;
    size_t nOut = 0;
    while (reader.Next(&unit)) {
        size_t nUnit = unit.nEnd - unit.nPayload;
        if (nUnit + 4 > nCapacity - nOut)
            break;
        PutBE32(pOut + nOut, static_cast<uint32_t>(nUnit));
        memcpy(pOut + nOut + 4, pData + unit.nPayload, nUnit);
        nOut += nUnit + 4;
    }
    return static_cast<int>(nOut);
}

int HevcExtractVps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    return ExtractHevcUnit(0x40, pData, nLen, pOut, nCapacity);
}

int HevcExtractSps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    return ExtractHevcUnit(0x42, pData, nLen, pOut, nCapacity);
}

int HevcExtractPps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    return ExtractHevcUnit(0x44, pData, nLen, pOut, nCapacity);
}

int ParseHevcSps(const uint8_t* pNal, size_t nLen, HevcConfigHeader* pHeader)
{
    if (!pNal || nLen == 0 || !pHeader)
        return -1;
    Utils::HevcSps sps;
    Utils::ReadHevcSps(pNal, nLen, 2, &sps);
    if (!sps.bDepthsRead)
        return -1;
    HevcConfigHeader& h = *pHeader;
    h.nProfileByte = sps.profile.nProfileByte;
    h.nCompatibility = sps.profile.nCompatibility;
    for (int i = 0; i < 3; ++i)
        h.anConstraint[i] = sps.profile.anConstraint[i];
    h.nLevel = sps.profile.nLevel;
    h.nChromaFormat = static_cast<uint8_t>(0xFC | (sps.nChromaFormat & 3));
    h.nLumaDepth = static_cast<uint8_t>(0xF8 | (sps.nBitDepthLumaMinus8 & 7));
    h.nChromaDepth = static_cast<uint8_t>(0xF8 | (sps.nBitDepthChromaMinus8 & 7));
    return 0;
}

int MakeAacAudioSpecificConfig(int nSampleRate, int nChannels, uint8_t* pOut)
{
    static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    if (!pOut)
        return 0;
    for (int i = 0; i < 16; ++i) {
        if (kRates[i] != nSampleRate)
            continue;
        pOut[0] = static_cast<uint8_t>(0x10 | (i >> 1));
        pOut[1] = static_cast<uint8_t>(((i & 1) << 7) | ((nChannels & 0x0F) << 3));
        return 2;
    }
    return 0;
}

int FindMpeg4VisualConfig(const uint8_t* pData, size_t nLen, int* pnStart, int* pnLength)
{
    if (!pData || !pnStart || !pnLength || nLen < 5 || nLen > INT_MAX)
        return -1;
    size_t nStart = nLen;
    for (size_t i = 0; i + 4 < nLen; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 1)
            continue;
        uint8_t c = pData[i + 3];
        if (c == 0x00 || c == 0x01 || c == 0x20 || c == 0xB0 || c == 0xB2 || c == 0xB3 ||
            c == 0xB5) {
            nStart = i;
            break;
        }
    }
    if (nStart == nLen)
        return -1;
    *pnStart = static_cast<int>(nStart);
    for (size_t j = nStart; j + 4 < nLen; ++j) {
        if (pData[j] == 0 && pData[j + 1] == 0 && pData[j + 2] == 1 && pData[j + 3] == 0xB6) {
            *pnLength = static_cast<int>(j - nStart);
            break;
        }
    }
    return *pnStart + *pnLength;
}

bool FindMpeg2SequenceConfig(const uint8_t* pData, size_t nLen, size_t* pnStart, size_t* pnLength)
{
    if (!pData || !pnStart || !pnLength)
        return false;
    auto isCode = [&](size_t i) { return pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1; };
    size_t i = 0;
    while (i + 3 < nLen && !(isCode(i) && pData[i + 3] == 0xB3))
        ++i;
    if (i + 3 >= nLen)
        return false;
    const size_t nStart = i;
    size_t nEnd = nLen;
    for (size_t j = nStart + 4; j + 3 < nLen; ++j) {
        // Extensions (0xB5) and user data (0xB2) belong to the sequence header.
        if (isCode(j) && pData[j + 3] != 0xB5 && pData[j + 3] != 0xB2) {
            nEnd = j;
            break;
        }
    }
    *pnStart = nStart;
    *pnLength = nEnd - nStart;
    return true;
}

int Mpeg2LowDelay(const uint8_t* pData, size_t nLen)
{
    if (!pData)
        return -1;
    // The sequence extension (extension id 1) holds low_delay as the top bit
    // of its sixth byte after the start code.
    for (size_t i = 0; i + 10 <= nLen; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 1)
            continue;
        if (pData[i + 3] == 0x00)
            return -1; // a picture before any sequence extension
        if (pData[i + 3] == 0xB5 && pData[i + 4] >> 4 == 1)
            return pData[i + 9] >> 7;
    }
    return -1;
}

} // namespace StreamPackage
} // namespace Kavro
