// CBox: base of the MP4/MOV box writers. A box keeps what it needs while the
// frames pass, recomputes its size on request and writes itself with all its
// children into a buffer sized from GetSize. Also the records that travel
// down the box tree and the compact store of the sample tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace Kavro {
namespace StreamPackage {

// Mp4Flavour: 0 MP4, 1 MOV, 2 MP4 with 64-bit offsets, 3 MOV with 64-bit
// offsets, 4 MP4 with a media-data box per frame.
enum Mp4Flavour {
    MP4_FLAVOUR_MP4 = 0,
    MP4_FLAVOUR_MOV = 1,
    MP4_FLAVOUR_MP4_64 = 2,
    MP4_FLAVOUR_MOV_64 = 3,
    MP4_FLAVOUR_MP4_FRAGS = 4
};

// What every box is built with and hands to the children it creates.
struct Mp4BoxParams {
    int nFlavour = MP4_FLAVOUR_MP4;
    // Largest value a 32-bit offset or size field takes; beyond it the writer
    // turns to the 64-bit forms. Tests lower it to reach those forms with
    // small files.
    uint64_t nMax32 = 0xFFFFFFFFu;
};

inline bool IsMovFlavour(int n)
{
    return n == MP4_FLAVOUR_MOV || n == MP4_FLAVOUR_MOV_64;
}
inline bool Is64Flavour(int n)
{
    return n == MP4_FLAVOUR_MP4_64 || n == MP4_FLAVOUR_MOV_64;
}

enum Mp4TrackKind { MP4_TRACK_VIDEO = 1, MP4_TRACK_AUDIO = 2, MP4_TRACK_DATA = 3 };

struct Mp4VideoTrackInfo {
    const uint8_t* pData; // the configuring key frame
    uint32_t nDataLen;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nFrameRate; // 25 when the frame had none
    uint32_t nEncodeType;
};

struct Mp4AudioTrackInfo {
    uint32_t nEncodeType;
    uint32_t nChannels;
    uint32_t nBitsPerSample;
    uint32_t nSamplesPerSec;
};

struct Mp4SampleInfo {
    const uint8_t* pData;
    uint32_t nDataLen;
    uint32_t nFrameSubType;
    uint32_t nReserved1;
    uint32_t nFrameRate; // video; 0 otherwise
    uint32_t nReserved2;
    uint32_t nPositionLow; // file position of the sample's bytes
    uint32_t nPositionHigh;
    // Video samples with their own clocks: decode time and composition
    // offset in the track's time scale (ms).
    uint32_t bTimed = 0;
    int32_t nCompositionOffset = 0;
    int64_t nDecodeTime = 0;
};

// Index of a box's type code in BoxTypeTable.
enum Mp4BoxType {
    BOX_FREE0,
    BOX_FTYP,
    BOX_MDAT,
    BOX_MOOV,
    BOX_FREE,
    BOX_SKIP,
    BOX_MVHD,
    BOX_TRAK,
    BOX_TKHD,
    BOX_MDIA,
    BOX_MDHD,
    BOX_HDLR,
    BOX_MINF,
    BOX_VMHD,
    BOX_SMHD,
    BOX_DINF,
    BOX_STBL,
    BOX_STSD,
    BOX_STTS,
    BOX_STSZ,
    BOX_STSC,
    BOX_STSS,
    BOX_STCO,
    BOX_DREF,
    BOX_URL,
    BOX_URN,
    BOX_AVC1,
    BOX_AVCC,
    BOX_MP4V,
    BOX_MP4A,
    BOX_ESDS,
    BOX_QJAV,
    BOX_JPEG,
    BOX_WAVE,
    BOX_FRMA,
    BOX_CO64,
    BOX_HEV1,
    BOX_HVCC,
    BOX_CTTS,
    BOX_TYPE_COUNT
};
extern const char BoxTypeTable[BOX_TYPE_COUNT][5];

struct BoxHeader {
    uint32_t nSize = 8;
    int nType = BOX_FREE;
};

class CBox {
public:
    CBox(int nType, const Mp4BoxParams& params);
    virtual ~CBox();
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

    // nArg is the track kind for the movie boxes and the reserve length for
    // the free box; pRecord the kind's creation record.
    virtual void Configure(uint32_t nArg, const void* pRecord);
    // nArg is the track kind for the composite boxes, a plain number for the
    // leaf tables. False when memory for the sample ran out.
    virtual bool AddSample(uint32_t nArg, Mp4SampleInfo* pSample);
    virtual void UpdateSize();
    virtual uint32_t Write(uint8_t* pBuffer);
    virtual uint32_t GetSize();
    virtual uint32_t WriteHeader(uint8_t* pBuffer);
    virtual uint32_t WriteData(uint8_t* pBuffer);

    bool IsConfigured() const { return m_bConfigured; }

protected:
    // Prints pText when the bytes written differ from the computed payload.
    void CheckWritten(const char* pText, uint32_t nWritten) const;

    BoxHeader m_header;
    uint32_t m_nPayload = 0;
    bool m_bConfigured = false;
    Mp4BoxParams m_params;
};

// A child box, or null when its allocation failed (it is then skipped).
template <class T, class... Args>
std::unique_ptr<T> MakeBox(Args&&... args)
{
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

inline uint32_t SizeOf(const std::unique_ptr<CBox>& p)
{
    return p ? p->GetSize() : 0;
}
template <class T>
uint32_t SizeOf(const std::unique_ptr<T>& p)
{
    return p ? p->GetSize() : 0;
}
template <class T>
uint32_t WriteChild(const std::unique_ptr<T>& p, uint8_t* pBuffer)
{
    return p ? p->Write(pBuffer) : 0;
}

// 32-bit entries kept big-endian in fixed blocks: a table grows without
// copying what it holds, costs its own size plus at most one block, and is
// written block by block.
class CMp4EntryTable {
public:
    enum { kBlockEntries = 16384 };
    // Makes room for nMore entries; false when memory ran out.
    bool Prepare(uint32_t nMore);
    // Only after Prepare made room.
    void Append(uint32_t nValue);
    uint32_t Count() const { return m_nCount; }
    uint32_t At(uint32_t nIndex) const;
    // All entries, big-endian; returns the bytes written.
    size_t WriteTo(uint8_t* pBuffer) const;

private:
    std::vector<std::unique_ptr<uint32_t[]>> m_blocks;
    uint32_t m_nCount = 0;
};

} // namespace StreamPackage
} // namespace Kavro
