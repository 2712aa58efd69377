// Sound between the pictures: raw AAC frames found by decoding (each ending
// where a unit or the data begins), MPEG audio by its frame headers, PCM and
// G.711 in frames of whole samples up to where the pictures resume, and the
// bytes handed out for each (an ADTS header, little-endian PCM). Assumes the
// pictures room: whatever is here is no picture's unit.
#include "FileAnalzyer/MP4/MdatRecoveryParts.h"

#include <cstring>

#include "FileAnalzyer/MP4/AacFrameLength.h"
#include "FileAnalzyer/MP4/LostSoundPlacement.h"
#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

using MdatParts::IsPcm;

namespace {

// Sound frames held behind the pictures at most.
const size_t kMaxHeldSound = 4096;

// MPEG audio frame header: length in bytes and samples, or false.
bool MpegAudioFrame(const uint8_t* p, int* pnLen, int* pnSamples, int* pnRate)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int nVersion = (p[1] >> 3) & 3; // 0 2.5, 2 MPEG-2, 3 MPEG-1
    const int nLayer = (p[1] >> 1) & 3;   // 1 III, 2 II, 3 I
    const int nRateIndex = (p[2] >> 2) & 3;
    const int nBitIndex = p[2] >> 4;
    if (nVersion == 1 || nLayer == 0 || nRateIndex == 3 || nBitIndex == 0 || nBitIndex == 15)
        return false;
    static const int kRates[3] = {44100, 48000, 32000};
    int nRate = kRates[nRateIndex];
    if (nVersion == 2)
        nRate /= 2;
    else if (nVersion == 0)
        nRate /= 4;
    static const int kV1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kV2[2][15] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    const int nLayerNo = 4 - nLayer; // 1..3
    const int nKbps =
        nVersion == 3 ? kV1[nLayerNo - 1][nBitIndex] : kV2[nLayerNo == 1 ? 0 : 1][nBitIndex];
    const int nPad = (p[2] >> 1) & 1;
    if (nLayerNo == 1) {
        *pnLen = (12 * nKbps * 1000 / nRate + nPad) * 4;
        *pnSamples = 384;
    } else if (nLayerNo == 3 && nVersion != 3) {
        *pnLen = 72 * nKbps * 1000 / nRate + nPad;
        *pnSamples = 576;
    } else {
        *pnLen = 144 * nKbps * 1000 / nRate + nPad;
        *pnSamples = 1152;
    }
    *pnRate = nRate;
    return *pnLen > 4;
}

} // namespace

void CMdatRecovery::OpenSound()
{
    if (m_streams.nAudioEncode == ENCODE_AUDIO_AAC) {
        m_pAac.reset(new (std::nothrow) CAacFrameLength);
        if (!m_pAac || !m_pAac->Init(m_streams.audioConfig.data(),
                                     static_cast<int>(m_streams.audioConfig.size())))
            m_streams.nAudioEncode = 0;
    }
    if (m_streams.nAudioEncode != 0)
        m_pSoundPlace.reset(new (std::nothrow) CLostSoundPlacement(
            m_streams.nSampleRate > 0 ? m_streams.nSampleRate : 8000, m_streams.nSoundStart));
}

int CMdatRecovery::SoundFrameAt(CWindow& window, uint64_t nPos, uint64_t nLimit, int64_t* pnSamples)
{
    const int nEncode = m_streams.nAudioEncode;
    int nGot = 0;
    if (nEncode == ENCODE_AUDIO_AAC && m_pAac && m_pAac->IsReady()) {
        const uint8_t* p = window.GetUpTo(nPos, CAacFrameLength::kMaxFrame, &nGot);
        if (p == nullptr)
            return -1;
        // A run of frames longer than one is looked at as far as the window
        // holds it (no byte read again).
        nGot = std::max(nGot, window.HeldFrom(nPos, CAacFrameLength::kMaxRun));
        const int nAvail = std::min<int>(
            nGot, static_cast<int>(std::min<uint64_t>(nLimit - nPos, CAacFrameLength::kMaxRun)));
        // The last frame of a run ends where the pictures resume, or at the
        // end of the data: the frames up to the first such place are
        // decoded as one run.
        const uint64_t nLeft = nLimit - nPos;
        const auto mayEnd = [&](int nAt) {
            return static_cast<uint64_t>(nAt) == nLeft ||
                   RunMayResume(p + nAt, nAvail - nAt, nLeft - static_cast<uint64_t>(nAt));
        };
        const int nLen = m_pAac->FrameLength(nPos, p, nAvail, mayEnd);
        *pnSamples = 1024;
        return nLen;
    }
    if (nEncode == ENCODE_AUDIO_MPEG || nEncode == ENCODE_AUDIO_MP3) {
        const uint8_t* p = window.GetUpTo(nPos, 4, &nGot);
        int nLen = 0, nSamples = 0, nRate = 0;
        if (p == nullptr || nGot < 4 || !MpegAudioFrame(p, &nLen, &nSamples, &nRate) ||
            (m_streams.nSampleRate > 0 && nRate != m_streams.nSampleRate) ||
            static_cast<uint64_t>(nLen) > nLimit - nPos)
            return -1;
        *pnSamples = nSamples;
        return nLen;
    }
    return -1;
}

int CMdatRecovery::TakeSoundFrame(CWindow& window, RegionWalk* pWalk, const IndexFn& fnIndex,
                                  bool* pbTaken)
{
    *pbTaken = false;
    int64_t nSamples = 0;
    const int nSound = SoundFrameAt(window, pWalk->nPos, pWalk->nEnd, &nSamples);
    if (nSound <= 0)
        return PARSER_OK;
    const int nResult = PutSound(pWalk->nPos, nSound, nSamples, fnIndex);
    if (nResult != PARSER_OK)
        return nResult;
    pWalk->nPos += static_cast<uint64_t>(nSound);
    pWalk->bSkipping = false;
    *pbTaken = true;
    return PARSER_OK;
}

int CMdatRecovery::SoundBlock() const
{
    // (G.711 holds a byte a sample whatever its description says.)
    const bool bG711 = m_streams.nAudioEncode == ENCODE_AUDIO_G711A ||
                       m_streams.nAudioEncode == ENCODE_AUDIO_G711U;
    return IsPcm(m_streams.nAudioEncode)
               ? std::max(1, m_streams.nChannels) *
                     (bG711 ? 1 : std::max(1, m_streams.nBitsPerSample / 8))
               : 1;
}

int CMdatRecovery::PutPcm(uint64_t nFrom, uint64_t nTo, int nBlock, const IndexFn& fnIndex)
{
    // Whole sample frames only: a cut inside one drops it.
    uint64_t nAt = nFrom;
    const uint64_t nWhole = (nTo - nFrom) / static_cast<uint64_t>(nBlock) * nBlock;
    // Frames of kPcmFrameMs (at most kPcmFrameBytes), as the whole file's
    // reader groups its samples.
    const int nRate = m_streams.nSampleRate > 0 ? m_streams.nSampleRate : 8000;
    const uint64_t nStep =
        std::max<uint64_t>(static_cast<uint64_t>(nBlock),
                           std::min<uint64_t>(static_cast<uint64_t>(nRate) * kPcmFrameMs / 1000,
                                              kPcmFrameBytes / nBlock) *
                               static_cast<uint64_t>(nBlock));
    while (nAt < nFrom + nWhole) {
        const uint64_t nLen = std::min<uint64_t>(nStep, nFrom + nWhole - nAt);
        const int nResult =
            PutSound(nAt, static_cast<int>(nLen), static_cast<int64_t>(nLen / nBlock), fnIndex);
        if (nResult != PARSER_OK)
            return nResult;
        nAt += nLen;
    }
    return PARSER_OK;
}

int CMdatRecovery::PutSound(uint64_t nOffset, int nLen, int64_t nSamples, const IndexFn& fnIndex)
{
    const int nRate = m_streams.nSampleRate > 0 ? m_streams.nSampleRate : 8000;
    FrameInfo frame;
    memset(&frame, 0, sizeof(frame));
    frame.nFrameType = FRAME_TYPE_AUDIO;
    frame.nEncodeType = m_streams.nAudioEncode;
    frame.nStreamType = STREAM_TYPE_MP4;
    frame.nSampleRate = nRate;
    frame.nChannels = m_streams.nChannels > 0 ? m_streams.nChannels : 1;
    frame.nBitsPerSample = m_streams.nBitsPerSample > 0 ? m_streams.nBitsPerSample : 16;
    // Sound runs on by its samples; after a loss it waits for its place.
    HeldSound held = {nOffset, m_nSoundSamples, 0, true};
    if (m_pSoundPlace) {
        held.nGeneration = m_pSoundPlace->Generation();
        int64_t nShift = 0;
        held.bPlaced = m_pSoundPlace->Shift(held.nGeneration, &nShift);
        frame.nPts = frame.nDts = m_pSoundPlace->TimeOf(held.nGeneration, m_nSoundSamples);
    } else {
        frame.nPts = frame.nDts = m_streams.nSoundStart + m_nSoundSamples * 90000 / nRate;
    }
    frame.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    frame.nTimeStamp = static_cast<int32_t>(frame.nPts / 90);
    frame.nFrameLen = nLen;
    frame.nFrameBodyLen = nLen + (m_streams.nAudioEncode == ENCODE_AUDIO_AAC ? 7 : 0);
    m_nSoundSamples += nSamples;
    m_nSoundBytes += static_cast<uint64_t>(nLen);
    m_bSoundLast = true;
    m_nLastSoundSamples = static_cast<int>(nSamples);
    if (m_heldSound.size() >= kMaxHeldSound) {
        int nResult = SettleGuess(fnIndex);
        if (nResult == PARSER_OK)
            nResult = ReleaseSound(true, fnIndex);
        if (nResult != PARSER_OK)
            return nResult;
    }
    try {
        m_heldSound.push_back(frame);
        m_heldOffsets.push_back(held);
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    return ReleaseSound(false, fnIndex);
}

void CMdatRecovery::PlaceHeldSound()
{
    if (!m_pSoundPlace || m_pSoundPlace->Placements() == m_nPlacements)
        return;
    m_nPlacements = m_pSoundPlace->Placements();
    for (size_t i = 0; i < m_heldSound.size(); ++i) {
        HeldSound& held = m_heldOffsets[i];
        int64_t nShift = 0;
        if (held.bPlaced || !m_pSoundPlace->Shift(held.nGeneration, &nShift))
            continue;
        held.bPlaced = true;
        FrameInfo& frame = m_heldSound[i];
        frame.nPts = frame.nDts = m_pSoundPlace->TimeOf(held.nGeneration, held.nSamples);
        frame.nTimeStamp = static_cast<int32_t>(frame.nPts / 90);
    }
}

bool CMdatRecovery::DeliverSound(const FrameInfo& entry, const uint8_t* pStored, int nStoredLen,
                                 std::vector<uint8_t>* pOut) const
{
    if (entry.nEncodeType == ENCODE_AUDIO_AAC) {
        uint8_t abyAdts[7];
        if (BuildAdtsHeader(m_streams.audioConfig.data(),
                            static_cast<int>(m_streams.audioConfig.size()), nStoredLen,
                            abyAdts) != 0)
            return false;
        pOut->insert(pOut->end(), abyAdts, abyAdts + 7);
    }
    pOut->insert(pOut->end(), pStored, pStored + nStoredLen);
    if (IsPcm(entry.nEncodeType) && m_streams.bBigEndianPcm) {
        if (m_streams.nBitsPerSample == 16) {
            for (size_t i = 0; i + 1 < pOut->size(); i += 2)
                std::swap((*pOut)[i], (*pOut)[i + 1]);
        } else if (m_streams.nBitsPerSample == 8) {
            for (uint8_t& b : *pOut)
                b ^= 0x80;
        }
    }
    return true;
}

} // namespace StreamParser
} // namespace Kavro
