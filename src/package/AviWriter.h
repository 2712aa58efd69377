// The RIFF parts of an AVI file: CAviWriter writes the first RIFF ("AVI ",
// with the header list, movi and idx1), CAvixWriter each OpenDML continuation
// RIFF ("AVIX"). Both write chunks with their standard indexes; every piece
// leaves through IAviOutput at its absolute position.
#pragma once
#include <cstdint>

#include "package/AviHeaderList.h"
#include "package/AviIndex.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamPackage {

class IAviOutput {
public:
    virtual void WriteAt(const uint8_t* pData, uint32_t nLen, uint64_t nPosition) = 0;

protected:
    ~IAviOutput() = default;
};

enum { kAviVideoStream = 0, kAviAudioStream = 1 };

// Chunk writing shared by both RIFF kinds.
class CAviRiffBase {
public:
    enum { kMaxChunksPerStream = 262144 }; // bounds the index memory of one RIFF

    CAviRiffBase(IAviOutput& out, uint64_t nBase) : m_out(out), m_nBase(nBase) {}
    virtual ~CAviRiffBase() = default;

    // Bytes from the "RIFF" fourcc to the end of what is written so far.
    uint64_t Occupied() const { return 8 + uint64_t(m_nRiffSize); }
    bool IndexFull() const;
    uint64_t Base() const { return m_nBase; }
    // The standard index chunk of a stream as written by WriteStdIndexes.
    uint64_t IndexPosition(int nStream) const { return m_anIndexPos[nStream]; }
    uint32_t IndexLength(int nStream) const { return m_anIndexLen[nStream]; }
    uint32_t IndexEntries(int nStream) const { return m_index[nStream].Count(); }

protected:
    void ResetIndexes(uint64_t nMoviFourCCPos);
    // Writes the chunk and indexes it; the chunk's offset from the movi
    // fourcc in *pnMoviOffset. False when the index memory runs out.
    bool WriteChunk(int nStream, const uint8_t* pData, uint32_t nLen, bool bNonKey,
                    uint32_t* pnMoviOffset);
    // Both standard index chunks (those with entries) at the current position.
    void WriteStdIndexes();
    // The frame as its chunks (AAC: one per ADTS frame, without the ADTS
    // header), counted in the header list's statistics and, for the first
    // RIFF, in idx1. False when the index memory runs out.
    bool WriteFrameChunks(const PackageFrame* pFrame, CAviHeaderList& header, CAviIdx1* pIdx1);

    IAviOutput& m_out;
    uint64_t m_nBase;
    uint64_t m_nPos = 0;        // absolute position of the next chunk
    uint32_t m_nMoviOffset = 4; // of the next chunk from the movi fourcc
    uint32_t m_nRiffSize = 0;
    uint32_t m_nMoviSize = 4;
    CAviStdIndex m_index[2];
    uint64_t m_anIndexPos[2] = {0, 0};
    uint32_t m_anIndexLen[2] = {0, 0};
    bool m_bClosed = false;
};

class CAviWriter : public CAviRiffBase {
public:
    enum { kHeaderListPos = 12, kMoviListPos = 4116, kMoviFourCCPos = 4124, kFirstChunkPos = 4128 };

    explicit CAviWriter(IAviOutput& out);

    // Writes the provisional beginning of the file.
    void Start(const PackageStreamInfo* pInfo);
    // Sets up the video stream on the first picture it can start with;
    // false while there is none.
    bool AcceptVideo(const PackageFrame* pFrame);
    // Sets up the audio stream on the first frame beside video; false when
    // the frame cannot be written (no video, or another codec).
    bool AcceptAudio(const PackageFrame* pFrame);
    // Writes the frame, setting up its stream on the first suitable frame.
    // 0, PACKAGE_ERR_FRAME for audio before any video, PACKAGE_ERR_MEMORY.
    int InputFrame(const PackageFrame* pFrame);
    // Ends the RIFF; with bIndexes its standard indexes go into movi first.
    void Close(bool bIndexes);
    bool IsClosed() const { return m_bClosed; }
    void WriteHeaderList();
    CAviHeaderList& HeaderList() { return m_header; }

private:
    void WriteRiffHeaders();

    CAviHeaderList m_header;
    CAviIdx1 m_idx1;
};

class CAvixWriter : public CAviRiffBase {
public:
    enum { kHeaderSize = 24 };

    CAvixWriter(IAviOutput& out, uint64_t nBase);

    void Start();
    // Writes a frame of a stream that the header list declares; others are
    // dropped. Updates the header list's statistics.
    int InputFrame(const PackageFrame* pFrame, CAviHeaderList& header);
    void Close();
    bool IsClosed() const { return m_bClosed; }

private:
    void WriteRiffHeader();
};

bool IsAviKeyFrame(const PackageFrame* pFrame);
bool IsAviNonKeyFrame(const PackageFrame* pFrame);

} // namespace StreamPackage
} // namespace Kavro
