/*
 * Builds a frame index for an ASF file and reads indexed frames back on demand. The packet walk
 * hands over payload records, which are gathered per stream into media objects; a finished object
 * is read, described, given an index entry and passed to the sink. Payload places are kept by
 * sequence number, so a later read can gather the same bytes again. Parsing and reading share the
 * second file handle, the assembly buffers and the payload maps under one lock, but fill separate
 * block lists. The header must be read before the walk, and decode stamps are turned into
 * presentation times after it.
 */
#include "FileAnalzyer/ASFFile.h"

#include <algorithm>
#include <deque>

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "ESParse/ESParser.h"
#include "FileAnalzyer/StatedInfo.h"
#include "StreamAnalzyer/MPEG-2/VideoESParser.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/SPLog.h"
#include "vendor/HikPrivateStream.h"
#include "vendor/HikPsStream.h"
#include "vendor/LiyuanStream.h"

namespace Kavro {
namespace StreamParser {

// Both counters start at 1, so the first frame of each kind has sequence 1 and the statistics
// subtract one. A frame rate of -1 stands for not measured yet. The file size of 1 lets
// GetProgress divide before ParseFile has run.
CASFFile::CASFFile()
    : m_nFileSize(1), m_bReadData(true), m_nAudioCounter(1), m_nVideoCounter(1), m_nFrameRate(-1),
      m_nPayloadKind(kKindUndecided), m_nIFrameCount(0), m_nMaxFrame(0), m_fixer(&m_header),
      m_bReported(false)
{
    memset(&m_lastIndex, 0, sizeof(m_lastIndex));
    memset(&m_lastFrame, 0, sizeof(m_lastFrame));
}

CASFFile::~CASFFile()
{
    // The lock keeps the handle from being closed in the middle of a seek and read made under the
    // same lock.
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    if (m_ownFile)
        m_ownFile->Close();
    m_ownFile.Reset();
    m_walkBlocks.Clear();
    m_blocks.Clear();
}

int CASFFile::ParseFileRange(CSPSmartPtr<IFileManipulate>*, IIndexCallBack*, int64_t, int64_t)
{
    return PARSER_OK;
}

// The return value is 0 on each path, so it tells nothing about success; for an empty file or a
// null pointer no percentage is written.
int CASFFile::GetProgress(int* pnPercent)
{
    if (m_nFileSize == 0 || pnPercent == nullptr)
        return 0;
    // The reader moves on the parsing thread: the packet walk keeps a copy
    // of its position that other threads may read.
    const uint64_t nPos = m_dataObject.GetPosition();
    // Position 750 of 1000 bytes gives 75. The result is capped at 100 because the size was taken
    // before the walk and the position may pass it.
    const uint64_t nPercent = nPos * 100 / m_nFileSize;
    *pnPercent = static_cast<int>(nPercent > 100 ? 100 : nPercent);
    return 0;
}

// The packet loop tests the flag between packets, so the packet being parsed is still completed.
// ParseFile then leaves the half-gathered objects unfinished, but still fills the statistics and
// calls OnFinish.
void CASFFile::Stop()
{
    m_dataObject.Stop();
    CFileParseBase::Stop();
}

// Runs the whole parse on the calling thread: open the second handle, read the header, walk the
// packets through OnPayload, finish what is still gathered, then report. The results stay in the
// index and the payload maps for ReadFrame.
int CASFFile::ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink)
{
    if (pFile == nullptr || !*pFile)
        return PARSER_ERR_PARAM;
    if (m_fixer.Reserve(0x4000) != 0)
        return PARSER_ERR_NO_MEMORY;
    m_pIndexSink = pSink;
    const int64_t nSize = (*pFile)->GetSize();
    m_nFileSize = nSize > 0 ? static_cast<uint64_t>(nSize) : 0;
    {
        // Payload bytes are read during the walk, with absolute seeks. They go through a handle of
        // their own, so the cursor on pFile keeps its place between the small reads of the packet
        // fields.
        CSPSmartPtr<IFileManipulate> reopened =
            CreateFileManip((*pFile)->GetFileName().c_str(), FILE_MANIP_READ);
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        m_ownFile = reopened;
        if (!m_ownFile || !m_ownFile->IsOpen())
            return PARSER_ERR_FILE_OPEN;
    }
    if (!m_pReader) {
        m_pReader.reset(new (std::nothrow) CFileCursor(*pFile));
        if (!m_pReader)
            return PARSER_ERR_NO_MEMORY;
    }
    if (m_header.ReadHeaderObject(m_pReader.get()) != 0)
        return PARSER_ERR_NO_MEMORY;
    // Stream number 0 means there is no audio stream. The trial FrameInfo is filled only to learn
    // whether the header names the coding.
    if (m_header.GetAudioStreamNumber() != 0) {
        FrameInfo stAudio;
        memset(&stAudio, 0, sizeof(stAudio));
        m_header.FillAudioInfo(&stAudio);
        m_bAudioLeftOut = stAudio.nEncodeType == ENCODE_UNKNOWN;
        m_nLastSound = m_header.GetAudioStreamNumber();
        // The sound may go on from the other audio streams of a known
        // coding, in the header's order.
        if (!m_bAudioLeftOut && m_header.GetSoundStreams() > 1) {
            // The chosen stream takes rank 0 first, and emplace leaves an existing key alone, so
            // meeting it again in the list changes nothing. With stream 2 chosen and the list 2,
            // 3, 5, stream 3 gets rank 1 and stream 5 rank 2. An empty map means that sound
            // following is off.
            m_soundRanks[m_header.GetAudioStreamNumber()] = 0;
            for (int i = 0; i < m_header.GetSoundStreams(); ++i)
                m_soundRanks.emplace(m_header.GetSoundStreamNumber(i),
                                     static_cast<int32_t>(m_soundRanks.size()));
            // The chosen stream is expected from the start.
            m_soundFollow.SetExpectedRank(0);
        }
    }
    // The listener must be set before Parse, which calls OnPayload for each payload while it
    // walks. A broadcast header makes the walk ignore the packet count in the Data Object.
    m_dataObject.SetListener(this);
    if (m_dataObject.Parse(m_pReader.get(), m_header.GetPacketSize(), !m_header.IsBroadcast()) != 0)
        return PARSER_ERR_FILE_FORMAT;
    // Only a new media object finishes the one before it: what is still
    // gathered at the end is finished here, so the last frame is indexed.
    // An object short of the size its payloads state lost its last
    // fragments to the end of the file (a recording cut short): a part of a
    // frame is no frame, and it is dropped.
    if (!m_dataObject.IsStopped()) {
        for (auto& entry : m_objects) {
            if (IsCutShort(entry.second.payloads)) {
                SP_LOG(SP_LOG_WARN, "ASF media object cut short by the end of the file dropped\n");
                entry.second.payloads.clear();
                continue;
            }
            // The result is not looked at: an object that is already empty answers with a
            // parameter error, and one bad frame should not keep the other streams from being
            // finished.
            FinishMediaObject(entry.first, &entry.second);
        }
        for (auto& entry : m_soundObjects) {
            if (IsCutShort(entry.second.parts)) {
                SP_LOG(SP_LOG_WARN, "ASF audio object cut short by the end of the file dropped\n");
                // The parts and the byte count are cleared together, since OnAudioPayload compares
                // the next offset with nGot. FinishAudioObject then finds no parts and returns at
                // once.
                entry.second.parts.clear();
                entry.second.nGot = 0;
            }
            FinishAudioObject(entry.first);
        }
        // The sound that went on from another stream past the chosen one's end.
        if (!m_soundRanks.empty()) {
            // DeliverHeld does nothing while an error is stored, so one left from an earlier
            // packet is cleared before the held packets are flushed.
            m_nFollowError = PARSER_OK;
            m_soundFollow.Flush([this](HeldAudioPacket& held) { DeliverHeld(held); });
        }
        // This needs the entries of all pictures, including the last ones finished just above,
        // because it works backwards from the end and rewrites the index in place.
        if (StampsAreDecodeTimes())
            RetimeDecodeStamps();
    }
    ParseStatistics statistics;
    FillStatistics(&statistics);
    m_statistics = statistics;
    if (m_pIndexSink != nullptr)
        m_pIndexSink->OnFinish(&statistics);
    return PARSER_OK;
}

// Routes one payload: sound to OnAudioPayload, streams left out to nowhere, the rest into the
// media object of its stream. The packet walk ignores the return value, so an error here loses
// this payload but does not end the parse.
int CASFFile::OnPayload(ASFPayloadInfo* pPayload)
{
    if (pPayload == nullptr)
        return PARSER_ERR_PARAM;
    if (pPayload->nStreamNumber == m_header.GetAudioStreamNumber() ||
        m_soundRanks.count(pPayload->nStreamNumber) != 0)
        return OnAudioPayload(*pPayload);
    // Video and audio streams beside the ones taken are left out by choice.
    if (m_header.IsOtherStream(pPayload->nStreamNumber))
        return PARSER_OK;
    // Every stream gathers its own media objects, so another stream's
    // payloads never finish or join a video frame.
    MediaObject& object = m_objects[pPayload->nStreamNumber];
    // The order matters. UpdateFrameRate needs the first payload of the old object, which
    // FinishMediaObject takes away, and the finished frame already uses the new rate. The start
    // time is replaced last, because FinishMediaObject stamps the old frame with it.
    if (IsNewMediaObject(&object, *pPayload)) {
        if (pPayload->nStreamNumber == m_header.GetVideoStreamNumber())
            UpdateFrameRate(object, *pPayload);
        FinishMediaObject(pPayload->nStreamNumber, &object);
        object.nStartTime = pPayload->nPresentationTime;
    }
    try {
        object.payloads.push_back(*pPayload);
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    return PARSER_OK;
}

// Gathers audio fragments until the stated object size is reached, so an object is indexed without
// waiting for the next one. With a stated size of 1000, a fragment of 600 bytes at offset 0 waits;
// one of 400 at offset 600 brings nGot to 1000 and finishes the object.
int CASFFile::OnAudioPayload(const ASFPayloadInfo& payload)
{
    // A coding the reader does not name is left out whole, and reported so.
    if (m_bAudioLeftOut)
        return PARSER_OK;
    // An empty payload adds nothing to its object: kept, a run of them would
    // gather without end (its offset always continues the object).
    if (payload.nPayloadLength <= 0)
        return PARSER_OK;
    // FinishAudioObject empties the entry but does not erase it, so this pointer stays valid
    // across the call below and the new fragment goes into the same entry.
    SoundObject* pObject = nullptr;
    try {
        pObject = &m_soundObjects[payload.nStreamNumber];
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    // A fragment that does not continue the object being gathered (a new
    // object, or one whose fragments are not in order) ends it.
    if (!pObject->parts.empty() &&
        (payload.nOffsetIntoMediaObject == 0 ||
         payload.nMediaObjectNumber != pObject->parts[0].nMediaObjectNumber ||
         payload.nOffsetIntoMediaObject != pObject->nGot)) {
        const int nResult = FinishAudioObject(payload.nStreamNumber);
        if (nResult != PARSER_OK)
            return nResult;
    }
    try {
        pObject->parts.push_back(payload);
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    pObject->nGot += payload.nPayloadLength;
    const uint32_t nSize = pObject->parts[0].nMediaObjectSize;
    // A size of 0 means that the payload states none, so each such payload is an object by itself.
    // The kMaxFrameLen test ends an object whose stated size would keep it gathering too long.
    if (nSize == 0 || pObject->nGot >= static_cast<int64_t>(nSize) || pObject->nGot >= kMaxFrameLen)
        return FinishAudioObject(payload.nStreamNumber);
    return PARSER_OK;
}

// Compares the bytes gathered with the size stated by the first payload. Two payloads of 1400
// bytes against a stated 5000 are cut short; without a stated size nothing can be judged and the
// object is kept.
bool CASFFile::IsCutShort(const std::vector<ASFPayloadInfo>& payloads)
{
    if (payloads.empty() || payloads[0].nMediaObjectSize == 0)
        return false;
    int64_t nGot = 0;
    for (const ASFPayloadInfo& payload : payloads)
        nGot += payload.nPayloadLength;
    return nGot < static_cast<int64_t>(payloads[0].nMediaObjectSize);
}

// Turns a file time in milliseconds into 90 kHz ticks with the preroll taken off: 3100 ms with a
// preroll of 3000 gives 9000, and a time inside the preroll comes out negative. The time is read
// as unsigned, so a value with its top bit set is late, not negative. Limiting the preroll keeps
// the arithmetic well inside 64 bits.
int64_t CASFFile::PresentationTicks(int32_t nTimeMs) const
{
    const int64_t nPreroll =
        static_cast<int64_t>(std::min<uint64_t>(m_header.GetPreroll(), INT32_MAX));
    return (static_cast<int64_t>(static_cast<uint32_t>(nTimeMs)) - nPreroll) * 90;
}

// Takes the gathered fragments out of the stream's entry and describes them as one frame, timed by
// the first fragment. With a single usable audio stream the frame is indexed directly; otherwise
// m_soundFollow decides whether it is indexed now, held or left out.
int CASFFile::FinishAudioObject(int nStream)
{
    std::vector<ASFPayloadInfo> parts;
    auto it = m_soundObjects.find(nStream);
    if (it == m_soundObjects.end())
        return PARSER_OK;
    // Swapping first leaves the entry empty and ready for the next object, however this call ends.
    parts.swap(it->second.parts);
    it->second.nGot = 0;
    if (parts.empty())
        return PARSER_OK;
    const ASFPayloadInfo& payload = parts[0];
    IndexInfo stIndex;
    FrameInfo stFrame;
    memset(&stIndex, 0, sizeof(stIndex));
    memset(&stFrame, 0, sizeof(stFrame));
    stIndex.nFrameOffset = payload.nFileOffset;
    stIndex.nBodyOffset = payload.nFileOffset;
    stFrame.nFrameType = FRAME_TYPE_AUDIO;
    int64_t nLen = 0;
    for (const ASFPayloadInfo& part : parts)
        nLen += part.nPayloadLength;
    stFrame.nFrameLen = static_cast<int32_t>(nLen);
    stFrame.nFrameBodyLen = stFrame.nFrameLen;
    stFrame.nTimeStamp = payload.nPresentationTime;
    stFrame.nTimeFlags = FRAME_TIME_PTS;
    stFrame.nPts = PresentationTicks(payload.nPresentationTime);
    stFrame.nDts = stFrame.nPts;
    m_header.FillAudioInfo(&stFrame, nStream);
    if (m_soundRanks.empty())
        return IndexAudioObject(parts, &stIndex, &stFrame, nStream);
    CSoundFollow::Packet packet;
    packet.nStream = nStream;
    packet.nRank = m_soundRanks[nStream];
    packet.bTimed = true;
    packet.nStartMs = stFrame.nPts / 90;
    m_nFollowError = PARSER_OK;
    // Put may hand back held packets through DeliverHeld, and these enter the index before the
    // current one. Their error is therefore checked before the verdict is used. A verdict other
    // than kPass indexes nothing here; a held packet comes back later through the same callback.
    const CSoundFollow::Verdict verdict = m_soundFollow.Put(
        packet, nStream == m_header.GetAudioStreamNumber(),
        [&]() {
            // Held with its payloads' places, not its bytes: they are read
            // when it goes on.
            HeldAudioPacket held;
            held.stFrame = stFrame;
            // The code field carries the stream number, which DeliverHeld needs to choose the
            // right audio configuration when the packet goes on.
            held.nCode = static_cast<uint32_t>(nStream);
            held.bHasPts = true;
            held.nPts = stFrame.nPts;
            held.nOffset = payload.nFileOffset;
            const uint8_t* pParts = reinterpret_cast<const uint8_t*>(parts.data());
            held.abyBody.assign(pParts, pParts + parts.size() * sizeof(ASFPayloadInfo));
            return held;
        },
        [this](HeldAudioPacket& held) { DeliverHeld(held); });
    if (m_nFollowError != PARSER_OK)
        return m_nFollowError;
    return verdict == CSoundFollow::kPass ? IndexAudioObject(parts, &stIndex, &stFrame, nStream)
                                          : PARSER_OK;
}

// A held object's payloads travel as their bytes.
static_assert(std::is_trivially_copyable<ASFPayloadInfo>::value, "payloads are copied as bytes");

// Rebuilds the fragment list from the held bytes and indexes it as FinishAudioObject would have
// done. The callback returns nothing, so the first failure is kept in m_nFollowError, and later
// packets are passed over while it is set.
void CASFFile::DeliverHeld(HeldAudioPacket& held)
{
    if (m_nFollowError != PARSER_OK)
        return;
    std::vector<ASFPayloadInfo> parts;
    try {
        parts.resize(held.abyBody.size() / sizeof(ASFPayloadInfo));
    } catch (const std::bad_alloc&) {
        m_nFollowError = PARSER_ERR_NO_MEMORY;
        return;
    }
    if (parts.empty())
        return;
    memcpy(parts.data(), held.abyBody.data(), parts.size() * sizeof(ASFPayloadInfo));
    IndexInfo stIndex = held.IndexAtOffset();
    FrameInfo stFrame = held.stFrame;
    m_nFollowError = IndexAudioObject(parts, &stIndex, &stFrame, static_cast<int>(held.nCode));
}

// Finds the audio stream an index entry came from. Each run holds the first entry number of a
// stretch and its stream, in rising order. With stream 2 chosen and runs (40, 3) and (90, 2),
// entry 39 gives 2, entry 40 gives 3 and entry 95 gives 2. ReadFrame calls it under m_ownFileLock,
// as the walk may be adding runs.
int CASFFile::SoundOf(int nIndex) const
{
    auto it = std::upper_bound(m_soundRuns.begin(), m_soundRuns.end(), nIndex,
                               [](int n, const std::pair<int, int>& run) { return n < run.first; });
    return it == m_soundRuns.begin() ? m_header.GetAudioStreamNumber() : std::prev(it)->second;
}

// Reads the bytes, adds the entry, adds the ADTS header, notes where the fragments lie and then
// tells the sink. The entry is added before the header goes on, so its length is the one in the
// file, which ReadFrame needs to read the payload again.
int CASFFile::IndexAudioObject(std::vector<ASFPayloadInfo>& parts, IndexInfo* pIndex,
                               FrameInfo* pFrame, int nStream)
{
    IndexInfo& stIndex = *pIndex;
    FrameInfo& stFrame = *pFrame;
    const ASFPayloadInfo& payload = parts[0];
    bool bShort = false;
    if (parts.size() == 1) {
        if (ReadAudioPayload(payload.nFileOffset, &stFrame, &m_walkBlocks, m_bReadData, &bShort) !=
            0)
            return PARSER_ERR_NO_MEMORY;
    } else if (m_bReadData && ReadPayloads(parts, &stFrame, &m_walkBlocks, &bShort) != 0) {
        return PARSER_ERR_NO_MEMORY;
    }
    stFrame.nSequence = m_nAudioCounter;
    const int nResult = m_index.AddIndex(&stIndex, &stFrame);
    if (nResult != PARSER_OK)
        return nResult;
    // The entry keeps the length stored; the frame handed on carries its header.
    if (m_bReadData && PrefixAdts(&stFrame, &m_walkBlocks, nStream) != PARSER_OK)
        return PARSER_ERR_NO_MEMORY;
    try {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        // Only an object of several fragments needs its places kept: a single payload is found
        // again by the offset and length of its index entry. The key is the sequence number given
        // to the frame above.
        if (parts.size() > 1)
            m_audioPayloadMap[m_nAudioCounter].swap(parts);
        // A run is added only when the stream changes, so a file whose sound stays on the chosen
        // stream keeps this list empty.
        if (nStream != m_nLastSound) {
            m_soundRuns.emplace_back(stIndex.nIndex, nStream);
            m_nLastSound = nStream;
        }
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    ++m_nAudioCounter;
    // A negative answer from the sink stops the reading of frame bytes, not the parse: later
    // frames are still indexed, but without their data.
    if (m_pIndexSink != nullptr && m_pIndexSink->OnIndex(&stIndex, &stFrame) < 0)
        m_bReadData = false;
    return PARSER_OK;
}

// Reads the payloads one after another into m_assembly, sized for nFrameLen
// bytes; the caller holds m_ownFileLock.
int CASFFile::AssemblePayloads(const std::vector<ASFPayloadInfo>& payloads, int32_t nFrameLen,
                               int64_t* pnTotal, bool* pbShort)
{
    try {
        m_assembly.resize(static_cast<size_t>(nFrameLen > 0 ? nFrameLen : 0));
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    int64_t nTotal = 0;
    for (const ASFPayloadInfo& payload : payloads) {
        const int64_t nWant = payload.nPayloadLength;
        // A payload that does not fit in the space left is not read in part; gathering ends before
        // it, and the total covers only the payloads in front.
        if (nWant > static_cast<int64_t>(m_assembly.size()) - nTotal)
            break;
        const int64_t nRead = ReadAt(payload.nFileOffset, m_assembly.data() + nTotal, nWant);
        nTotal += nRead;
        // The flag is only ever set here. The callers clear it first, and what was read up to this
        // point still counts in the total.
        if (nRead < nWant) {
            *pbShort = true;
            break;
        }
    }
    *pnTotal = nTotal;
    return PARSER_OK;
}

// Joins the fragments of an audio object into one block and sets the lengths to what was really
// read. The frame points at the block and not at m_assembly, which the next read overwrites; it
// stays valid until pBlocks is cleared again.
int CASFFile::ReadPayloads(const std::vector<ASFPayloadInfo>& payloads, FrameInfo* pFrame,
                           CBlockList* pBlocks, bool* pbShort)
{
    *pbShort = false;
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    int64_t nTotal = 0;
    const int nResult = AssemblePayloads(payloads, pFrame->nFrameLen, &nTotal, pbShort);
    if (nResult != PARSER_OK)
        return nResult;
    pBlocks->Clear();
    uint8_t* pCopy =
        nTotal > 0 ? pBlocks->AddBlock(m_assembly.data(), static_cast<int>(nTotal)) : nullptr;
    if (pCopy == nullptr && nTotal > 0)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrame = pCopy;
    pFrame->pFrameBody = pCopy;
    pFrame->nFrameLen = static_cast<int32_t>(nTotal);
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    return PARSER_OK;
}

// Tells whether a payload opens a new object, by the low 8 bits of its number, so numbers stored
// in fields of different widths compare alike: 0x105 and 0x05 are the same, 255 and 256 differ.
// The very first payload sets the state and answers false, as there is nothing before it to
// finish.
bool CASFFile::IsNewMediaObject(MediaObject* pObject, const ASFPayloadInfo& payload)
{
    const uint8_t nNumber = static_cast<uint8_t>(payload.nMediaObjectNumber);
    if (!pObject->bStarted) {
        pObject->bStarted = true;
        pObject->nStartTime = payload.nPresentationTime;
        pObject->nLastNumber = nNumber;
    }
    if (nNumber == pObject->nLastNumber)
        return false;
    pObject->nLastNumber = nNumber;
    return true;
}

// The rate comes from the time between the starts of two successive video objects: 40 ms gives 25,
// 33 ms gives 30. Equal stamps keep the former rate. A step back wraps to a huge unsigned
// difference and gives 0, which the callers treat as not measured.
void CASFFile::UpdateFrameRate(const MediaObject& object, const ASFPayloadInfo& payload)
{
    if (object.payloads.empty())
        return;
    const uint32_t nDelta = static_cast<uint32_t>(payload.nPresentationTime) -
                            static_cast<uint32_t>(object.payloads[0].nPresentationTime);
    if (nDelta != 0)
        m_nFrameRate = static_cast<int32_t>(1000.0 / nDelta + 0.5);
}

// The elementary stream parser is made once, and only for the two codings listed.
// FinishMediaObject uses it to find a frame rate when the stamps have given none yet.
void CASFFile::CreateESParser(int nEncodeType)
{
    if (m_pESParser || (nEncodeType != ENCODE_VIDEO_H264 && nEncodeType != ENCODE_VIDEO_MPEG4))
        return;
    CESParser* pParser = nullptr;
    if (NewVideoESParser(nEncodeType, &pParser))
        m_pESParser.reset(pParser);
}

// Turns a gathered object into an index entry. A video frame is assembled, given a rate, converted
// by payload kind, indexed, watched for its stamp order, and its payload places are stored before
// the sink hears of it. An object of another stream gets only an entry with its offset and time.
int CASFFile::FinishMediaObject(int nStream, MediaObject* pObject)
{
    // The payloads leave the object whatever happens to the frame, so a
    // frame that cannot be built never grows into the next one.
    std::vector<ASFPayloadInfo> payloads;
    payloads.swap(pObject->payloads);
    if (payloads.empty())
        return PARSER_ERR_PARAM;
    IndexInfo stIndex;
    FrameInfo stFrame;
    memset(&stIndex, 0, sizeof(stIndex));
    memset(&stFrame, 0, sizeof(stFrame));
    stIndex.nFrameOffset = payloads[0].nFileOffset;
    stIndex.nBodyOffset = payloads[0].nFileOffset;
    const bool bVideo = nStream == m_header.GetVideoStreamNumber();
    const int nEncodeType = m_header.GetVideoEncodeType();
    if (bVideo) {
        int64_t nLen = 0;
        for (const ASFPayloadInfo& payload : payloads)
            nLen += payload.nPayloadLength;
        if (nLen > kMaxFrameLen) {
            SP_LOG(SP_LOG_WARN, "ASF media object of %lld bytes dropped\n",
                   static_cast<long long>(nLen));
            return PARSER_ERR_NO_MEMORY;
        }
        stFrame.nFrameType = FRAME_TYPE_VIDEO;
        stFrame.nFrameSubType = payloads[0].nKeyFrame == 1 ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P;
        m_header.FillVideoInfo(&stFrame);
        CreateESParser(nEncodeType);
        stFrame.nFrameLen = static_cast<int32_t>(nLen);
        stFrame.nFrameBodyLen = stFrame.nFrameLen;
        stFrame.nStreamType = STREAM_TYPE_ASF;
        stFrame.nDeinterlace = 2;
    }
    stFrame.nTimeStamp = pObject->nStartTime;
    stFrame.nTimeFlags = FRAME_TIME_PTS;
    stFrame.nPts = PresentationTicks(pObject->nStartTime);
    stFrame.nDts = stFrame.nPts;
    bool bShort = false;
    if (AssembleVideoFrame(payloads, &stFrame, &m_walkBlocks, m_bReadData, &bShort) != 0)
        return PARSER_ERR_NO_MEMORY;
    if (bVideo) {
        if (stFrame.nFrameSubType == FRAME_SUBTYPE_P) {
            stFrame.nFrameRate = m_nFrameRate > 0 ? m_nFrameRate : 25;
        } else if (m_nFrameRate > 0) {
            stFrame.nFrameRate = m_nFrameRate;
        } else {
            // Only a key frame met before a rate has been measured gets here, typically the first
            // one. The parser writes into a copy, so the other fields it fills do not replace
            // those from the ASF header; only the rate is taken, with 25 as the fallback.
            int nRate = 0;
            if (m_pESParser && stFrame.pFrameBody != nullptr && stFrame.nFrameBodyLen > 0) {
                FrameInfo stProbe = stFrame;
                m_pESParser->Parse(stFrame.pFrameBody, static_cast<uint32_t>(stFrame.nFrameBodyLen),
                                   &stProbe);
                nRate = stProbe.nFrameRate;
            }
            stFrame.nFrameRate = nRate > 0 ? nRate : 25;
        }
    }
    // These entries take no sequence number and no place in the payload map, and they are not
    // counted in the statistics.
    if (!bVideo) {
        // Objects of a stream that is neither the audio nor the video one.
        const int nAdd = m_index.AddIndex(&stIndex, &stFrame);
        if (nAdd == PARSER_OK && m_pIndexSink != nullptr &&
            m_pIndexSink->OnIndex(&stIndex, &stFrame) < 0)
            m_bReadData = false;
        return nAdd;
    }
    // The kind is settled once for the file. Hik data that matches neither known beginning stays
    // undecided, so the next frame is examined again, while the present one is indexed as it is.
    if (m_nPayloadKind == kKindUndecided) {
        if (nEncodeType == ENCODE_VIDEO_HIK_ASF)
            m_nPayloadKind = IdentifyHikStream(stFrame.pFrame, stFrame.nFrameLen);
        else if (nEncodeType == ENCODE_VIDEO_N264)
            m_nPayloadKind = kKindN264;
        else
            m_nPayloadKind = kKindOrdinary;
    }
    stFrame.nSequence = m_nVideoCounter;
    int nResult = PARSER_OK;
    bool bReport = true;
    if (nEncodeType != ENCODE_VIDEO_HIK_ASF || m_nPayloadKind == kKindUndecided) {
        if (nEncodeType == ENCODE_VIDEO_N264 && ConvertN264(&stFrame, &m_n264Walk) != 0)
            return PARSER_ERR_NO_MEMORY;
    } else if (m_nPayloadKind == kKindHikPs) {
        if (!m_pHikPs)
            m_pHikPs.reset(new (std::nothrow) CHikPsStream);
        if (m_pHikPs)
            m_pHikPs->ParseIndexFrame(&stIndex, &stFrame, m_pIndexSink);
        // ParseIndexFrame was given the sink itself, so the general report at the end is switched
        // off to keep the frame from being reported twice.
        bReport = false;
    } else if (m_nPayloadKind == kKindHikPrivate) {
        if (!m_pHikPrivate)
            m_pHikPrivate.reset(new (std::nothrow) CHikPrivateStream);
        if (m_pHikPrivate)
            m_pHikPrivate->ParseOneFrame(&stIndex, &stFrame);
    } else {
        return PARSER_OK; // Hik video not recognised: nothing is indexed
    }
    nResult = m_index.AddIndex(&stIndex, &stFrame);
    if (nResult != PARSER_OK)
        return nResult;
    // This has to come before the payload list is swapped into the map below, since WatchStamps
    // reads the picture again from those places.
    if (m_nPayloadKind == kKindOrdinary &&
        (nEncodeType == ENCODE_VIDEO_H264 || nEncodeType == ENCODE_VIDEO_H265))
        WatchStamps(payloads, static_cast<uint32_t>(pObject->nStartTime));
    try {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        m_payloadMap[m_nVideoCounter].swap(payloads);
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    ++m_nVideoCounter;
    if (stFrame.nFrameSubType == FRAME_SUBTYPE_I)
        ++m_nIFrameCount;
    if (stFrame.nFrameLen > m_nMaxFrame)
        m_nMaxFrame = stFrame.nFrameLen;
    if (bReport && m_pIndexSink != nullptr && m_pIndexSink->OnIndex(&stIndex, &stFrame) < 0)
        m_bReadData = false;
    return PARSER_OK;
}

// Leaves the bytes of one picture in m_orderBytes for the picture order reader, and answers false
// when they cannot be read whole. The caller uses the buffer after the lock is released; that
// works because only the parsing thread fills it, ReadFrame does not.
bool CASFFile::ReadOrderBytes(const std::vector<ASFPayloadInfo>& payloads, bool bCodecData)
{
    int64_t nLen = 0;
    for (const ASFPayloadInfo& payload : payloads)
        nLen += payload.nPayloadLength;
    if (nLen <= 0 || nLen > kMaxFrameLen)
        return false;
    const CByteBuffer& codec = m_header.GetCodecData();
    const uint8_t* pCodec = codec.GetData();
    // Codec data counts as start code data when it begins with 00 00 01 or 00 00 00 01. Put in
    // front of the first picture, it lets the reader see the stream's parameter sets first.
    const bool bAnnexB = bCodecData && pCodec != nullptr && codec.GetLength() >= 4 &&
                         pCodec[0] == 0 && pCodec[1] == 0 &&
                         (pCodec[2] == 1 || (pCodec[2] == 0 && pCodec[3] == 1));
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    int64_t nTotal = 0;
    bool bShort = false;
    if (AssemblePayloads(payloads, static_cast<int32_t>(nLen), &nTotal, &bShort) != PARSER_OK ||
        bShort || nTotal <= 0)
        return false;
    try {
        m_orderBytes.clear();
        if (UnitsFromLengths(static_cast<size_t>(nTotal))) {
            m_orderBytes.swap(m_nalBytes);
            return true;
        }
        if (bAnnexB)
            m_orderBytes.assign(pCodec, pCodec + codec.GetLength());
        m_orderBytes.insert(m_orderBytes.end(), m_assembly.begin(), m_assembly.begin() + nTotal);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Rewrites length-prefixed NAL units from m_assembly into m_nalBytes; the caller holds
// m_ownFileLock. The configuration record is examined once, at the first call. False means that
// the bytes in m_assembly are to be used unchanged, while a cut unit is logged and what was
// converted before it is still used.
bool CASFFile::UnitsFromLengths(size_t nLen)
{
    if (!m_bNalChecked) {
        m_bNalChecked = true;
        const int nType = m_header.GetVideoEncodeType();
        const CByteBuffer& codec = m_header.GetCodecData();
        if ((nType == ENCODE_VIDEO_H264 || nType == ENCODE_VIDEO_H265) &&
            CNalLengthConverter::IsConfigRecord(codec.GetData(), codec.GetLength()) &&
            !m_nalUnits.SetConfig(codec.GetData(), codec.GetLength(), nType == ENCODE_VIDEO_H265))
            SP_LOG(SP_LOG_ERROR, "Damaged decoder configuration record.\n");
    }
    if (!m_nalUnits.IsActive() || nLen == 0 || nLen > m_assembly.size())
        return false;
    m_nalBytes.clear();
    const CNalLengthConverter::Result result =
        m_nalUnits.Convert(m_assembly.data(), static_cast<int>(nLen), &m_nalBytes);
    if (result == CNalLengthConverter::kCut)
        SP_LOG(SP_LOG_ERROR, "NAL unit length past the ASF frame.\n");
    return result != CNalLengthConverter::kNotPrefixed && !m_nalBytes.empty();
}

// Finds out whether the file stamps pictures with decode or presentation times. When the picture
// order count falls, the picture is shown before its predecessor: for counts 0, 4, 2, stamps 0,
// 40, 80 still rise at the third picture and vote for decode times, while 0, 160, 80 fall and vote
// for presentation times.
void CASFFile::WatchStamps(const std::vector<ASFPayloadInfo>& payloads, uint32_t nStamp)
{
    StampWatch& w = m_stampWatch;
    const bool bFirst = !w.bAnyStamp;
    const uint32_t nPrevStamp = w.nLastStamp;
    // Keeps the smallest forward step between stamps, 40 for stamps 0, 40, 120, 160. This goes on
    // after the vote is decided, because RetimeDecodeStamps uses the step as the length of a
    // frame.
    if (w.bAnyStamp && nStamp > w.nLastStamp &&
        (w.nMinStep == 0 || nStamp - w.nLastStamp < w.nMinStep))
        w.nMinStep = nStamp - w.nLastStamp;
    w.bAnyStamp = true;
    w.nLastStamp = nStamp;
    if (!w.bWatchOrder)
        return;
    if (!m_pOrderReader) {
        m_pOrderReader.reset(new (std::nothrow) CPictureOrderReader(m_header.GetVideoEncodeType() ==
                                                                    ENCODE_VIDEO_H265));
        if (!m_pOrderReader) {
            w.bWatchOrder = false;
            return;
        }
    }
    // Every picture is read, so that the counts derived from the ones before
    // hold.
    PictureOrder order;
    if (!ReadOrderBytes(payloads, bFirst) ||
        !m_pOrderReader->Read(m_orderBytes.data(), static_cast<int>(m_orderBytes.size()), &order)) {
        // After an unreadable picture the next one has no predecessor to be compared with, so the
        // count kept from before the gap must not be used.
        w.bLastPoc = false;
        return;
    }
    if (order.bDecodeOrder || (order.bNewSequence && order.nDepth == 0)) {
        // Pictures shown in decode order: no stamp can be told by them.
        w.bWatchOrder = false;
        return;
    }
    // Counts start again at a new sequence, so a fall there says nothing about the display order.
    // Equal stamps give no vote either, and the watch ends once one side leads by kDecidingLead.
    if (w.bLastPoc && !order.bNewSequence && order.nPoc < w.nLastPoc) {
        if (nStamp > nPrevStamp)
            ++w.nDecodeVotes;
        else if (nStamp < nPrevStamp)
            ++w.nShownVotes;
        if (std::abs(w.nDecodeVotes - w.nShownVotes) >= StampWatch::kDecidingLead)
            w.bWatchOrder = false;
    }
    w.bLastPoc = true;
    w.nLastPoc = order.nPoc;
}

// Replaces stamps found to be decode times with a decode and a presentation time for each picture.
// It evens out the decode times, feeds the pictures in index order to CPictureTimes and writes
// each result back to its entry. The first error is returned.
int CASFFile::RetimeDecodeStamps()
{
    CPictureTimes times(m_header.GetVideoEncodeType() == ENCODE_VIDEO_H265, true);
    // The frame length in 90 kHz ticks: a smallest step of 40 ms gives 3600, which is also the
    // value used when no step was seen.
    const int64_t nDuration =
        m_stampWatch.nMinStep > 0 ? static_cast<int64_t>(m_stampWatch.nMinStep) * 90 : 3600;
    // Entry numbers of the pictures put in, in decode order, as they are
    // handed back.
    std::deque<std::pair<int32_t, int>> pending;
    int nResult = PARSER_OK;
    const CPictureTimes::Deliver deliver = [&](FrameInfo* pFrame, bool) {
        // Pictures come back with their sequence number only, so the queue finds the index entry.
        // Entries ahead of the match are dropped and keep the stamps they had.
        while (!pending.empty() && pending.front().first != pFrame->nSequence)
            pending.pop_front();
        if (pending.empty())
            return 0;
        const int nEntry = pending.front().second;
        pending.pop_front();
        // The old millisecond stamp was the decode time, so it moves by the display delay: a PTS
        // of 10800 with a DTS of 3600 adds 80 ms.
        const int64_t nShift = (pFrame->nPts - pFrame->nDts) / 90;
        const int nSet =
            m_index.SetClocks(nEntry, static_cast<int32_t>(pFrame->nTimeStamp + nShift),
                              FRAME_TIME_PTS | FRAME_TIME_DTS, pFrame->nPts, pFrame->nDts);
        if (nSet != PARSER_OK && nResult == PARSER_OK)
            nResult = nSet;
        return 0;
    };
    const int nCount = m_index.GetCount();
    // The decode times, from the last picture back: none later than the
    // next one's less a frame. A writer that guessed the first pictures of a
    // group too late (or all alike) is corrected by the stamps after them; a
    // step back further than a run of reordered pictures reaches is the
    // clock's own and moves nothing before it.
    std::vector<int64_t> decode;
    try {
        for (int i = 0; i < nCount; ++i) {
            IndexInfo stIndex;
            FrameInfo stFrame;
            if (m_index.GetIndex(i, &stIndex, &stFrame) == PARSER_OK &&
                stFrame.nFrameType == FRAME_TYPE_VIDEO)
                decode.push_back(stFrame.nPts);
        }
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    const int64_t nMaxPull = nDuration * kMaxReorderRun;
    // With a frame of 3600 ticks, the times 0, 7200, 7200, 10800 become 0, 3600, 7200, 10800 when
    // the pull is within nMaxPull: the third entry allows the second at most 3600. The loop stops
    // at index 1, so an empty list or a single picture is left alone.
    for (size_t i = decode.size(); i-- > 1;) {
        const int64_t nLatest = decode[i] - nDuration;
        if (decode[i - 1] > nLatest && decode[i - 1] - nLatest <= nMaxPull)
            decode[i - 1] = nLatest;
    }
    size_t nPicture = 0;
    bool bFirst = true;
    for (int i = 0; i < nCount && nResult == PARSER_OK; ++i) {
        IndexInfo stIndex;
        FrameInfo stFrame;
        if (m_index.GetIndex(i, &stIndex, &stFrame) != PARSER_OK ||
            stFrame.nFrameType != FRAME_TYPE_VIDEO)
            continue;
        if (nPicture < decode.size()) {
            // The correction is applied to both clocks, in ticks and in milliseconds. nPicture
            // counts video entries in the same order as the pass that filled the list, so the two
            // stay in step.
            const int64_t nEarlier = stFrame.nPts - decode[nPicture++];
            stFrame.nPts -= nEarlier;
            stFrame.nTimeStamp -= static_cast<int32_t>(nEarlier / 90);
        }
        std::vector<ASFPayloadInfo> payloads;
        {
            // The list is copied and the lock released at once, because ReadOrderBytes takes the
            // same mutex and would otherwise wait for itself.
            std::lock_guard<std::mutex> guard(m_ownFileLock);
            const auto it = m_payloadMap.find(stFrame.nSequence);
            if (it != m_payloadMap.end())
                payloads = it->second;
        }
        const bool bRead = !payloads.empty() && ReadOrderBytes(payloads, bFirst);
        // The flag lasts until a picture has really been read, so an unreadable first picture does
        // not use up the codec data.
        bFirst = bFirst && !bRead;
        // Only the headers are read: the picture goes in without its bytes.
        stFrame.pFrame = nullptr;
        stFrame.pFrameBody = nullptr;
        stFrame.nFrameLen = 0;
        stFrame.nFrameBodyLen = 0;
        stFrame.nDts = stFrame.nPts;
        stFrame.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
        try {
            // The entry is queued before Put, which may deliver this very picture during the call.
            // A picture that could not be read is still put in, without data, so that it keeps its
            // place.
            pending.emplace_back(stFrame.nSequence, i);
        } catch (const std::bad_alloc&) {
            return PARSER_ERR_NO_MEMORY;
        }
        times.Put(&stFrame, bRead ? m_orderBytes.data() : nullptr,
                  bRead ? static_cast<int>(m_orderBytes.size()) : 0, nDuration, false, nullptr,
                  deliver);
    }
    // The stamps are a real clock: B pictures the end of the file cut off
    // leave their slots before the last pictures shown.
    times.Drain(nullptr, deliver, CPictureTimes::kEndByCounts);
    return nResult;
}

// Puts the original frame and its converted NAL units one after the other in pBuffer: the frame
// points at the start, the body behind the original. A frame of 1000 bytes with 900 converted
// gives a body at offset 1000 of length 900. An empty frame only has its types changed.
int CASFFile::ConvertN264(FrameInfo* pFrame, CDynamicBuffer* pBuffer)
{
    pFrame->nStreamType = STREAM_TYPE_ASF;
    pFrame->nEncodeType = ENCODE_VIDEO_H264;
    if (pFrame->pFrame == nullptr || pFrame->nFrameLen <= 0)
        return 0;
    pBuffer->Clear();
    if (pBuffer->Append(pFrame->pFrame, pFrame->nFrameLen) != 0 ||
        CopyLiyuanNalUnits(pFrame->pFrame, pFrame->nFrameLen, pBuffer) != 0)
        return PARSER_ERR_NO_MEMORY;
    // The pointers are taken after both appends, since a growing buffer may move its data.
    pFrame->pFrame = pBuffer->GetData();
    pFrame->pFrameBody = pBuffer->GetData() + pFrame->nFrameLen;
    pFrame->nFrameBodyLen = pBuffer->GetSize() - pFrame->nFrameLen;
    return 0;
}

// Tells the payload kinds apart by their first four bytes: 00 00 01 BA is the pack header of an
// MPEG program stream, 01 00 00 00 selects the private kind. Fewer than four bytes leave the kind
// undecided; a null pointer has a kind of its own.
int CASFFile::IdentifyHikStream(const uint8_t* pData, int nLen)
{
    if (pData == nullptr)
        return kKindNoData;
    if (nLen >= 4 && pData[0] == 0 && pData[1] == 0 && pData[2] == 1 && pData[3] == 0xBA)
        return kKindHikPs;
    if (nLen >= 4 && pData[0] == 1 && pData[1] == 0 && pData[2] == 0 && pData[3] == 0)
        return kKindHikPrivate;
    return kKindUndecided;
}

// Seek and read form one step on the shared handle, so the caller must hold m_ownFileLock. Each
// failure comes back as 0 bytes, which the callers see as a short read. The offset is checked
// first because Seek takes a signed value.
int64_t CASFFile::ReadAt(uint64_t nOffset, uint8_t* pBuffer, int64_t nLen)
{
    if (nLen <= 0)
        return 0;
    if (!m_ownFile || nOffset > static_cast<uint64_t>(INT64_MAX) ||
        !m_ownFile->Seek(static_cast<int64_t>(nOffset), 0))
        return 0;
    const int64_t nRead = m_ownFile->Read(pBuffer, nLen);
    return nRead > 0 ? nRead : 0;
}

// Gathers a video frame, turns length prefixes into start codes where needed, lets the fixer
// complete it and stores the result in pBlocks. Both the walk and ReadFrame use it, which makes
// the two give the same bytes. Without reading, or for a frame that is not video, the frame is
// left untouched. It takes m_ownFileLock itself.
int CASFFile::AssembleVideoFrame(const std::vector<ASFPayloadInfo>& payloads, FrameInfo* pFrame,
                                 CBlockList* pBlocks, bool bRead, bool* pbShort)
{
    *pbShort = false;
    if (!bRead || pFrame->nFrameType != FRAME_TYPE_VIDEO)
        return PARSER_OK;
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    int64_t nTotal = 0;
    const int nResult = AssemblePayloads(payloads, pFrame->nFrameLen, &nTotal, pbShort);
    if (nResult != PARSER_OK)
        return nResult;
    pFrame->nFrameLen = static_cast<int32_t>(nTotal);
    uint8_t* pAssembled = m_assembly.data();
    // Before the fixer, which reads start codes.
    bool bUnits = false;
    try {
        bUnits = UnitsFromLengths(static_cast<size_t>(nTotal));
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    if (bUnits) {
        // Conversion can change the size of the frame, so the limit already checked for the
        // payload lengths is checked again for the converted bytes.
        if (m_nalBytes.size() > static_cast<size_t>(kMaxFrameLen))
            return PARSER_ERR_NO_MEMORY;
        pAssembled = m_nalBytes.data();
        pFrame->nFrameLen = static_cast<int32_t>(m_nalBytes.size());
    }
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    pBlocks->Clear();
    uint8_t* pBytes = m_fixer.CompleteVideoFrame(pAssembled, pFrame);
    if (pBytes == nullptr)
        return PARSER_ERR_NO_MEMORY;
    // The length is taken from pFrame again, since the fixer may have added to the frame.
    uint8_t* pCopy = pFrame->nFrameLen > 0 ? pBlocks->AddBlock(pBytes, pFrame->nFrameLen) : nullptr;
    if (pCopy == nullptr && pFrame->nFrameLen > 0)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrame = pCopy;
    pFrame->pFrameBody = pCopy;
    const CByteBuffer& codec = m_header.GetCodecData();
    pFrame->pCodecData = codec.GetData();
    pFrame->nCodecDataLen = codec.GetLength();
    return PARSER_OK;
}

// Reads an object that lies in one payload. An offset and a length are all it needs, so ReadFrame
// can call it from the index entry without stored fragments.
int CASFFile::ReadAudioPayload(uint64_t nOffset, FrameInfo* pFrame, CBlockList* pBlocks, bool bRead,
                               bool* pbShort)
{
    *pbShort = false;
    if (!bRead)
        return PARSER_OK;
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    const int64_t nLen = pFrame->nFrameLen > 0 ? pFrame->nFrameLen : 0;
    try {
        m_assembly.resize(static_cast<size_t>(nLen));
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    const int64_t nRead = ReadAt(nOffset, m_assembly.data(), nLen);
    *pbShort = nRead < nLen;
    pBlocks->Clear();
    uint8_t* pCopy =
        nRead > 0 ? pBlocks->AddBlock(m_assembly.data(), static_cast<int>(nRead)) : nullptr;
    if (pCopy == nullptr && nRead > 0)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrame = pCopy;
    pFrame->pFrameBody = pCopy;
    return PARSER_OK;
}

// Puts a 7-byte ADTS header in front of a raw AAC frame, so that 364 bytes become 371. Other
// codings and empty frames pass unchanged. It takes m_ownFileLock for the shared m_adtsFrame, so
// callers must not hold it.
int CASFFile::PrefixAdts(FrameInfo* pFrame, CBlockList* pBlocks, int nStream)
{
    if (!m_header.IsRawAac(nStream) || pFrame->pFrame == nullptr || pFrame->nFrameLen <= 0)
        return PARSER_OK;
    // Frames that already carry a whole ADTS header of their own length
    // (as the file component's ASF writer keeps them) stay as they are.
    const uint8_t* p = pFrame->pFrame;
    // Tests the 12 sync bits and the layer bits, ignoring the version and protection bits, then
    // joins the 13-bit length from bytes 3 to 5. For a length of 371 byte 4 holds 46 and the top
    // three bits of byte 5 hold 3: 46 * 8 + 3 = 371.
    if (pFrame->nFrameLen >= 7 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0 &&
        ((p[3] & 0x03) << 11 | p[4] << 3 | p[5] >> 5) == pFrame->nFrameLen)
        return PARSER_OK;
    const CByteBuffer& config = m_header.GetAudioConfig(nStream);
    uint8_t abyAdts[7];
    // A configuration no ADTS header can state leaves the frame as it is.
    if (BuildAdtsHeader(config.GetData(), config.GetLength(), pFrame->nFrameLen, abyAdts) != 0)
        return PARSER_OK;
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    try {
        // The frame usually lies in pBlocks itself, so header and data are joined in m_adtsFrame
        // before the list is cleared.
        m_adtsFrame.assign(abyAdts, abyAdts + sizeof(abyAdts));
        m_adtsFrame.insert(m_adtsFrame.end(), pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    pBlocks->Clear();
    uint8_t* pCopy = pBlocks->AddBlock(m_adtsFrame.data(), static_cast<int>(m_adtsFrame.size()));
    if (pCopy == nullptr)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrame = pCopy;
    pFrame->pFrameBody = pCopy;
    pFrame->nFrameLen = static_cast<int32_t>(m_adtsFrame.size());
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    return PARSER_OK;
}

// Looks up the entry and then builds the frame again from the file in the way the walk did. The
// bytes lie in m_blocks, apart from the walk's list, so a frame handed to the sink is not
// disturbed; the next ReadFrame replaces them.
int CASFFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    const int nResult = m_index.GetIndex(pIndex->nIndex, pIndex, pFrame);
    if (nResult != PARSER_OK)
        return nResult;
    bool bShort = false;
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        const int32_t nSequence = pFrame->nSequence;
        std::vector<ASFPayloadInfo> payloads;
        {
            // The map may be growing on the parsing thread, so the list is copied under the lock.
            // The lock is released before AssembleVideoFrame, which takes it again.
            std::lock_guard<std::mutex> guard(m_ownFileLock);
            auto it = m_payloadMap.find(nSequence);
            if (it == m_payloadMap.end())
                return PARSER_ERR_INDEX_NOT_FOUND;
            payloads = it->second;
        }
        // The stored lengths are those of the completed frame; the payloads
        // are read whole again.
        int64_t nLen = 0;
        for (const ASFPayloadInfo& payload : payloads)
            nLen += payload.nPayloadLength;
        pFrame->nFrameLen = static_cast<int32_t>(nLen);
        pFrame->nFrameBodyLen = pFrame->nFrameLen;
        // The entry was stored after ConvertN264 had changed the type to H.264. The type is set
        // back so that the fixer meets the frame as it did in the walk; the conversion below
        // changes it again.
        if (m_nPayloadKind == kKindN264)
            pFrame->nEncodeType = ENCODE_VIDEO_N264;
        if (AssembleVideoFrame(payloads, pFrame, &m_blocks, true, &bShort) != 0)
            return PARSER_ERR_NO_MEMORY;
        if (m_nPayloadKind == kKindHikPs && m_pHikPs) {
            // This object acts as the sink here, and OnIndex keeps the frame reported. Clearing
            // the flag first prevents a frame from an earlier read being taken for this one, and
            // the sequence number is restored because it is the key of the payload map.
            m_bReported = false;
            if (m_pHikPs->ParseIndexFrame(pIndex, pFrame, this) == 0 && m_bReported) {
                *pFrame = m_lastFrame;
                pFrame->nSequence = nSequence;
            }
        } else if (m_nPayloadKind == kKindHikPrivate && m_pHikPrivate) {
            m_pHikPrivate->ParseOneFrame(pIndex, pFrame);
        } else if (m_nPayloadKind == kKindN264) {
            // The lock guards m_n264Read; the walk converts into m_n264Walk, so the two never
            // share a buffer.
            std::lock_guard<std::mutex> guard(m_ownFileLock);
            if (ConvertN264(pFrame, &m_n264Read) != 0)
                return PARSER_ERR_NO_MEMORY;
        }
    } else if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        std::vector<ASFPayloadInfo> parts;
        int nStream = 0;
        {
            std::lock_guard<std::mutex> guard(m_ownFileLock);
            auto it = m_audioPayloadMap.find(pFrame->nSequence);
            if (it != m_audioPayloadMap.end())
                parts = it->second;
            nStream = SoundOf(pIndex->nIndex);
        }
        // No stored fragments means that the object was a single payload, which the offset of the
        // entry locates.
        if (parts.empty()) {
            if (ReadAudioPayload(pIndex->nFrameOffset, pFrame, &m_blocks, true, &bShort) != 0)
                return PARSER_ERR_NO_MEMORY;
        } else if (ReadPayloads(parts, pFrame, &m_blocks, &bShort) != 0) {
            return PARSER_ERR_NO_MEMORY;
        }
        // A short frame gets no header, since the header would state a length the data does not
        // have. The read then ends with a file error.
        if (!bShort && PrefixAdts(pFrame, &m_blocks, nStream) != PARSER_OK)
            return PARSER_ERR_NO_MEMORY;
    }
    return bShort ? PARSER_ERR_FILE_READ : PARSER_OK;
}

void CASFFile::GetUndeliveredTracks(int* pnVideo, int* pnAudio) const
{
    *pnVideo = m_header.GetVideoStreamNumber() != 0 && m_header.GetVideoEncodeType() == 0 ? 1 : 0;
    *pnAudio = m_bAudioLeftOut ? 1 : 0;
}

// The other video and audio streams counted here are those beside the chosen ones.
void CASFFile::GetSourceInfo(SourceInfo* pInfo) const
{
    SourceInfo stated{};
    m_header.GetStatedInfo(&stated);
    CopyStatedInfo(stated, pInfo);
    pInfo->nOtherVideoTracks = m_header.GetOtherVideoStreams();
    pInfo->nOtherAudioTracks = m_header.GetOtherAudioStreams();
}

// Receives what ParseIndexFrame reports during ReadFrame. If it reports more than once, the last
// frame is the one kept.
int CASFFile::OnIndex(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex != nullptr && pFrame != nullptr) {
        m_lastIndex = *pIndex;
        m_lastFrame = *pFrame;
        m_bReported = true;
    }
    return 0;
}

int CASFFile::OnFinish(ParseStatistics*)
{
    return 0;
}

// The counters stand one past the number of frames, hence the subtraction. The duration is in
// whole seconds from the last measured rate: 250 pictures at 25 give 10, and without a rate it is
// 0.
void CASFFile::FillStatistics(ParseStatistics* pStatistics) const
{
    memset(pStatistics, 0, sizeof(*pStatistics));
    pStatistics->nFileSize = static_cast<uint32_t>(m_nFileSize);
    pStatistics->nAudioCount = static_cast<uint32_t>(m_nAudioCounter - 1);
    pStatistics->nVideoCount = static_cast<uint32_t>(m_nVideoCounter - 1);
    pStatistics->nFrameCount = pStatistics->nAudioCount + pStatistics->nVideoCount;
    pStatistics->nDuration =
        m_nFrameRate > 0 ? pStatistics->nVideoCount / static_cast<uint32_t>(m_nFrameRate) : 0;
    pStatistics->nKeyFrameCount = static_cast<uint32_t>(m_nIFrameCount);
    pStatistics->nMaxFrameLen = static_cast<uint32_t>(m_nMaxFrame);
}

} // namespace StreamParser
} // namespace Kavro
