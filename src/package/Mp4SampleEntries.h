// Sample entries of the sample description and their codec configuration:
// avc1 with avcC, hev1 with hvcC, mp4v and mp4a with esds, the MOV sound
// extension wave with frma, jpeg, and the maker's private QJAV entry.
#pragma once
#include "package/Mp4Box.h"
#include "package/ParamSets.h"

namespace Kavro {
namespace StreamPackage {

// H.264 decoder configuration; a parameter set that is absent is left out
// with its length field.
class CBox_avcC : public CBox {
public:
    explicit CBox_avcC(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    void Recompute();
    std::vector<uint8_t> m_sps, m_pps;
};

class CBox_hvcC : public CBox {
public:
    explicit CBox_hvcC(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    void Recompute();
    HevcConfigHeader m_header;
    std::vector<uint8_t> m_aUnits[3]; // VPS, SPS, PPS
};

// ES descriptor with the decoder configuration of MPEG-4 Visual, AAC or MPEG
// audio. Descriptor lengths take the 4-byte expandable form.
class CBox_esds : public CBox {
public:
    explicit CBox_esds(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    void Recompute();
    uint32_t m_nKind = 0;
    uint8_t m_nObjectType = 0x20;
    bool m_bMpeg2 = false;
    uint8_t m_abyConfig[256];
    uint32_t m_nConfig = 0;
};

// The fields shared by the visual entries; the child is written behind them.
class CVisualEntry : public CBox {
public:
    CVisualEntry(int nType, const Mp4BoxParams& params, std::unique_ptr<CBox> pChild);
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;

protected:
    virtual const char* ErrorText() const = 0;
    std::unique_ptr<CBox> m_pChild;
    uint32_t m_nWidth = 0, m_nHeight = 0;
};

class CBox_avc1 : public CVisualEntry {
public:
    explicit CBox_avc1(const Mp4BoxParams& params)
        : CVisualEntry(BOX_AVC1, params, MakeBox<CBox_avcC>(params))
    {
    }

protected:
    const char* ErrorText() const override { return "CBox_avc1::WriteData error!"; }
};

class CBox_hev1 : public CVisualEntry {
public:
    explicit CBox_hev1(const Mp4BoxParams& params)
        : CVisualEntry(BOX_HEV1, params, MakeBox<CBox_hvcC>(params))
    {
    }

protected:
    const char* ErrorText() const override { return nullptr; }
};

class CBox_mp4v : public CVisualEntry {
public:
    explicit CBox_mp4v(const Mp4BoxParams& params)
        : CVisualEntry(BOX_MP4V, params, MakeBox<CBox_esds>(params))
    {
    }

protected:
    const char* ErrorText() const override { return "CBox_mp4v:WriteData error!"; }
};

class CBox_jpeg : public CVisualEntry {
public:
    explicit CBox_jpeg(const Mp4BoxParams& params) : CVisualEntry(BOX_JPEG, params, nullptr) {}

protected:
    const char* ErrorText() const override { return "CBox_jpeg:WriteData error!"; }
};

// The maker's entry for the data track: the visual fields without picture
// size, ending in one byte 0xFF.
class CBox_qjav : public CBox {
public:
    explicit CBox_qjav(const Mp4BoxParams& params) : CBox(BOX_QJAV, params)
    {
        m_nPayload = 77;
        UpdateSize();
    }
    uint32_t WriteData(uint8_t* pBuffer) override;
};

class CBox_frma : public CBox {
public:
    explicit CBox_frma(const Mp4BoxParams& params) : CBox(BOX_FRMA, params)
    {
        m_nPayload = 4;
        UpdateSize();
    }
    uint32_t WriteData(uint8_t* pBuffer) override;
};

class CBox_mp4a;

// MOV sound extension: frma, an inner mp4a and esds.
class CBox_wave : public CBox {
public:
    explicit CBox_wave(const Mp4BoxParams& params) : CBox(BOX_WAVE, params) {}
    ~CBox_wave() override;
    void Configure(uint32_t nKind, const void* pRecord) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    std::unique_ptr<CBox_frma> m_pFrma;
    std::unique_ptr<CBox_mp4a> m_pInner;
    std::unique_ptr<CBox_esds> m_pEsds;
};

// Audio entry: version 0 with esds in the MP4 flavours, version 1 with wave
// in the MOV ones. The inner entry of wave has a 4-byte zero payload.
class CBox_mp4a : public CBox {
public:
    CBox_mp4a(const Mp4BoxParams& params, bool bInner = false);
    void Configure(uint32_t nKind, const void* pRecord) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    bool m_bInner;
    std::unique_ptr<CBox> m_pChild; // esds or wave
    uint32_t m_nChannels = 2, m_nBits = 16, m_nRate = 0;
};

} // namespace StreamPackage
} // namespace Kavro
