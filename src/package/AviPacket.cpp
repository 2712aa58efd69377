#include "package/AviPacket.h"

#include <algorithm>
#include <new>

#include "package/AdtsHeader.h"
#include "package/AudioFrame.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

const PackageCodecEntry kVideoCodecs[] = {{4, 0, 0, 0, {0, 0, 0, 0}},
                                          {1, 0, 0, 0, {0, 0, 0, 0}},
                                          {12, 0, 0, 0, {0, 0, 0, 0}},
                                          {3, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioCodecs[] = {{14, 0, 0, 0, {0, 0, 0, 0}},
                                          {22, 0, 0, 0, {0, 0, 0, 0}},
                                          {26, 0, 0, 0, {0, 0, 0, 0}},
                                          {16, 0, 0, 0, {0, 0, 0, 0}},
                                          {10, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kVideoEncodeTypes[] = {{2, 0, 0, 0, {0, 0, 0, 0}},
                                               {1, 0, 0, 0, {0, 0, 0, 0}},
                                               {5, 0, 0, 0, {0, 0, 0, 0}},
                                               {3, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioEncodeTypes[] = {{28, 0, 0, 0, {0, 0, 0, 0}},
                                               {31, 0, 0, 0, {0, 0, 0, 0}},
                                               {33, 0, 0, 0, {0, 0, 0, 0}},
                                               {30, 0, 0, 0, {0, 0, 0, 0}},
                                               {24, 0, 0, 0, {0, 0, 0, 0}}};

// A chunk size is 32-bit and a RIFF must stay below 4 GiB after its last frame.
const uint32_t kMaxFrameLen = 0x20000000;
// What the pictures wait for the first sound, and the longest reorder delay
// of a first picture taken as one.
const int64_t kMaxLead = 5 * 90000;
const size_t kMaxHeldPictures = 250;
const size_t kMaxHeldBytes = 64 << 20;
const size_t kMaxHeldFrames = 20000;
// Gaps up to this are kept by empty chunks or silence; longer ones are
// joins, which go on without a gap.
const int64_t kMaxGap = 300 * 90000;
const int64_t kMaxEmptyChunks = 30000;
// The picture grid is chosen from the pictures held up to this many, or up
// to this span.
const size_t kGridPictures = 25;
const int64_t kGridSpan = 90000;

// a / b rounded to the nearest, for b > 0 and a of either sign.
int64_t RoundedDiv(__int128 a, __int128 b)
{
    const __int128 n = a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
    return n > INT64_MAX ? INT64_MAX : n < -INT64_MAX ? -INT64_MAX : static_cast<int64_t>(n);
}

} // namespace

CAviPacket::CAviPacket(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_writer(*this)
{
}

CAviPacket::~CAviPacket() = default;

int CAviPacket::Open()
{
    return PACKAGE_OK;
}

int CAviPacket::Close()
{
    return PACKAGE_OK;
}

void CAviPacket::WriteAt(const uint8_t* pData, uint32_t nLen, uint64_t nPosition)
{
    Emit(pData, nLen, nPosition);
}

bool CAviPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    switch (pFrame->nFrameType) {
    case PACKAGE_FRAME_VIDEO: {
        int t = pFrame->nEncodeType;
        return t == 4 || t == 2 || t == 1 || t == 12 || t == 3;
    }
    case PACKAGE_FRAME_AUDIO: {
        int t = pFrame->nEncodeType;
        return t == 14 || t == 22 || t == 26 || t == 16 || t == 10;
    }
    default:
        return false;
    }
}

int CAviPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoCodecs, 4, kAudioCodecs, 5, ppList, pnCount);
}

int CAviPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoEncodeTypes, 4, kAudioEncodeTypes, 5, ppList, pnCount);
}

int CAviPacket::Start(const PackageStreamInfo* pInfo, int)
{
    if (m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    m_writer.Start(pInfo);
    m_bExpectAudio = !pInfo || pInfo->bHasAudio;
    m_bStarted = true;
    return PACKAGE_OK;
}

bool CAviPacket::NeedsNewRiff(const CAviRiffBase& riff) const
{
    return riff.Occupied() > m_nRiffLimit || riff.IndexFull();
}

void CAviPacket::StartNextRiff(const CAviRiffBase& closed)
{
    CAviHeaderList& header = m_writer.HeaderList();
    for (int s = 0; s < 2; ++s)
        if (closed.IndexLength(s) > 0)
            header.AddIndex(s, closed.IndexPosition(s), closed.IndexLength(s),
                            closed.IndexEntries(s));
    m_nNextRiffPos = closed.Base() + closed.Occupied();
    m_bAvixStarted = true;
    m_pAvix.reset();
    // The super indexes hold 62 RIFFs (about 62 GiB): a RIFF beyond them could
    // not be found, so later frames are refused.
    if (header.SuperIndexFull()) {
        m_bFull = true;
        return;
    }
    m_pAvix.reset(new (std::nothrow) CAvixWriter(*this, m_nNextRiffPos));
    if (m_pAvix)
        m_pAvix->Start();
}

int CAviPacket::InputFrame(const PackageFrame* pFrame, int)
{
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    if (!m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    if (!pFrame->pData || pFrame->nDataLen == 0)
        return PACKAGE_OK;
    if (pFrame->nDataLen > kMaxFrameLen || m_bFull)
        return PACKAGE_ERR_FRAME;
    if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO)
        return InputAudio(pFrame);
    return InputVideo(pFrame);
}

int64_t CAviPacket::SlotTime(int64_t nSlot) const
{
    return RoundedDiv(__int128(nSlot) * m_nGridNum, m_nGridDen);
}

int64_t CAviPacket::SlotOf(int64_t nTicks) const
{
    return RoundedDiv(__int128(nTicks) * m_nGridDen, m_nGridNum);
}

void CAviPacket::ChooseGrid()
{
    // The steps between the held pictures' decode times: their median, and
    // the mean of those near it (gaps and a change of rate left out), which
    // jitter moves far less than any one step.
    std::vector<int64_t> steps;
    const Held* pLast = nullptr;
    RateFraction stated;
    for (const Held& held : m_held) {
        if (held.frame.nFrameType != PACKAGE_FRAME_VIDEO)
            continue;
        if (!pLast)
            stated = StatedFrameRate(held.frame);
        else if (held.nDts > pLast->nDts)
            steps.push_back(held.nDts - pLast->nDts);
        pLast = &held;
    }
    int64_t nTypical = 0;
    if (!steps.empty()) {
        std::vector<int64_t> sorted(steps);
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        const int64_t nMedian = sorted[sorted.size() / 2];
        int64_t nSum = 0, nCount = 0;
        for (int64_t n : steps)
            if (3 * n >= 2 * nMedian && 2 * n <= 3 * nMedian) {
                nSum += n;
                ++nCount;
            }
        nTypical = nCount > 0 ? RoundedDiv(nSum, nCount) : nMedian;
    } else {
        nTypical = m_clock.LastStep(PACKAGE_FRAME_VIDEO);
    }
    if (stated.Known()) {
        // The stated rate, exactly, where the stamps keep it within a twentieth.
        const __int128 nStated = __int128(90000) * stated.nDen;
        const __int128 nDiff = __int128(nTypical) * stated.nNum - nStated;
        if (nTypical <= 0 || (nDiff < 0 ? -nDiff : nDiff) * 20 <= nStated) {
            m_nGridNum = 90000 * int64_t(stated.nDen);
            m_nGridDen = stated.nNum;
            return;
        }
    }
    if (nTypical > 0 && nTypical <= kMaxGap) {
        m_nGridNum = nTypical;
        m_nGridDen = 1;
        return;
    }
    m_nGridNum = 90000 / 25;
    m_nGridDen = 1;
}

int64_t CAviPacket::FrameStep() const
{
    if (m_bPlaced)
        return std::max<int64_t>(SlotTime(1), 1);
    int64_t nStep = m_clock.LastStep(PACKAGE_FRAME_VIDEO);
    if (nStep > 0)
        return nStep;
    for (const Held& held : m_held) {
        const int32_t nRate = UsableFrameRate(held.frame.nFrameRate);
        if (held.frame.nFrameType == PACKAGE_FRAME_VIDEO && nRate > 0)
            return 90000 / nRate;
    }
    return 90000 / 25;
}

int CAviPacket::Hold(const PackageFrame* pFrame, CFrameClock::Times t)
{
    Held held;
    try {
        held.data.assign(pFrame->pData, pFrame->pData + pFrame->nDataLen);
        held.frame = *pFrame;
        held.nDts = t.nDts;
        held.nPts = t.nPts;
        m_held.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
        return PACKAGE_ERR_MEMORY;
    }
    m_held.back().frame.pData = m_held.back().data.data();
    m_nHeldBytes += pFrame->nDataLen;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        ++m_nHeldPictures;
        m_nLastHeldPicture = t.nDts;
    }
    return PACKAGE_OK;
}

int CAviPacket::InputVideo(const PackageFrame* pFrame)
{
    if (!m_writer.AcceptVideo(pFrame))
        return PACKAGE_ERR_FRAME;
    int nResult = Hold(pFrame, m_clock.Next(pFrame, 0));
    return nResult != PACKAGE_OK ? nResult : Drain(false);
}

int CAviPacket::InputAudio(const PackageFrame* pFrame)
{
    // Audio is written only beside video, in the codec it started with.
    if (!m_writer.AcceptAudio(pFrame))
        return PACKAGE_ERR_FRAME;
    CFrameClock::Times t = m_clock.Next(pFrame, GetAudioFrameTicks(pFrame));
    if (!m_bAudioSeen) {
        // The pictures are placed against it once the grid is known.
        m_bAudioSeen = true;
        m_nFirstAudioAt = t.nPts;
    }
    int nResult = Hold(pFrame, t);
    return nResult != PACKAGE_OK ? nResult : Drain(false);
}

int CAviPacket::PlacePictures(bool bAudio, int64_t nAudioAt)
{
    if (m_held.empty())
        return PACKAGE_OK;
    ChooseGrid();
    m_bPlaced = true;
    // The first picture's chunk is its decode time. Some readers show it
    // that much later as the stream reorders its pictures, and they honour
    // the sound stream's start, which holds that delay; the others show it
    // at its chunk and start the sound there. So the sound is laid against
    // the picture as shown, and only sound before it needs chunks in front.
    const Held& first = m_held.front();
    const int64_t nFirst = first.nDts;
    const int64_t nDelay = first.nPts - first.nDts;
    m_nPictureDelay = nDelay > 0 && nDelay <= kMaxLead ? nDelay : 0;
    // The sound is laid against the first picture as shown.
    const int64_t nShown = nFirst + m_nPictureDelay;
    const int64_t nStep = FrameStep();
    int64_t nLead = 0;
    // Whole steps only: a lead shorter than a picture is the encoder's
    // priming at the sound's start, which players take off. A lead is kept
    // by empty chunks as a gap is; one too long for that is a join, and the
    // sound starts with the pictures (see WriteSound).
    m_bLeadJoined = false;
    if (bAudio && nAudioAt < nShown) {
        if (nShown - nAudioAt <= kMaxGap && (nShown - nAudioAt) / nStep <= kMaxEmptyChunks)
            nLead = (nShown - nAudioAt) / nStep;
        else
            m_bLeadJoined = true;
    }
    while (nLead > 0 && SlotTime(nLead) > nShown - nAudioAt)
        --nLead;
    // The grid lies where the held pictures' times lie on it (the median of
    // their offsets from it), not where the first one's jitter put it.
    std::vector<int64_t> offsets;
    for (const Held& held : m_held)
        if (held.frame.nFrameType == PACKAGE_FRAME_VIDEO)
            offsets.push_back(held.nDts - nFirst - SlotTime(SlotOf(held.nDts - nFirst)));
    std::nth_element(offsets.begin(), offsets.begin() + long(offsets.size() / 2), offsets.end());
    const int64_t nPhase = offsets[offsets.size() / 2];
    m_nOrigin = nFirst - SlotTime(nLead) + nPhase;
    m_nNextSlot = nLead;
    int nResult = WriteEmptyVideo(nLead);
    return nResult;
}

int CAviPacket::Drain(bool bAll)
{
    if (!m_bPlaced) {
        // The pictures wait a while for the first sound, and for enough of
        // them to tell the grid.
        const int64_t nWaited = m_held.empty() ? 0 : m_nLastHeldPicture - m_held.front().nDts;
        const bool bFull = m_nHeldPictures >= kMaxHeldPictures || m_nHeldBytes >= kMaxHeldBytes ||
                           m_held.size() >= kMaxHeldFrames;
        const bool bSoundAwaited = m_bExpectAudio && !m_bAudioSeen && nWaited < kMaxLead;
        const bool bGridAwaited = m_nHeldPictures < kGridPictures && nWaited < kGridSpan;
        if (!bAll && !bFull && (bSoundAwaited || bGridAwaited))
            return PACKAGE_OK;
        int nResult = PlacePictures(m_bAudioSeen, m_nFirstAudioAt);
        if (nResult != PACKAGE_OK)
            return nResult;
    }
    while (!m_held.empty()) {
        const Held& front = m_held.front();
        const Held* pNext = nullptr;
        int nResult;
        if (front.frame.nFrameType == PACKAGE_FRAME_VIDEO) {
            for (size_t i = 1; i < m_held.size() && !pNext; ++i)
                if (m_held[i].frame.nFrameType == PACKAGE_FRAME_VIDEO)
                    pNext = &m_held[i];
            // Without the next picture it waits, unless too much is held.
            if (!pNext && !bAll && m_nHeldBytes < kMaxHeldBytes && m_held.size() < kMaxHeldFrames)
                break;
            nResult = WritePicture(front, pNext);
            --m_nHeldPictures;
        } else {
            nResult = WriteSound(front);
        }
        m_nHeldBytes -= front.data.size();
        m_held.pop_front();
        if (nResult != PACKAGE_OK)
            return nResult;
    }
    return PACKAGE_OK;
}

int CAviPacket::WritePicture(const Held& held, const Held* pNext)
{
    const int64_t nStep = FrameStep();
    // A picture belongs at its decode time, or at its presentation time
    // when it follows a gap (the next picture comes a step after it); one
    // stamped late (the next comes before it) stays one step on.
    // Without reordering the next picture's own time is its presentation
    // time: the clock decodes a picture later than its usual step one step
    // on, which would count a change of rate in steps of the old one.
    const bool bOwnPts = m_nPictureDelay == 0;
    int64_t nAt = bOwnPts ? held.nPts : held.nDts;
    if (pNext)
        nAt =
            std::max(held.nDts, std::min(held.nPts, (bOwnPts ? pNext->nPts : pNext->nDts) - nStep));
    // Each picture goes into the chunk of its own time on the grid, never
    // counted on from the one before, so that jitter and a change of rate
    // move no picture further than half a step. Where the next picture's
    // time falls into the same chunk, this one takes the chunk before when
    // it is free, so that the pictures after do not all go a chunk late;
    // one whose chunk is taken goes into the next.
    int64_t nSlot = SlotOf(nAt - m_nOrigin);
    if (pNext && m_bAnyPicture) {
        const int64_t nNextSlot = SlotOf((bOwnPts ? pNext->nPts : pNext->nDts) - m_nOrigin);
        if (nNextSlot == nSlot && nSlot - 1 >= m_nNextSlot)
            --nSlot;
    }
    int64_t nEmpty = std::max<int64_t>(nSlot - m_nNextSlot, 0);
    if (m_bAnyPicture && nEmpty > 0 &&
        (nAt - m_nOrigin - SlotTime(m_nNextSlot - 1) > kMaxGap || nEmpty > kMaxEmptyChunks)) {
        // Too long for filling: a joined recording, which goes on one
        // frame later; the sound's time 0 moves with it.
        m_nOrigin = nAt - SlotTime(m_nNextSlot);
        nEmpty = 0;
    }
    if (!m_bAnyPicture)
        nEmpty = 0; // the first picture's chunk follows the lead
    int nResult = WriteEmptyVideo(nEmpty);
    if (nResult != PACKAGE_OK)
        return nResult;
    m_nNextSlot += nEmpty;
    nResult = WriteFrame(&held.frame);
    if (nResult != PACKAGE_OK)
        return nResult;
    m_bAnyPicture = true;
    ++m_nNextSlot;
    // The chunks from the first cover the grid's steps: the stream's rate
    // is the grid's, empty chunks among them.
    const int64_t nSlots = std::min<int64_t>(m_nNextSlot - 1, UINT32_MAX);
    m_writer.HeaderList().SetVideoSpan(SlotTime(nSlots), static_cast<uint32_t>(nSlots));
    return PACKAGE_OK;
}

int CAviPacket::WriteEmptyVideo(int64_t nCount)
{
    static const uint8_t kNone = 0;
    PackageFrame empty = {};
    empty.nFrameType = PACKAGE_FRAME_VIDEO;
    empty.nFrameSubType = 1;
    empty.pData = &kNone;
    empty.nDataLen = 0;
    for (int64_t i = 0; i < nCount; ++i) {
        int nResult = WriteFrame(&empty);
        if (nResult != PACKAGE_OK)
            return nResult;
    }
    return PACKAGE_OK;
}

int CAviPacket::WriteSilence(const PackageFrame* pLike, int64_t nSamples)
{
    CAviHeaderList& header = m_writer.HeaderList();
    const int nTag = header.AudioWaveFormat();
    std::vector<uint8_t> bytes;
    PackageFrame silence = *pLike;
    silence.nTimeFlags = 0;
    if (nTag == 0xFF) {
        AdtsHeader adts;
        if (!ReadAdtsHeader(pLike->pData, pLike->nDataLen, &adts))
            return PACKAGE_OK;
        // A raw frame of one element without spectral data, then the end.
        static const uint8_t kMono[] = {0x00, 0x00, 0x00, 0x07};
        static const uint8_t kStereo[] = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E};
        const uint8_t* pRaw = adts.nChannelConfig == 1 ? kMono : kStereo;
        const size_t nRaw = adts.nChannelConfig == 1 ? sizeof(kMono) : sizeof(kStereo);
        if (adts.nChannelConfig != 1 && adts.nChannelConfig != 2)
            return PACKAGE_OK; // no silence at hand: the gap closes
        const size_t nFrame = 7 + nRaw;
        uint8_t abyHead[7] = {
            0xFF,
            0xF1,
            uint8_t(adts.nProfile << 6 | adts.nSampleIndex << 2 | (adts.nChannelConfig >> 2 & 1)),
            uint8_t((adts.nChannelConfig & 3) << 6 | (nFrame >> 11 & 3)),
            uint8_t(nFrame >> 3),
            uint8_t((nFrame & 7) << 5 | 0x1F),
            0xFC};
        const int64_t nFrames = (nSamples + 512) / 1024;
        if (nFrames <= 0)
            return PACKAGE_OK;
        for (int64_t i = 0; i < nFrames; ++i) {
            bytes.insert(bytes.end(), abyHead, abyHead + 7);
            bytes.insert(bytes.end(), pRaw, pRaw + nRaw);
        }
        silence.pData = bytes.data();
        silence.nDataLen = static_cast<uint32_t>(bytes.size());
        return WriteFrame(&silence);
    }
    const uint32_t nBlock = header.AudioBlock();
    if (nBlock == 0 || nSamples <= 0 || (nTag != 1 && nTag != 6 && nTag != 7))
        return PACKAGE_OK;
    // A-law and u-law silence, unsigned 8-bit and signed 16-bit PCM, in
    // chunks of about the size of the frame that follows.
    const uint8_t bySilence = nTag == 6                          ? 0xD5
                              : nTag == 7                        ? 0xFF
                              : header.AudioBitsPerSample() == 8 ? 0x80
                                                                 : 0;
    const uint64_t nPerChunk = std::max<uint64_t>(pLike->nDataLen / nBlock, 1);
    bytes.assign(static_cast<size_t>(nPerChunk) * nBlock, bySilence);
    for (uint64_t nLeft = static_cast<uint64_t>(nSamples); nLeft > 0;) {
        const uint64_t n = std::min(nLeft, nPerChunk);
        silence.pData = bytes.data();
        silence.nDataLen = static_cast<uint32_t>(n * nBlock);
        int nResult = WriteFrame(&silence);
        if (nResult != PACKAGE_OK)
            return nResult;
        nLeft -= n;
    }
    return PACKAGE_OK;
}

namespace {
// Samples after the count at which sound counts as lost and its gap stays.
// G.711 is written sample by sample: a stamp more than half a frame late
// (10 ms at least) is a lost packet; a closer one is jitter. Other sound
// closes gaps of up to a frame.
int64_t SoundLostAfter(int nTag, int64_t nFrame, int64_t nRate)
{
    if (nTag == 6 || nTag == 7)
        return std::max<int64_t>(nFrame / 2, nRate / 100);
    return std::max<int64_t>(nFrame, 1);
}

// The same for the first sound, which has no count before it: a start later
// than half a picture (the grid places the first picture that near its time)
// is the sound's own, such as a stream header's start in front of chunks as
// long as it. AAC's silence comes in whole frames: half of one at least.
int64_t StartLostAfter(int nTag, int64_t nFrame, int64_t nRate, int64_t nStepSamples)
{
    const int64_t nFloor = nTag == 0xFF ? nFrame / 2 : 0;
    return std::min(SoundLostAfter(nTag, nFrame, nRate),
                    std::max<int64_t>({nStepSamples / 2, nFloor, 1}));
}
} // namespace

int CAviPacket::WriteSound(const Held& held)
{
    const PackageFrame* pFrame = &held.frame;
    CAviHeaderList& header = m_writer.HeaderList();
    const int64_t nRate = pFrame->nSamplesPerSec > 0 ? pFrame->nSamplesPerSec : 0;
    if (header.HasAudio() && nRate > 0) {
        // Where the frame belongs against the pictures, in samples of the
        // stream, and where the sound written so far ends.
        int64_t nWanted = static_cast<int64_t>(
            (__int128(held.nPts) - m_nOrigin - m_nPictureDelay) * nRate / 90000 - m_nAudioShift);
        const int64_t nEnd = header.AudioSamples();
        if (nEnd == 0 && m_bLeadJoined && nWanted < 0) {
            // A lead too long to fill: the sound goes on from the first
            // picture, as across a join.
            m_nAudioShift += nWanted;
            nWanted = 0;
        }
        const int64_t nFrame = GetAudioFrameTicks(pFrame) * nRate / 90000;
        // Sound less than a picture before the first chunk is the encoder's
        // priming that the whole-step lead left out: it goes in, for players
        // take it off. Only what ends earlier still has no place.
        const int64_t nStepSamples = FrameStep() * nRate / 90000;
        if (nEnd == 0 && nWanted + nFrame <= -nStepSamples)
            return PACKAGE_OK;
        const int64_t nGap = nWanted - nEnd;
        const int64_t nMaxGap = kMaxGap * nRate / 90000;
        int64_t nShifted = 0;
        if (nGap > nMaxGap) {
            m_nAudioShift += nGap; // a joined recording: the sound goes on
            nShifted = nGap;
        } else if (nGap > (nEnd == 0 ? StartLostAfter(header.AudioWaveFormat(), nFrame, nRate,
                                                      nStepSamples)
                                      : SoundLostAfter(header.AudioWaveFormat(), nFrame, nRate))) {
            int nResult = WriteSilence(pFrame, nGap);
            if (nResult != PACKAGE_OK)
                return nResult;
        }
        if (nEnd == 0)
            SetSoundStart(nWanted - nShifted - header.AudioSamples(), nRate);
    }
    return WriteFrame(pFrame);
}

void CAviPacket::SetSoundStart(int64_t nOff, int64_t nRate)
{
    // Without B frames the start stays 0, as every reader takes it.
    if (m_nPictureDelay <= 0)
        return;
    CAviHeaderList& header = m_writer.HeaderList();
    const int64_t nUnit = header.AudioUnitSamples();
    const int64_t nSamples = (m_nPictureDelay * nRate + 45000) / 90000 + nOff;
    const int64_t nUnits = nSamples > 0 ? (nSamples + nUnit / 2) / nUnit : 0;
    header.SetAudioStart(static_cast<uint32_t>(std::min<int64_t>(nUnits, UINT32_MAX)));
}

int CAviPacket::WriteFrame(const PackageFrame* pFrame)
{
    if (!m_bAvixStarted) {
        int nResult = m_writer.InputFrame(pFrame);
        if (nResult != PACKAGE_OK)
            return nResult;
        if (NeedsNewRiff(m_writer)) {
            m_writer.Close(true);
            StartNextRiff(m_writer);
        }
        return PACKAGE_OK;
    }
    if (!m_pAvix)
        return 6; // no continuation RIFF could be made
    int nResult = m_pAvix->InputFrame(pFrame, m_writer.HeaderList());
    if (nResult != PACKAGE_OK)
        return nResult;
    if (NeedsNewRiff(*m_pAvix)) {
        m_pAvix->Close();
        std::unique_ptr<CAvixWriter> pClosed = std::move(m_pAvix);
        StartNextRiff(*pClosed);
    }
    return PACKAGE_OK;
}

int CAviPacket::Finish(int, int)
{
    if (!m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    Drain(true);
    if (!m_bAvixStarted) {
        m_writer.Close(false);
    } else if (m_pAvix && !m_pAvix->IsClosed()) {
        m_pAvix->Close();
        CAviHeaderList& header = m_writer.HeaderList();
        for (int s = 0; s < 2; ++s)
            if (m_pAvix->IndexLength(s) > 0)
                header.AddIndex(s, m_pAvix->IndexPosition(s), m_pAvix->IndexLength(s),
                                m_pAvix->IndexEntries(s));
    }
    m_writer.WriteHeaderList();
    return PACKAGE_OK;
}

} // namespace StreamPackage
} // namespace Kavro
