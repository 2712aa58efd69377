/*
 * Builds the movie box of an MP4/MOV file as a tree whose parents own their children:
 * configuration, samples and edits go down from the moov, durations and sizes come back up. A
 * track is configured before its samples are added, because a trak drops samples until then.
 * UpdateSize must run after the last sample or edit and before writing, since CMp4Packet places
 * the movie in the file by the resulting size. WriteData and StreamData produce the same children
 * in the same order, so a layout change must be made in both and in the size.
 */
#include "package/Mp4MovieBoxes.h"

#include <cstdio>
#include <cstring>

#include "package/PackTime.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

// The matrix of a clockwise turn by nDegrees (0, 90, 180, 270): a, b, c and
// d in 16.16, w in 2.30, no translation (as players read it). A mirror
// before the turn negates the first row (x goes to -x, then turns).
int PutMatrix(uint8_t* p, int nDegrees = 0, bool bMirror = false)
{
    const int32_t kOne = 0x00010000;
    int32_t anTurn[4] = {kOne, 0, 0, kOne};
    // A point maps to x' = a*x + c*y and y' = b*x + d*y. At 90 degrees b is 1 and c is -1, so (1,
    // 0) goes to (0, 1), which is downwards on a screen and so clockwise. An angle not listed
    // keeps the identity.
    if (nDegrees == 90)
        anTurn[1] = kOne, anTurn[2] = -kOne, anTurn[0] = anTurn[3] = 0;
    else if (nDegrees == 180)
        anTurn[0] = anTurn[3] = -kOne;
    else if (nDegrees == 270)
        anTurn[1] = -kOne, anTurn[2] = kOne, anTurn[0] = anTurn[3] = 0;
    // With a turn of 90 degrees this changes b from 1 to -1: (1, 0) now goes to (0, -1), while (0,
    // 1) still goes to (-1, 0).
    if (bMirror)
        anTurn[0] = -anTurn[0], anTurn[1] = -anTurn[1];
    const uint32_t kMatrix[9] = {uint32_t(anTurn[0]), uint32_t(anTurn[1]), 0,
                                 uint32_t(anTurn[2]), uint32_t(anTurn[3]), 0,
                                 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i)
        PutBE32(p + 4 * i, kMatrix[i]);
    return 36;
}

// The creation time the boxes carry: when the source says it was recorded,
// else nNow (the conversion's time, which is also every modification time).
uint32_t CreationTime(const Mp4BoxParams& params, uint32_t nNow)
{
    // A recorded time of 0 means that none is known, which is also what SetSourceInfo stores for
    // times outside the 32-bit range.
    return params.pSource && params.pSource->nRecorded1904 != 0 ? params.pSource->nRecorded1904
                                                                 : nNow;
}

// Returns the count so that callers can advance their write pointer by it, as they do with the
// PutBE calls.
int PutZeros(uint8_t* p, size_t n)
{
    memset(p, 0, n);
    return static_cast<int>(n);
}

// Saturates instead of wrapping: a duration of 4294967296 ms, a little under 50 days, is written
// as 0xFFFFFFFF and not as 0.
uint32_t Clamp32(uint64_t n)
{
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Media duration in movie milliseconds, truncated.
uint64_t ToMovieTime(uint64_t nDuration, uint32_t nTimeScale)
{
    // The time scale must not be 0; CBox_trak returns before calling this when it is. 1024 samples
    // at 48000 Hz last 21.33 ms and give 21.
    return static_cast<uint64_t>(static_cast<double>(nDuration) / nTimeScale * 1000.0);
}

} // namespace

CBox_mvhd::CBox_mvhd(const Mp4BoxParams& params) : CBox(BOX_MVHD, params), m_nTime(GetTime1904())
{
    // The version 0 layout has a fixed length: 4 bytes of version and flags, 16 of times, scale
    // and duration, 4 of rate, 2 of volume, 10 reserved, 36 of matrix, 24 predefined and 4 for the
    // next track id.
    m_nPayload = 100;
    UpdateSize();
}

uint32_t CBox_mvhd::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += PutBE32(q, 0);
    q += PutBE32(q, CreationTime(m_params, m_nTime));
    q += PutBE32(q, m_nTime);
    // The movie time scale is 1000 units a second, so movie, track header and edit durations are
    // in ms. ToMovieTime has the same 1000 built in and must change together with it.
    q += PutBE32(q, 1000);
    q += PutBE32(q, Clamp32(m_nDuration));
    q += PutBE32(q, 0x00010000);
    q += PutBE16(q, 0x0100);
    q += PutZeros(q, 10);
    q += PutMatrix(q);
    q += PutZeros(q, 24);
    q += PutBE32(q, m_nNextTrackId);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_mvhd:WriteData error!", n);
    return n;
}

void CBox_tkhd::Configure(uint32_t nKind, const void* pRecord)
{
    m_nKind = nKind;
    m_nTime = GetTime1904();
    if (nKind == MP4_TRACK_VIDEO && pRecord) {
        const auto* pInfo = static_cast<const Mp4VideoTrackInfo*>(pRecord);
        // The header stores the size as 16.16 fixed point, so 16 bits are kept and WriteData
        // shifts them up: 1920 becomes 0x07800000. Audio and data tracks keep a size of 0.
        m_nWidth = pInfo->nWidth & 0xFFFF;
        m_nHeight = pInfo->nHeight & 0xFFFF;
    }
    UpdateSize();
}

uint32_t CBox_tkhd::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    // Flags 15 mark the track as enabled and used in the movie, preview and poster; 0 leaves the
    // data track disabled.
    q += PutBE32(q, m_nKind == MP4_TRACK_DATA ? 0 : 15);
    q += PutBE32(q, CreationTime(m_params, m_nTime));
    q += PutBE32(q, m_nTime);
    // The kind doubles as the track id, which must not be 0 and must differ between tracks.
    // CBox_moov ensures this by letting kinds 1 to 3 through to one trak apiece.
    q += PutBE32(q, m_nKind);
    q += PutZeros(q, 4);
    q += PutBE32(q, Clamp32(m_nDuration));
    q += PutZeros(q, 8);
    q += PutZeros(q, 4);
    // The volume is 8.8 fixed point: 1.0 for sound, 0 for the other tracks.
    q += PutBE16(q, m_nKind == MP4_TRACK_AUDIO ? 0x0100 : 0);
    q += PutZeros(q, 2);
    // The pictures' turn belongs to the video track.
    const bool bStated = m_nKind == MP4_TRACK_VIDEO && m_params.pSource;
    // The width and height written below are those of the unturned picture; the matrix alone
    // carries the turn.
    q += PutMatrix(q, bStated ? m_params.pSource->nRotation : 0,
                   bStated && m_params.pSource->bMirror);
    q += PutBE32(q, m_nWidth << 16);
    q += PutBE32(q, m_nHeight << 16);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_tkhd:WriteData error!", n);
    return n;
}

CBox_mdhd::CBox_mdhd(const Mp4BoxParams& params) : CBox(BOX_MDHD, params), m_nTime(GetTime1904())
{
    m_nPayload = 24;
    CBox::UpdateSize();
}

// The scale must be the unit of the sample times and agree with the one CBox_trak::Configure
// picks: ms for video, the sample rate for audio. Data tracks, and audio without a record, get 0.
void CBox_mdhd::Configure(uint32_t nKind, const void* pRecord)
{
    m_nKind = nKind;
    if (nKind == MP4_TRACK_VIDEO)
        m_nTimeScale = 1000;
    else if (nKind == MP4_TRACK_AUDIO && pRecord)
        m_nTimeScale = static_cast<const Mp4AudioTrackInfo*>(pRecord)->nSamplesPerSec;
    else
        m_nTimeScale = 0;
    UpdateSize();
}

void CBox_mdhd::UpdateSize()
{
    // Version 0 takes 24 bytes; version 1 widens two times and the duration from 4 to 8 bytes
    // each, which adds 12. WriteData repeats this test, so the duration must not change between
    // the two calls.
    m_nPayload = m_nDuration > 0xFFFFFFFFu ? 36 : 24;
    CBox::UpdateSize();
}

uint32_t CBox_mdhd::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    if (m_nDuration > 0xFFFFFFFFu) {
        q += PutBE32(q, 0x01000000);
        q += PutBE64(q, CreationTime(m_params, m_nTime), 0);
        q += PutBE64(q, m_nTime, 0);
        q += PutBE32(q, m_nTimeScale);
        // PutBE64 takes the low half first and the high half second.
        q += PutBE64(q, static_cast<uint32_t>(m_nDuration),
                     static_cast<uint32_t>(m_nDuration >> 32));
    } else {
        q += PutBE32(q, 0);
        q += PutBE32(q, CreationTime(m_params, m_nTime));
        q += PutBE32(q, m_nTime);
        q += PutBE32(q, m_nTimeScale);
        q += PutBE32(q, static_cast<uint32_t>(m_nDuration));
    }
    // 0x55C4 is the packed code of "und": the letter numbers 21, 14 and 4 in five bits each. The
    // range check also covers a box not yet configured, whose kind 0 would give the index -1.
    q += PutBE16(q, m_params.pSource && m_nKind >= 1 && m_nKind <= 3
                        ? m_params.pSource->anLanguage[m_nKind - 1]
                        : 0x55C4);
    q += PutBE16(q, 0);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_mdhd:WriteData error!", n);
    return n;
}

namespace {
// Configure sizes the box from this name and WriteData copies it, so both must get it here for the
// size to match the bytes.
const char* HandlerName(uint32_t nKind)
{
    return nKind == MP4_TRACK_VIDEO   ? "VideoHandler"
           : nKind == MP4_TRACK_AUDIO ? "SoundHandler"
                                      : "QJAVExtHandler";
}
} // namespace

void CBox_hdlr::Configure(uint32_t nKind, const void*)
{
    m_nKind = nKind;
    // 24 bytes of fixed fields, the name and its terminating zero: "VideoHandler" has 12 letters,
    // so the payload is 12 + 25 = 37.
    m_nPayload = static_cast<uint32_t>(strlen(HandlerName(nKind))) + 25;
    UpdateSize();
}

uint32_t CBox_hdlr::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += PutBE32(q, 0);
    q += PutBE32(q, 0);
    // The handler type is exactly four characters with no terminator, hence the fixed copy length.
    memcpy(q,
           m_nKind == MP4_TRACK_VIDEO   ? "vide"
           : m_nKind == MP4_TRACK_AUDIO ? "soun"
                                        : "QJAV",
           4);
    q += 4;
    q += PutZeros(q, 12);
    const char* pName = HandlerName(m_nKind);
    size_t nName = strlen(pName) + 1;
    memcpy(q, pName, nName);
    q += nName;
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_hdlr::WriteData error!", n);
    return n;
}

uint32_t CBox_vmhd::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    // Version 0 with flags 1, the value the standard fixes for this box. The 8 zero bytes are the
    // plain copy mode and its unused colour.
    PutBE32(p, 1);
    PutZeros(p + 4, 8);
    CheckWritten("CBox_vmhd:WriteData error!", 12);
    return 12;
}

uint32_t CBox_smhd::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    // Version, flags and a balance of 0, which is the centre.
    PutZeros(p, 8);
    CheckWritten("CBox_smhd:WriteData error!", 8);
    return 8;
}

uint32_t CBox_url::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    // Flag 1 says that the media data is in this same file, so no location string follows.
    PutBE32(p, 1);
    CheckWritten("CBox_url:WriteData error!", 4);
    return 4;
}

CBox_dref::CBox_dref(const Mp4BoxParams& params)
    : CBox(BOX_DREF, params), m_pUrl(MakeBox<CBox_url>(params))
{
    UpdateSize();
}

void CBox_dref::UpdateSize()
{
    // The child is sized first because the sum reads its size. The 8 bytes added are version with
    // flags, and the entry count.
    if (m_pUrl)
        m_pUrl->UpdateSize();
    m_nPayload = 8 + SizeOf(m_pUrl);
    CBox::UpdateSize();
}

uint32_t CBox_dref::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += PutBE32(q, 0);
    q += PutBE32(q, 1);
    q += WriteChild(m_pUrl, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_dref::WriteData error!", n);
    return n;
}

CBox_dinf::CBox_dinf(const Mp4BoxParams& params)
    : CBox(BOX_DINF, params), m_pDref(MakeBox<CBox_dref>(params))
{
    UpdateSize();
}

void CBox_dinf::UpdateSize()
{
    if (m_pDref)
        m_pDref->UpdateSize();
    m_nPayload = SizeOf(m_pDref);
    CBox::UpdateSize();
}

uint32_t CBox_dinf::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint32_t n = WriteChild(m_pDref, p);
    CheckWritten("CBox_dinf::WriteData error!", n);
    return n;
}

CBox_minf::CBox_minf(const Mp4BoxParams& params)
    : CBox(BOX_MINF, params), m_pDinf(MakeBox<CBox_dinf>(params)),
      m_pStbl(MakeBox<CBox_stbl>(params))
{
    UpdateSize();
}

// The media header depends on the kind, so it cannot be made in the constructor. A data track gets
// none and m_pHeader stays null.
void CBox_minf::Configure(uint32_t nKind, const void* pRecord)
{
    if (nKind == MP4_TRACK_VIDEO)
        m_pHeader = MakeBox<CBox_vmhd>(m_params);
    else if (nKind == MP4_TRACK_AUDIO)
        m_pHeader = MakeBox<CBox_smhd>(m_params);
    if (m_pDinf)
        m_pDinf->Configure(nKind, pRecord);
    if (m_pStbl)
        m_pStbl->Configure(nKind, pRecord);
    UpdateSize();
}

// A false result can come only from the sample tables, and CMp4Packet reports it as a memory
// error.
bool CBox_minf::AddSample(uint32_t nKind, Mp4SampleInfo* pSample)
{
    return m_pStbl ? m_pStbl->AddSample(nKind, pSample) : true;
}

void CBox_minf::UpdateSize()
{
    if (m_pHeader)
        m_pHeader->UpdateSize();
    if (m_pDinf)
        m_pDinf->UpdateSize();
    if (m_pStbl)
        m_pStbl->UpdateSize();
    m_nPayload = SizeOf(m_pHeader) + SizeOf(m_pDinf) + SizeOf(m_pStbl);
    CBox::UpdateSize();
}

uint32_t CBox_minf::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    // The header, dinf and stbl go out in this order in StreamData as well.
    q += WriteChild(m_pHeader, q);
    q += WriteChild(m_pDinf, q);
    q += WriteChild(m_pStbl, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_minf:WriteData error!", n);
    return n;
}

CBox_mdia::CBox_mdia(const Mp4BoxParams& params)
    : CBox(BOX_MDIA, params), m_pMdhd(MakeBox<CBox_mdhd>(params)),
      m_pHdlr(MakeBox<CBox_hdlr>(params)), m_pMinf(MakeBox<CBox_minf>(params))
{
    UpdateSize();
}

void CBox_mdia::Configure(uint32_t nKind, const void* pRecord)
{
    if (m_pMdhd)
        m_pMdhd->Configure(nKind, pRecord);
    if (m_pHdlr)
        m_pHdlr->Configure(nKind, pRecord);
    if (m_pMinf)
        m_pMinf->Configure(nKind, pRecord);
    UpdateSize();
}

bool CBox_mdia::AddSample(uint32_t nKind, Mp4SampleInfo* pSample)
{
    return m_pMinf ? m_pMinf->AddSample(nKind, pSample) : true;
}

void CBox_mdia::UpdateSize()
{
    // The minf goes first because its sample tables give the duration, and the mdhd must have that
    // before it is sized: past 32 bits it grows from 24 to 36 bytes.
    if (m_pMinf) {
        m_pMinf->UpdateSize();
        m_nDuration = m_pMinf->Duration();
    }
    if (m_pMdhd) {
        m_pMdhd->SetDuration(m_nDuration);
        m_pMdhd->UpdateSize();
    }
    if (m_pHdlr)
        m_pHdlr->UpdateSize();
    m_nPayload = SizeOf(m_pMdhd) + SizeOf(m_pHdlr) + SizeOf(m_pMinf);
    CBox::UpdateSize();
}

uint32_t CBox_mdia::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += WriteChild(m_pMdhd, q);
    q += WriteChild(m_pHdlr, q);
    q += WriteChild(m_pMinf, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_mdia:WriteData error!", n);
    return n;
}

CBox_trak::CBox_trak(const Mp4BoxParams& params)
    : CBox(BOX_TRAK, params), m_pTkhd(MakeBox<CBox_tkhd>(params)),
      m_pMdia(MakeBox<CBox_mdia>(params))
{
    UpdateSize();
}

void CBox_trak::Configure(uint32_t nKind, const void* pRecord)
{
    // The first configuration stands and later ones are ignored. The record must not be null even
    // for a data track, although its contents are not read here; CMp4Packet passes one filled with
    // zeros.
    if (m_bConfigured || !pRecord)
        return;
    if (nKind == MP4_TRACK_VIDEO) {
        m_nTimeScale = 1000;
        m_nCodec = static_cast<const Mp4VideoTrackInfo*>(pRecord)->nEncodeType;
    } else if (nKind == MP4_TRACK_AUDIO) {
        const auto* pInfo = static_cast<const Mp4AudioTrackInfo*>(pRecord);
        m_nCodec = pInfo->nEncodeType;
        m_nTimeScale = pInfo->nSamplesPerSec;
    } else {
        // Scale 0 marks a track without a usable time line: PlayDuration returns 0 and UpdateSize
        // leaves the header's duration alone.
        m_nTimeScale = 0;
    }
    if (m_pTkhd)
        m_pTkhd->Configure(nKind, pRecord);
    if (m_pMdia)
        m_pMdia->Configure(nKind, pRecord);
    m_bConfigured = true;
    UpdateSize();
}

bool CBox_trak::AddSample(uint32_t nKind, Mp4SampleInfo* pSample)
{
    // The sample is dropped here yet reported as taken, so true does not prove that it was stored.
    if (!m_bConfigured || !pSample)
        return true;
    // AAC samples are stored without their ADTS header; a header whose frame
    // length does not fit the sample leaves the sample whole.
    if (m_nCodec == 26 && pSample->pData && pSample->nDataLen >= 7 && pSample->pData[0] == 0xFF &&
        (pSample->pData[1] & 0xF6) == 0xF0) {
        const uint8_t* d = pSample->pData;
        // A set lowest bit means that no CRC follows; otherwise its two bytes make the header 9
        // long.
        uint32_t nHeader = (d[1] & 1) ? 7 : 9;
        // The 13-bit length counts the header too. With d[3] & 3 = 0, d[4] = 0x20 and d[5] = 0x1F
        // it is 256, which leaves 249 bytes after a 7-byte header.
        uint32_t nFrame = uint32_t(d[3] & 3) << 11 | uint32_t(d[4]) << 3 | d[5] >> 5;
        if (nFrame >= nHeader && nFrame <= pSample->nDataLen) {
            // The sample record is changed, not the bytes it points to. AddStagedSample reads the
            // pointer and length back after this call, so the file and the tables get the same
            // stripped sample. Bytes behind the frame are cut off too.
            pSample->pData += nHeader;
            pSample->nDataLen = nFrame - nHeader;
        }
    }
    return m_pMdia ? m_pMdia->AddSample(nKind, pSample) : true;
}

void CBox_trak::SetEdit(uint32_t nEmptyMs, uint32_t nMediaStart, uint64_t nMediaEnd)
{
    m_nEmptyMs = nEmptyMs;
    m_nMediaStart = nMediaStart;
    m_nMediaEnd = nMediaEnd;
    // The edit changes both the size of the list and the duration in the track header.
    UpdateSize();
}

uint64_t CBox_trak::MediaEditMs() const
{
    if (m_nTimeScale == 0)
        return 0;
    // Every sample shown is inside: the edit runs to the end of the latest
    // presentation, not to the last decode time's.
    const uint64_t nEnd = m_nMediaEnd ? m_nMediaEnd : m_pMdia ? m_pMdia->PresentationEnd() : 0;
    // An end at or before the start gives 0 instead of wrapping below zero. At 48000 Hz the media
    // from 2112 to 50112 is 48000 units long, so 1000 ms.
    return nEnd > m_nMediaStart ? ToMovieTime(nEnd - m_nMediaStart, m_nTimeScale) : 0;
}

uint64_t CBox_trak::PlayDuration() const
{
    if (m_nTimeScale == 0)
        return 0;
    // Without a list the media duration counts. With one, the empty part is added: 40 ms of
    // nothing before 1000 ms of media make 1040 ms.
    if (EditListSize() == 0)
        return ToMovieTime(MediaDuration(), m_nTimeScale);
    return m_nEmptyMs + MediaEditMs();
}

uint32_t CBox_trak::EditListSize() const
{
    // The result is 36 bytes with one entry and 48 with two. The buffer in StreamData holds
    // exactly 48, so a further entry needs a larger one there.
    if (m_nEmptyMs == 0 && m_nMediaStart == 0 && m_nMediaEnd == 0)
        return 0;
    // edts header, elst header, version and count, 12 bytes per entry.
    return 8 + 8 + 8 + (m_nEmptyMs ? 24 : 12);
}

uint32_t CBox_trak::WriteEditList(uint8_t* p) const
{
    uint32_t nSize = EditListSize();
    if (nSize == 0)
        return 0;
    uint8_t* q = p;
    q += PutBE32(q, nSize);
    memcpy(q, "edts", 4);
    q += 4;
    // The inner size leaves out the 8-byte edts header: 48 in all gives 40 here.
    q += PutBE32(q, nSize - 8);
    memcpy(q, "elst", 4);
    q += 4;
    q += PutBE32(q, 0);
    q += PutBE32(q, m_nEmptyMs ? 2 : 1);
    if (m_nEmptyMs) {
        // An entry is a duration in movie ms, a start in the track's own time scale and a rate of
        // 1.0. A start of -1 means that nothing plays for that time.
        q += PutBE32(q, m_nEmptyMs);
        q += PutBE32(q, 0xFFFFFFFF); // an empty edit
        q += PutBE32(q, 0x00010000);
    }
    q += PutBE32(q, Clamp32(MediaEditMs()));
    q += PutBE32(q, m_nMediaStart);
    q += PutBE32(q, 0x00010000);
    return static_cast<uint32_t>(q - p);
}

void CBox_trak::UpdateSize()
{
    // The mdia goes first because PlayDuration reads the duration it refreshes.
    if (m_pMdia)
        m_pMdia->UpdateSize();
    if (m_pTkhd) {
        if (m_nTimeScale != 0)
            m_pTkhd->SetDuration(PlayDuration());
        m_pTkhd->UpdateSize();
    }
    m_nPayload = SizeOf(m_pTkhd) + EditListSize() + SizeOf(m_pMdia);
    CBox::UpdateSize();
}

uint32_t CBox_trak::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += WriteChild(m_pTkhd, q);
    q += WriteEditList(q);
    q += WriteChild(m_pMdia, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_trak:WriteData error!", n);
    return n;
}

CBox_moov::CBox_moov(const Mp4BoxParams& params)
    : CBox(BOX_MOOV, params), m_pMvhd(MakeBox<CBox_mvhd>(params))
{
    // A trak is made for each kind up front, but one that is never configured is neither sized nor
    // written.
    for (auto& p : m_apTrak)
        p = MakeBox<CBox_trak>(params);
    UpdateSize();
}

void CBox_moov::Configure(uint32_t nKind, const void* pRecord)
{
    if (!pRecord || nKind < 1 || nKind > 3)
        return;
    auto& pTrak = m_apTrak[nKind - 1];
    if (!pTrak)
        return;
    pTrak->Configure(nKind, pRecord);
    // A kind counts once, even when Configure is called for it again.
    if (!m_abPresent[nKind - 1]) {
        m_abPresent[nKind - 1] = true;
        ++m_nTracks;
    }
    if (m_pMvhd)
        m_pMvhd->SetNextTrackId(m_nTracks + 1);
    UpdateSize();
}

void CBox_moov::SetEdit(uint32_t nKind, uint32_t nEmptyMs, uint32_t nMediaStart, uint64_t nMediaEnd)
{
    if (nKind < 1 || nKind > 3 || !m_apTrak[nKind - 1])
        return;
    m_apTrak[nKind - 1]->SetEdit(nEmptyMs, nMediaStart, nMediaEnd);
    UpdateSize();
}

bool CBox_moov::AddSample(uint32_t nKind, Mp4SampleInfo* pSample)
{
    // An unknown kind is dropped and reported as taken, as a trak does with samples that come too
    // early.
    if (nKind < 1 || nKind > 3 || !m_apTrak[nKind - 1])
        return true;
    return m_apTrak[nKind - 1]->AddSample(nKind, pSample);
}

void CBox_moov::UpdateSize()
{
    // This is the size in bytes of the tracks present, not their number as in m_nTracks.
    uint32_t nTracks = 0;
    // The movie lasts as long as its longest track plays, edits included.
    m_nDuration = 0;
    for (int i = 0; i < 3; ++i) {
        if (!m_abPresent[i] || !m_apTrak[i])
            continue;
        CBox_trak& trak = *m_apTrak[i];
        // Must come before GetSize and PlayDuration, which read what it refreshes.
        trak.UpdateSize();
        nTracks += trak.GetSize();
        if (trak.PlayDuration() > m_nDuration)
            m_nDuration = trak.PlayDuration();
    }
    if (m_pMvhd) {
        m_pMvhd->SetDuration(m_nDuration);
        m_pMvhd->UpdateSize();
    }
    m_nPayload = SizeOf(m_pMvhd) + nTracks;
    CBox::UpdateSize();
}

uint32_t CBox_moov::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += WriteChild(m_pMvhd, q);
    for (int i = 0; i < 3; ++i)
        if (m_abPresent[i])
            q += WriteChild(m_apTrak[i], q);
    uint32_t n = static_cast<uint32_t>(q - p);
    // A mismatch is only printed: the bytes stay as written and their real count is returned.
    if (n != m_nPayload)
        printf("CBox_moov:WriteData error! %d != %d \n", int(n), int(m_nPayload));
    return n;
}

bool CBox_minf::StreamData(CMp4Out& out)
{
    return StreamChild(m_pHeader, out) && StreamChild(m_pDinf, out) && StreamChild(m_pStbl, out);
}

size_t CBox_minf::TableBytes() const
{
    return TableBytesOf(m_pStbl);
}

bool CBox_mdia::StreamData(CMp4Out& out)
{
    return StreamChild(m_pMdhd, out) && StreamChild(m_pHdlr, out) && StreamChild(m_pMinf, out);
}

size_t CBox_mdia::TableBytes() const
{
    return TableBytesOf(m_pMinf);
}

bool CBox_trak::StreamData(CMp4Out& out)
{
    if (!StreamChild(m_pTkhd, out))
        return false;
    // Room for the longest list WriteEditList produces, the one with an empty edit and a media
    // edit.
    uint8_t abyEdits[48];
    return out.Put(abyEdits, WriteEditList(abyEdits)) && StreamChild(m_pMdia, out);
}

size_t CBox_trak::TableBytes() const
{
    return TableBytesOf(m_pMdia);
}

bool CBox_moov::StreamData(CMp4Out& out)
{
    // The first child that fails ends the output, so the destination may already hold part of the
    // movie.
    if (!StreamChild(m_pMvhd, out))
        return false;
    for (int i = 0; i < 3; ++i)
        if (m_abPresent[i] && !StreamChild(m_apTrak[i], out))
            return false;
    return true;
}

size_t CBox_moov::TableBytes() const
{
    size_t n = 0;
    // Unconfigured tracks are asked as well; they have taken no samples, since
    // CBox_trak::AddSample drops them.
    for (const auto& p : m_apTrak)
        n += TableBytesOf(p);
    return n;
}

} // namespace StreamPackage
} // namespace Kavro
