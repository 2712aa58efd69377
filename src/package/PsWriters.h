// The four program stream writers under CPsPacket: the standard one (type 11),
// the maker's with its "QJES" map descriptors (17), GAYS with speech codecs at
// 8000 Hz (18), and GD with a fixed timing map, clocks from the frame rate and
// PES packets aligned to 4 bytes (20).
#pragma once
#include "package/PSPackaging.h"

namespace Kavro {
namespace StreamPackage {

class CStdsPsPacket : public CPSPackaging {
public:
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

protected:
    bool DescribeVideo(const PackageFrame* pFrame) override;
    bool DescribeAudio(const PackageFrame* pFrame) override;
    int64_t WritePsMap(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize) override;
};

class CQjPsPacket : public CPSPackaging {
public:
    // Added to the masked map values; the PS demultiplexer subtracts it.
    enum { kMaskingOffset = 0x1234 };

    CQjPsPacket();
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

protected:
    bool DescribeVideo(const PackageFrame* pFrame) override;
    bool DescribeAudio(const PackageFrame* pFrame) override;
    int64_t WritePsMap(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize) override;

private:
    uint32_t DateTimeOf(const PackageFrame* pFrame, bool bVideo);

    uint32_t m_nVideoTag; // "QJES"
    uint16_t m_nVideoVersion = 1;
    uint16_t m_nVideoCodec = 0;
    uint16_t m_nMaskedWidth = 0;
    uint16_t m_nMaskedHeight = 0;
    uint16_t m_nFrameRate10 = 0;
    uint16_t m_nFrameRateDivisor = 10;
    uint32_t m_nVideoDateTime = 0;
    uint32_t m_nAudioTag; // "QJES"
    uint16_t m_nAudioVersion = 1;
    uint16_t m_nAudioCodec = 0;
    uint32_t m_nMaskedSampleRate = 0;
    uint16_t m_nMaskedBits = 0;
    uint16_t m_nMaskedChannels = 0;
    uint32_t m_nAudioDateTime = 0;
    int64_t m_nCreationTime;
    int64_t m_nCurrentTime;
};

class CGaysPsPacket : public CPSPackaging {
public:
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

protected:
    bool DescribeVideo(const PackageFrame* pFrame) override;
    bool DescribeAudio(const PackageFrame* pFrame) override;
};

class CGDPsPacket : public CPSPackaging {
public:
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

protected:
    bool DescribeVideo(const PackageFrame* pFrame) override;
    bool DescribeAudio(const PackageFrame* pFrame) override;
    int64_t WritePackHeader(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize, int nUnused,
                            bool bStuffing) override;
    int64_t WritePsMap(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize) override;
    int64_t WriteSystemHeader(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize) override;
    int64_t WriteVideoPes(const uint8_t* pData, size_t nLen, uint8_t* pBuffer, size_t nSize,
                          bool bTimeStamps) override;
    int64_t WriteAudioPes(const uint8_t* pData, size_t nLen, uint8_t* pBuffer, size_t nSize,
                          bool bTimeStamp) override;
    void ComputeVideoPts(const PackageFrame* pFrame) override;
    void ComputeAudioPts(const PackageFrame* pFrame) override;
    size_t AudioPesLimit(bool bTimeStamp) const override;
    void SetPackScr(int64_t nBase, size_t nBytes) override;
    // The fixed layout keeps the map in the pack of its frame.
    bool LeadingHeadPack() const override { return false; }

private:
    int64_t m_nRateCarry = 0; // fraction of a tick, numerator over the rate
};

} // namespace StreamPackage
} // namespace Kavro
