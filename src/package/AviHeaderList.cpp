/*
 * Builds the fixed-size header list of an AVI file from stream settings and from totals gathered
 * while chunks are written. The setters, counters and AddIndex only update members; nothing is
 * laid out until Serialise, which changes no state and can run again with later figures. Serialise
 * moves one output pointer through the main header, the list of each stream that is set and the
 * OpenDML list. JunkSize subtracts the same parts, so the filler makes up the difference; a part
 * that changes size needs its constant changed too.
 */
#include "package/AviHeaderList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

// The stream header and the bitmap header both take their code from here, so the two agree. A type
// without a case gives 0.
uint32_t VideoFourCC(int nEncodeType)
{
    switch (nEncodeType) {
    case 2:
    case 4:
        return AviFourCC("H264");
    case 1:
        // Not an encoder's own tag: under "XVID" ffmpeg applies that
        // encoder's decoding workarounds to pictures of other encoders.
        return AviFourCC("FMP4");
    case 3:
        return AviFourCC("MJPG");
    case 12:
        return AviFourCC("H265");
    case 9:
        return AviFourCC("mpg2");
    default:
        return 0;
    }
}

// Only reports a mismatch; writing goes on. The format needs two %d, the expected size first.
void CheckSize(const char* pFormat, int nExpected, int nActual)
{
    if (nExpected != nActual)
        printf(pFormat, nExpected, nActual);
}

// Saturates where a plain cast would wrap: 4294967296 becomes 4294967295, not 0.
uint32_t Clamp32(uint64_t n)
{
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

} // namespace

CAviHeaderList::CAviHeaderList() : m_videoIndex(AviFourCC("00dc")), m_audioIndex(AviFourCC("01wb"))
{
}

void CAviHeaderList::SetVideo(int nEncodeType, int nWidth, int nHeight, RateFraction rate)
{
    m_nVideoEncodeType = nEncodeType;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_rate = rate;
    m_bVideo = true;
}

bool CAviHeaderList::SetAudio(int nEncodeType, int nChannels, int nBitsPerSample, int nSampleRate,
                              const uint8_t* pPrivate, int nPrivateLen)
{
    int nTag = EncodeTypeToWaveFormat(nEncodeType);
    // The checks come before the first assignment, so a refused call leaves the earlier settings
    // whole. The upper bound is the size of m_abyPrivate, which the copy below and the one in
    // WriteAudioStreamList rely on.
    if (nTag == 0 || nSampleRate <= 0 || nPrivateLen < 0 || nPrivateLen > kMaxPrivate)
        return false;
    m_nAudioEncodeType = nEncodeType;
    m_nWaveFormat = nTag;
    m_nSampleRate = nSampleRate;
    m_nChannels = nChannels > 0 ? nChannels : 1;
    // G.711 is 8 bits a sample whatever the source said.
    m_nBitsPerSample = (nTag == 6 || nTag == 7) ? 8 : (nBitsPerSample > 0 ? nBitsPerSample : 16);
    m_nPrivateLen = nPrivateLen;
    // pPrivate is not read when the length is 0.
    if (nPrivateLen > 0)
        memcpy(m_abyPrivate, pPrivate, static_cast<size_t>(nPrivateLen));
    m_bAudio = true;
    return true;
}

// Replaces the earlier span, so the caller passes running totals. nChunks counts steps, not
// pictures: 101 chunks from the first one on make 100.
void CAviHeaderList::SetVideoSpan(int64_t nSpan, uint32_t nChunks)
{
    m_nSpan = nSpan;
    m_nSpanChunks = nChunks;
}

bool CAviHeaderList::StatedRateHolds() const
{
    if (!m_rate.Known())
        return false;
    if (m_nSpanChunks < 1 || m_nSpan <= 0)
        return true;
    // The span is the chunks' steps rounded to a tick: the stated rate holds
    // where it gives the same span to the tick. A step off it by any part,
    // stated as it, would move the later pictures on and on.
    const __int128 nStated = static_cast<__int128>(90000) * m_rate.nDen * m_nSpanChunks;
    const __int128 nMeasured = static_cast<__int128>(m_nSpan) * m_rate.nNum;
    const __int128 nDiff = nMeasured > nStated ? nMeasured - nStated : nStated - nMeasured;
    return nDiff <= m_rate.nNum;
}

RateFraction CAviHeaderList::SpanRate() const
{
    if (m_nSpanChunks < 1 || m_nSpan <= 0)
        return RateFraction();
    // Microseconds where they give the step exactly, as before; else the
    // chunks over the span, which keeps the last chunk within half a tick of
    // its time however long the file.
    if ((m_nSpan * 100) % (9 * int64_t(m_nSpanChunks)) == 0)
        return RateFraction();
    return RateFraction::Of(uint64_t(m_nSpanChunks) * 90000, uint64_t(m_nSpan));
}

uint32_t CAviHeaderList::FrameMicroseconds() const
{
    if (StatedRateHolds())
        return static_cast<uint32_t>((uint64_t(1000000) * m_rate.nDen + m_rate.nNum / 2) /
                                     m_rate.nNum);
    if (m_nSpanChunks >= 1 && m_nSpan > 0) {
        // Rounded average step.
        int64_t nMicro =
            (m_nSpan * 100 + 9 * int64_t(m_nSpanChunks) / 2) / (9 * int64_t(m_nSpanChunks));
        if (nMicro > 0 && nMicro <= 0xFFFFFFFF)
            return static_cast<uint32_t>(nMicro);
    }
    // Reached without a usable rate or span, or when the average step does not fit the field.
    // Callers test for 0 before they divide by it.
    return 0;
}

uint32_t CAviHeaderList::AudioBlock() const
{
    if (!m_bAudio || m_nWaveFormat == 0xFF)
        return 0;
    uint32_t nBlock = static_cast<uint32_t>(m_nBitsPerSample / 8 * m_nChannels);
    // Fewer than 8 bits a sample divides to 0; 1 keeps AudioSamples from taking it for "no block".
    return nBlock ? nBlock : 1;
}

int64_t CAviHeaderList::AudioSamples() const
{
    if (m_nWaveFormat == 0xFF)
        return int64_t(m_nAudioChunks) * 1024;
    uint32_t nBlock = AudioBlock();
    return nBlock ? static_cast<int64_t>(m_nAudioBytes / nBlock) : 0;
}

// An empty payload still counts as a frame, so the stream's length covers the empty chunks that
// hold a gap open.
void CAviHeaderList::CountVideo(uint32_t nPayload)
{
    ++m_nVideoFrames;
    m_nMaxVideo = std::max(m_nMaxVideo, nPayload);
    m_nVideoBytes += nPayload;
}

void CAviHeaderList::CountAudio(uint32_t nPayload)
{
    ++m_nAudioChunks;
    m_nMaxAudio = std::max(m_nMaxAudio, nPayload);
    m_nAudioBytes += nPayload;
}

bool CAviHeaderList::AddIndex(int nStream, uint64_t nOffset, uint32_t nSize, uint32_t nEntries)
{
    CAviSuperIndex& index = nStream == 0 ? m_videoIndex : m_audioIndex;
    // A full super index returns before the totals change, so m_nOdmlFrames matches the entries
    // that are registered.
    if (!index.Add(nOffset, nSize, nEntries))
        return false;
    // Only video entries are added, because the OpenDML header states a number of pictures.
    if (nStream == 0)
        m_nOdmlFrames += nEntries;
    // From now on Serialise writes the odml list, and JunkSize gives up its 268 bytes for it.
    m_bOdml = true;
    return true;
}

int CAviHeaderList::JunkSize() const
{
    // 4084 is the 4104 bytes less the list's own 12-byte head and the filler's 8-byte head; 64 is
    // the main header. With video alone the filler is 4020 - 1156 = 2864 bytes.
    int n = 4084 - 64;
    if (m_bVideo)
        n -= kVideoStrlSize;
    if (m_bAudio)
        n -= kAudioStrlBase + m_nPrivateLen;
    if (m_bOdml)
        n -= kOdmlSize;
    return n;
}

int CAviHeaderList::WriteMainHeader(uint8_t* p) const
{
    uint8_t* q = p;
    q += PutLE32(q, AviFourCC("avih"));
    q += PutLE32(q, 56);
    const uint32_t nMicro = FrameMicroseconds();
    q += PutLE32(q, nMicro);
    // The average video bytes a second: 100 frames of 1000000 bytes in all at 40000 microseconds
    // give 250000. The condition keeps both divisors from being 0.
    uint64_t nMaxBytes =
        m_nVideoFrames && nMicro > 0 ? m_nVideoBytes * 1000000u / nMicro / m_nVideoFrames : 0;
    q += PutLE32(q, Clamp32(nMaxBytes));
    q += PutLE32(q, 0);
    q += PutLE32(q, 0x810); // AVIF_HASINDEX | AVIF_TRUSTCKTYPE
    q += PutLE32(q, m_nVideoFrames);
    q += PutLE32(q, 0);
    q += PutLE32(q, (m_bVideo ? 1 : 0) + (m_bAudio ? 1 : 0));
    q += PutLE32(q, std::max(m_nMaxVideo, m_nMaxAudio));
    q += PutLE32(q, static_cast<uint32_t>(m_nWidth));
    q += PutLE32(q, static_cast<uint32_t>(m_nHeight));
    for (int i = 0; i < 4; ++i)
        q += PutLE32(q, 0);
    return static_cast<int>(q - p);
}

int CAviHeaderList::WriteStreamHeader(uint8_t* p, bool bVideo) const
{
    uint8_t* q = p;
    uint32_t nScale = 1, nRate = 0, nLength = 0, nSampleSize = 0;
    if (bVideo) {
        // Without a frame rate the usual 25 keeps the stream playable; a
        // measured one is given in microseconds per frame.
        nRate = 25;
        // The order of choice is the stated fraction, the measured fraction, measured
        // microseconds, then 25. Rate over scale is chunks a second, so 40000 microseconds are
        // written as 1000000 / 40000 = 25.
        const RateFraction span = StatedRateHolds() ? RateFraction() : SpanRate();
        if (StatedRateHolds()) {
            nRate = m_rate.nNum;
            nScale = m_rate.nDen;
        } else if (span.Known()) {
            nRate = span.nNum;
            nScale = span.nDen;
        } else if (m_nSpanChunks >= 1 && m_nSpan > 0 && FrameMicroseconds() > 0) {
            nScale = FrameMicroseconds();
            nRate = 1000000;
        }
        nLength = m_nVideoFrames;
    } else if (m_nWaveFormat == 0xFF) {
        nScale = 1024; // one AAC frame per chunk
        // At 48000 Hz this gives 48000 / 1024 = 46.875 chunks a second; the length below is
        // therefore in chunks, and so is the start.
        nRate = static_cast<uint32_t>(m_nSampleRate);
        nLength = m_nAudioChunks;
    } else {
        // Sample-based audio: a sample is one block, and the block align,
        // the sample size and the scale agree so the timing holds.
        uint32_t nBlock = static_cast<uint32_t>(m_nBitsPerSample / 8 * m_nChannels);
        if (nBlock == 0)
            nBlock = 1;
        nScale = nBlock;
        nSampleSize = nBlock;
        nRate = Clamp32(uint64_t(m_nSampleRate) * nBlock);
        nLength = Clamp32(m_nAudioBytes / nBlock);
    }
    q += PutLE32(q, AviFourCC("strh"));
    q += PutLE32(q, 56);
    q += PutLE32(q, AviFourCC(bVideo ? "vids" : "auds"));
    q += PutLE32(q, bVideo ? VideoFourCC(m_nVideoEncodeType) : 1);
    q += PutLE32(q, 0);
    q += PutLE16(q, 0);
    q += PutLE16(q, 0);
    q += PutLE32(q, 0);
    q += PutLE32(q, nScale);
    q += PutLE32(q, nRate);
    q += PutLE32(q, bVideo ? 0 : m_nAudioStart);
    q += PutLE32(q, nLength);
    q += PutLE32(q, bVideo ? m_nMaxVideo : m_nMaxAudio);
    // All bits set is -1, the value for default quality.
    q += PutLE32(q, 0xFFFFFFFF);
    // 0 says that chunks vary in size and each is one unit; sample-based audio gives its block
    // size, so readers can count units from bytes.
    q += PutLE32(q, nSampleSize);
    q += PutLE16(q, 0);
    q += PutLE16(q, 0);
    q += PutLE16(q, static_cast<uint32_t>(m_nWidth));
    q += PutLE16(q, static_cast<uint32_t>(m_nHeight));
    int n = static_cast<int>(q - p);
    CheckSize("WriteStreamHeader Error! StreamHeader Size = %d, Actual Size = %d \n", 64, n);
    return n;
}

int CAviHeaderList::WriteVideoStreamList(uint8_t* p) const
{
    uint8_t* q = p;
    q += PutLE32(q, AviFourCC("LIST"));
    // A RIFF size leaves out the chunk's own 8-byte head. The 1156 bytes are 12 for the list head,
    // 64 for strh, 48 for strf and 1032 for the super index.
    q += PutLE32(q, kVideoStrlSize - 8);
    q += PutLE32(q, AviFourCC("strl"));
    q += WriteStreamHeader(q, true);
    uint8_t* pStrf = q;
    q += PutLE32(q, AviFourCC("strf"));
    q += PutLE32(q, 40);
    // The second 40 is the bitmap header's own size field, not a repeat of the chunk size.
    q += PutLE32(q, 40);
    q += PutLE32(q, static_cast<uint32_t>(m_nWidth));
    q += PutLE32(q, static_cast<uint32_t>(m_nHeight));
    q += PutLE16(q, 1);
    q += PutLE16(q, 24);
    q += PutLE32(q, VideoFourCC(m_nVideoEncodeType));
    q += PutLE32(q, Clamp32(uint64_t(uint32_t(m_nWidth)) * uint32_t(m_nHeight) * 3));
    for (int i = 0; i < 4; ++i)
        q += PutLE32(q, 0);
    CheckSize("WriteBitmapInfo Error! Bitmap Size = %d, Actual Size = %d \n", 48,
              static_cast<int>(q - pStrf));
    // Written even without entries, so its 1032 bytes are already in place when the first index is
    // registered.
    m_videoIndex.Serialise(q);
    q += CAviSuperIndex::kChunkSize;
    int n = static_cast<int>(q - p);
    CheckSize("WriteVideoStreamList Error! VideoStream Size = %d, Actual Size = %d \n",
              kVideoStrlSize, n);
    return n;
}

int CAviHeaderList::WriteAudioStreamList(uint8_t* p) const
{
    uint8_t* q = p;
    // The private bytes lengthen this list, and JunkSize takes the same number from the filler.
    int nStrl = kAudioStrlBase + m_nPrivateLen;
    q += PutLE32(q, AviFourCC("LIST"));
    q += PutLE32(q, static_cast<uint32_t>(nStrl - 8));
    q += PutLE32(q, AviFourCC("strl"));
    q += WriteStreamHeader(q, false);
    uint8_t* pStrf = q;
    uint32_t nBlock;
    uint64_t nAvgBytes;
    if (m_nWaveFormat == 0xFF) {
        // Readers count a chunk longer than the block align as several
        // frames: it covers the largest frame written, which encoders do
        // not always keep within 768 bytes a channel.
        nBlock = std::min<uint32_t>(
            std::max<uint32_t>(static_cast<uint32_t>(m_nChannels) * 768, m_nMaxAudio), 0xFFFF);
        nAvgBytes = uint64_t(m_nSampleRate) * uint32_t(m_nBitsPerSample) / 8;
    } else {
        nBlock = static_cast<uint32_t>(m_nBitsPerSample / 8 * m_nChannels);
        if (nBlock == 0)
            nBlock = 1;
        nAvgBytes = uint64_t(m_nSampleRate) * nBlock;
    }
    q += PutLE32(q, AviFourCC("strf"));
    // 18 is the wave format structure including its 2-byte count of the private bytes that follow.
    q += PutLE32(q, static_cast<uint32_t>(18 + m_nPrivateLen));
    q += PutLE16(q, static_cast<uint32_t>(m_nWaveFormat));
    q += PutLE16(q, static_cast<uint32_t>(m_nChannels));
    q += PutLE32(q, static_cast<uint32_t>(m_nSampleRate));
    q += PutLE32(q, Clamp32(nAvgBytes));
    q += PutLE16(q, nBlock);
    q += PutLE16(q, static_cast<uint32_t>(m_nBitsPerSample));
    q += PutLE16(q, static_cast<uint32_t>(m_nPrivateLen));
    memcpy(q, m_abyPrivate, static_cast<size_t>(m_nPrivateLen));
    q += m_nPrivateLen;
    CheckSize("WriteWaveformat Error! WaveFormat Size = %d, Actual Size = %d \n",
              26 + m_nPrivateLen, static_cast<int>(q - pStrf));
    m_audioIndex.Serialise(q);
    q += CAviSuperIndex::kChunkSize;
    int n = static_cast<int>(q - p);
    CheckSize("WriteAudioStreamList Error! AudioStream Size = %d, Actual Size = %d \n", nStrl, n);
    return n;
}

void CAviHeaderList::Serialise(uint8_t* pOut) const
{
    // The OpenDML header's remaining 244 bytes and the filler's body are only skipped over below,
    // so their zeros come from here.
    memset(pOut, 0, kListSize);
    uint8_t* q = pOut;
    q += PutLE32(q, AviFourCC("LIST"));
    q += PutLE32(q, kListSize - 8);
    q += PutLE32(q, AviFourCC("hdrl"));
    int n = WriteMainHeader(q);
    CheckSize("WriteMainHeader Error! MainHeader Size = %d, Actual Size = %d \n", 64, n);
    q += n;
    if (m_bVideo)
        q += WriteVideoStreamList(q);
    if (m_bAudio)
        q += WriteAudioStreamList(q);
    if (m_bOdml) {
        q += PutLE32(q, AviFourCC("LIST"));
        q += PutLE32(q, kOdmlSize - 8);
        q += PutLE32(q, AviFourCC("odml"));
        q += PutLE32(q, AviFourCC("dmlh"));
        q += PutLE32(q, 248);
        q += PutLE32(q, m_nOdmlFrames);
        q += 244;
    }
    // Must use the same flags and private length as the parts written above, or the list would not
    // end at kListSize.
    int nJunk = JunkSize();
    uint8_t* pJunk = q;
    q += PutLE32(q, AviFourCC("JUNK"));
    q += PutLE32(q, static_cast<uint32_t>(nJunk));
    q += nJunk;
    CheckSize("WriteJunk Error! Junk Size = %d, Actual Size = %d \n", nJunk + 8,
              static_cast<int>(q - pJunk));
    CheckSize("WriteHeaderList Error! HeaderList Size = %d, Actual Size = %d \n", kListSize,
              static_cast<int>(q - pOut));
}

} // namespace StreamPackage
} // namespace Kavro
