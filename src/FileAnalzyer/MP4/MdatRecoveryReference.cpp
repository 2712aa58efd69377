// The reference's judge: whether a set of streams (a reference recording's,
// or the file's own) reads the first picture of the data and decodes the
// first pictures the walk finds with it, and the codec told from the first
// units. Assumes every room before it: it walks a bounded start of the data
// as the recovery would.
#include "FileAnalzyer/MP4/MdatRecoveryParts.h"

#include "FileAnalzyer/MP4/PictureDecodeCheck.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Bytes of the data the decode check walks, and of its pictures, at most.
const size_t kProbeBytes = 16u << 20;

} // namespace

void CMdatRecovery::GuessCodec(const ReadFn& read, const Region& region)
{
    if (m_streams.nVideoEncode != 0)
        return;
    // Whichever codec reads the first picture's units names the stream.
    for (int nCodec : {ENCODE_VIDEO_H264, ENCODE_VIDEO_H265}) {
        RecoveryStreams probe = m_streams;
        probe.nVideoEncode = nCodec;
        if (FitsFirstPicture(read, region, probe)) {
            m_streams.nVideoEncode = nCodec;
            return;
        }
    }
}

bool CMdatRecovery::FitsFirstPicture(const ReadFn& read, const Region& region,
                                     const RecoveryStreams& streams, int* pnWidth, int* pnHeight,
                                     uint64_t* pnFirst)
{
    CMdatRecovery probe(streams);
    probe.m_pParams.reset(new (std::nothrow) Params);
    if (!probe.m_pParams)
        return false;
    CWindow window(read, region.nEnd);
    if (!window.Init())
        return false;
    // Each start tried lies in the first window; a chain of units may lead
    // far past it before the next start is tried.
    window.KeepPlace(true);
    probe.TakeParamSets();
    // Sound may come first: the first picture is looked for in the first
    // window of the data.
    const uint64_t nLimit = std::min<uint64_t>(region.nEnd, region.nStart + kWindow / 2);
    for (uint64_t nStart = region.nStart; nStart < nLimit; ++nStart) {
        uint64_t nPos = nStart;
        bool bSetsRead = false; // a trial that reads a parameter set may have changed the sets
        for (int i = 0; i < 8; ++i) {
            Unit unit;
            if (!probe.ReadUnit(window, nPos, region.nEnd, &unit))
                break;
            bSetsRead |= !unit.bVcl;
            // Past the data's first byte, a recording's first picture begins
            // with its parameter sets (or a delimiter): random bytes seldom
            // do. A writer that leaves neither (sound first, or a first unit
            // damaged) begins with a key picture's first slice, which must
            // parse with the sets given.
            const bool bKeySlice = unit.bVcl && unit.bFirstOfPicture && unit.bKey;
            if (i == 0 && nStart > region.nStart && !unit.bStartsAu &&
                !(bKeySlice && !streams.paramSets.empty()))
                break;
            // A recording opens with a key picture: other slices that parse
            // with these sets do so by chance (another codec's units). One
            // whose first sample is no key picture opens at the data's first
            // byte all the same (the decode check looks for its key picture).
            if (unit.bVcl) {
                const bool bOpening =
                    nStart == region.nStart && unit.bFirstOfPicture && !streams.paramSets.empty();
                if (!unit.bFirstOfPicture || (!unit.bKey && !bOpening) ||
                    (nStart > region.nStart && streams.paramSets.empty() &&
                     probe.m_pParams->nWidth == 0))
                    break;
                if (pnWidth != nullptr && pnHeight != nullptr) {
                    *pnWidth = probe.m_pParams->nWidth;
                    *pnHeight = probe.m_pParams->nHeight;
                }
                if (pnFirst != nullptr)
                    *pnFirst = nStart;
                return true;
            }
            nPos += static_cast<uint64_t>(streams.nLengthSize) + unit.nLen;
        }
        // Bytes that only looked like parameter sets never replace the ones
        // the next trial is judged by.
        if (bSetsRead) {
            *probe.m_pParams = Params();
            probe.TakeParamSets();
        }
    }
    return false;
}

int CMdatRecovery::FirstPicturesDecode(const ReadFn& read, const Region& region,
                                       const RecoveryStreams& streams)
{
    if (streams.paramSets.empty() ||
        (streams.nLengthSize != 1 && streams.nLengthSize != 2 && streams.nLengthSize != 4) ||
        !FitsFirstPicture(read, region, streams))
        return PICTURES_DECODE_UNKNOWN;
    // The pictures as the walk finds them with these sets (sound passed
    // over), from the first key picture on: the key picture and those
    // predicted from it, whose headers lean on the PPS (weights, reference
    // counts) where a key picture's do not.
    RecoveryStreams own = streams;
    own.durations.clear();
    CMdatRecovery probe(own);
    const Region bounded = {region.nStart,
                            std::min<uint64_t>(region.nEnd, region.nStart + kProbeBytes)};
    struct Taken {
        FrameInfo entry;
        uint64_t nOffset;
    };
    std::vector<Taken> taken;
    bool bPredicted = false;
    const int kEnough = 1;
    const std::atomic<bool> bStop(false);
    try {
        probe.Walk(
            read, {bounded},
            [&](IndexInfo* pIndex, FrameInfo* pEntry, FrameInfo*) {
                if (pEntry->nFrameType != FRAME_TYPE_VIDEO)
                    return 0;
                taken.push_back({*pEntry, pIndex->nFrameOffset});
                bPredicted |= pEntry->nFrameSubType != FRAME_SUBTYPE_I;
                const size_t nWant = bPredicted ? 4 : static_cast<size_t>(kCheckPictures);
                return taken.size() >= nWant ? kEnough : 0;
            },
            bStop, nullptr);
    } catch (const std::bad_alloc&) {
        return PICTURES_DECODE_UNKNOWN;
    }
    // Not one picture from these sets where the first unit read with them:
    // that read by chance.
    if (taken.empty())
        return PICTURES_DO_NOT_DECODE;
    // Key pictures alone where the recording goes on: the pictures between
    // them did not read with these sets.
    if (taken.size() > 1 && !bPredicted)
        return PICTURES_DO_NOT_DECODE;
    std::vector<std::vector<uint8_t>> pictures;
    size_t nBytes = 0;
    try {
        std::vector<uint8_t> stored;
        for (const Taken& t : taken) {
            if (t.entry.nFrameLen <= 0 ||
                static_cast<size_t>(t.entry.nFrameLen) > kProbeBytes - nBytes)
                break;
            nBytes += static_cast<size_t>(t.entry.nFrameLen);
            stored.resize(static_cast<size_t>(t.entry.nFrameLen));
            pictures.emplace_back();
            if (!read(t.nOffset, stored.data(), t.entry.nFrameLen) ||
                !probe.Deliver(t.entry, stored.data(), t.entry.nFrameLen, &pictures.back()))
                return PICTURES_DECODE_UNKNOWN;
        }
    } catch (const std::bad_alloc&) {
        return PICTURES_DECODE_UNKNOWN;
    }
    // (Deliver puts the sets given in front of a key picture without its own.)
    if (pictures.empty())
        return PICTURES_DECODE_UNKNOWN;
    return CheckPicturesDecode(streams.nVideoEncode, pictures);
}

} // namespace StreamParser
} // namespace Kavro
