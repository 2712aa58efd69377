/*
 * Lays out the RIFFs of an AVI file chunk by chunk, keeping the absolute position, the offset from
 * the movi fourcc and the movi and RIFF sizes in step. A frame passes from InputFrame, which
 * settles whether its stream is declared, through WriteFrameChunks to WriteChunk. Start writes
 * headers with provisional sizes and Close writes them again in the same place once the indexes
 * are in, so frames belong between those two calls. A continuation RIFF declares no streams
 * itself: it checks frames against the header list passed in and adds to its statistics.
 */
#include "package/AviWriter.h"

#include <cstring>

#include "package/AdtsHeader.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

// Not the complement of IsAviNonKeyFrame: a subtype in neither list, such as 3, gets no key flag
// in idx1 and no non-key bit in the standard index.
bool IsAviKeyFrame(const PackageFrame* pFrame)
{
    return pFrame->nFrameSubType == 0 || pFrame->nFrameSubType == 18 || pFrame->nFrameSubType == 20;
}

bool IsAviNonKeyFrame(const PackageFrame* pFrame)
{
    // P and B pictures.
    return pFrame->nFrameSubType == 1 || pFrame->nFrameSubType == 2 || pFrame->nFrameSubType == 19;
}

bool CAviRiffBase::IndexFull() const
{
    // One full stream is enough, since both streams share the RIFF and its end.
    return m_index[0].Count() >= kMaxChunksPerStream || m_index[1].Count() >= kMaxChunksPerStream;
}

void CAviRiffBase::ResetIndexes(uint64_t nMoviFourCCPos)
{
    m_index[0].Reset(AviFourCC("ix00"), AviFourCC("00dc"), nMoviFourCCPos);
    m_index[1].Reset(AviFourCC("ix01"), AviFourCC("01wb"), nMoviFourCCPos);
}

bool CAviRiffBase::WriteChunk(int nStream, const uint8_t* pData, uint32_t nLen, bool bNonKey,
                              uint32_t* pnMoviOffset)
{
    // Indexed before anything is written, so a failure leaves the file and the counts as they
    // were. The standard index points at the data, 8 bytes past the chunk header, and bit 31 of
    // the length marks a non-key picture.
    if (!m_index[nStream].Add(m_nMoviOffset + 8, nLen | (bNonKey ? 0x80000000u : 0)))
        return false;
    uint8_t abyHead[8];
    PutLE32(abyHead, AviFourCC(nStream == kAviVideoStream ? "00dc" : "01wb"));
    PutLE32(abyHead + 4, nLen);
    m_out.WriteAt(abyHead, 8, m_nPos);
    // An empty chunk is just its header; pData is not touched then.
    if (nLen > 0)
        m_out.WriteAt(pData, nLen, m_nPos + 8);
    uint32_t nFull = 8 + nLen;
    // Chunks start on even offsets. The pad byte counts in the positions and sizes but not in the
    // chunk's own length: 5 bytes of data state 5 and take 8 + 5 + 1 = 14.
    if (nLen & 1) {
        const uint8_t byPad = 0;
        m_out.WriteAt(&byPad, 1, m_nPos + nFull);
        ++nFull;
    }
    *pnMoviOffset = m_nMoviOffset;
    m_nPos += nFull;
    m_nMoviOffset += nFull;
    m_nMoviSize += nFull;
    m_nRiffSize += nFull;
    return true;
}

bool CAviRiffBase::WriteFrameChunks(const PackageFrame* pFrame, CAviHeaderList& header,
                                    CAviIdx1* pIdx1)
{
    uint32_t nMoviOffset = 0;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        if (!WriteChunk(kAviVideoStream, pFrame->pData, pFrame->nDataLen, IsAviNonKeyFrame(pFrame),
                        &nMoviOffset))
            return false;
        header.CountVideo(pFrame->nDataLen);
        // idx1 takes the offset of the chunk header, not of the data: the first chunk is at 4 here
        // and at 12 in the standard index.
        if (pIdx1 && !pIdx1->Add(AviFourCC("00dc"), IsAviKeyFrame(pFrame) ? 0x10 : 0, nMoviOffset,
                                 pFrame->nDataLen))
            return false;
        return true;
    }
    const uint8_t* p = pFrame->pData;
    size_t nLeft = pFrame->nDataLen;
    // Decided by the declared stream, not by the frame's own encode type.
    bool bAac = header.AudioEncodeType() == 26;
    while (nLeft > 0) {
        const uint8_t* pPayload = p;
        uint32_t nLen = static_cast<uint32_t>(nLeft);
        size_t nUsed = nLeft;
        if (bAac) {
            AdtsHeader adts;
            // The frames already split off stay written, the remainder is dropped and the call
            // still succeeds.
            if (!ReadAdtsHeader(p, nLeft, &adts))
                break; // the rest is not ADTS
            pPayload = p + adts.nHeaderLen;
            nLen = static_cast<uint32_t>(adts.nFrameLen - adts.nHeaderLen);
            nUsed = adts.nFrameLen;
        }
        // An ADTS frame with no payload makes no chunk but is still stepped over.
        if (nLen > 0) {
            if (!WriteChunk(kAviAudioStream, pPayload, nLen, false, &nMoviOffset))
                return false;
            header.CountAudio(nLen);
            if (pIdx1 && !pIdx1->Add(AviFourCC("01wb"), 0x10, nMoviOffset, nLen))
                return false;
        }
        p += nUsed;
        nLeft -= nUsed;
    }
    return true;
}

void CAviRiffBase::WriteStdIndexes()
{
    for (int s = 0; s < 2; ++s) {
        // A length of 0 tells the caller that this stream has no index chunk in this RIFF.
        m_anIndexLen[s] = 0;
        if (m_index[s].Count() == 0)
            continue;
        uint32_t nLen = 0;
        const uint8_t* p = m_index[s].Serialise(&nLen);
        if (!p)
            continue;
        m_out.WriteAt(p, nLen, m_nPos);
        m_anIndexPos[s] = m_nPos;
        m_anIndexLen[s] = nLen;
        m_nPos += nLen;
        // The index chunks lie inside the movi list, so its size grows with them too.
        m_nMoviOffset += nLen;
        m_nMoviSize += nLen;
        m_nRiffSize += nLen;
    }
}

CAviWriter::CAviWriter(IAviOutput& out) : CAviRiffBase(out, 0) {}

void CAviWriter::Start(const PackageStreamInfo* pInfo)
{
    if (pInfo && pInfo->bHasVideo)
        m_header.SetVideo(pInfo->nVideoEncodeType, pInfo->nVideoWidth, pInfo->nVideoHeight,
                          UsableFrameRate(pInfo->nVideoFrameRate) > 0
                              ? RateFraction::Of(uint32_t(pInfo->nVideoFrameRate), 1)
                              : RateFraction());
    // AAC needs its AudioSpecificConfig, which only the first frame carries.
    if (pInfo && pInfo->bHasAudio && pInfo->nAudioEncodeType != 26)
        m_header.SetAudio(pInfo->nAudioEncodeType, pInfo->nAudioChannels,
                          pInfo->nAudioBitsPerSample, pInfo->nAudioSamplesPerSec, nullptr, 0);
    // The first chunk follows the movi fourcc directly, hence offset 4. The RIFF size counts the
    // form type (4), the header list and the movi list's head (12), but not the 8 bytes of "RIFF"
    // and the size itself.
    m_nPos = kFirstChunkPos;
    m_nMoviOffset = 4;
    m_nMoviSize = 4;
    m_nRiffSize = 4 + CAviHeaderList::kListSize + 12;
    m_bClosed = false;
    ResetIndexes(kMoviFourCCPos);
    m_idx1.Reset();
    WriteRiffHeaders();
    WriteHeaderList();
}

void CAviWriter::WriteRiffHeaders()
{
    uint8_t aby[12];
    PutLE32(aby, AviFourCC("RIFF"));
    PutLE32(aby + 4, m_nRiffSize);
    PutLE32(aby + 8, AviFourCC("AVI "));
    m_out.WriteAt(aby, 12, 0);
    PutLE32(aby, AviFourCC("LIST"));
    PutLE32(aby + 4, m_nMoviSize);
    PutLE32(aby + 8, AviFourCC("movi"));
    m_out.WriteAt(aby, 12, kMoviListPos);
}

// Close does not call this, so streams and statistics added after Start reach the file only when
// it is called again.
void CAviWriter::WriteHeaderList()
{
    uint8_t aby[CAviHeaderList::kListSize];
    m_header.Serialise(aby);
    m_out.WriteAt(aby, CAviHeaderList::kListSize, kHeaderListPos);
}

bool CAviWriter::AcceptVideo(const PackageFrame* pFrame)
{
    // Encode type 3 may start on any picture, the others only on a key frame. Once the stream is
    // declared, every picture is accepted.
    if (!m_header.HasVideo() && (IsAviKeyFrame(pFrame) || pFrame->nEncodeType == 3))
        m_header.SetVideo(pFrame->nEncodeType, pFrame->nWidth, pFrame->nHeight,
                          StatedFrameRate(*pFrame));
    return m_header.HasVideo();
}

bool CAviWriter::AcceptAudio(const PackageFrame* pFrame)
{
    // Audio is written only beside video; say that it was not taken.
    if (!m_header.HasVideo())
        return false;
    // Wave formats are compared rather than encode types, so two types that share a format may
    // follow each other.
    if (m_header.HasAudio())
        // The stream was declared with one codec.
        return EncodeTypeToWaveFormat(pFrame->nEncodeType) ==
               EncodeTypeToWaveFormat(m_header.AudioEncodeType());
    uint8_t abyConfig[2];
    // Stays 0 for codecs other than AAC, whose abyConfig is never filled.
    int nConfigLen = 0;
    if (pFrame->nEncodeType == 26) {
        AdtsHeader adts;
        if (!ReadAdtsHeader(pFrame->pData, pFrame->nDataLen, &adts))
            return false;
        AdtsToAudioSpecificConfig(adts, abyConfig);
        nConfigLen = 2;
    }
    return m_header.SetAudio(pFrame->nEncodeType, pFrame->nChannels, pFrame->nBitsPerSample,
                             pFrame->nSamplesPerSec, abyConfig, nConfigLen);
}

int CAviWriter::InputFrame(const PackageFrame* pFrame)
{
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        // Frames the file does not take are refused, so that a caller
        // counting what was written is told.
        if (!AcceptVideo(pFrame))
            return PACKAGE_ERR_FRAME;
    } else if (!AcceptAudio(pFrame)) {
        return PACKAGE_ERR_FRAME;
    }
    return WriteFrameChunks(pFrame, m_header, &m_idx1) ? PACKAGE_OK : PACKAGE_ERR_MEMORY;
}

void CAviWriter::Close(bool bIndexes)
{
    // A second call would append the indexes again.
    if (m_bClosed)
        return;
    m_bClosed = true;
    // Must come before idx1, as these indexes belong to movi and idx1 follows it.
    if (bIndexes)
        WriteStdIndexes();
    uint32_t nLen = 0;
    const uint8_t* p = m_idx1.Serialise(&nLen);
    if (p) {
        m_out.WriteAt(p, nLen, m_nPos);
        m_nPos += nLen;
        // Only the RIFF grows here: idx1 lies outside the movi list, so m_nMoviSize stays.
        m_nRiffSize += nLen;
    }
    WriteRiffHeaders();
}

CAvixWriter::CAvixWriter(IAviOutput& out, uint64_t nBase) : CAviRiffBase(out, nBase) {}

void CAvixWriter::Start()
{
    // The movi fourcc is 20 bytes into the RIFF: with a base of 1000 it is at 1020 and the first
    // chunk at 1024, again offset 4.
    ResetIndexes(m_nBase + 20);
    m_nPos = m_nBase + kHeaderSize;
    m_nMoviOffset = 4;
    m_nMoviSize = 4;
    // "AVIX", "LIST", the list size and "movi", 4 bytes each; with the 8 before them that is
    // kHeaderSize.
    m_nRiffSize = 16;
    m_bClosed = false;
    WriteRiffHeader();
}

void CAvixWriter::WriteRiffHeader()
{
    uint8_t aby[kHeaderSize];
    PutLE32(aby, AviFourCC("RIFF"));
    PutLE32(aby + 4, m_nRiffSize);
    PutLE32(aby + 8, AviFourCC("AVIX"));
    PutLE32(aby + 12, AviFourCC("LIST"));
    PutLE32(aby + 16, m_nMoviSize);
    PutLE32(aby + 20, AviFourCC("movi"));
    m_out.WriteAt(aby, kHeaderSize, m_nBase);
}

int CAvixWriter::InputFrame(const PackageFrame* pFrame, CAviHeaderList& header)
{
    // Chunks of a stream the header does not declare would be unreadable.
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO && !header.HasVideo())
        return PACKAGE_OK;
    if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO &&
        (!header.HasAudio() || EncodeTypeToWaveFormat(pFrame->nEncodeType) !=
                                   EncodeTypeToWaveFormat(header.AudioEncodeType())))
        return PACKAGE_ERR_FRAME;
    // No idx1 here: chunks of a continuation RIFF are found through its standard indexes alone.
    return WriteFrameChunks(pFrame, header, nullptr) ? PACKAGE_OK : PACKAGE_ERR_MEMORY;
}

void CAvixWriter::Close()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    WriteStdIndexes();
    // Last, because the indexes have just changed both sizes.
    WriteRiffHeader();
}

} // namespace StreamPackage
} // namespace Kavro
