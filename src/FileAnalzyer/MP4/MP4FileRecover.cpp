// CMP4File's recovery of a recording cut before its index: what it knows of
// the streams (a movie box cut short, a reference recording beside the file:
// MP4FileReference.cpp), the walk of its media data, and the frames read
// back from it.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/MP4/MdatRecovery.h"
#include "FileAnalzyer/MP4/PictureDecodeCheck.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

bool CMP4File::StreamsOfMoov(const CMoovBox& moov, RecoveryStreams* pStreams)
{
    const CTrackBox* pVideo = moov.GetVideoTrack();
    const CStsdBox* pVideoStsd = pVideo ? pVideo->GetStsd() : nullptr;
    if (pVideoStsd != nullptr && (pVideoStsd->GetEncodeType() == ENCODE_VIDEO_H264 ||
                                  pVideoStsd->GetEncodeType() == ENCODE_VIDEO_H265)) {
        pStreams->nVideoEncode = pVideoStsd->GetEncodeType();
        pStreams->nWidth = pVideoStsd->GetWidth();
        pStreams->nHeight = pVideoStsd->GetHeight();
        if (pVideoStsd->GetCodecDataSize() > 0)
            pStreams->paramSets.assign(pVideoStsd->GetCodecData(),
                                       pVideoStsd->GetCodecData() + pVideoStsd->GetCodecDataSize());
    }
    const CTrackBox* pAudio = moov.GetAudioTrack();
    const CStsdBox* pAudioStsd = pAudio ? pAudio->GetStsd() : nullptr;
    if (pAudioStsd != nullptr) {
        const int nEncode = pAudioStsd->GetEncodeType();
        const bool bKnown = nEncode == ENCODE_AUDIO_AAC || nEncode == ENCODE_AUDIO_MPEG ||
                            nEncode == ENCODE_AUDIO_MP3 || nEncode == ENCODE_AUDIO_G711A ||
                            nEncode == ENCODE_AUDIO_G711U ||
                            ((nEncode == ENCODE_AUDIO_PCM16 || nEncode == ENCODE_AUDIO_PCM8) &&
                             pAudioStsd->GetBitsPerSample() != 24);
        if (bKnown && (nEncode != ENCODE_AUDIO_AAC || pAudioStsd->GetCodecDataSize() >= 2)) {
            pStreams->nAudioEncode = nEncode;
            pStreams->nSampleRate = pAudioStsd->GetSampleRate();
            pStreams->nChannels = pAudioStsd->GetChannels();
            pStreams->nBitsPerSample = pAudioStsd->GetBitsPerSample();
            pStreams->bBigEndianPcm = pAudioStsd->IsBigEndianPcm();
            if (nEncode == ENCODE_AUDIO_AAC)
                pStreams->audioConfig.assign(pAudioStsd->GetCodecData(),
                                             pAudioStsd->GetCodecData() +
                                                 pAudioStsd->GetCodecDataSize());
        }
    }
    return pStreams->nVideoEncode != 0;
}

int CMP4File::Recover()
{
    m_bRecovery = true;
    const CMdatRecovery::ReadFn read = [this](uint64_t nOffset, void* pBuffer, int nLen) {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        return ReadAt(nOffset, pBuffer, nLen);
    };
    std::vector<CMdatRecovery::Region> regions;
    uint64_t nMoov = 0, nMoovLen = 0;
    if (!CMdatRecovery::FindMediaData(read, m_nFileSize, &regions, &nMoov, &nMoovLen))
        return PARSER_ERR_FILE_FORMAT;
    RecoveryStreams streams;
    // A movie box cut short still has the sample descriptions it got to.
    if (!m_pMoov && nMoovLen >= 16 && nMoovLen <= kMaxMoovSize) {
        std::unique_ptr<uint8_t[]> pBytes(new (std::nothrow) uint8_t[nMoovLen]);
        if (pBytes && read(nMoov, pBytes.get(), static_cast<int>(nMoovLen))) {
            m_pMoovBytes = std::move(pBytes);
            m_pMoov.reset(new (std::nothrow) CMoovBox);
            if (m_pMoov && m_pMoov->Init(m_pMoovBytes.get(), nMoovLen, m_nFileSize) == 0)
                m_pMoov.reset();
        }
    }
    if (m_pMoov) {
        StreamsOfMoov(*m_pMoov, &streams);
        m_pMoov->GetStatedInfo(&m_stated);
        // A turn stated by the recording's own video track stays.
        if (m_pMoov->GetVideoTrack() != nullptr)
            streams.nRotation = m_stated.nRotation;
    }
    // Parameter sets of their own (in the file's first picture, or a sample
    // description) come first; a reference fills in what is missing, and an
    // explicit one is used whatever the file holds.
    bool bOwn = !regions.empty() && !streams.paramSets.empty();
    if (!bOwn && !regions.empty()) {
        RecoveryStreams probe = streams;
        for (int nCodec : {ENCODE_VIDEO_H264, ENCODE_VIDEO_H265}) {
            if (probe.nVideoEncode != 0 && probe.nVideoEncode != nCodec)
                continue;
            probe.nVideoEncode = nCodec;
            int nWidth = 0, nHeight = 0;
            if (CMdatRecovery::FitsFirstPicture(read, regions.front(), probe, &nWidth, &nHeight)) {
                // What the stream states of itself: a reference must agree.
                bOwn = true;
                streams.nVideoEncode = nCodec;
                if (streams.nWidth == 0) {
                    streams.nWidth = nWidth;
                    streams.nHeight = nHeight;
                }
                break;
            }
        }
    }
    // A reference lends what the file lacks: parameter sets, the sound's
    // configuration, the pictures' timing (the walk says whether the stream
    // had its own), their turn.
    m_bOwnSetsInStream = bOwn && streams.paramSets.empty();
    if (FindReference(regions, &streams) && (m_nRecoveryTaken & RECOVERY_TOOK_ROTATION))
        m_stated.nRotation = streams.nRotation;
    m_pRecovery.reset(new (std::nothrow) CMdatRecovery(streams));
    if (!m_pRecovery)
        return PARSER_ERR_NO_MEMORY;
    m_nFrameCount = 0;
    int nResult = m_pRecovery->Walk(
        read, regions,
        [this, &read](IndexInfo* pIndex, FrameInfo* pEntry, FrameInfo* pReported) -> int {
            const int nAdd = m_index.AddIndex(pIndex, pEntry);
            if (nAdd == PARSER_ERR_NO_MEMORY)
                return nAdd;
            if (nAdd != PARSER_OK)
                return PARSER_OK;
            pReported->nFrameLen = pReported->nFrameBodyLen;
            UpdateStatistics(pReported);
            if (m_pIndexSink == nullptr)
                return PARSER_OK;
            // The walk's frames carry their bytes as ReadFrame gives them,
            // until the sink says (below 0) that it reads them back by entry:
            // the walk then reads each byte once.
            pReported->pFrame = pReported->pFrameBody = nullptr;
            if (m_bReadData) {
                if (pEntry->nFrameLen < 0)
                    return PARSER_OK;
                try {
                    m_walkBuffer.resize(static_cast<size_t>(pEntry->nFrameLen));
                } catch (const std::bad_alloc&) {
                    return PARSER_ERR_NO_MEMORY;
                }
                if (!read(pIndex->nFrameOffset, m_walkBuffer.data(), pEntry->nFrameLen) ||
                    !m_pRecovery->Deliver(*pEntry, m_walkBuffer.data(), pEntry->nFrameLen,
                                          &m_walked))
                    return PARSER_OK;
                pReported->pFrame = pReported->pFrameBody = m_walked.data();
                pReported->nFrameLen = pReported->nFrameBodyLen =
                    static_cast<int32_t>(m_walked.size());
            }
            if (m_pIndexSink->OnIndex(pIndex, pReported) < 0)
                m_bReadData = false;
            return PARSER_OK;
        },
        m_bStop, &m_nProgress);
    m_nRecoveryMissing = m_pRecovery->Missing();
    // Without a picture, the parameter sets are what is missing only where
    // the data hold units at all: noise or sound alone holds no pictures.
    const bool bNoPictures = m_pRecovery->GetPictures() == 0;
    const bool bWantSets = bNoPictures && m_pRecovery->UnitsWithoutPictures();
    // A reference whose parameter sets read no picture did not fit after
    // all (its first picture's check passed by chance): it was not used.
    if (bNoPictures && !m_strReferenceUsed.empty()) {
        if (!m_strReference.empty())
            m_strReferenceRefused = m_strReference + ": does not fit the file's pictures";
        m_strReferenceUsed.clear();
    }
    // A reference that lent nothing in the end (the stream timed itself,
    // stated all else) was not used.
    if (!m_pRecovery->TookGivenTiming())
        m_nRecoveryTaken &= ~static_cast<uint32_t>(RECOVERY_TOOK_TIMING);
    if (m_nRecoveryTaken == 0)
        m_strReferenceUsed.clear();
    if (!m_strReferenceRefused.empty())
        m_nRecoveryMissing |= RECOVERY_REFERENCE_REFUSED;
    if (bWantSets)
        m_nRecoveryMissing |= RECOVERY_MISSING_PARAMETER_SETS;
    if (m_pIndexSink != nullptr) {
        m_statistics.nFileSize = static_cast<uint32_t>(m_nFileSize);
        m_pIndexSink->OnFinish(&m_statistics);
    }
    if (nResult != PARSER_OK)
        SP_LOG(SP_LOG_ERROR, "no pictures recovered from the media data (missing %u)\n",
               m_nRecoveryMissing);
    return nResult;
}

int CMP4File::ReadRecoveredFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    IndexInfo stIndex;
    FrameInfo stFrame;
    if (m_index.GetIndex(pIndex->nIndex, &stIndex, &stFrame) != PARSER_OK || stFrame.nFrameLen < 0)
        return -1;
    {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        // Grown only: a frame longer than the last is not zeroed first.
        try {
            if (m_readBuffer.size() < static_cast<size_t>(stFrame.nFrameLen))
                m_readBuffer.resize(static_cast<size_t>(stFrame.nFrameLen));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        if (!ReadAt(stIndex.nFrameOffset, m_readBuffer.data(), stFrame.nFrameLen))
            return -1;
    }
    if (!m_pRecovery->Deliver(stFrame, m_readBuffer.data(), stFrame.nFrameLen, &m_recovered))
        return -1;
    m_blocks.Clear();
    const int nLen = static_cast<int>(m_recovered.size());
    uint8_t* pBlock = m_blocks.AddBlock(m_recovered.data(), nLen);
    if (pBlock == nullptr && nLen > 0)
        return -1;
    stFrame.pFrame = stFrame.pFrameBody = pBlock;
    stFrame.nFrameLen = stFrame.nFrameBodyLen = nLen;
    *pIndex = stIndex;
    *pFrame = stFrame;
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
