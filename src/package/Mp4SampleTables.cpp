/*
 * Collects the sample table of one track as samples arrive, then writes it in box form to a buffer
 * or a stream. Configuration comes first: it fixes the track kind, creates the sample entry and
 * sets the starting sample duration. Each sample then passes through stbl, which reserves room in
 * the tables it will touch before it appends to them. The tables hold short coded numbers, but
 * their payload sizes count the full words to be written. Sizes are refreshed from the children
 * upwards before the boxes are written.
 */
#include "package/Mp4SampleTables.h"

#include "package/Mp4SampleEntries.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

CBox_stsd::CBox_stsd(const Mp4BoxParams& params) : CBox(BOX_STSD, params)
{
    // Without an entry the payload is 8 bytes: the version and flags word and an entry count of 0.
    UpdateSize();
}

CBox_stsd::~CBox_stsd() = default;

// Only the first call with a record takes effect, so the entry is never replaced under samples
// already added. A null record leaves the box open to a later call.
void CBox_stsd::Configure(uint32_t nKind, const void* pRecord)
{
    if (m_bConfigured || !pRecord)
        return;
    if (nKind == MP4_TRACK_VIDEO) {
        switch (static_cast<const Mp4VideoTrackInfo*>(pRecord)->nEncodeType) {
        case 1:
        case 9:
            m_pEntry = MakeBox<CBox_mp4v>(m_params);
            break;
        case 2:
        case 4:
            m_pEntry = MakeBox<CBox_avc1>(m_params);
            break;
        case 12:
            m_pEntry = MakeBox<CBox_hev1>(m_params);
            break;
        case 3:
            m_pEntry = MakeBox<CBox_jpeg>(m_params);
            break;
        default:
            // An encode type not listed gets no entry, yet the box still counts as configured and
            // is written with an entry count of 0.
            break;
        }
    } else if (nKind == MP4_TRACK_AUDIO) {
        m_pEntry = MakeBox<CBox_mp4a>(m_params);
    } else {
        m_pEntry = MakeBox<CBox_qjav>(m_params);
    }
    if (m_pEntry)
        m_pEntry->Configure(nKind, pRecord);
    m_bConfigured = true;
    UpdateSize();
}

bool CBox_stsd::AddSample(uint32_t nKind, Mp4SampleInfo* pSample)
{
    return m_pEntry ? m_pEntry->AddSample(nKind, pSample) : true;
}

void CBox_stsd::UpdateSize()
{
    // The entry must refresh its own size first, because the payload below adds it up.
    if (m_pEntry)
        m_pEntry->UpdateSize();
    m_nPayload = 8 + SizeOf(m_pEntry);
    CBox::UpdateSize();
}

uint32_t CBox_stsd::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += PutBE32(q, 0);
    q += PutBE32(q, m_pEntry ? 1 : 0);
    q += WriteChild(m_pEntry, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_stsd:WriteData error!", n);
    return n;
}

// Sets the duration a sample gets until better timing is known. Video counts in whole
// milliseconds: a rate of 30 gives 33, and a rate of 0 falls back to 40. Audio counts in samples
// per frame, 1152 or 1024.
void CBox_stts::Configure(uint32_t nKind, const void* pRecord)
{
    if (nKind == MP4_TRACK_VIDEO && pRecord) {
        uint32_t r = static_cast<const Mp4VideoTrackInfo*>(pRecord)->nFrameRate;
        m_nOpenDelta = r ? 1000 / r : 40;
    } else if (nKind == MP4_TRACK_AUDIO && pRecord) {
        m_nOpenDelta =
            static_cast<const Mp4AudioTrackInfo*>(pRecord)->nEncodeType == 31 ? 1152 : 1024;
    } else {
        m_nOpenDelta = 0;
    }
    UpdateSize();
}

// Corrects the newest sample's duration after the fact by splitting it off the open run. With an
// open run of 5 samples at 40 and a new delta of 80, the run {4, 40} is closed, {1, 80} stays open
// and the total goes from 200 to 240.
void CBox_stts::SetLastDelta(uint32_t nDelta)
{
    if (m_nOpenCount == 0 || nDelta == m_nOpenDelta)
        return;
    m_nDuration = m_nDuration - m_nOpenDelta + nDelta;
    if (m_nOpenCount > 1) {
        // Prepare made room for one closed run.
        CloseRun(m_nOpenCount - 1, m_nOpenDelta);
        m_nOpenCount = 1;
    }
    m_nOpenDelta = nDelta;
}

bool CBox_stts::AddSample(uint32_t nKind, Mp4SampleInfo* pSample)
{
    uint32_t nDelta = m_nOpenDelta;
    if ((nKind == MP4_TRACK_VIDEO || nKind == MP4_TRACK_AUDIO) && pSample && pSample->bTimed) {
        // The step to this sample is the previous one's duration (a gap in
        // the sound lengthens the sample before it); a step that is not
        // forward becomes 1.
        int64_t nTime = pSample->nDecodeTime;
        if (m_bTimed) {
            // A repeated or earlier time is moved to one past the last: after 1000, a 990 counts
            // as 1001. The moved time is also what gets remembered, so the next step is measured
            // from it.
            if (nTime <= m_nLastDecodeTime)
                nTime = m_nLastDecodeTime + 1;
            int64_t nStep = nTime - m_nLastDecodeTime;
            // A run stores its delta in 32 bits, so a longer gap is held at the largest value. For
            // times 0, 40 and 120 with a delta of 40, the third sample changes the second one's
            // delta to 80, which brings the total to 120, the new sample's own decode time.
            SetLastDelta(nStep > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(nStep));
        }
        // This is only a forecast for the new sample; the next timed sample replaces it with the
        // real step.
        nDelta = pSample->nDuration ? pSample->nDuration : m_nOpenDelta;
        m_bTimed = true;
        m_nLastDecodeTime = nTime;
    } else if (nKind == MP4_TRACK_VIDEO && pSample && pSample->nFrameRate != 0) {
        uint32_t r = pSample->nFrameRate;
        nDelta = 1000 / r;
        // Whole milliseconds alone would drift from the true rate, so the lost fraction is saved
        // up and paid out once it reaches 1. At a rate of 30 the deltas run 33, 33, 34, which
        // makes 100 ms for three frames.
        m_fCarry += static_cast<float>(1000.0 / r - nDelta);
        if (m_fCarry >= 1.0f) {
            uint32_t nWhole = static_cast<uint32_t>(m_fCarry);
            nDelta += nWhole;
            m_fCarry -= static_cast<float>(nWhole);
        }
    }
    if (nDelta != m_nOpenDelta) {
        // With no samples yet, only the starting delta changes; no run with a count of 0 is
        // stored.
        if (m_nOpenCount > 0) {
            if (!m_runs.Prepare(2))
                return false;
            CloseRun(m_nOpenCount, m_nOpenDelta);
        }
        m_nOpenCount = 0;
        m_nOpenDelta = nDelta;
    }
    // The sample before is shown until this one's decode time, moved by its
    // own composition offset.
    if (m_nDuration + m_nLastOffset > m_nShowEnd)
        m_nShowEnd = m_nDuration + m_nLastOffset;
    // Negative offsets count as 0 here, as they do in ctts, so the presentation end agrees with
    // the offsets written.
    m_nLastOffset =
        nKind == MP4_TRACK_VIDEO && pSample && pSample->bTimed && pSample->nCompositionOffset > 0
            ? static_cast<uint32_t>(pSample->nCompositionOffset)
            : 0;
    ++m_nOpenCount;
    m_nDuration += m_nOpenDelta;
    return true;
}

// Stores the run as two coded numbers, but the payload grows by the 8 bytes the run takes when
// written. The caller must have reserved the room.
void CBox_stts::CloseRun(uint32_t nCount, uint32_t nDelta)
{
    m_runs.Put(nCount);
    m_runs.Put(nDelta);
    ++m_nRuns;
    m_nPayload += 8;
    UpdateSize();
}

// The closed runs, then the open one.
static bool WriteRuns(CMp4Out& out, const CMp4VarStore& runs, uint32_t nRuns, uint32_t nOpenCount,
                      uint32_t nOpenValue)
{
    out.Put32(0);
    // The open run is always written, even with a count of 0, which is why the payload of stts and
    // ctts starts at 16 bytes and not 8.
    out.Put32(nRuns + 1);
    CMp4VarStore::Reader r(runs);
    for (uint32_t i = 0; i < 2 * nRuns; ++i)
        out.Put32(static_cast<uint32_t>(r.Next()));
    out.Put32(nOpenCount);
    return out.Put32(nOpenValue);
}

bool CBox_stts::StreamData(CMp4Out& out)
{
    return WriteRuns(out, m_runs, m_nRuns, m_nOpenCount, m_nOpenDelta);
}

// The leaf tables write into a buffer as they stream.
#define TABLE_WRITE_DATA(Box)                                                                      \
    uint32_t Box::WriteData(uint8_t* p)                                                            \
    {                                                                                              \
        if (!p)                                                                                    \
            return 0;                                                                              \
        CMp4Out out(p);                                                                            \
        StreamData(out);                                                                           \
        uint32_t n = static_cast<uint32_t>(out.Total());                                           \
        CheckWritten(#Box ":WriteData error!", n);                                                 \
        return n;                                                                                  \
    }

// Buffer and stream output share one StreamData per table, so both give the same bytes. The buffer
// must have room for the whole payload.
TABLE_WRITE_DATA(CBox_stts)
TABLE_WRITE_DATA(CBox_ctts)
TABLE_WRITE_DATA(CBox_stss)
TABLE_WRITE_DATA(CBox_stsz)
TABLE_WRITE_DATA(CBox_stco)
TABLE_WRITE_DATA(CBox_co64)
#undef TABLE_WRITE_DATA

bool CBox_ctts::AddSample(uint32_t, Mp4SampleInfo* pSample)
{
    // This method reserves nothing itself: Prepare must have succeeded before each call, since a
    // change of offset stores two numbers.
    uint32_t nOffset = 0;
    if (pSample && pSample->bTimed && pSample->nCompositionOffset > 0)
        nOffset = static_cast<uint32_t>(pSample->nCompositionOffset);
    // Once set, this stays set. Samples with offset 0 are counted from the start all the same, so
    // a first offset late in the track still yields a table that covers every sample.
    if (nOffset != 0)
        m_bAnyOffset = true;
    // Offsets 0, 0, 80, 80 become the closed run {2, 0} and the open run {2, 80}.
    if (nOffset != m_nOpenOffset) {
        if (m_nOpenCount > 0) {
            m_runs.Put(m_nOpenCount);
            m_runs.Put(m_nOpenOffset);
            ++m_nRuns;
            m_nPayload += 8;
            UpdateSize();
        }
        m_nOpenCount = 0;
        m_nOpenOffset = nOffset;
    }
    ++m_nOpenCount;
    return true;
}

bool CBox_ctts::StreamData(CMp4Out& out)
{
    return WriteRuns(out, m_runs, m_nRuns, m_nOpenCount, m_nOpenOffset);
}

// The first argument is the sample number here, not a track kind. Key frames 1, 26, 51 are kept as
// the steps 1, 25, 25.
bool CBox_stss::AddSample(uint32_t nNumber, Mp4SampleInfo*)
{
    if (!m_steps.Prepare(1))
        return false;
    m_steps.PutSigned(int64_t(nNumber) - m_nLast);
    m_nLast = nNumber;
    ++m_nCount;
    m_nPayload += 4;
    UpdateSize();
    return true;
}

bool CBox_stss::StreamData(CMp4Out& out)
{
    out.Put32(0);
    out.Put32(m_nCount);
    CMp4VarStore::Reader r(m_steps);
    // Starts at 0 like m_nLast did, so adding up the steps gives back the original numbers.
    uint32_t nNumber = 0;
    for (uint32_t i = 0; i < m_nCount; ++i) {
        nNumber += static_cast<uint32_t>(r.NextSigned());
        out.Put32(nNumber);
    }
    return out.Ok();
}

bool CBox_stsz::AddSample(uint32_t nLength, Mp4SampleInfo*)
{
    if (!m_sizes.Prepare(1))
        return false;
    m_sizes.Put(nLength);
    ++m_nCount;
    // Each size takes 4 bytes when written, however few it takes in the store.
    m_nPayload += 4;
    UpdateSize();
    return true;
}

bool CBox_stsz::StreamData(CMp4Out& out)
{
    out.Put32(0);
    out.Put32(0);
    out.Put32(m_nCount);
    CMp4VarStore::Reader r(m_sizes);
    for (uint32_t i = 0; i < m_nCount; ++i)
        out.Put32(static_cast<uint32_t>(r.Next()));
    return out.Ok();
}

uint32_t CBox_stsc::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += PutBE32(q, 0);
    q += PutBE32(q, 1);
    // This single entry says that from chunk 1 on, each chunk holds one sample and uses sample
    // description 1. It holds for all later chunks too, so the box needs no data from the samples.
    q += PutBE32(q, 1);
    q += PutBE32(q, 1);
    q += PutBE32(q, 1);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_stsc:WriteData error!", n);
    return n;
}

// Keeps the distance from the previous sample's end, signed because a sample may lie before it.
// Offset 48 with length 1000 stores 48; a next sample at 1048 stores 0. Room must have been
// reserved with Prepare.
void CMp4OffsetTable::Append(uint64_t nOffset, uint32_t nLen)
{
    m_gaps.PutSigned(static_cast<int64_t>(nOffset - m_nEnd));
    m_nEnd = nOffset + nLen;
    ++m_nCount;
    // The largest offset is tracked, not the last, as offsets need not rise and one large value is
    // enough to require 64-bit entries.
    if (nOffset > m_nMax)
        m_nMax = nOffset;
}

// Reverses Append: each offset is the previous end plus the stored gap. The lengths must be the
// same ones, in the same order, that Append was given, or every offset after the first mismatch is
// wrong.
bool CMp4OffsetTable::Write(CMp4Out& out, bool bWide, const CMp4VarStore* pSizes) const
{
    CMp4VarStore::Reader gaps(m_gaps);
    // The reader has to be bound to some store; without sizes it is bound to the gaps but never
    // read.
    CMp4VarStore::Reader sizes(pSizes ? *pSizes : m_gaps);
    uint64_t nEnd = 0;
    for (uint32_t i = 0; i < m_nCount; ++i) {
        uint64_t nOffset = nEnd + static_cast<uint64_t>(gaps.NextSigned());
        nEnd = nOffset + (pSizes ? sizes.Next() : 0);
        // A 64-bit offset goes out as two words, the high one first.
        if (bWide)
            out.Put32(static_cast<uint32_t>(nOffset >> 32));
        out.Put32(static_cast<uint32_t>(nOffset));
    }
    return out.Ok();
}

// Passes a length of 0, so this path suits only a table that was given no sizes by UseSizes.
bool CBox_stco::AddSample(uint32_t nOffset, Mp4SampleInfo*)
{
    if (!m_offsets.Prepare())
        return false;
    m_offsets.Append(nOffset, 0);
    UpdateSize();
    return true;
}

// One offset above the limit widens all entries, so the payload is worked out anew from the count:
// 3 offsets take 20 bytes as stco and 32 as co64. The header type changes along with it.
void CBox_stco::UpdateSize()
{
    bool bWide = Wide();
    m_header.nType = bWide ? BOX_CO64 : BOX_STCO;
    m_nPayload = 8 + m_offsets.Count() * (bWide ? 8 : 4);
    CBox::UpdateSize();
}

bool CBox_stco::StreamData(CMp4Out& out)
{
    out.Put32(0);
    out.Put32(m_offsets.Count());
    return m_offsets.Write(out, Wide(), m_pSizes);
}

bool CBox_co64::AddChunkOffset64(uint32_t nLow, uint32_t nHigh, uint32_t nLen)
{
    if (!m_offsets.Prepare())
        return false;
    // The length counts only when sizes are attached, because Write can then read the same lengths
    // back.
    m_offsets.Append(uint64_t(nHigh) << 32 | nLow, m_pSizes ? nLen : 0);
    UpdateSize();
    return true;
}

void CBox_co64::UpdateSize()
{
    m_nPayload = 8 + m_offsets.Count() * 8;
    CBox::UpdateSize();
}

bool CBox_co64::StreamData(CMp4Out& out)
{
    out.Put32(0);
    out.Put32(m_offsets.Count());
    return m_offsets.Write(out, true, m_pSizes);
}

CBox_stbl::CBox_stbl(const Mp4BoxParams& params)
    : CBox(BOX_STBL, params), m_pStsd(MakeBox<CBox_stsd>(params)),
      m_pStts(MakeBox<CBox_stts>(params)), m_pCtts(MakeBox<CBox_ctts>(params)),
      m_pStss(MakeBox<CBox_stss>(params)), m_pStsc(MakeBox<CBox_stsc>(params)),
      m_pStsz(MakeBox<CBox_stsz>(params))
{
    // Exactly one kind of offset table is requested, and the other pointer stays null.
    if (Is64Flavour(params.nFlavour))
        m_pCo64 = MakeBox<CBox_co64>(params);
    else
        m_pStco = MakeBox<CBox_stco>(params);
    // The offsets then keep only the gaps between the samples.
    const CMp4VarStore* pSizes = m_pStsz ? &m_pStsz->Sizes() : nullptr;
    // The pointer leads into the stsz owned by this same stbl. The offset tables are declared
    // after it and so are destroyed before it.
    if (m_pCo64)
        m_pCo64->UseSizes(pSizes);
    if (m_pStco)
        m_pStco->UseSizes(pSizes);
    UpdateSize();
}

void CBox_stbl::Configure(uint32_t nKind, const void* pRecord)
{
    // The kind of the first call stays. It decides whether key frames and composition offsets are
    // collected, and whether stss counts towards the size and is written.
    if (!m_bConfigured)
        m_nKind = nKind;
    if (m_pStsd)
        m_pStsd->Configure(nKind, pRecord);
    if (m_pStts)
        m_pStts->Configure(nKind, pRecord);
    m_bConfigured = true;
    UpdateSize();
}

bool CBox_stbl::AddSample(uint32_t nKind, Mp4SampleInfo* pSample)
{
    if (!pSample)
        return true;
    bool bKey = m_nKind == MP4_TRACK_VIDEO &&
                (pSample->nFrameSubType == 0 || pSample->nFrameSubType == 18 ||
                 pSample->nFrameSubType == 20);
    // Room in every table first, so a sample is either in all of them or in none.
    bool bVideo = m_nKind == MP4_TRACK_VIDEO;
    // The results of the calls below are not checked, so any failure to get room has to surface
    // here, before the first table changes. A new table that grows per sample needs its Prepare in
    // this condition.
    if ((m_pStts && !m_pStts->Prepare()) || (bVideo && m_pCtts && !m_pCtts->Prepare()) ||
        (bKey && m_pStss && !m_pStss->Prepare()) || (m_pStsz && !m_pStsz->Prepare()) ||
        (m_pStco && !m_pStco->Prepare()) || (m_pCo64 && !m_pCo64->Prepare()))
        return false;
    if (m_pStsd)
        m_pStsd->AddSample(nKind, pSample);
    if (m_pStts)
        m_pStts->AddSample(nKind, pSample);
    if (bVideo && m_pCtts)
        m_pCtts->AddSample(nKind, pSample);
    // Sample numbers start at 1 and advance for every sample, not just for key frames.
    if (bKey && m_pStss)
        m_pStss->AddSample(m_nSampleNumber, pSample);
    if (m_pStsz)
        m_pStsz->AddSample(pSample->nDataLen, pSample);
    uint64_t nPosition = uint64_t(pSample->nPositionHigh) << 32 | pSample->nPositionLow;
    if (m_pStco) {
        // AddOffset does not touch the box size, hence the UpdateSize that follows. The length
        // must equal the one given to stsz, from which the offset is rebuilt on writing.
        m_pStco->AddOffset(nPosition, pSample->nDataLen);
        m_pStco->UpdateSize();
    }
    if (m_pCo64)
        m_pCo64->AddChunkOffset64(pSample->nPositionLow, pSample->nPositionHigh, pSample->nDataLen);
    ++m_nSampleNumber;
    return true;
}

// AddSample refreshes the tables but not the payload of stbl itself, which takes in new samples
// only when this runs.
void CBox_stbl::UpdateSize()
{
    if (m_pStsd)
        m_pStsd->UpdateSize();
    if (m_pStts)
        m_pStts->UpdateSize();
    if (m_pStss)
        m_pStss->UpdateSize();
    if (m_pStsc)
        m_pStsc->UpdateSize();
    if (m_pStsz)
        m_pStsz->UpdateSize();
    if (m_pStco)
        m_pStco->UpdateSize();
    if (m_pCo64)
        m_pCo64->UpdateSize();
    if (m_pCtts)
        m_pCtts->UpdateSize();
    // The conditions for stss and ctts must match those in WriteData and StreamData; otherwise the
    // size in the header would differ from the bytes written.
    uint32_t nStss = m_nKind == MP4_TRACK_VIDEO ? SizeOf(m_pStss) : 0;
    uint32_t nCtts = m_pCtts && m_pCtts->IsNeeded() ? SizeOf(m_pCtts) : 0;
    m_nPayload = SizeOf(m_pStsd) + SizeOf(m_pStts) + nCtts + nStss + SizeOf(m_pStsc) +
                 SizeOf(m_pStsz) + SizeOf(m_pStco) + SizeOf(m_pCo64);
    CBox::UpdateSize();
}

uint32_t CBox_stbl::WriteData(uint8_t* p)
{
    if (!p)
        return 0;
    uint8_t* q = p;
    q += WriteChild(m_pStsd, q);
    q += WriteChild(m_pStts, q);
    if (m_pCtts && m_pCtts->IsNeeded())
        q += WriteChild(m_pCtts, q);
    if (m_nKind == MP4_TRACK_VIDEO)
        q += WriteChild(m_pStss, q);
    q += WriteChild(m_pStsc, q);
    q += WriteChild(m_pStsz, q);
    q += WriteChild(m_pStco, q);
    q += WriteChild(m_pCo64, q);
    uint32_t n = static_cast<uint32_t>(q - p);
    CheckWritten("CBox_stbl:WriteData error!", n);
    return n;
}

// Same boxes, order and conditions as WriteData, but it stops at the first child that fails.
bool CBox_stbl::StreamData(CMp4Out& out)
{
    bool bOk = StreamChild(m_pStsd, out) && StreamChild(m_pStts, out);
    if (bOk && m_pCtts && m_pCtts->IsNeeded())
        bOk = StreamChild(m_pCtts, out);
    if (bOk && m_nKind == MP4_TRACK_VIDEO)
        bOk = StreamChild(m_pStss, out);
    return bOk && StreamChild(m_pStsc, out) && StreamChild(m_pStsz, out) &&
           StreamChild(m_pStco, out) && StreamChild(m_pCo64, out);
}

// Memory held by the coded stores, not bytes in the file. stsd and stsc are left out, as they keep
// nothing per sample in such a store.
size_t CBox_stbl::TableBytes() const
{
    return TableBytesOf(m_pStts) + TableBytesOf(m_pCtts) + TableBytesOf(m_pStss) +
           TableBytesOf(m_pStsz) + TableBytesOf(m_pStco) + TableBytesOf(m_pCo64);
}

} // namespace StreamPackage
} // namespace Kavro
