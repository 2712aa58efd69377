#include "FileAnalzyer/MP4/TrackBox.h"

#include <algorithm>
#include <new>

#include "FileAnalzyer/MP4/Mp4Box.h"
#include "FileAnalzyer/StatedInfo.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

CTrackBox::CTrackBox()
    : m_nSampleNumber(0), m_nDecodeTime(0), m_nTimescale(0), m_nCreationTime(0), m_nDuration(0),
      m_nTrackType(-1), m_nFileOffset(0), m_nSamplesDone(0), m_nSamplesPerChunk(0),
      m_nFrameCount(0), m_nNextSync(0), m_nFileSize(0), m_nEncodeType(0), m_nFrameRate(0),
      m_bEnded(false), m_nTrackId(0), m_nMediaStart(0), m_nMaxPts(0), m_bHavePts(false),
      m_nTrexDuration(0), m_nTrexSize(0), m_nTrexFlags(0), m_nFragmentTime(0), m_nFragmentMaxSize(0)
{
}

CTrackBox::~CTrackBox() {}

uint64_t CTrackBox::Parse(const uint8_t* pBox, uint64_t nLen, uint64_t nFileSize)
{
    m_nFileSize = nFileSize;
    Mp4BoxHeader trak;
    if (pBox == nullptr || !ReadBoxHeader(pBox, nLen, &trak)) {
        SP_LOG(SP_LOG_WARN, "trak box has no emough data! %x\n", static_cast<unsigned>(nLen));
        return 0;
    }
    if (trak.nType != Mp4Code("trak")) {
        SP_LOG(SP_LOG_WARN, "trak box has a error tag! %x\n", trak.nType);
        return 0;
    }
    const uint8_t* pChildren = pBox + trak.nHeaderLen;
    const uint64_t nChildren = trak.nSize - trak.nHeaderLen;
    Mp4BoxHeader h;
    const int64_t nTkhd = FindChildBox(pChildren, nChildren, Mp4Code("tkhd"), &h);
    if (nTkhd < 0)
        SP_LOG(SP_LOG_WARN, "No tkhd Box! \n");
    else if (h.nSize < 92)
        SP_LOG(SP_LOG_WARN, "Tkhd has no enough data! \n");
    else {
        m_nTrackId = ReadBE32(pChildren + nTkhd + (pChildren[nTkhd + 8] == 1 ? 28 : 20));
        m_bEnabled = (pChildren[nTkhd + 11] & 1) != 0;
        ParseTkhdShape(pChildren + nTkhd, h.nSize);
    }
    const int64_t nEdts = FindChildBox(pChildren, nChildren, Mp4Code("edts"), &h);
    if (nEdts >= 0) {
        Mp4BoxHeader elst;
        const int64_t nElst = FindChildBox(pChildren + nEdts + h.nHeaderLen, h.nSize - h.nHeaderLen,
                                           Mp4Code("elst"), &elst);
        if (nElst >= 0)
            ParseElst(pChildren + nEdts + h.nHeaderLen + nElst, elst.nSize);
    }
    const int64_t nMdia = FindChildBox(pChildren, nChildren, Mp4Code("mdia"), &h);
    if (nMdia < 0) {
        SP_LOG(SP_LOG_WARN, "No mdia Box! \n");
        return 0;
    }
    if (!ParseMdia(pChildren + nMdia, h.nSize))
        return 0;
    FinishParse();
    return trak.nSize;
}

void CTrackBox::ParseTkhdShape(const uint8_t* pBox, uint64_t nLen)
{
    // Version 1 has 64-bit times and duration: the matrix lies 12 bytes on.
    const uint64_t nMatrix = pBox[8] == 1 ? 60 : 48;
    if (nLen < nMatrix + 44)
        return;
    m_nRotation = Mp4MatrixRotation(pBox + nMatrix);
    // 16.16 fixed point; the fraction is no pixel.
    m_nShownWidth = ReadBE32(pBox + nMatrix + 36) >> 16;
    m_nShownHeight = ReadBE32(pBox + nMatrix + 40) >> 16;
}

void CTrackBox::ParseElst(const uint8_t* pBox, uint64_t nLen)
{
    // Kept as read: the durations count in the movie's timescale, the media
    // times in the track's, which comes later in the box.
    if (nLen < 16)
        return;
    const bool bVersion1 = pBox[8] == 1;
    const uint64_t nEntrySize = bVersion1 ? 20 : 12;
    const uint64_t nCount = ReadBE32(pBox + 12);
    m_rawEdits.clear();
    for (uint64_t i = 0; i < nCount && i < kMaxEdits && 16 + (i + 1) * nEntrySize <= nLen; ++i) {
        const uint8_t* p = pBox + 16 + i * nEntrySize;
        RawEdit e;
        e.nDuration = bVersion1 ? ReadBE64(p) : ReadBE32(p);
        e.nMediaTime = bVersion1 ? static_cast<int64_t>(ReadBE64(p + 8))
                                 : static_cast<int32_t>(ReadBE32(p + 4));
        m_rawEdits.push_back(e);
    }
}

void CTrackBox::BuildEdits()
{
    // Players show each edit's media one after the other on the movie's
    // time line: an empty edit (media time -1) delays what follows by its
    // duration, any other negative media time is damage and plays the media
    // from its start; an edit of no duration runs to the end of the media.
    m_edits.clear();
    uint64_t nMovieAt = 0; // movie timescale
    for (const RawEdit& r : m_rawEdits) {
        if (r.nMediaTime == -1) {
            // A delay longer than the whole movie is damage, not a place.
            if (r.nDuration <= m_nMovieDuration && nMovieAt <= m_nMovieDuration - r.nDuration)
                nMovieAt += r.nDuration;
            continue;
        }
        Edit e;
        e.nMediaStart = std::max<int64_t>(r.nMediaTime, 0);
        e.nMediaEnd = INT64_MAX;
        if (r.nDuration != 0 && m_nMovieTimescale != 0 && m_nTimescale != 0) {
            const __int128 nEnd =
                static_cast<__int128>(r.nMediaTime) +
                (static_cast<__int128>(r.nDuration) * m_nTimescale + m_nMovieTimescale / 2) /
                    m_nMovieTimescale;
            e.nMediaEnd = nEnd > INT64_MAX ? INT64_MAX : static_cast<int64_t>(nEnd);
        }
        const unsigned __int128 nTicks =
            m_nMovieTimescale != 0
                ? static_cast<unsigned __int128>(nMovieAt) * 90000 / m_nMovieTimescale
                : 0;
        e.nShowAt = nTicks > INT64_MAX ? INT64_MAX : static_cast<int64_t>(nTicks);
        nMovieAt = r.nDuration > UINT64_MAX - nMovieAt ? UINT64_MAX : nMovieAt + r.nDuration;
        if (e.nMediaEnd > e.nMediaStart || e.nMediaStart == INT64_MAX)
            m_edits.push_back(e);
    }
    if (m_edits.empty()) {
        // No edit that plays media: the whole media, after the delay.
        const unsigned __int128 nTicks =
            m_nMovieTimescale != 0
                ? static_cast<unsigned __int128>(nMovieAt) * 90000 / m_nMovieTimescale
                : 0;
        m_edits.push_back(
            {0, INT64_MAX, nTicks > INT64_MAX ? INT64_MAX : static_cast<int64_t>(nTicks)});
    }
    m_nMediaStart = m_edits.front().nMediaStart;
    m_nEditDelay = m_edits.front().nShowAt;
    m_nEditSlack = m_nMovieTimescale != 0 ? (m_nTimescale + m_nMovieTimescale - 1) /
                                                static_cast<int64_t>(m_nMovieTimescale)
                                          : 0;
    m_rawEdits.clear();
    m_rawEdits.shrink_to_fit();
}

int CTrackBox::FindEdit(int64_t nShow)
{
    auto holds = [&](size_t i) {
        return nShow >= m_edits[i].nMediaStart && nShow < m_edits[i].nMediaEnd;
    };
    // The walk goes forward: the edit of the last sample, or the next one.
    if (m_nEditCursor < m_edits.size() && holds(m_nEditCursor))
        return static_cast<int>(m_nEditCursor);
    if (m_nEditCursor + 1 < m_edits.size() && holds(m_nEditCursor + 1))
        return static_cast<int>(++m_nEditCursor);
    for (size_t i = 0; i < m_edits.size(); ++i) {
        if (holds(i)) {
            m_nEditCursor = i;
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CTrackBox::PlacingEdit(int64_t nShow) const
{
    for (size_t i = 0; i < m_edits.size(); ++i) {
        if (m_edits[i].nMediaStart > nShow)
            return static_cast<int>(i);
    }
    return static_cast<int>(m_edits.size()) - 1;
}

void CTrackBox::FindShownRuns()
{
    m_runLastShown.clear();
    m_bEditsHonoured = false;
    if (m_edits.empty())
        return;
    const Edit& only = m_edits.front();
    if (m_edits.size() == 1 && only.nMediaStart == 0 && only.nMediaEnd == INT64_MAX)
        return;
    // Samples only in fragments, and frames of many samples (PCM, chunks):
    // judged as they come.
    if (!m_pStts || !m_pStsz || m_pStts->GetSampleCount() == 0 || m_bChunkFrames || IsPcm()) {
        m_bEditsHonoured = true;
        return;
    }
    // A dry run over copies of the walk's cursors.
    CSttsBox times = *m_pStts;
    std::unique_ptr<CCttsBox> pOffsets(m_pCtts ? new (std::nothrow) CCttsBox(*m_pCtts) : nullptr);
    std::unique_ptr<CStssBox> pSyncs(m_pStss ? new (std::nothrow) CStssBox(*m_pStss) : nullptr);
    if ((m_pCtts && !pOffsets) || (m_pStss && !pSyncs))
        return;
    const bool bVideo = m_nTrackType == kTypeVideo && !m_bChunkFrames;
    const size_t nRuns = pSyncs ? static_cast<size_t>(pSyncs->GetEntryCount()) + 1 : 1;
    if (bVideo) {
        try {
            m_runLastShown.assign(nRuns, 0);
            m_runEdit.assign(nRuns, -1);
        } catch (const std::bad_alloc&) {
            m_runLastShown.clear();
            return;
        }
    }
    uint32_t nNextSync = pSyncs && pSyncs->GetEntryCount() > 0 ? pSyncs->GetCurItem() : 0;
    size_t nRun = 0;
    uint64_t nDecode = 0;
    bool bAnyShown = false, bAnyHidden = false;
    // As many as the walk gives: a count the tables state beyond it is damage.
    const uint64_t nSamples = static_cast<uint64_t>(std::max(m_nFrameCount, 0));
    for (uint32_t n = 1; n <= nSamples; ++n) {
        if (nNextSync != 0 && n == nNextSync) {
            nRun = std::min(nRun + 1, nRuns - 1);
            nNextSync = pSyncs->GetCurItem();
        }
        const int64_t nOffset = pOffsets ? pOffsets->GetCurItem() : 0;
        const int64_t nDelta = times.GetCurItem();
        const __int128 nShow = static_cast<__int128>(nDecode) + nOffset;
        const int64_t nAt = nShow > INT64_MAX   ? INT64_MAX
                            : nShow < INT64_MIN ? INT64_MIN
                                                : static_cast<int64_t>(nShow);
        const int nEdit = FindEdit(nAt);
        const bool bShown =
            nEdit >= 0 ||
            (!bVideo && nDelta > 1 && nAt < INT64_MAX - nDelta && FindEdit(nAt + nDelta - 1) >= 0);
        if (bShown) {
            bAnyShown = true;
            if (bVideo) {
                m_runLastShown[nRun] = n;
                if (m_runEdit[nRun] < 0)
                    m_runEdit[nRun] = nEdit;
            }
        } else {
            bAnyHidden = true;
        }
        if (nDelta > 0)
            nDecode += static_cast<uint64_t>(nDelta);
    }
    m_nEditCursor = 0;
    // Edits that show nothing of the track are damage: its samples all play
    // as the first edit places them.
    m_bEditsHonoured = bAnyShown && bAnyHidden;
    if (!m_bEditsHonoured) {
        m_runLastShown.clear();
        m_runEdit.clear();
    }
}

bool CTrackBox::ParseMdia(const uint8_t* pBox, uint64_t nLen)
{
    const uint8_t* pChildren = pBox + 8;
    const uint64_t nChildren = nLen - 8;
    Mp4BoxHeader h;
    int64_t nAt = FindChildBox(pChildren, nChildren, Mp4Code("mdhd"), &h);
    if (nAt < 0) {
        SP_LOG(SP_LOG_WARN, "No mdhd Box! \n");
        return false;
    }
    if (!ParseMdhd(pChildren + nAt, h.nSize))
        return false;
    nAt = FindChildBox(pChildren, nChildren, Mp4Code("hdlr"), &h);
    if (nAt < 0) {
        SP_LOG(SP_LOG_WARN, "No hdlr Box! \n");
        return false;
    }
    if (!ParseHdlr(pChildren + nAt, h.nSize))
        return false;
    nAt = FindChildBox(pChildren, nChildren, Mp4Code("minf"), &h);
    if (nAt < 0) {
        SP_LOG(SP_LOG_WARN, "No minf Box! \n");
        return false;
    }
    const uint8_t* pMinf = pChildren + nAt + h.nHeaderLen;
    nAt = FindChildBox(pMinf, h.nSize - h.nHeaderLen, Mp4Code("stbl"), &h);
    if (nAt < 0) {
        SP_LOG(SP_LOG_WARN, "No stbl Box! \n");
        return false;
    }
    ParseStblChildren(pMinf + nAt + h.nHeaderLen, h.nSize - h.nHeaderLen);
    return true;
}

bool CTrackBox::ParseMdhd(const uint8_t* pBox, uint64_t nLen)
{
    // Version 1 carries 64-bit times.
    const bool bVersion1 = nLen > 8 && pBox[8] == 1;
    if (nLen < (bVersion1 ? 44u : 32u)) {
        SP_LOG(SP_LOG_WARN, "Mdhd has no enough data! \n");
        return false;
    }
    if (bVersion1) {
        m_nCreationTime = static_cast<uint32_t>(ReadBE64(pBox + 12));
        m_nTimescale = ReadBE32(pBox + 28);
        const uint64_t nDuration = ReadBE64(pBox + 32);
        m_nDuration = nDuration > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nDuration);
        Mp4PackedLanguage(static_cast<uint16_t>(ReadBE16(pBox + 40)), m_szLanguage);
    } else {
        m_nCreationTime = ReadBE32(pBox + 12);
        m_nTimescale = ReadBE32(pBox + 20);
        m_nDuration = ReadBE32(pBox + 24);
        Mp4PackedLanguage(static_cast<uint16_t>(ReadBE16(pBox + 28)), m_szLanguage);
    }
    return true;
}

bool CTrackBox::ParseHdlr(const uint8_t* pBox, uint64_t nLen)
{
    if (nLen < 20) {
        SP_LOG(SP_LOG_WARN, "Hdlr has no enough data! \n");
        return false;
    }
    const uint32_t nHandler = ReadBE32(pBox + 16);
    if (nHandler == Mp4Code("vide"))
        m_nTrackType = kTypeVideo;
    else if (nHandler == Mp4Code("soun"))
        m_nTrackType = kTypeAudio;
    else if (nHandler == Mp4Code("hint"))
        m_nTrackType = kTypeHint;
    return true;
}

void CTrackBox::ParseStblChildren(const uint8_t* p, uint64_t nLen)
{
    uint64_t nPos = 0;
    Mp4BoxHeader h;
    while (nPos < nLen && ReadBoxHeader(p + nPos, nLen - nPos, &h)) {
        const uint8_t* pBox = p + nPos;
        // A later box of the same kind replaces the earlier one.
        switch (h.nType) {
        case Mp4Code("stsd"):
            m_pStsd.reset(new (std::nothrow) CStsdBox);
            m_moreStsd.clear();
            if (m_pStsd) {
                m_pStsd->Parse(pBox, h.nSize, m_nTrackType);
                const uint32_t nCount = std::min(m_pStsd->GetEntryCount(), kMaxDescriptions);
                for (uint32_t i = 1; i < nCount; ++i) {
                    std::unique_ptr<CStsdBox> pMore(new (std::nothrow) CStsdBox);
                    if (!pMore)
                        break;
                    pMore->Parse(pBox, h.nSize, m_nTrackType, i);
                    m_moreStsd.push_back(std::move(pMore));
                }
            }
            break;
        case Mp4Code("stts"):
            m_pStts.reset(new (std::nothrow) CSttsBox);
            if (m_pStts)
                m_pStts->Parse(pBox, h.nSize);
            break;
        case Mp4Code("stss"):
            m_pStss.reset(new (std::nothrow) CStssBox);
            if (m_pStss)
                m_pStss->Parse(pBox, h.nSize);
            break;
        case Mp4Code("stsc"):
            m_pStsc.reset(new (std::nothrow) CStscBox);
            if (m_pStsc)
                m_pStsc->Parse(pBox, h.nSize);
            break;
        case Mp4Code("stsz"):
            m_pStsz.reset(new (std::nothrow) CStszBox);
            if (m_pStsz)
                m_pStsz->Parse(pBox, h.nSize, m_nFileSize);
            break;
        case Mp4Code("ctts"):
            m_pCtts.reset(new (std::nothrow) CCttsBox);
            if (m_pCtts)
                m_pCtts->Parse(pBox, h.nSize);
            break;
        case Mp4Code("stco"):
        case Mp4Code("co64"):
            m_pStco.reset(new (std::nothrow) CStcoBox);
            if (m_pStco)
                m_pStco->Parse(pBox, h.nSize);
            break;
        default:
            break;
        }
        nPos += h.nSize;
    }
}

void CTrackBox::FinishParse()
{
    if (m_pStts)
        m_nDuration = m_nTimescale != 0
                          ? static_cast<uint32_t>(m_pStts->GetTotalDuration() / m_nTimescale)
                          : 0;
    m_nEncodeType = m_pStsd ? m_pStsd->GetEncodeType() : 0;
    uint64_t nCount = 0;
    if (m_pStts && m_pStsz)
        nCount = std::min<uint64_t>(m_pStts->GetSampleCount(), m_pStsz->GetSampleCount());
    // (Sound codes share their numbers with video ones: IMA ADPCM is 9 too.)
    m_bChunkFrames = (m_nTrackType == kTypeVideo && m_pStsd && m_pStsd->TakesChunkPictures()) ||
                     (m_pStsz && m_pStsz->GetConstantSize() == 1 && !IsPcm());
    if (m_bChunkFrames) {
        uint64_t nMaxBytes = 0;
        nCount = CountChunkFrames(nCount, UINT64_MAX, &nMaxBytes);
        m_nChunkMaxSize = static_cast<uint32_t>(std::min<uint64_t>(nMaxBytes, UINT32_MAX));
    }
    if (IsPcm() && m_pStsz) {
        // G.711 takes a byte a sample whatever width the description states
        // (QuickTime says 16 for the width it decodes to).
        const bool bG711 = m_nEncodeType == ENCODE_AUDIO_G711A || m_nEncodeType == ENCODE_AUDIO_G711U;
        const int64_t nFrameBytes = static_cast<int64_t>(m_pStsd->GetChannels()) *
                                    (bG711 ? 1 : m_pStsd->GetBitsPerSample() / 8);
        if (m_pStsz->GetConstantSize() == 1 && nFrameBytes > 1 && nFrameBytes <= 64) {
            m_nPcmSampleBytes = static_cast<uint32_t>(nFrameBytes);
            // A count the file cannot hold is cut to what it can.
            nCount = std::min<uint64_t>(nCount, m_nFileSize / m_nPcmSampleBytes);
        }
        m_nPcmSamples = nCount;
        nCount = CountChunkFrames(nCount, static_cast<uint64_t>(PcmGroupSamples()));
    }
    m_nFrameCount = nCount > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nCount);
    BuildEdits();
    FindShownRuns();
    if (m_pStss)
        m_nNextSync = m_pStss->GetEntryCount() > 0 ? m_pStss->GetCurItem() : 0;
    m_nSampleNumber = 1;
}

void CTrackBox::ReleaseTables()
{
    m_bEnded = true;
    if (m_pStts)
        m_nDurationSteps += m_pStts->GetDurationSteps();
    m_pStco.reset();
    m_pStts.reset();
    m_pStss.reset();
    m_pStsz.reset();
    m_pStsc.reset();
    m_pCtts.reset();
}

int64_t CTrackBox::ToTicks(__int128 nTime) const
{
    if (m_nTimescale == 0)
        return 0;
    const __int128 n = nTime * 90000;
    const __int128 nHalf = m_nTimescale / 2;
    const __int128 nTicks = n >= 0 ? (n + nHalf) / m_nTimescale : -((-n + nHalf) / m_nTimescale);
    return nTicks > INT64_MAX   ? INT64_MAX
           : nTicks < INT64_MIN ? INT64_MIN
                                : static_cast<int64_t>(nTicks);
}

void CTrackBox::SetClocks(FrameInfo* pFrame, uint64_t nDecodeTime, int64_t nCompositionOffset,
                          uint64_t nDuration)
{
    if (m_edits.empty())
        BuildEdits();
    const int64_t nDecode = nDecodeTime > static_cast<uint64_t>(INT64_MAX)
                                ? INT64_MAX
                                : static_cast<int64_t>(nDecodeTime);
    // Negative composition offsets put decode times behind presentation
    // times: the decode times move back by the most negative one.
    const int64_t nShift = m_pCtts ? m_pCtts->GetMinOffset() : 0;
    auto clamp = [](__int128 n) {
        return n > INT64_MAX ? INT64_MAX : n < INT64_MIN ? INT64_MIN : static_cast<int64_t>(n);
    };
    const int64_t nShow = clamp(static_cast<__int128>(nDecode) + nCompositionOffset);
    const int64_t nLength = clamp(nDuration);
    const int64_t nShowEnd = clamp(static_cast<__int128>(nShow) + nLength);
    // The edit the sample plays in; sound that reaches into one from before
    // plays in it too.
    int nEdit = FindEdit(nShow);
    const bool bAudio = m_nTrackType != kTypeVideo;
    if (nEdit < 0 && bAudio && nLength > 0)
        nEdit = FindEdit(nShowEnd - 1);
    const bool bOutside = nEdit < 0 && m_bEditsHonoured;
    if (nEdit < 0)
        nEdit = bOutside ? PlacingEdit(nShow) : 0;
    // A picture left out behind the end of the edit its run is shown in
    // (the edit ends inside a reorder run) serves that edit's pictures, not
    // the next edit's: it goes in at the end of its own edit, before the next
    // edit's first picture, where it is shown the least.
    int64_t nTrailLimit = INT64_MIN;
    if (bOutside && !bAudio && m_nRun < m_runEdit.size()) {
        const int nRunEdit = m_runEdit[m_nRun];
        if (nRunEdit >= 0 && static_cast<size_t>(nRunEdit) + 1 < m_edits.size() &&
            nShow >= m_edits[static_cast<size_t>(nRunEdit)].nMediaEnd) {
            nEdit = nRunEdit;
            const size_t nSlots = 4; // 1 ms apart: ms clocks keep them apart too
            const int64_t nIndex =
                nLength > 0 ? (nShow - m_edits[static_cast<size_t>(nRunEdit)].nMediaEnd) / nLength
                            : 0;
            nTrailLimit = m_edits[static_cast<size_t>(nRunEdit) + 1].nShowAt -
                          90 * static_cast<int64_t>(nSlots - std::min<int64_t>(nIndex, nSlots - 1));
        }
    }
    const Edit& e = m_edits[static_cast<size_t>(nEdit)];
    // Every term comes from the file: the sums are taken wide, so that none wraps.
    const __int128 nFrom = static_cast<__int128>(nDecode) - e.nMediaStart;
    auto placed = [&e](int64_t nTicks) {
        const __int128 n = static_cast<__int128>(nTicks) + e.nShowAt;
        return n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n);
    };
    int64_t nDts = placed(ToTicks(nFrom + nShift));
    int64_t nPts = placed(ToTicks(nFrom + nCompositionOffset));
    // A picture whose decode time repeats the one before (a time-to-sample
    // delta of 0, as some muxers write B-frames) is decoded a tick after it
    // and shown no earlier: a writer would otherwise move it, and the
    // pictures behind it, a whole picture on.
    // (Clocks held at the int64 ends stay there.)
    if (m_nTrackType == kTypeVideo && m_bHavePts && nDts == m_nLastDts && nDts < INT64_MAX &&
        nDts > INT64_MIN) {
        nDts = m_nLastDts + 1;
        nPts = std::max(nPts, nDts);
    }
    if (nTrailLimit != INT64_MIN && nPts > nTrailLimit)
        nPts = std::max(nTrailLimit, nDts);
    pFrame->nPts = nPts;
    pFrame->byEditFlags = 0;
    pFrame->nEditSkipStart = 0;
    pFrame->nEditSkipEnd = 0;
    if (m_nTrackType == kTypeVideo) {
        pFrame->nDts = nDts;
        pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
        if (pFrame->nFrameSubType == FRAME_SUBTYPE_P && m_bHavePts && nPts < m_nMaxPts)
            pFrame->nFrameSubType = FRAME_SUBTYPE_B;
        if (!m_bHavePts || nPts > m_nMaxPts)
            m_nMaxPts = nPts;
        m_bHavePts = true;
        m_nLastDts = nDts;
        if (bOutside)
            pFrame->byEditFlags = FRAME_EDIT_HIDDEN;
        return;
    }
    pFrame->nDts = nPts;
    pFrame->nTimeFlags = FRAME_TIME_PTS;
    // Sound: the samples outside the edit, in samples of the frame's rate.
    const uint32_t nRate = m_pStsd ? m_pStsd->GetSampleRate() : 0;
    auto samples = [&](int64_t nUnits) {
        if (nUnits <= 0 || m_nTimescale == 0)
            return 0;
        const __int128 n =
            static_cast<__int128>(nUnits) * (nRate ? nRate : m_nTimescale) / m_nTimescale;
        return n > 0xFFFF ? 0xFFFF : static_cast<int>(n);
    };
    if (bOutside) {
        // The frame just before an edit's start is a decoder's lead-in to
        // it (AAC's priming); the others are left out.
        const bool bLeadIn = nLength > 0 && nShowEnd <= e.nMediaStart &&
                             static_cast<__int128>(nShowEnd) + nLength > e.nMediaStart;
        pFrame->byEditFlags = bLeadIn ? FRAME_EDIT_HIDDEN : FRAME_EDIT_LEFT_OUT;
        pFrame->nEditSkipStart = static_cast<uint16_t>(samples(nLength));
        return;
    }
    pFrame->nEditSkipStart = static_cast<uint16_t>(samples(e.nMediaStart - nShow));
    // An end within the movie's rounding of it cuts nothing.
    const __int128 nOver = static_cast<__int128>(nShowEnd) - e.nMediaEnd;
    if (nOver > m_nEditSlack)
        pFrame->nEditSkipEnd = static_cast<uint16_t>(samples(clamp(nOver)));
}

void CTrackBox::AddFragmentFrames(int64_t nCount, uint32_t nMaxSize)
{
    const int64_t nTotal = static_cast<int64_t>(m_nFrameCount) + nCount;
    m_nFrameCount = nTotal > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nTotal);
    if (nMaxSize > m_nFragmentMaxSize)
        m_nFragmentMaxSize = nMaxSize;
}

const CStsdBox* CTrackBox::GetStsd(uint32_t nDescription) const
{
    if (nDescription >= 2 && nDescription - 2 < m_moreStsd.size())
        return m_moreStsd[nDescription - 2].get();
    return m_pStsd.get();
}

void CTrackBox::GetFragmentFrame(const Mp4FragmentSample& sample, FrameInfo* pFrame,
                                 IndexInfo* pIndex)
{
    pFrame->nStreamType = STREAM_TYPE_MP4;
    pFrame->nEncodeType = m_nEncodeType;
    m_nFrameDescription = sample.nDescription;
    if (m_nTrackType == kTypeVideo) {
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        if (const CStsdBox* pStsd = GetStsd(m_nFrameDescription)) {
            pFrame->nWidth = pStsd->GetWidth();
            pFrame->nHeight = pStsd->GetHeight();
        }
        pFrame->nDeinterlace = 2;
        if (sample.nDuration > 0 && m_nTimescale / sample.nDuration > 0)
            m_nFrameRate = static_cast<int32_t>(m_nTimescale / sample.nDuration);
        pFrame->nFrameRate = m_nFrameRate > 0 ? m_nFrameRate : 25;
        pFrame->nFrameSubType = m_nEncodeType == ENCODE_VIDEO_MJPEG ? FRAME_SUBTYPE_JPEG
                                : sample.bSync                      ? FRAME_SUBTYPE_I
                                                                    : FRAME_SUBTYPE_P;
    } else {
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        if (m_pStsd) {
            pFrame->nSampleRate = m_pStsd->GetSampleRate();
            pFrame->nBitsPerSample = m_pStsd->GetDeliveredBitsPerSample();
            pFrame->nChannels = m_pStsd->GetChannels();
        }
    }
    pFrame->nFrameLen = static_cast<int32_t>(sample.nSize);
    pFrame->nTimeStamp =
        m_nTimescale != 0
            ? static_cast<int32_t>(static_cast<unsigned __int128>(sample.nDecodeTime) * 1000 /
                                   m_nTimescale)
            : 0;
    pFrame->nSequence = static_cast<int32_t>(m_nSampleNumber++);
    pIndex->nBodyOffset = sample.nOffset;
    pIndex->nFrameOffset = sample.nOffset;
    SetClocks(pFrame, sample.nDecodeTime, sample.nCompositionOffset, sample.nDuration);
}

uint64_t CTrackBox::GetCurTimeMs() const
{
    if (m_nTimescale == 0)
        return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(m_nDecodeTime) * 1000 /
                                 m_nTimescale);
}

uint64_t CTrackBox::GetCurPlacedMs() const
{
    const uint64_t nDelayMs = static_cast<uint64_t>(m_nEditDelay) / 90;
    const uint64_t nMs = GetCurTimeMs();
    return nMs > UINT64_MAX - nDelayMs ? UINT64_MAX : nMs + nDelayMs;
}

uint32_t CTrackBox::GetMaxFrameSize() const
{
    uint32_t nMax = m_pStsz ? m_pStsz->GetMaxSize() : 0;
    if (m_nFragmentMaxSize > nMax)
        nMax = m_nFragmentMaxSize;
    if (m_nChunkMaxSize > nMax)
        nMax = m_nChunkMaxSize;
    if (m_nTrackType == kTypeVideo)
        return nMax + static_cast<uint32_t>(GetCodecDataSize());
    if (IsPcm())
        return static_cast<uint32_t>(std::min<uint64_t>(
            UINT32_MAX, static_cast<uint64_t>(std::max(nMax, m_nPcmSampleBytes)) *
                            static_cast<uint64_t>(PcmGroupSamples())));
    if (m_nTrackType == kTypeAudio)
        return nMax + 7;
    return nMax;
}

bool CTrackBox::IsPcm() const
{
    if (m_nTrackType != kTypeAudio || !m_pStsd)
        return false;
    switch (m_nEncodeType) {
    case ENCODE_AUDIO_PCM8:
    case ENCODE_AUDIO_PCM16:
    case ENCODE_AUDIO_G711A:
    case ENCODE_AUDIO_G711U:
        return true;
    default:
        return false;
    }
}

int64_t CTrackBox::PcmGroupSamples() const
{
    // The time scale of sound is its sample rate; a damaged one does not
    // make frames larger than kPcmMaxGroup samples.
    const int64_t nSamples = static_cast<int64_t>(m_nTimescale) * kPcmGroupMs / 1000;
    return nSamples < 1 ? 1 : nSamples > kPcmMaxGroup ? kPcmMaxGroup : nSamples;
}

uint64_t CTrackBox::CountChunkFrames(uint64_t nSamples, uint64_t nGroup, uint64_t* pnMaxBytes) const
{
    if (pnMaxBytes != nullptr)
        *pnMaxBytes = 0;
    if (!m_pStsc || !m_pStco || !m_pStsz)
        return nSamples;
    // The walk's cursors, copied so that the walk itself starts afresh.
    CStscBox chunks = *m_pStsc;
    CStszBox sizes = *m_pStsz;
    CStcoBox offsets = *m_pStco;
    uint64_t nFrames = 0;
    for (uint32_t c = 0; c < m_pStco->GetEntryCount() && nSamples > 0; ++c) {
        const int64_t nInChunk = chunks.GetCurItem();
        // A chunk said to hold no sample still gets one, as in the walk.
        const uint64_t nTake = std::min<uint64_t>(nInChunk > 1 ? nInChunk : 1, nSamples);
        nSamples -= nTake;
        nFrames += nTake / nGroup + (nTake % nGroup != 0 ? 1 : 0);
        if (pnMaxBytes != nullptr) {
            uint64_t nBytes = 0;
            sizes.SkipItems(nTake, &nBytes);
            // A chunk that does not lie in the file is damage, not a frame.
            const int64_t nOffset = offsets.GetCurItem();
            if (nBytes > *pnMaxBytes && nOffset >= 0 &&
                static_cast<uint64_t>(nOffset) <= m_nFileSize &&
                nBytes <= m_nFileSize - static_cast<uint64_t>(nOffset))
                *pnMaxBytes = nBytes;
        }
    }
    return nFrames;
}

int CTrackBox::KeyFrameRate(uint32_t nSample) const
{
    uint64_t nFrames = 1;
    int64_t nDuration = 0;
    if (m_nNextSync > nSample) {
        nFrames = m_nNextSync - nSample;
        nDuration = m_pStts->GetDurationByIndex(nSample, m_nNextSync);
    } else {
        nDuration = m_pStts->GetDurationByIndex(nSample, nSample + 1);
    }
    if (nDuration <= 0)
        return 25;
    const uint64_t nRate =
        static_cast<uint64_t>(m_nTimescale) * nFrames / static_cast<uint64_t>(nDuration);
    return nRate == 0 || nRate > INT32_MAX ? 25 : static_cast<int>(nRate);
}

int CTrackBox::GetCurFrame(FrameInfo* pFrame, IndexInfo* pIndex)
{
    if (m_bEnded)
        return -1;
    if (!m_pStsd || !m_pStts || !m_pStsz || !m_pStco || !m_pStsc) {
        SP_LOG(SP_LOG_ERROR, "Lost Box %p, %p, %p, %p, %p\n", static_cast<void*>(m_pStsd.get()),
               static_cast<void*>(m_pStts.get()), static_cast<void*>(m_pStsz.get()),
               static_cast<void*>(m_pStco.get()), static_cast<void*>(m_pStsc.get()));
        return -1;
    }
    pFrame->nStreamType = STREAM_TYPE_MP4;
    if (m_nTrackType == kTypeVideo) {
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        pFrame->nWidth = m_pStsd->GetWidth();
        pFrame->nHeight = m_pStsd->GetHeight();
        pFrame->nDeinterlace = 2;
    } else if (m_nTrackType == kTypeAudio) {
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        pFrame->nSampleRate = m_pStsd->GetSampleRate();
        pFrame->nBitsPerSample = m_pStsd->GetDeliveredBitsPerSample();
        pFrame->nChannels = m_pStsd->GetChannels();
    } else {
        pFrame->nFrameType = FRAME_TYPE_DATA;
        return -1;
    }
    pFrame->nEncodeType = m_nEncodeType;

    const bool bPcm = IsPcm();
    const uint64_t nSamples = bPcm ? m_nPcmSamples : static_cast<uint64_t>(m_nFrameCount);
    int64_t nSize = m_nSampleNumber <= nSamples ? m_pStsz->GetCurItem() : -1;
    if (nSize > 0 && m_nPcmSampleBytes > 0)
        nSize = m_nPcmSampleBytes;
    if (nSize < 0) {
        ReleaseTables();
        return -1;
    }
    const uint64_t nTimeMs = GetCurTimeMs();
    const uint64_t nDecodeTime = m_nDecodeTime;
    int64_t nCompositionOffset = m_pCtts ? m_pCtts->GetCurItem() : 0;
    int64_t nOffset = 0;
    int64_t nTaken = 1; // samples in this frame
    if (m_bChunkFrames) {
        // One chunk is one frame: the samples behind the first join it, a
        // step per table entry rather than per sample (a size table of 1s
        // counts bytes). A chunk said to hold no sample still gets one.
        const int64_t nInChunk = m_pStsc->GetCurItem(&m_nDescription);
        const int64_t nDelta = m_pStts->GetCurItem();
        if (nDelta > 0)
            m_nDecodeTime += static_cast<uint64_t>(nDelta);
        uint64_t nBytes = 0;
        uint64_t nDuration = 0;
        const uint64_t nJoined =
            m_pStsz->SkipItems(nInChunk > 1 ? static_cast<uint64_t>(nInChunk - 1) : 0, &nBytes);
        nSize = static_cast<int64_t>(
            std::min<uint64_t>(static_cast<uint64_t>(nSize) + nBytes, INT64_MAX));
        m_pStts->SkipItems(nJoined, &nDuration);
        m_nDecodeTime += nDuration;
        if (m_pCtts)
            m_pCtts->SkipItems(nJoined);
        nOffset = m_pStco->GetCurItem();
    } else {
        const int64_t nDelta = m_pStts->GetCurItem();
        if (nDelta > 0)
            m_nDecodeTime += static_cast<uint64_t>(nDelta);
        if (m_nSamplesDone >= m_nSamplesPerChunk) {
            m_nSamplesPerChunk = m_pStsc->GetCurItem(&m_nDescription);
            const int64_t nChunk = m_pStco->GetCurItem();
            m_nFileOffset = nChunk < 0 ? UINT64_MAX : static_cast<uint64_t>(nChunk);
            m_nSamplesDone = 0;
        }
        nOffset = m_nFileOffset == UINT64_MAX ? -1 : static_cast<int64_t>(m_nFileOffset);
        ++m_nSamplesDone;
        if (bPcm) {
            // The following samples of the chunk join this one: the chunk is
            // cut into equal groups of at most PcmGroupSamples.
            const int64_t nInChunk = m_nSamplesPerChunk - m_nSamplesDone + 1;
            const int64_t nInTrack = static_cast<int64_t>(nSamples - m_nSampleNumber) + 1;
            const int64_t nLeft = std::max<int64_t>(1, std::min(nInChunk, nInTrack));
            const int64_t nGroups = (nLeft + PcmGroupSamples() - 1) / PcmGroupSamples();
            const int64_t nWant = (nLeft + nGroups - 1) / nGroups;
            while (nTaken < nWant) {
                int64_t nMore = m_pStsz->GetCurItem();
                if (nMore < 0)
                    break;
                if (nMore > 0 && m_nPcmSampleBytes > 0)
                    nMore = m_nPcmSampleBytes;
                nSize += nMore;
                const int64_t nMoreDelta = m_pStts->GetCurItem();
                if (nMoreDelta > 0)
                    m_nDecodeTime += static_cast<uint64_t>(nMoreDelta);
                if (m_pCtts)
                    m_pCtts->GetCurItem();
                ++m_nSamplesDone;
                ++nTaken;
            }
        }
        m_nFileOffset += static_cast<uint64_t>(nSize);
    }
    // A sample without a chunk offset cannot be read: the track ends there.
    if (nOffset < 0) {
        ReleaseTables();
        return -1;
    }
    // A sample that does not lie inside the file is damaged: it is handed
    // out marked, without a length, so that the walk goes on behind it.
    if (static_cast<uint64_t>(nOffset) > m_nFileSize ||
        static_cast<uint64_t>(nSize) > m_nFileSize - static_cast<uint64_t>(nOffset) ||
        nSize > INT32_MAX) {
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        nSize = 0;
    }
    pFrame->nFrameLen = static_cast<int32_t>(nSize);
    pFrame->nTimeStamp = static_cast<int32_t>(nTimeMs);
    pIndex->nBodyOffset = static_cast<uint64_t>(nOffset);
    pIndex->nFrameOffset = static_cast<uint64_t>(nOffset);
    pFrame->nSequence = static_cast<int32_t>(m_nSampleNumber);
    m_nFrameDescription = m_nDescription;

    if (m_nTrackType == kTypeVideo) {
        const CStsdBox* pStsd = GetStsd(m_nFrameDescription);
        pFrame->nWidth = pStsd->GetWidth();
        pFrame->nHeight = pStsd->GetHeight();
        if (m_nEncodeType == ENCODE_VIDEO_MJPEG) {
            pFrame->nFrameSubType = FRAME_SUBTYPE_JPEG;
            const int64_t nDuration =
                m_pStts->GetDurationByIndex(m_nSampleNumber, m_nSampleNumber + 1);
            const int64_t nRate = nDuration > 0 ? m_nTimescale / nDuration : 0;
            m_nFrameRate = nRate > 0 ? static_cast<int32_t>(nRate) : 25;
            pFrame->nFrameRate = m_nFrameRate;
        } else {
            // A damaged sample stays marked: it is left out, not read to
            // find its kind.
            if (!m_pStss && pFrame->nParseState == PARSE_STATE_OK)
                pFrame->nParseState = PARSE_STATE_NO_SYNC_TABLE;
            if (m_nNextSync == 0 || m_nSampleNumber != m_nNextSync) {
                pFrame->nFrameSubType = FRAME_SUBTYPE_P;
                pFrame->nFrameRate = m_nFrameRate;
            } else {
                pFrame->nFrameSubType = FRAME_SUBTYPE_I;
                m_nNextSync = m_pStss->GetCurItem();
                m_nFrameRate = KeyFrameRate(m_nSampleNumber);
                pFrame->nFrameRate = m_nFrameRate;
            }
        }
    }
    // The key picture opens its run before its clocks are placed.
    if (m_nTrackType == kTypeVideo && !m_runLastShown.empty() &&
        pFrame->nFrameSubType == FRAME_SUBTYPE_I)
        m_nRun = std::min(m_nRun + 1, m_runLastShown.size() - 1);
    SetClocks(pFrame, nDecodeTime, nCompositionOffset, m_nDecodeTime - nDecodeTime);
    if (m_nTrackType == kTypeVideo && !m_runLastShown.empty()) {
        // A picture outside the edits goes on only when a picture shown
        // after it in decode order may need it: one of its own key-picture run.
        if (pFrame->byEditFlags == FRAME_EDIT_HIDDEN && m_nSampleNumber >= m_runLastShown[m_nRun])
            pFrame->byEditFlags = FRAME_EDIT_LEFT_OUT;
    }
    m_nSampleNumber += static_cast<uint32_t>(nTaken);
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
