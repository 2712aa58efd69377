/*
 * Turns single video and audio frames into an MPEG program stream in two stages. Take stamps a
 * frame, copies its payload and queues it by kind; WriteNext later removes the queued frame that
 * decodes first and sends it through the describe, pack header, map and PES steps into the
 * caller's buffer. WriteNext does not test whether a frame is due, so a caller asks HasDue first
 * and sizes the buffer with NextOutputSize. Both stages share the time members: they hold the
 * newest times taken, and are lent to the frame being written and then put back. A writer that
 * lacks room returns -1, which travels up and fails the whole frame.
 */
#include "package/PSPackaging.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "package/AudioFrame.h"
#include "package/NalUnits.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

// The longer form of WritePackHeader, with its two stuffing bytes; the plain form takes 14.
const size_t kPackHeaderMax = 16;
const size_t kSystemHeaderLen = 18;
// The map written here takes at most 24 bytes; WritePsMap is virtual, so the bound leaves an
// override some room.
const size_t kMapMax = 64;
const size_t kPesOverheadMax = 22; // 19 header bytes and up to 3 stuffing bytes
// The 16-bit PES length counts what follows the first six bytes, so a whole packet can be six
// bytes longer than 65535.
const size_t kAudioPesMax = 65535 + 6;

const uint8_t kSystemHeader[kSystemHeaderLen] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C,
                                                 0xA1, 0x9A, 0xC9, 0x04, 0x21, 0xFF,
                                                 0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20};

// Adds the bytes one writer put after those written so far; false when it
// failed, which fails the whole frame.
bool Append(int64_t n, size_t* pnOut)
{
    if (n < 0)
        return false;
    *pnOut += static_cast<size_t>(n);
    return true;
}

// How many PES packets a payload is cut into, rounded up: 61440 bytes at 61440 each give 1, 61441
// give 2. An empty payload counts as 1 because the writing loops run once before they test for the
// end.
size_t PiecesOf(size_t nLen, size_t nPiece)
{
    return nLen == 0 ? 1 : (nLen + nPiece - 1) / nPiece;
}

} // namespace

bool CPSPackaging::IsKeyFrame(const PackageFrame* pFrame)
{
    // The same subtypes must lead to PackKeyFrame in PackVideoCommon, or a frame that opens the
    // video here would be written without a system header and map.
    int n = pFrame->nFrameSubType;
    return n == 0 || n == 8 || n == 18 || n == 20;
}

bool CPSPackaging::IsNalCodec(int nEncodeType)
{
    return nEncodeType == 4 || nEncodeType == 8 || nEncodeType == 2 || nEncodeType == 12;
}

// An upper bound, not the exact size. A 100000-byte video frame outside the NAL codecs takes 2
// PES, so the bound is 32 + 18 + 64 + 100000 + 2 * 22 = 100158 bytes.
size_t CPSPackaging::MaxOutputSize(const PackageFrame* pFrame) const
{
    size_t nLen = pFrame->nDataLen;
    size_t nPes = 0;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO && IsNalCodec(pFrame->nEncodeType)) {
        // Each NAL unit starts a PES of its own, so many small units cost far more header bytes
        // than the frame's length suggests; they have to be walked as WriteVideoFrame walks them.
        CNalUnitReader reader(pFrame->pData, nLen);
        NalUnitSpan unit;
        while (reader.Next(&unit))
            nPes += PiecesOf(unit.nEnd - unit.nStart, kMaxVideoPesPayload);
    } else if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        nPes = PiecesOf(nLen, kMaxVideoPesPayload);
    } else {
        // Dividing by the smaller of the two limits can only raise the packet count, so the bound
        // holds whichever packets carry a time stamp.
        nPes = PiecesOf(nLen, AudioPesLimit(false) < AudioPesLimit(true) ? AudioPesLimit(false)
                                                                         : AudioPesLimit(true));
    }
    // The pack that opens the output comes in front of the first frame's.
    return 2 * kPackHeaderMax + kSystemHeaderLen + kMapMax + nLen + nPes * kPesOverheadMax;
}

// Depends on nothing but nDataLen, which the held copy keeps, so WriteNext subtracts exactly what
// Take added.
size_t CPSPackaging::HeldCost(const PackageFrame* pFrame)
{
    return sizeof(HeldFrame) + pFrame->nDataLen;
}

int CPSPackaging::Take(const PackageFrame* pFrame)
{
    // Refusing empty frames here means every held frame has at least one byte, which the packing
    // loops and the data pointer rely on.
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0)
        return -1;
    const bool bVideo = pFrame->nFrameType == PACKAGE_FRAME_VIDEO;
    if (!bVideo && pFrame->nFrameType != PACKAGE_FRAME_AUDIO)
        return -1;
    if (bVideo) {
        // A key frame opens the video for good, and after an audio discontinuity it also arms the
        // realignment that the next audio frame carries out in ComputeAudioPts.
        if (IsKeyFrame(pFrame)) {
            m_bKeyFrameSeen = true;
            if (m_nResyncState == 1)
                m_nResyncState = 2;
        }
        if (!m_bKeyFrameSeen)
            return 0;
        // Unknown subtypes are turned away before the clock advances, so they leave no gap in the
        // video times. The list is the one PackVideoCommon can write.
        switch (pFrame->nFrameSubType) {
        case 0:
        case 1:
        case 2:
        case 8:
        case 18:
        case 19:
        case 20:
            break;
        default:
            return -1;
        }
    } else if (pFrame->bDiscontinuity == 1) {
        // The discontinuous frame itself still gets ordinary times; realignment waits in state 1
        // until a key frame moves it to 2. Another discontinuity before the next audio is stamped
        // puts it back to 1.
        m_nResyncState = 1;
    }
    const int k = bVideo ? 0 : 1;
    // The first frame of a stream names it in the map from the start.
    if (!m_abSeen[k] && !(bVideo ? DescribeVideo(pFrame) : DescribeAudio(pFrame)))
        return -1;

    HeldFrame held;
    if (bVideo) {
        // Must come before ComputeVideoPts, which stamps the frame with the rate settled here.
        UpdateVideoParams(pFrame);
        ComputeVideoPts(pFrame);
        held.nPts = m_nVideoPts;
        held.nDts = m_nVideoDts;
    } else {
        ComputeAudioPts(pFrame);
        held.nPts = held.nDts = m_nAudioPts;
    }
    // Kept per frame because the member is overwritten by the next frame taken, possibly long
    // before this one is written.
    held.nScrBase = m_nScrBase;
    held.frame = *pFrame;
    // Only the payload bytes are copied, so this pointer is dropped instead of being held beyond
    // the call.
    held.frame.pTag99Items = nullptr;
    held.frame.bTag99Present = 0;
    const int64_t nDts = held.nDts;
    // Held bytes, newest time and seen flags are updated after this block, so a failed allocation
    // leaves them unchanged.
    try {
        held.data.assign(pFrame->pData, pFrame->pData + pFrame->nDataLen);
        m_held[k].push_back(std::move(held));
    } catch (const std::bad_alloc&) {
        return -2;
    }
    // The copy, not the caller's block, which may be gone by the time the
    // frame is written.
    m_held[k].back().frame.pData = m_held[k].back().data.data();
    m_nHeldBytes += HeldCost(pFrame);
    // The very first frame sets the newest time whatever its value. The test reads the seen flags,
    // so it has to precede the line that sets this frame's flag.
    if ((!m_abSeen[0] && !m_abSeen[1]) || nDts > m_nNewest)
        m_nNewest = nDts;
    m_abSeen[k] = true;
    // The streams are known once both came, or once the wait for the other
    // one passed its bounds: from then on a stream not seen is not waited for.
    if (m_bStartHold) {
        if (m_abSeen[0] && m_abSeen[1]) {
            m_bStartHold = false;
            // Announcing makes sense just while nothing has been written and both first frames are
            // still held. With the first sound at 90000 and the first picture at 270000 the lead
            // is 180000 ticks, exactly kAnnounceLead, and the video is announced.
            m_bAnnounceVideo = m_nAudioCount == 0 && m_nVideoCount == 0 && !m_held[0].empty() &&
                               !m_held[1].empty() &&
                               m_held[0].front().nDts - m_held[1].front().nDts >= kAnnounceLead;
        } else if (OverBounds()) {
            m_bStartHold = false;
        }
    }
    return 1;
}

bool CPSPackaging::OverBounds() const
{
    const int k = NextKind();
    if (k < 0)
        return false;
    // The byte bound applies even while a declared video is awaited; otherwise a picture that
    // never comes would let the queue grow without end.
    if (m_nHeldBytes > size_t(kMaxHeldBytes))
        return true;
    // Sound recorded long before the pictures the source names waits for
    // them, so the first map names both.
    return !AwaitsDeclaredVideo() && HeldTooLong(k);
}

bool CPSPackaging::HeldTooLong(int k) const
{
    // The front is the oldest of its kind. A span of exactly 450000 ticks is still within bounds;
    // 450001 is over.
    return !m_held[k].empty() && m_nNewest - m_held[k].front().nDts > kMaxHeldTicks;
}

int CPSPackaging::NextKind() const
{
    // Each queue is in time order, so comparing the two fronts is enough to find the earliest held
    // frame.
    if (m_held[0].empty())
        return m_held[1].empty() ? -1 : 1;
    if (m_held[1].empty())
        return 0;
    // At the same time the picture goes first.
    return m_held[1].front().nDts < m_held[0].front().nDts ? 1 : 0;
}

bool CPSPackaging::HasDue(bool bAll) const
{
    if (m_held[0].empty() && m_held[1].empty())
        return false;
    // Tested before the start hold, so a flush or an exceeded bound releases frames even when the
    // streams are not yet known.
    if (bAll || OverBounds())
        return true;
    if (m_bStartHold)
        return false;
    // Each stream's times only go forward: with a frame of every stream
    // held, nothing earlier than the earliest of them can still come.
    for (int k = 0; k < 2; ++k)
        if (m_abSeen[k] && m_held[k].empty())
            return false;
    return true;
}

size_t CPSPackaging::NextOutputSize() const
{
    const int k = NextKind();
    if (k < 0)
        return 0;
    // Two video PES, the zero byte and a pack header announce the video.
    const size_t nAnnounce =
        k == 1 && m_bAnnounceVideo ? kPackHeaderMax + 2 * kPesOverheadMax + 1 : 0;
    // The announcement reserves 16 + 2 * 22 + 1 = 61 bytes; the writers here use 9 for the empty
    // PES, 14 for the pack header and 20 for the one-byte PES, 43 in all.
    return MaxOutputSize(&m_held[k].front().frame) + nAnnounce;
}

int64_t CPSPackaging::WriteNext(uint8_t* pBuffer, size_t nSize)
{
    const int k = NextKind();
    // These failures leave the queue untouched. Past this point the frame is gone from the queue,
    // even if packing it fails.
    if (k < 0 || !pBuffer || nSize == 0)
        return -1;
    // Moving a vector hands over its buffer, so held.frame.pData still points at the payload now
    // owned by held.data.
    HeldFrame held = std::move(m_held[k].front());
    m_held[k].pop_front();
    m_nHeldBytes -= HeldCost(&held.frame);
    // The times of the frame being packed; the clocks of the frames still
    // to come stay as they are.
    const int64_t nVideoPts = m_nVideoPts, nVideoDts = m_nVideoDts, nAudioPts = m_nAudioPts;
    int64_t n;
    if (k == 0) {
        m_nVideoPts = held.nPts;
        m_nVideoDts = held.nDts;
        // The clock reference has to be set before packing, since WritePackHeader reads it from
        // m_nScr.
        SetPackScr(held.nScrBase, held.frame.nDataLen);
        n = PackVideoFrame(&held.frame, pBuffer, nSize);
        if (n > 0)
            ++m_nVideoCount;
    } else {
        m_nAudioPts = held.nPts;
        // Needs a picture still in the queue, whose times the announcement borrows. The request is
        // cleared right after, so one sound frame at most carries it.
        m_bAnnouncing = m_bAnnounceVideo && !m_held[0].empty();
        m_bAnnounceVideo = false;
        if (m_bAnnouncing) {
            m_nVideoPts = m_held[0].front().nPts;
            m_nVideoDts = m_held[0].front().nDts;
        }
        SetPackScr(held.nScrBase, held.frame.nDataLen);
        n = PackAudioFrame(&held.frame, pBuffer, nSize);
        m_bAnnouncing = false;
        if (n > 0)
            ++m_nAudioCount;
    }
    // ComputeAudioPts realigns sound to m_nVideoPts; without this restore it would use the time of
    // an old frame just written in place of the newest one taken.
    m_nVideoPts = nVideoPts;
    m_nVideoDts = nVideoDts;
    m_nAudioPts = nAudioPts;
    return n;
}

int64_t CPSPackaging::PackVideoFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    // Described again at writing time, so a stream type that changes midway enters the map
    // together with the frame that brought it, not when a later frame is taken.
    return DescribeVideo(pFrame) ? PackVideoCommon(pFrame, pBuffer, nSize) : -1;
}

int64_t CPSPackaging::PackAudioFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    return DescribeAudio(pFrame) ? PackAudioCommon(pFrame, pBuffer, nSize) : -1;
}

int64_t CPSPackaging::WriteHeadPack(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    if (m_bHeadWritten || !LeadingHeadPack())
        return 0;
    // Set before the write, so the opening pack is attempted once.
    m_bHeadWritten = true;
    return WritePackStart(pFrame, pBuffer, nSize, true, true);
}

int64_t CPSPackaging::WritePackStart(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize,
                                     bool bSystemHeader, bool bMap)
{
    size_t nOut = 0;
    if (!Append(WritePackHeader(pFrame, pBuffer, nSize, 0, false), &nOut))
        return -1;
    // The program stream syntax puts the system header directly after a pack header, so it has to
    // come before the map and any PES.
    if (bSystemHeader && !Append(WriteSystemHeader(pFrame, pBuffer + nOut, nSize - nOut), &nOut))
        return -1;
    if (bMap && !Append(WritePsMap(pFrame, pBuffer + nOut, nSize - nOut), &nOut))
        return -1;
    return static_cast<int64_t>(nOut);
}

int64_t CPSPackaging::WriteFramePack(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize,
                                     bool bSystemHeader, bool bMap, BodyWriter writeBody)
{
    size_t nOut = 0;
    if (!Append(WriteHeadPack(pFrame, pBuffer, nSize), &nOut))
        return -1;
    // The opening pack just carried the system header and the map.
    const bool bHead = nOut > 0;
    // Both packs carry the same clock reference, as m_nScr does not change between them.
    if (!Append(WritePackStart(pFrame, pBuffer + nOut, nSize - nOut, bSystemHeader && !bHead,
                               bMap && !bHead),
                &nOut))
        return -1;
    if (!Append((this->*writeBody)(pFrame, pBuffer + nOut, nSize - nOut), &nOut))
        return -1;
    return static_cast<int64_t>(nOut);
}

int64_t CPSPackaging::PackKeyFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    // A call through a pointer to a virtual member still dispatches by the object's type, so a
    // writer that overrides WriteVideoFrame gets its own version.
    return WriteFramePack(pFrame, pBuffer, nSize, true, true, &CPSPackaging::WriteVideoFrame);
}

int64_t CPSPackaging::PackNonKeyFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    return WriteFramePack(pFrame, pBuffer, nSize, false, false, &CPSPackaging::WriteVideoFrame);
}

int64_t CPSPackaging::PackVideoCommon(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    // Frames taken since may have changed the size fields; this sets them back to those of the
    // frame being written.
    UpdateVideoParams(pFrame);
    switch (pFrame->nFrameSubType) {
    case 0:
    case 8:
    case 18:
    case 20:
        return PackKeyFrame(pFrame, pBuffer, nSize);
    case 1:
    case 2:
    case 19:
        return PackNonKeyFrame(pFrame, pBuffer, nSize);
    default:
        return -1;
    }
}

int64_t CPSPackaging::PackAudioCommon(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    // The count covers sound frames already written, so the map goes with frames 0, 25, 50 and so
    // on. This lets a stream with no key frames repeat its map.
    return WriteFramePack(pFrame, pBuffer, nSize, false, m_nAudioCount % 25 == 0,
                          m_bAnnouncing ? &CPSPackaging::WriteAudioFrameAnnouncingVideo
                                        : &CPSPackaging::WriteAudioFrame);
}

int64_t CPSPackaging::WriteAudioFrameAnnouncingVideo(const PackageFrame* pFrame, uint8_t* pBuffer,
                                                     size_t nSize)
{
    // Gives the empty PES a valid address too, since memcpy requires one even for a length of
    // zero.
    static const uint8_t kZero = 0;
    size_t nOut = 0;
    // The empty PES ends its pack: a player that reads on to the next
    // start code of a pack takes the PES that follows it for its data.
    if (!Append(WriteVideoPes(&kZero, 0, pBuffer, nSize, false), &nOut) ||
        !Append(WritePackHeader(pFrame, pBuffer + nOut, nSize - nOut, 0, false), &nOut) ||
        !Append(WriteAudioFrame(pFrame, pBuffer + nOut, nSize - nOut), &nOut) ||
        !Append(WriteVideoPes(&kZero, 1, pBuffer + nOut, nSize - nOut, true), &nOut))
        return -1;
    return static_cast<int64_t>(nOut);
}

int64_t CPSPackaging::WriteAudioFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    size_t nOut = 0;
    size_t nDone = 0;
    do {
        bool bFirst = nDone == 0;
        // Asked anew for each packet because the time stamp on the first takes 5 bytes. With the
        // limits here, 70000 bytes split into 65527 and 4473.
        size_t nLimit = AudioPesLimit(bFirst);
        size_t nPart = pFrame->nDataLen - nDone < nLimit ? pFrame->nDataLen - nDone : nLimit;
        if (!Append(
                WriteAudioPes(pFrame->pData + nDone, nPart, pBuffer + nOut, nSize - nOut, bFirst),
                &nOut))
            return -1;
        nDone += nPart;
    } while (nDone < pFrame->nDataLen);
    return static_cast<int64_t>(nOut);
}

int64_t CPSPackaging::WritePackHeader(const PackageFrame*, uint8_t* pBuffer, size_t nSize, int,
                                      bool bStuffing)
{
    size_t nLen = bStuffing ? 16 : 14;
    if (nSize < nLen)
        return -1;
    const uint64_t scr = MpegClock33(m_nScr);
    uint8_t* p = pBuffer;
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBA;
    // The 33 bits are spread over five bytes with marker bits between them: bits 32-30 and 29-28
    // go here, the rest below. For example, 81000 gives 44 00 15 E3 44 in hex.
    p[4] = static_cast<uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03));
    p[5] = static_cast<uint8_t>(scr >> 20);
    p[6] = static_cast<uint8_t>(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03));
    p[7] = static_cast<uint8_t>(scr >> 5);
    p[8] = static_cast<uint8_t>((scr << 3) | 0x04);
    // The 27 MHz extension of the clock reference is zero; the set bit is its marker.
    p[9] = 0x01;
    // 6150 * 50 is 307500 bytes per second, the kMuxRate that SetScr computes arrival times with;
    // the two must change together.
    p[10] = 0x00; // program_mux_rate 6150 (x 50 bytes/s) with its marker bits
    p[11] = 0x60;
    p[12] = 0x1B;
    if (bStuffing) {
        // The low three bits give the number of stuffing bytes that follow: 2 here, 0 in the plain
        // form.
        p[13] = 0xFA;
        p[14] = 0xFF;
        p[15] = 0xFF;
    } else {
        p[13] = 0xF8;
    }
    return static_cast<int64_t>(nLen);
}

int64_t CPSPackaging::WriteSystemHeader(const PackageFrame*, uint8_t* pBuffer, size_t nSize)
{
    if (nSize < kSystemHeaderLen)
        return -1;
    memcpy(pBuffer, kSystemHeader, kSystemHeaderLen);
    return kSystemHeaderLen;
}

void CPSPackaging::StepMapVersion(int nModulo)
{
    if (m_nVideoStreamType == m_nPublishedVideoType && m_nAudioStreamType == m_nPublishedAudioType)
        return;
    // Both published types are zero only before the first map, since WritePsMap returns early when
    // it has no stream to name. The first map therefore keeps version 0.
    if (m_nPublishedVideoType != 0 || m_nPublishedAudioType != 0)
        m_nMapVersion = static_cast<uint8_t>((m_nMapVersion + 1) % nModulo);
    m_nPublishedVideoType = m_nVideoStreamType;
    m_nPublishedAudioType = m_nAudioStreamType;
}

int64_t CPSPackaging::WritePsMap(const PackageFrame*, uint8_t* pBuffer, size_t nSize)
{
    // The size of a map with both streams: 12 bytes up to the entries, 8 for two entries, 4 for
    // the CRC field. It is demanded even when one stream makes the map 20 bytes long.
    if (nSize < 24)
        return -1;
    // With no stream known there is nothing to map; 0 lets the pack go on without one, where -1
    // would fail the frame.
    if (!m_nVideoStreamType && !m_nAudioStreamType)
        return 0;
    // The version field has five bits, so 31 is followed by 0. Stepping after the early returns
    // ties each new version to a map that is really written.
    StepMapVersion(32);
    uint8_t* p = pBuffer;
    size_t n = 0;
    p[n++] = 0;
    p[n++] = 0;
    p[n++] = 1;
    p[n++] = 0xBC;
    n += 2; // program_stream_map_length
    p[n++] = static_cast<uint8_t>(0xE0 | m_nMapVersion);
    p[n++] = 0xFF;
    p[n++] = 0; // program_stream_info_length
    p[n++] = 0;
    size_t nEsMapLen = (m_nVideoStreamType ? 4 : 0) + (m_nAudioStreamType ? 4 : 0);
    n += PutBE16(p + n, static_cast<uint32_t>(nEsMapLen));
    if (m_nVideoStreamType) {
        // The stream id must equal the one WriteVideoPes uses, as the audio entry's must match
        // WriteAudioPes, or a player cannot tie the packets to their type. The two zeros say that
        // no descriptors follow.
        const uint8_t entry[4] = {m_nVideoStreamType, 0xE0, 0, 0};
        memcpy(p + n, entry, 4);
        n += 4;
    }
    if (m_nAudioStreamType) {
        const uint8_t entry[4] = {m_nAudioStreamType, 0xC0, 0, 0};
        memcpy(p + n, entry, 4);
        n += 4;
    }
    memset(p + n, 0, 4); // CRC not computed
    n += 4;
    // The length counts what follows its own field, so it is filled in last: 24 - 6 = 18 with both
    // streams.
    PutBE16(p + 4, static_cast<uint32_t>(n - 6));
    return static_cast<int64_t>(n);
}

int64_t CPSPackaging::WritePes(uint8_t nStreamId, int nStamps, int64_t nPts, int64_t nDts,
                               bool bAlign4, const uint8_t* pData, size_t nLen, uint8_t* pBuffer,
                               size_t nSize)
{
    // Nine fixed header bytes and five for each time stamp: 9, 14 or 19.
    size_t nBase = 9 + 5 * static_cast<size_t>(nStamps);
    // The outer remainder turns a result of 4 into 0 when the length already fits. One stamp and
    // 101 bytes make 115, so 1 stuffing byte brings the packet to 116.
    size_t nStuff = bAlign4 ? (4 - (nBase + nLen) % 4) % 4 : 0;
    size_t nHeader = nBase + nStuff;
    if (nSize < nHeader + nLen)
        return -1;
    uint8_t* p = pBuffer;
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = nStreamId;
    // Callers must keep this within 16 bits. Video reaches at most 13 + 61440 = 61453 unaligned,
    // and audio with a time stamp 8 + 65527 = 65535, the largest value that fits.
    PutBE16(p + 4, static_cast<uint32_t>(nHeader - 6 + nLen));
    p[6] = 0x80;
    p[7] = nStamps == 2 ? 0xC0 : nStamps == 1 ? 0x80 : 0x00;
    // Counts stamps and stuffing together, because a reader skips this many bytes to find the
    // payload.
    p[8] = static_cast<uint8_t>(nBase - 9 + nStuff);
    if (nStamps == 2) {
        // The prefix tells a reader which stamp it has: 3 for a PTS with a DTS after it, 1 for
        // that DTS, 2 for a PTS alone.
        PutPesTimeStamp(p + 9, 3, MpegClock33(nPts));
        PutPesTimeStamp(p + 14, 1, MpegClock33(nDts));
    } else if (nStamps == 1) {
        PutPesTimeStamp(p + 9, 2, MpegClock33(nPts));
    }
    memset(p + nBase, 0xFF, nStuff);
    memcpy(p + nHeader, pData, nLen);
    return static_cast<int64_t>(nHeader + nLen);
}

int64_t CPSPackaging::WriteVideoPes(const uint8_t* pData, size_t nLen, uint8_t* pBuffer,
                                    size_t nSize, bool bTimeStamps)
{
    return WritePes(0xE0, bTimeStamps ? 2 : 0, m_nVideoPts, m_nVideoDts, false, pData, nLen,
                    pBuffer, nSize);
}

size_t CPSPackaging::AudioPesLimit(bool bTimeStamp) const
{
    // Takes off the header WritePes will add, leaving 65527 bytes with a time stamp and 65532
    // without. An override of WriteAudioPes with a longer header needs a matching limit.
    return kAudioPesMax - (bTimeStamp ? 14 : 9);
}

int64_t CPSPackaging::WriteAudioPes(const uint8_t* pData, size_t nLen, uint8_t* pBuffer,
                                    size_t nSize, bool bTimeStamp)
{
    return WritePes(0xC0, bTimeStamp ? 1 : 0, m_nAudioPts, 0, false, pData, nLen, pBuffer, nSize);
}

int64_t CPSPackaging::WriteVideoFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize)
{
    size_t nOut = 0;
    bool bFirst = true;
    // Each unit in PES packets of at most kMaxVideoPesPayload bytes; only the
    // first PES of the frame carries the time stamps.
    auto writeUnit = [&](const uint8_t* pUnit, size_t nUnit) -> bool {
        size_t nDone = 0;
        do {
            size_t nMax = kMaxVideoPesPayload;
            // A unit of 100000 bytes goes out as 61440 and 38560.
            size_t nPart = nUnit - nDone < nMax ? nUnit - nDone : nMax;
            int64_t n = WriteVideoPes(pUnit + nDone, nPart, pBuffer + nOut, nSize - nOut, bFirst);
            if (n < 0)
                return false;
            nOut += static_cast<size_t>(n);
            nDone += nPart;
            // Shared by all units of the frame, so later units go without time stamps as well.
            bFirst = false;
        } while (nDone < nUnit);
        return true;
    };
    if (IsNalCodec(pFrame->nEncodeType)) {
        CNalUnitReader reader(pFrame->pData, pFrame->nDataLen);
        NalUnitSpan unit;
        bool bAny = false;
        while (reader.Next(&unit)) {
            bAny = true;
            // The start code goes into the PES with its unit; bytes before the first start code
            // are not written.
            if (!writeUnit(pFrame->pData + unit.nStart, unit.nEnd - unit.nStart))
                return -1;
        }
        // Without this, a payload with no start code would leave a pack that holds no picture and
        // still counts as written.
        if (!bAny)
            return -1;
    } else if (!writeUnit(pFrame->pData, pFrame->nDataLen)) {
        return -1;
    }
    return static_cast<int64_t>(nOut);
}

void CPSPackaging::UpdateVideoParams(const PackageFrame* pFrame)
{
    const int32_t nRate = UsableFrameRate(pFrame->nFrameRate);
    // A frame without a usable rate keeps the last one, and 25 stands in until a rate has come.
    if (nRate > 0)
        m_nFrameRate = nRate;
    if (m_nFrameRate <= 0)
        m_nFrameRate = 25;
    const RateFraction rate = StatedFrameRate(*pFrame);
    if (rate.Known())
        m_rate = rate;
    // Takes the whole-number rate as a fraction just while no fraction is known; once set, it
    // gives way only to a stated one.
    if (!m_rate.Known())
        m_rate = RateFraction::Of(uint32_t(m_nFrameRate), 1);
    m_nWidth = pFrame->nWidth;
    m_nHeight = pFrame->nHeight;
}

// For data decoded at 90000 and 30750 bytes long, the transfer takes 30750 * 90000 / 307500 = 9000
// ticks, so the reference is 90000 - 9000 - 9000 = 72000.
void CPSPackaging::SetScr(int64_t nDts, size_t nBytes)
{
    // The pack arrives at the mux rate and a decoder holds up to kScrLead
    // of data; at the very start the clock reference stays at 0 instead of
    // wrapping to the top of the clock, and it never steps back.
    int64_t nScr = nDts - kScrLead - int64_t(nBytes) * 90000 / kMuxRate;
    // Reached by a large first frame: 300000 bytes at 90000 would give 90000 - 9000 - 87804 =
    // -6804.
    if (nScr < 0)
        nScr = 0;
    if (m_bScrSet && nScr < m_nScr)
        nScr = m_nScr;
    m_nScr = nScr;
    m_bScrSet = true;
}

void CPSPackaging::ComputeVideoPts(const PackageFrame* pFrame)
{
    PackageFrame frame = *pFrame;
    // The clock gets a copy carrying the settled rate, so a frame that states none is timed with
    // the one kept, and the caller's frame stays unchanged.
    frame.nFrameRate = m_nFrameRate;
    frame.nFrameRateNum = m_rate.nNum;
    frame.nFrameRateDen = m_rate.nDen;
    CFrameClock::Times t = m_clock.Next(&frame, 0);
    // One second ahead of the source, so the clock reference has room below.
    m_nVideoPts = t.nPts + kStartLead;
    m_nVideoDts = t.nDts + kStartLead;
    // The decode time, not the PTS, because the data must have arrived by the time it is decoded.
    m_nScrBase = m_nVideoDts;
}

void CPSPackaging::ComputeAudioPts(const PackageFrame* pFrame)
{
    // The clock counts without the start lead, so the lead is taken off the video time here and
    // added back below: a video time of 540000 realigns the sound to 450000.
    if (m_nResyncState == 2) {
        // Audio after a loss starts again with the video of the key frame.
        m_clock.Realign(PACKAGE_FRAME_AUDIO, m_nVideoPts - kStartLead);
        m_nResyncState = 0;
    }
    m_nAudioPts = m_clock.Next(pFrame, GetAudioFrameTicks(pFrame)).nPts + kStartLead;
    m_nScrBase = m_nAudioPts;
}

} // namespace StreamPackage
} // namespace Kavro
