// The top-level boxes written at the start of an MP4/MOV file: the file type,
// the reserve kept for the movie box, and the media-data header.
#pragma once
#include "package/Mp4Box.h"

namespace Kavro {
namespace StreamPackage {

class CBox_ftyp : public CBox {
public:
    explicit CBox_ftyp(const Mp4BoxParams& params);
    uint32_t WriteData(uint8_t* pBuffer) override;
};

// Configure (n) sets the payload to n zero bytes.
class CBox_free : public CBox {
public:
    explicit CBox_free(const Mp4BoxParams& params) : CBox(BOX_FREE, params) {}
    void Configure(uint32_t nArg, const void* pRecord) override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    uint32_t Payload() const { return m_nPayload; }
};

// Only its header is written; its size counts the frames behind it. In
// flavour 4 AddSample frames one sample alone.
class CBox_mdat : public CBox {
public:
    explicit CBox_mdat(const Mp4BoxParams& params) : CBox(BOX_MDAT, params) {}
    bool AddSample(uint32_t nLength, Mp4SampleInfo* pSample) override;
    void UpdateSize() override {}
    uint32_t GetSize() override { return HeaderLength(false); }
    uint32_t Write(uint8_t* pBuffer) override { return WriteHeaderForm(pBuffer, false); }
    uint32_t WriteHeader(uint8_t* pBuffer) override { return WriteHeaderForm(pBuffer, false); }

    // The header with the 64-bit size (16 bytes) when bWide or in flavours 2
    // and 3, else the 32-bit form (8 bytes).
    uint32_t WriteHeaderForm(uint8_t* pBuffer, bool bWide);
    uint32_t HeaderLength(bool bWide) const
    {
        return bWide || Is64Flavour(m_params.nFlavour) ? 16 : 8;
    }
    // Bytes of media data accounted so far (flavour 4: the last frame).
    uint64_t DataLength() const { return m_nData; }
    // Whether the 32-bit header can no longer hold the size.
    bool NeedsWideHeader() const { return m_nData + 8 > m_params.nMax32; }

private:
    uint64_t m_nData = 0;
};

} // namespace StreamPackage
} // namespace Kavro
