// CMP4File: the file parser of MP4 and QuickTime files. It finds the movie
// box, reads it whole, and walks the samples of one video and one audio
// track in decode-time order, indexing each with its bytes read from the file
// (H.264/H.265 with start codes and the parameter sets in front of key
// frames, AAC with an ADTS header). The sound goes on from another audio
// track where the chosen one stops for over a second and that one goes on.
// A fragmented movie's samples follow, fragment by fragment.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"
#include "FileAnalzyer/MP4/FileCursor.h"
#include "FileAnalzyer/MP4/MdatRecovery.h"
#include "FileAnalzyer/MP4/MoovBox.h"
#include "StreamAnalzyer/MPEG-2/SoundFollow.h"

namespace Kavro {
namespace StreamParser {

class CESParser;

class CMP4File : public CFileParseBase {
public:
    // A movie box above this is refused rather than read into memory.
    static constexpr uint64_t kMaxMoovSize = 1ull << 30;
    // A movie fragment box above this is passed over.
    static constexpr uint64_t kMaxMoofSize = 1ull << 26;
    // Samples of one fragment held for ordering; more are handed on as they come.
    static constexpr size_t kMaxFragmentSamples = 1u << 16;

    CMP4File();
    ~CMP4File() override;

    // 0; 6 without a file; 9 no movie box or none readable; 11 the file
    // cannot be opened again by its name; 13 no memory or a frame that cannot
    // be read. Statistics reach the sink before the first frame.
    int ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink) override;
    // Does nothing: the walk needs the whole movie box.
    int ParseFileRange(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink, int64_t nStart,
                       int64_t nLength) override;
    // The entry pIndex->nIndex rebuilt from the file: 0, or -1 when the
    // entry is unknown or its bytes cannot be read. The bytes stay valid
    // until the next read.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;
    // 14 when the frame cannot be read.
    int GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame) override;
    // A video track of a codec the reader does not name (MPEG-1 video by
    // its object type, say): its samples are not indexed.
    void GetUndeliveredTracks(int* pnVideo, int* pnAudio) const override;
    // What the movie's headers state (date, turn, shown size, languages) and
    // the video and audio tracks beside the ones delivered; for a recording
    // cut before its index, that it was recovered, the reference recording
    // used and what was missing.
    void GetSourceInfo(SourceInfo* pInfo) const override;
    // A whole recording whose parameter sets and sound configuration serve a
    // file cut before its index (instead of the nearest one beside it). One
    // of another codec or picture size is refused.
    void SetReference(const char* pszPath) override;

    // True when the length-prefixed NAL units hold an SPS.
    static bool HasH264CodecInfo(const uint8_t* pData, int nLen);
    // Known top-level box types.
    static bool IsTopLevelBox(uint32_t nType);

private:
    int FindMoov();
    // The recording was cut before its index: its samples found in the
    // media data (MdatRecovery.h). 0, 9 when no picture could be read, 13.
    int Recover();
    int ReadRecoveredFrame(IndexInfo* pIndex, FrameInfo* pFrame);
    // What the movie box (whole or cut) describes of the H.264/H.265 and
    // sound tracks; false without such a video track.
    static bool StreamsOfMoov(const CMoovBox& moov, RecoveryStreams* pStreams);
    // The streams of a whole recording used as a reference; false with the
    // reason it cannot serve.
    // Reads at most a bounded part of its movie box (every table cut to its
    // first entries), whatever the box's size.
    static bool StreamsOfReference(const std::string& path, RecoveryStreams* pStreams,
                                   std::string* pReason);
    // The explicit reference, else the nearest in modification time among
    // the whole recordings beside the file, that fits the file's pictures:
    // what the file lacks of its parameter sets, sound configuration, picture
    // timing and rotation goes into *pStreams (m_nRecoveryTaken says what).
    // False when none fits.
    bool FindReference(const std::vector<CMdatRecovery::Region>& regions,
                       RecoveryStreams* pStreams);

    int ParseMoov();
    int CallBackFrameList();
    // Reads the frame's bytes and indexes it: 0, or 13 without memory.
    // nDescription: the video sample description the frame uses (1-based);
    // nSound: the sound track of an audio frame (CMoovBox::GetSoundTrack).
    int IndexFrame(IndexInfo* pIndex, FrameInfo* pFrame, uint32_t nDescription = 1, int nSound = 0);
    // An audio frame of the walk where the sound may go on from another
    // track: judged by the sound follower, indexed when it is the sound.
    int FollowSound(IndexInfo* pIndex, FrameInfo* pFrame, int nSound);
    // Indexes a held audio frame (the follower's deliver).
    void DeliverHeld(HeldAudioPacket& held);
    // The sound track of audio index entry nIndex.
    int SoundOf(int nIndex) const;
    // Walks the movie fragments ("moof" boxes) of the file. bIndex false
    // only counts their samples into the tracks; true indexes them, each
    // fragment's samples in decode-time order. 0, or 13 without memory.
    int WalkFragments(bool bIndex);
    // One "moof" box in memory at file offset nMoofPos.
    int ParseMoof(const uint8_t* p, uint64_t nLen, uint64_t nMoofPos, bool bIndex);
    // One "traf" of a fragment; *pnDataEnd: where its last sample ends.
    int ParseTraf(const uint8_t* p, uint64_t nLen, uint64_t nMoofPos, bool bFirst,
                  uint64_t* pnDataEnd, bool bIndex);
    int FlushFragmentSamples();
    // Takes the bytes of one fragment sample: they must lie in the
    // fragment's data and not in bytes another of its samples has, and all
    // fragments together claim no more bytes than the file has. False when
    // the sample is refused.
    // Sets the bytes the samples of the fragment ending at nAfterMoof may use.
    void FindFragmentData(uint64_t nAfterMoof);
    bool ClaimSampleBytes(uint64_t nOffset, uint64_t nSize);
    // Fills in the frame's bytes (when asked, or when the frame needs its
    // picture kind from the elementary stream) with the codec prefix; the
    // lengths grow by the prefix. bWalk picks the walk's buffer, else the
    // bytes are copied for ReadFrame. 0, -1 when the bytes cannot be read,
    // -2 without memory.
    int ReadFrameData(IndexInfo* pIndex, FrameInfo* pFrame, bool bReadData, bool bWalk,
                      uint32_t nDescription, int nSound);
    // The codec prefix of the frame: pointer and length (none by default).
    // pHead: the first bytes of the sample as stored. 0 or -1.
    int GetCodecPrefix(const FrameInfo* pFrame, const uint8_t* pHead, int nHeadLen,
                       uint32_t nDescription, int nSound, const uint8_t** ppPrefix,
                       int* pnPrefixLen);
    // The codec data of the track's sample description (1-based): video
    // (nTrack 0) by its description, sound (the sound track nSound) by its
    // first. 0 or -1.
    int GetCodecInfo(int nTrack, uint32_t nDescription, int nSound, const uint8_t** ppData,
                     int* pnLen) const;
    // The video sample description of index entry nIndex.
    uint32_t DescriptionOf(int nIndex) const;
    // Reads at an absolute offset of the data file; the caller holds the lock.
    bool ReadAt(uint64_t nOffset, void* pBuffer, int nLen);
    bool CreateESParser(int nEncodeType, uint32_t nDescription);
    const CStsdBox* AudioStsd(int nSound) const;
    // PCM of the sound track turned in place into the little-endian (8-bit:
    // unsigned) PCM its encode type names, 24-bit samples into their upper
    // 16 bits; the length handed out.
    int ToDeliveredPcm(uint8_t* pSample, int nLen, int nSound) const;
    // A frame's length as handed out from its length as stored, and back.
    int DeliveredPcmLen(const FrameInfo* pFrame, int nStoredLen, int nSound) const;
    int StoredPcmLen(const FrameInfo* pFrame, int nDeliveredLen, int nSound) const;

    bool m_bReadData; // frames of the walk carry their bytes
    std::atomic<bool> m_bVideoLeftOut{false};
    uint64_t m_nFileSize;
    std::unique_ptr<CFileCursor> m_pCursor;
    std::unique_ptr<CMoovBox> m_pMoov;
    std::unique_ptr<uint8_t[]> m_pMoovBytes; // what the sample tables refer to
    uint64_t m_nMoovSize;
    uint8_t m_abyAdts[32];
    std::vector<uint8_t> m_walkBuffer; // prefix and frame of the walk
    std::vector<uint8_t> m_readBuffer; // prefix and frame of ReadFrame
    std::vector<uint8_t> m_head;       // the first bytes of a sample
    int32_t m_nFrameCount;
    int64_t m_nVideoIndexed = 0; // pictures the walk indexed
    SourceInfo m_stated{};       // filled from the movie box, read after the pass
    std::unique_ptr<CESParser> m_pESParser;
    uint32_t m_nParserDescription = 0; // whose parameter sets the parser was given
    // Where the video sample description changes: the first index entry
    // of each run and its description (1-based). Empty while all use the first.
    std::vector<std::pair<int, uint32_t>> m_descriptionRuns;
    uint32_t m_nLastDescription = 1;
    // Where the sound's track changes: the first audio index entry of each
    // run and its sound track. Empty while all come from the chosen one;
    // used under m_ownFileLock.
    std::vector<std::pair<int, int>> m_soundRuns;
    int m_nLastSound = 0;
    CSoundFollow m_soundFollow;
    int m_nFollowError = 0;
    struct FragmentSample {
        int nTrack; // 0 video, 1 audio
        uint64_t nTimeMs;
        Mp4FragmentSample sample;
    };
    std::vector<FragmentSample> m_fragmentSamples; // of the fragment being walked
    // Where the samples of the fragment being walked may lie: the "mdat"
    // that follows it, else the rest of the file.
    uint64_t m_nFragmentDataStart = 0;
    uint64_t m_nFragmentDataEnd = 0;
    uint64_t m_nPrecedingDataStart = 0; // the last "mdat" before the fragment's "moof"
    uint64_t m_nPrecedingDataEnd = 0;
    uint64_t m_nClaimedUpTo = 0; // the end of the furthest bytes a fragment of the walk took
    std::map<uint64_t, uint64_t> m_claimed; // byte ranges [first, second) the fragment took
    uint64_t m_nClaimedBytes = 0;           // by every fragment of this walk
    std::vector<uint8_t> m_moofBytes;
    // Recovery of a recording cut before its index.
    bool m_bRecovery = false;
    bool m_bMoovCut = false; // the movie box states a size past the end of the file
    std::unique_ptr<CMdatRecovery> m_pRecovery;
    std::string m_strReference;        // given by the caller
    std::string m_strReferenceUsed;    // the recording whose streams were used
    std::string m_strReferenceRefused; // the given one with why it was refused
    uint32_t m_nRecoveryMissing = 0;   // RecoveryMissing bits
    uint32_t m_nRecoveryTaken = 0;     // RecoveryTaken bits
    bool m_bOwnSetsInStream = false;   // the units carry their parameter sets
    std::vector<uint8_t> m_recovered;  // the frame ReadFrame hands out
    std::vector<uint8_t> m_walked;     // the frame the recovery's walk hands out
};

} // namespace StreamParser
} // namespace Kavro
