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

// What the source states that the movie boxes keep.
struct Mp4SourceStatement {
    int nRotation = 0;          // clockwise, 0, 90, 180 or 270
    bool bMirror = false;       // mirrored left to right before the turn
    uint32_t nRecorded1904 = 0; // seconds since 1904; 0: the conversion's time
    uint16_t anLanguage[3] = {0x55C4, 0x55C4, 0x55C4}; // packed, by track kind - 1 ("und")
};

// What every box is built with and hands to the children it creates.
struct Mp4BoxParams {
    int nFlavour = MP4_FLAVOUR_MP4;
    // What the source states about its recording, held by the packer and
    // read when the boxes are written; null for nothing.
    const Mp4SourceStatement* pSource = nullptr;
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
    // Audio: the sample's own length in the track's time scale (what its
    // frames hold), 0 when not known. The last sample keeps it; the others
    // last until the next one starts.
    uint32_t nDuration = 0;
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

class CMp4Out;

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
    // Writes the box into out: the large boxes piece by piece, the others
    // whole. False when out refused the bytes or memory ran out.
    virtual bool Stream(CMp4Out& out);
    // Bytes held by the sample tables under this box.
    virtual size_t TableBytes() const { return 0; }

    bool IsConfigured() const { return m_bConfigured; }

protected:
    // Prints pText when the bytes written differ from the computed payload.
    void CheckWritten(const char* pText, uint32_t nWritten) const;
    // For boxes that stream their payload: the header, then StreamData.
    bool StreamHeaderAndData(CMp4Out& out);
    virtual bool StreamData(CMp4Out&) { return true; }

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
bool StreamChild(const std::unique_ptr<T>& p, CMp4Out& out)
{
    return p ? p->Stream(out) : true;
}
template <class T>
size_t TableBytesOf(const std::unique_ptr<T>& p)
{
    return p ? p->TableBytes() : 0;
}
template <class T>
uint32_t WriteChild(const std::unique_ptr<T>& p, uint8_t* pBuffer)
{
    return p ? p->Write(pBuffer) : 0;
}

// Unsigned numbers coded 7 bits to a byte (the top bit: more follow), kept
// in fixed blocks: a table grows without copying what it holds and costs
// about a byte or two per small number. Read back in order only.
class CMp4VarStore {
public:
    enum { kBlockBytes = 16384, kMaxNumberBytes = 10 };
    // Makes room for nNumbers more numbers; false when memory ran out.
    bool Prepare(uint32_t nNumbers);
    // Only after Prepare made room.
    void Put(uint64_t nValue);
    void PutSigned(int64_t nValue) { Put(uint64_t(nValue) << 1 ^ uint64_t(nValue >> 63)); }
    // Bytes held, blocks and their list.
    size_t Bytes() const
    {
        return m_blocks.size() * size_t(kBlockBytes) + m_blocks.capacity() * sizeof(m_blocks[0]);
    }

    class Reader {
    public:
        explicit Reader(const CMp4VarStore& store) : m_store(store) {}
        uint64_t Next();
        int64_t NextSigned()
        {
            uint64_t n = Next();
            return static_cast<int64_t>(n >> 1) ^ -static_cast<int64_t>(n & 1);
        }

    private:
        const CMp4VarStore& m_store;
        size_t m_nPos = 0;
    };

private:
    std::vector<std::unique_ptr<uint8_t[]>> m_blocks;
    size_t m_nUsed = 0;
};

// Where a box tree is written: one buffer large enough for all of it, or a
// bounded buffer handed to pfnFlush whenever it is full, so that a movie box
// of millions of samples never lies in memory whole.
class CMp4Out {
public:
    // Takes the bytes; false stops the writing.
    typedef bool (*FlushProc)(const uint8_t* pData, size_t nLen, void* pUser);

    explicit CMp4Out(uint8_t* pBuffer) : m_pBuffer(pBuffer), m_nCapacity(SIZE_MAX) {}
    CMp4Out(uint8_t* pBuffer, size_t nCapacity, FlushProc pfnFlush, void* pUser)
        : m_pBuffer(pBuffer), m_nCapacity(nCapacity), m_pfnFlush(pfnFlush), m_pUser(pUser)
    {
    }
    // Room for n contiguous bytes, to be taken with Commit; null when the
    // buffer cannot hold that many.
    uint8_t* Room(size_t n);
    void Commit(size_t n) { m_nUsed += n; }
    bool Put(const uint8_t* pData, size_t n);
    bool Put32(uint32_t n);
    // Hands on what is buffered.
    bool Flush();
    bool Ok() const { return m_bOk; }
    // Bytes given so far.
    uint64_t Total() const { return m_nFlushed + m_nUsed; }

private:
    uint8_t* m_pBuffer;
    size_t m_nCapacity;
    FlushProc m_pfnFlush = nullptr;
    void* m_pUser = nullptr;
    size_t m_nUsed = 0;
    uint64_t m_nFlushed = 0;
    bool m_bOk = true;
};

} // namespace StreamPackage
} // namespace Kavro
