/*
 * Turns compressed video and audio frames into MPEG transport stream packets, written into the
 * caller's buffer. InputFrame first lets DeclareTypeChange announce a new codec, then sends a
 * picture straight to a PES packet or gathers sound in m_pendingAudio until FlushAudio writes it.
 * Both paths end in Packetize, which cuts the PES into packets and keeps a continuity counter for
 * video and one for audio. Pictures and sound share one clock reference, m_nPcr, which must be set
 * before the packets that carry it are written. Until m_bTablesSettled is set, output counts as
 * held; SettleHeld then puts it in clock order behind one final pair of tables and hands the clock
 * state on to later writing.
 */
#include "package/TSPackageBase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "package/AudioFrame.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

const size_t kFirstPayload = 176; // after a 4-byte header and an 8-byte adaptation field with PCR
const size_t kLaterPayload = 182; // after a 4-byte header and a 2-byte adaptation field
// Nine fixed bytes plus two 5-byte time stamps, PTS and DTS.
const size_t kVideoPesHeader = 19;
const size_t kAccessUnitDelimiterLen = 6;
// A four-byte start code, H.264 NAL type 9, and a payload byte that allows any slice type.
const uint8_t kAccessUnitDelimiter[kAccessUnitDelimiterLen] = {0, 0, 0, 1, 0x09, 0xF0};
// The audio PES length field is 16 bits: larger frames go on in further PES
// packets without time stamps.
const size_t kAudioFirstHeader = 14;
// A time line that would start earlier starts here.
const int64_t kStartLead = 90000;
const size_t kAudioLaterHeader = 9;
const size_t kMaxPesPacketLength = 65535;
// The PES length field does not count the 6 bytes up to its own end. The first packet therefore
// holds 65535 - 8 = 65527 bytes of sound and a later one 65535 - 3 = 65532.
const size_t kAudioFirstMax = kMaxPesPacketLength - (kAudioFirstHeader - 6);
const size_t kAudioLaterMax = kMaxPesPacketLength - (kAudioLaterHeader - 6);

// 100 ms in 90 kHz ticks.
const int64_t kPcrOnlyInterval = 9000;
// Gaps in the clock references bridged: a longer one (joined recordings) is
// a new clock, which players take as such.
const int64_t kMaxPcrBridge = 10 * 90000;
// 900000 / 9000 = 100, one more than BridgePcr can write, since its loop stops short of the new
// clock value itself.
const size_t kMaxBridgePackets = size_t(kMaxPcrBridge / kPcrOnlyInterval);
// Stamps of gathered audio frames may be off their neighbours' ends by a
// millisecond's rounding and still continue them.
const int64_t kAudioJoinSlack = 90;

// Writes the 6-byte PCR field: a 33-bit base in 90 kHz ticks, six reserved one bits and a 9-bit
// extension left at 0. The base's lowest bit lands on top of p[4], so a clock of 1 gives 0xFE
// there and a clock of 0 gives 0x7E.
void PutPcr(uint8_t* p, int64_t nClock)
{
    const uint64_t nPcr = MpegClock33(nClock);
    p[0] = static_cast<uint8_t>(nPcr >> 25);
    p[1] = static_cast<uint8_t>(nPcr >> 17);
    p[2] = static_cast<uint8_t>(nPcr >> 9);
    p[3] = static_cast<uint8_t>(nPcr >> 1);
    p[4] = static_cast<uint8_t>((nPcr << 7) | 0x7E);
    p[5] = 0x00;
}

// Counts the packets of one PES, taking the first as carrying a clock reference. A PES of 400
// bytes puts 176 in the first packet and the other 224 in two more, 3 in all. Without a clock
// reference the first packet holds more, so the result is then an upper bound.
size_t PacketsFor(size_t nPesLen)
{
    if (nPesLen <= kFirstPayload)
        return 1;
    return 1 + (nPesLen - kFirstPayload + kLaterPayload - 1) / kLaterPayload;
}

} // namespace

// Decides in PackVideoFrame whether a picture gets fresh tables in front of it and whether
// pictures that depend on others may follow.
bool CTSPackageBase::IsKeyFrame(const PackageFrame* pFrame)
{
    return pFrame->nFrameSubType == 0 || pFrame->nFrameSubType == 18 || pFrame->nFrameSubType == 20;
}

// The length test comes before the bytes are read, as p[4] needs at least five of them. A frame
// that already begins with a delimiter (0x09 after the start code) is left as it is, so it does
// not get two.
bool CTSPackageBase::NeedsAccessUnitDelimiter(const PackageFrame* pFrame)
{
    const uint8_t* p = pFrame->pData;
    return (pFrame->nEncodeType == 4 || pFrame->nEncodeType == 2) && pFrame->nDataLen > 4 &&
           p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && p[4] != 0x09;
}

namespace {
// Splits the sound exactly as WriteAudioPes does and must change together with it. 70000 bytes
// become PES payloads of 65527 and 4473 bytes, which take 361 and 25 packets. A length of 0 still
// counts one packet, for the header alone.
size_t AudioPesPackets(size_t nLen)
{
    size_t nFirst = nLen < kAudioFirstMax ? nLen : kAudioFirstMax;
    size_t nPackets = PacketsFor(kAudioFirstHeader + nFirst);
    for (size_t nDone = nFirst; nDone < nLen;) {
        size_t nPart = nLen - nDone < kAudioLaterMax ? nLen - nDone : kAudioLaterMax;
        nPackets += PacketsFor(kAudioLaterHeader + nPart);
        nDone += nPart;
    }
    return nPackets;
}
} // namespace

// An upper bound for sizing the buffer, not the exact output: tables, a full clock bridge and an
// access unit delimiter are counted whether or not they get written. A picture of 1000 bytes
// counts 6 packets for a PES of 1025 bytes and 103 for the rest, 109 in all.
size_t CTSPackageBase::MaxOutputSize(const PackageFrame* pFrame) const
{
    size_t nLen = pFrame->nDataLen;
    // PAT, PMT and a clock reference of its own, and those across a gap.
    size_t nPackets = 3 + kMaxBridgePackets;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        nPackets += PacketsFor(kVideoPesHeader + kAccessUnitDelimiterLen + nLen);
    } else {
        // The audio gathered so far may go out first, with tables of its own.
        if (!m_pendingAudio.empty())
            nPackets += 3 + kMaxBridgePackets + AudioPesPackets(m_pendingAudio.size());
        nPackets += AudioPesPackets(nLen);
    }
    return nPackets * kPacketSize;
}

// The room FlushAudio may need for the sound gathered so far; 0 when none is waiting, as
// FlushAudio then writes nothing.
size_t CTSPackageBase::PendingAudioOutputSize() const
{
    return m_pendingAudio.empty()
               ? 0
               : (3 + kMaxBridgePackets + AudioPesPackets(m_pendingAudio.size())) * kPacketSize;
}

CTSPackageBase::CTSPackageBase()
{
    // Sound a little ahead of a first picture at 0 (an AAC encoder's
    // priming) keeps its place on the 33-bit clock.
    m_clock.SetMinStart(kStartLead);
}

// Returns the bytes written or -1 when the frame is refused. A result of 0 is a success too: the
// sound was only gathered, or it lies before the start of the time line.
int64_t CTSPackageBase::InputFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame)
{
    if (!pBuffer || nSize == 0 || !pFrame)
        return -1;
    const int64_t nDeclared = DeclareTypeChange(pBuffer, nSize, pFrame);
    if (nDeclared < 0)
        return -1;
    pBuffer += nDeclared;
    nSize -= static_cast<size_t>(nDeclared);
    int64_t nResult;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        nResult = PackVideoFrame(pBuffer, nSize, pFrame);
        if (nResult > 0)
            ++m_nVideoCount;
    } else if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO) {
        nResult = PackAudioFrame(pBuffer, nSize, pFrame);
    } else {
        nResult = -1;
    }
    // The packets of a type change are already in the buffer and have moved the counters, so they
    // are reported even when the frame itself is refused. Returning -1 here would lose them.
    if (nDeclared > 0)
        return nResult < 0 ? nDeclared : nDeclared + nResult;
    return nResult;
}

// Flushes the old sound, takes over the new type, swaps the PID and writes new tables, in that
// order. Returns the bytes written, 0 when there is nothing to declare.
int64_t CTSPackageBase::DeclareTypeChange(uint8_t* pBuffer, size_t nSize,
                                          const PackageFrame* pFrame)
{
    if (!m_bTablesSettled)
        return 0; // the held output is rewritten with the final tables
    const bool bVideo = pFrame->nFrameType == PACKAGE_FRAME_VIDEO;
    if (!bVideo && pFrame->nFrameType != PACKAGE_FRAME_AUDIO)
        return 0;
    const uint8_t nNow = bVideo ? m_nVideoStreamType : m_nAudioStreamType;
    const uint8_t nNew =
        bVideo ? VideoStreamType(pFrame->nEncodeType) : AudioStreamType(pFrame->nEncodeType);
    // A current type of 0 means that this is the stream's first frame, which PackAudioFrame or
    // PackVideoFrame takes in without a change. A new type of 0 is a codec with no stream type;
    // those methods refuse it.
    if (nNow == 0 || nNew == 0 || nNew == nNow)
        return 0;
    // A player that follows the new table starts the stream anew there:
    // nothing of the old codec may come behind it.
    int64_t n = FlushAudio(pBuffer, nSize);
    if (n < 0)
        return -1;
    size_t nOut = static_cast<size_t>(n);
    // Has to come before WriteTables: WritePmt raises the table version only when it sees a type
    // that differs from the published one.
    if (UpdateStreamTypes(pFrame) != 0)
        return -1;
    // The new codec goes on a PID of its own: a reader that keeps the first
    // table's codec for a PID still decodes the old half cleanly and finds
    // the new one as a stream of its own.
    if (bVideo)
        m_nVideoPid = m_nVideoPid == kVideoPid ? kOtherVideoPid : kVideoPid;
    else
        m_nAudioPid = m_nAudioPid == kAudioPid ? kOtherAudioPid : kAudioPid;
    // The PIDs are swapped by now, so the new PMT lists the new codec under the PID its packets
    // will use. Another change of the same stream swaps back to the first PID.
    n = WriteTables(pBuffer + nOut, nSize - nOut);
    if (n < 0)
        return -1;
    return static_cast<int64_t>(nOut + static_cast<size_t>(n));
}

// Names the streams ahead of their first frames, so that the first tables can already list both. A
// null record leaves the defaults as they are.
void CTSPackageBase::SetStreamInfo(const PackageStreamInfo* pInfo)
{
    if (!pInfo)
        return;
    m_bExpectVideo = pInfo->bHasVideo != 0;
    m_bExpectAudio = pInfo->bHasAudio != 0;
    m_bVideoDeclared = pInfo->bVideoDeclared != 0;
    if (pInfo->bHasVideo) {
        m_nVideoStreamType = VideoStreamType(pInfo->nVideoEncodeType);
        m_nFrameRate = UsableFrameRate(pInfo->nVideoFrameRate);
    }
    if (pInfo->bHasAudio)
        m_nAudioStreamType = AudioStreamType(pInfo->nAudioEncodeType);
    // Milliseconds become 90 kHz ticks: 1000 gives 90000. The value is widened first, as the
    // product can exceed 32 bits.
    if (!pInfo->bNoTimeStampBase)
        m_clock.SetStart(int64_t(pInfo->nTimeStampBase) * 90);
    m_bStreamInfoGiven = true;
}

int64_t CTSPackageBase::PackVideoFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame)
{
    if (UpdateStreamTypes(pFrame) != 0)
        return -1;
    // Must run before ComputeVideoPts, which falls back on the rate kept here when the frame
    // states none.
    UpdateVideoState(pFrame);
    ComputeVideoPts(pFrame);
    if (IsKeyFrame(pFrame)) {
        m_bKeyFrameSeen = true;
        return PackKeyFrame(pBuffer, nSize, pFrame);
    }
    // Pictures that depend on others are refused until the first key frame has come, since a
    // decoder could not show them. Their time stamps have been taken into the clock by then.
    if (m_bKeyFrameSeen && (pFrame->nFrameSubType == 1 || pFrame->nFrameSubType == 2))
        return PackNonKeyFrame(pBuffer, nSize, pFrame);
    return -1;
}

// Gathers sound so that several short frames share one PES header. A frame that does not follow on
// from the gathered ones first sends those out; the frame is then appended, and the whole is
// written at once if it has reached the size limit or its codec is not gathered.
int64_t CTSPackageBase::PackAudioFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame)
{
    if (UpdateStreamTypes(pFrame) != 0)
        return -1;
    UpdateAudioState(pFrame);
    ComputeAudioPts(pFrame);
    // Before the time line starts (an encoder's priming ahead of the first
    // picture at 0): a 33-bit clock cannot hold it.
    if (m_nAudioPts < 0)
        return 0;
    const int64_t nTicks = GetAudioFrameTicks(pFrame);
    size_t nOut = 0;
    if (!m_pendingAudio.empty() && !ContinuesPendingAudio(pFrame, nTicks)) {
        int64_t n = FlushAudio(pBuffer, nSize);
        if (n < 0)
            return -1;
        nOut = static_cast<size_t>(n);
    }
    try {
        m_pendingAudio.insert(m_pendingAudio.end(), pFrame->pData,
                              pFrame->pData + pFrame->nDataLen);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The sizes are equal only when nothing was gathered before this frame, so it is the first of
    // its PES and lends it the codec, the rate and the time stamp.
    if (m_pendingAudio.size() == pFrame->nDataLen) {
        m_nPendingAudioType = pFrame->nEncodeType;
        m_nPendingAudioRate = pFrame->nSamplesPerSec;
        m_nPendingAudioPts = m_nAudioPts;
    }
    // Where the next frame should start; ContinuesPendingAudio measures against this.
    m_nPendingAudioEnd = m_nAudioPts + nTicks;
    // Frames of other codecs, or of no known length, stand alone.
    const bool bGathers = (pFrame->nEncodeType == 26 || pFrame->nEncodeType == 31) && nTicks > 0;
    if (!bGathers || m_pendingAudio.size() >= kMaxAudioPesBytes) {
        int64_t n = FlushAudio(pBuffer + nOut, nSize - nOut);
        if (n < 0)
            return -1;
        nOut += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(nOut);
}

// A frame joins the gathered sound only if codec and rate match, its length in time is known, no
// loss is flagged and it starts where the last one ended. With an end at 5000, starts from 4910 to
// 5090 still join and 5091 does not.
bool CTSPackageBase::ContinuesPendingAudio(const PackageFrame* pFrame, int64_t nTicks) const
{
    if (m_pendingAudio.empty() || pFrame->nEncodeType != m_nPendingAudioType || nTicks <= 0 ||
        pFrame->bDiscontinuity || pFrame->nSamplesPerSec != m_nPendingAudioRate)
        return false;
    const int64_t nStep = m_nAudioPts - m_nPendingAudioEnd;
    // Both limits include the new frame, so joining it cannot take the PES past kMaxAudioPesBytes
    // or kMaxAudioPesTicks.
    return nStep >= -kAudioJoinSlack && nStep <= kAudioJoinSlack &&
           m_pendingAudio.size() + pFrame->nDataLen <= kMaxAudioPesBytes &&
           m_nAudioPts + nTicks - m_nPendingAudioPts <= kMaxAudioPesTicks;
}

// Writes the gathered sound as one PES, with tables or clock references in front where they are
// due. Returns 0 when nothing is waiting. The buffer is cleared only once the PES is written, so
// after a failure the sound is still there.
int64_t CTSPackageBase::FlushAudio(uint8_t* pBuffer, size_t nSize)
{
    if (m_pendingAudio.empty())
        return 0;
    // The clock reference goes with the PES's first frame.
    SetPcr(m_nPendingAudioPts);
    size_t nOut = 0;
    // The count goes up with each PES written, so tables come with the 1st, the 11th, the 21st and
    // so on. A stream without key frames thus still gives a reader places to start.
    if (m_nAudioCount % 10 == 0) {
        const int64_t n = WriteTables(pBuffer, nSize);
        if (n < 0)
            return -1;
        nOut += static_cast<size_t>(n);
    }
    // The video's clock references come with pictures only: sound that
    // runs ahead of them gets its own, at least every 100 ms.
    if (m_bTablesSettled && PcrPid() != m_nAudioPid &&
        (!m_bPcrWritten || m_nPcr - m_nLastPcrWritten >= kPcrOnlyInterval)) {
        // Fills a longer gap first; the packet after it then carries the clock value of this PES.
        const int64_t nBridge = BridgePcr(pBuffer + nOut, nSize - nOut);
        if (nBridge < 0)
            return -1;
        nOut += static_cast<size_t>(nBridge);
        int64_t n = WritePcrOnly(pBuffer + nOut, nSize - nOut);
        if (n < 0)
            return -1;
        nOut += static_cast<size_t>(n);
    }
    int64_t n = WriteAudioPes(pBuffer + nOut, nSize - nOut, m_pendingAudio.data(),
                              m_pendingAudio.size(), m_nPendingAudioPts);
    if (n < 0)
        return -1;
    nOut += static_cast<size_t>(n);
    m_pendingAudio.clear();
    ++m_nAudioCount;
    return static_cast<int64_t>(nOut);
}

// Writes one packet with a clock reference and no payload, taking its value from m_nPcr. The
// adaptation field's length of 183 makes it fill the packet, and the 0xFF from memset serves as
// stuffing.
int64_t CTSPackageBase::WritePcrOnly(uint8_t* pBuffer, size_t nSize)
{
    if (nSize < kPacketSize)
        return -1;
    const uint16_t nPid = PcrPid();
    uint8_t* p = pBuffer;
    memset(p, 0xFF, kPacketSize);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((nPid >> 8) & 0x1F);
    p[2] = static_cast<uint8_t>(nPid);
    // Adaptation field only: the continuity counter stays where the PID's
    // last packet with payload left it.
    const uint8_t nCounter = nPid == m_nVideoPid ? m_nVideoCounter : m_nAudioCounter;
    // The counter members hold the next value to use, so the last one used is one less: adding 15
    // modulo 16 turns 0 into 15 and 5 into 4.
    p[3] = static_cast<uint8_t>(0x20 | ((nCounter + 15) & 0x0F));
    p[4] = 183;
    p[5] = 0x10;
    PutPcr(p + 6, m_nPcr);
    m_nLastPcrWritten = m_nPcr;
    m_bPcrWritten = true;
    return kPacketSize;
}

// Writes clock references every 100 ms between the last one written and the current one, leaving
// the current one to the caller. With the last at 90000 and m_nPcr at 117000 it writes 99000 and
// 108000. Nothing is written while the tables are unsettled, before a first reference, or when the
// gap is over ten seconds.
int64_t CTSPackageBase::BridgePcr(uint8_t* pBuffer, size_t nSize)
{
    if (!m_bTablesSettled || !m_bPcrWritten || m_nPcr - m_nLastPcrWritten <= kPcrOnlyInterval ||
        m_nPcr - m_nLastPcrWritten > kMaxPcrBridge)
        return 0;
    const int64_t nNext = m_nPcr;
    size_t nOut = 0;
    for (int64_t nAt = m_nLastPcrWritten + kPcrOnlyInterval; nAt < nNext; nAt += kPcrOnlyInterval) {
        // WritePcrOnly reads the clock from the member, so m_nPcr is borrowed for the steps and
        // put back on both ways out.
        m_nPcr = nAt;
        const int64_t n = WritePcrOnly(pBuffer + nOut, nSize - nOut);
        if (n < 0) {
            m_nPcr = nNext;
            return -1;
        }
        nOut += static_cast<size_t>(n);
    }
    m_nPcr = nNext;
    return static_cast<int64_t>(nOut);
}

// Tables go in front of each key frame, so a reader that joins midway finds them right where it
// can begin decoding.
int64_t CTSPackageBase::PackKeyFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame)
{
    const int64_t nTables = WriteTables(pBuffer, nSize);
    if (nTables < 0)
        return -1;
    const size_t nOut = static_cast<size_t>(nTables);
    int64_t nPes = WriteVideoPes(pBuffer + nOut, nSize - nOut, pFrame);
    if (nPes < 0)
        return -1;
    return static_cast<int64_t>(nOut) + nPes;
}

int64_t CTSPackageBase::WriteTables(uint8_t* pBuffer, size_t nSize)
{
    const int64_t nPat = WritePat(pBuffer, nSize);
    if (nPat < 0)
        return -1;
    const size_t nOut = static_cast<size_t>(nPat);
    const int64_t nPmt = WritePmt(pBuffer + nOut, nSize - nOut);
    if (nPmt < 0)
        return -1;
    return static_cast<int64_t>(nOut + static_cast<size_t>(nPmt));
}

int64_t CTSPackageBase::PackNonKeyFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame)
{
    return WriteVideoPes(pBuffer, nSize, pFrame);
}

// Writes the PAT, which names one program and the PID of its PMT. The bytes after the section stay
// 0xFF as stuffing.
int64_t CTSPackageBase::WritePat(uint8_t* pBuffer, size_t nSize)
{
    if (nSize < kPacketSize)
        return -1;
    uint8_t* p = pBuffer;
    memset(p, 0xFF, kPacketSize);
    p[0] = 0x47;
    p[1] = 0x40;
    p[2] = 0x00;
    p[3] = static_cast<uint8_t>(0x10 | m_nPatCounter);
    m_nPatCounter = (m_nPatCounter + 1) & 0x0F;
    p[4] = 0; // pointer field
    uint8_t* s = p + 5;
    // The section length of 0x0D counts what follows it: 5 bytes of header, 4 for the one program
    // and 4 for the CRC.
    const uint8_t section[12] = {0x00,
                                 0xB0,
                                 0x0D,
                                 0x00,
                                 0x01,
                                 0xC1,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x01,
                                 static_cast<uint8_t>(0xE0 | (m_nPmtPid >> 8)),
                                 static_cast<uint8_t>(m_nPmtPid)};
    memcpy(s, section, sizeof(section));
    // The CRC starts at the table id; the pointer field before it is not part of the section.
    PutBE32(s + 12, MpegCrc32(s, 12));
    return kPacketSize;
}

int64_t CTSPackageBase::WritePmt(uint8_t* pBuffer, size_t nSize)
{
    if (nSize < kPacketSize)
        return -1;
    // Compares with what was last published, so repeating unchanged tables keeps the version and
    // readers need not parse them again. The version has 5 bits and goes from 31 back to 0.
    if (m_nVideoStreamType != m_nPublishedVideoType ||
        m_nAudioStreamType != m_nPublishedAudioType) {
        // Until the tables are settled the held output is rewritten with the
        // final list, so the version stays; afterwards a change is a new one.
        if (m_bTablesSettled)
            m_nPmtVersion = (m_nPmtVersion + 1) & 0x1F;
        m_nPublishedVideoType = m_nVideoStreamType;
        m_nPublishedAudioType = m_nAudioStreamType;
    }
    uint8_t* p = pBuffer;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | ((m_nPmtPid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(m_nPmtPid);
    p[3] = static_cast<uint8_t>(0x10 | m_nPmtCounter);
    m_nPmtCounter = (m_nPmtCounter + 1) & 0x0F;
    WritePmtSection(p);
    return kPacketSize;
}

// Chooses the PID that carries the clock. With both streams, with video alone or with neither
// known yet it is the video's PID. Sound alone takes over only once the tables are settled or the
// stream information has promised sound and no video.
uint16_t CTSPackageBase::PcrPid() const
{
    // While the streams are still being learnt the video is expected; a
    // program found to have sound only carries its clock on the audio.
    const bool bAudioOnly = !m_nVideoStreamType && m_nAudioStreamType &&
                            (m_bTablesSettled || (m_bStreamInfoGiven && m_bExpectAudio && !m_bExpectVideo));
    return bAudioOnly ? m_nAudioPid : m_nVideoPid;
}

// Builds the PMT behind a 4-byte packet header that the caller has written. The section length is
// filled in late and the CRC last, because the CRC covers the length.
void CTSPackageBase::WritePmtSection(uint8_t* p)
{
    memset(p + 4, 0xFF, kPacketSize - 4);
    p[4] = 0; // pointer field
    uint8_t* s = p + 5;
    const uint16_t nPcrPid = PcrPid();
    size_t n = 0;
    s[n++] = 0x02;
    n += 2; // section length, below
    s[n++] = 0x00;
    s[n++] = 0x01;
    // The shift binds before the OR: version 3 gives 0xC1 | 6 = 0xC7. The lowest bit marks the
    // table as current.
    s[n++] = static_cast<uint8_t>(0xC1 | m_nPmtVersion << 1);
    s[n++] = 0x00;
    s[n++] = 0x00;
    s[n++] = static_cast<uint8_t>(0xE0 | (nPcrPid >> 8));
    s[n++] = static_cast<uint8_t>(nPcrPid);
    s[n++] = 0xF0;
    s[n++] = 0x00;
    const struct {
        uint8_t nType;
        uint16_t nPid;
    } streams[2] = {{m_nVideoStreamType, m_nVideoPid}, {m_nAudioStreamType, m_nAudioPid}};
    for (const auto& st : streams) {
        // A type of 0 means the stream is not present, so it gets no entry.
        if (!st.nType)
            continue;
        s[n++] = st.nType;
        s[n++] = static_cast<uint8_t>(0xE0 | (st.nPid >> 8));
        s[n++] = static_cast<uint8_t>(st.nPid);
        s[n++] = 0xF0;
        s[n++] = 0x00;
    }
    // Counts from behind the length field to the end of the CRC: the n bytes so far, plus 4 for
    // the CRC, minus the 3 up to the length field's end. Two streams give n = 22 and a length of
    // 23, one stream gives 17 and 18.
    size_t nSectionLength = n + 4 - 3;
    s[1] = static_cast<uint8_t>(0xB0 | (nSectionLength >> 8));
    s[2] = static_cast<uint8_t>(nSectionLength);
    PutBE32(s + n, MpegCrc32(s, n));
}

// Appends the held output to out in its final form: one PAT and PMT at the front, the frames
// sorted by clock, their own tables dropped and clock references added where they are too far
// apart. Returns false when memory runs out.
bool CTSPackageBase::SettleHeld(const uint8_t* pHeld, const std::vector<HeldFrame>& frames,
                                std::vector<uint8_t>& out)
{
    // Set first because PcrPid answers by it: a program with sound only moves its clock to the
    // audio PID from here on.
    m_bTablesSettled = true;
    const uint16_t nPcrPid = PcrPid();
    std::vector<size_t> order(frames.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Each PID's frames keep their order (their clocks rise), so continuity
    // counters stay in sequence.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return frames[a].nPcr < frames[b].nPcr;
    });
    // The PCR PID's counter before its first packet with payload.
    uint8_t nPcrCounter = 15;
    for (size_t i = 0; i < frames.size() && nPcrCounter == 15; ++i)
        for (size_t n = 0; n + kPacketSize <= frames[i].nLen; n += kPacketSize) {
            const uint8_t* p = pHeld + frames[i].nOffset + n;
            if (((p[1] & 0x1F) << 8 | p[2]) == nPcrPid && (p[3] & 0x10)) {
                nPcrCounter = static_cast<uint8_t>(((p[3] & 0x0F) + 15) & 0x0F);
                break;
            }
        }
    try {
        out.reserve(out.size() + 2 * kPacketSize);
        uint8_t tables[2 * kPacketSize];
        // The held tables are dropped below, so these two are the first on their PIDs and count
        // from 0. Tables written later go on from 1.
        m_nPatCounter = 0;
        m_nPmtCounter = 0;
        WritePat(tables, kPacketSize);
        WritePmt(tables + kPacketSize, kPacketSize);
        out.insert(out.end(), tables, tables + sizeof(tables));
        bool bPcr = false;
        int64_t nLastPcr = 0;
        // The same packet as WritePcrOnly writes, but into out and with a given clock. nPcrCounter
        // already holds the last value used, so nothing is subtracted from it.
        const auto putPcrOnly = [&](int64_t nPcr) {
            uint8_t p[kPacketSize];
            memset(p, 0xFF, kPacketSize);
            p[0] = 0x47;
            p[1] = static_cast<uint8_t>((nPcrPid >> 8) & 0x1F);
            p[2] = static_cast<uint8_t>(nPcrPid);
            p[3] = static_cast<uint8_t>(0x20 | nPcrCounter);
            p[4] = 183;
            p[5] = 0x10;
            PutPcr(p + 6, nPcr);
            out.insert(out.end(), p, p + kPacketSize);
        };
        for (size_t i : order) {
            const HeldFrame& f = frames[i];
            const uint8_t* pFirst = pHeld + f.nOffset;
            // Across a gap the clock runs on (BridgePcr).
            if (bPcr && f.nPcr - nLastPcr > kPcrOnlyInterval &&
                f.nPcr - nLastPcr <= kMaxPcrBridge) {
                for (int64_t nAt = nLastPcr + kPcrOnlyInterval; nAt < f.nPcr;
                     nAt += kPcrOnlyInterval) {
                    putPcrOnly(nAt);
                    nLastPcr = nAt;
                }
            }
            // Whether the frame's first packet after the tables has a clock.
            bool bOwnPcr = false;
            for (size_t n = 0; n + kPacketSize <= f.nLen; n += kPacketSize) {
                const uint8_t* p = pFirst + n;
                const int nPid = (p[1] & 0x1F) << 8 | p[2];
                if (nPid == 0 || nPid == m_nPmtPid)
                    continue;
                // Length 7 is the least that holds the flags byte and the 6-byte PCR; the flag
                // 0x10 then says that the PCR is there.
                bOwnPcr = nPid == nPcrPid && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10);
                break;
            }
            // A frame that opens with its own clock reference needs none in front. Any other gets
            // one if there has been none yet or the last is 100 ms or more back.
            if (!bOwnPcr && (!bPcr || f.nPcr - nLastPcr >= kPcrOnlyInterval)) {
                nLastPcr = bPcr && nLastPcr > f.nPcr ? nLastPcr : f.nPcr;
                putPcrOnly(nLastPcr);
                bPcr = true;
            }
            for (size_t n = 0; n + kPacketSize <= f.nLen; n += kPacketSize) {
                const uint8_t* p = pFirst + n;
                const int nPid = (p[1] & 0x1F) << 8 | p[2];
                if (nPid == 0 || nPid == m_nPmtPid)
                    continue; // the tables above stand for them
                if (nPid == nPcrPid) {
                    // Only packets with payload move a PID's counter on, so the value for an
                    // inserted clock packet is taken from these alone.
                    if (p[3] & 0x10)
                        nPcrCounter = p[3] & 0x0F;
                    if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
                        nLastPcr = f.nPcr;
                        bPcr = true;
                    }
                }
                out.insert(out.end(), p, p + kPacketSize);
            }
        }
        // Hands the clock over to live writing: BridgePcr and FlushAudio measure from the last
        // reference put out here. m_nPcr is raised to it if it is behind, since sorting may have
        // put a later clock at the end.
        m_nLastPcrWritten = nLastPcr;
        m_bPcrWritten = bPcr;
        if (bPcr && m_nPcr < nLastPcr)
            m_nPcr = nLastPcr;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Treats header and payload as one run of bytes and cuts it into packets, so the two need not be
// joined in memory first. Every packet gets an adaptation field, which takes the stuffing when
// fewer bytes are left than fit. Returns the bytes written, or -1 for an empty run or too little
// room.
int64_t CTSPackageBase::Packetize(uint8_t* pBuffer, size_t nSize, const uint8_t* pHeader,
                                  size_t nHeaderLen, const uint8_t* pData, size_t nDataLen,
                                  bool bVideo)
{
    size_t nTotal = nHeaderLen + nDataLen;
    if (nTotal == 0)
        return -1;
    uint16_t nPid = bVideo ? m_nVideoPid : m_nAudioPid;
    // A reference, so each packet moves the member on and the next PES of this stream carries on
    // the count.
    uint8_t& nCounter = bVideo ? m_nVideoCounter : m_nAudioCounter;
    const bool bPcr = nPid == PcrPid();
    size_t nDone = 0;
    size_t nOut = 0;
    // Must come before the first packet, which takes the current clock; the bridged values are
    // earlier than it.
    if (bPcr) {
        const int64_t nBridge = BridgePcr(pBuffer, nSize);
        if (nBridge < 0)
            return -1;
        nOut = static_cast<size_t>(nBridge);
    }
    bool bFirst = true;
    while (nDone < nTotal) {
        // Packets already written have moved the counter and perhaps the last clock, and a -1 does
        // not take that back. The buffer has to be large enough from the start.
        if (nSize - nOut < kPacketSize)
            return -1;
        uint8_t* p = pBuffer + nOut;
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((bFirst ? 0x40 : 0x00) | ((nPid >> 8) & 0x1F));
        p[2] = static_cast<uint8_t>(nPid);
        p[3] = static_cast<uint8_t>(0x30 | nCounter);
        nCounter = (nCounter + 1) & 0x0F;
        const bool bWithPcr = bFirst && bPcr;
        size_t nRoom = bWithPcr ? kFirstPayload : kLaterPayload;
        size_t nRemain = nTotal - nDone;
        // Stuffing fills up the last packet. A run of 300 bytes with a clock puts 176 in the first
        // packet and leaves 124 for the second: 182 - 124 = 58 bytes of stuffing, an adaptation
        // length of 59 and payload from byte 64 to the end.
        size_t nStuff = nRemain < nRoom ? nRoom - nRemain : 0;
        size_t nPos;
        if (bWithPcr) {
            p[4] = static_cast<uint8_t>(7 + nStuff);
            p[5] = 0x10; // PCR follows
            PutPcr(p + 6, m_nPcr);
            m_nLastPcrWritten = m_nPcr;
            m_bPcrWritten = true;
            nPos = 12;
        } else {
            p[4] = static_cast<uint8_t>(1 + nStuff);
            p[5] = 0x00;
            nPos = 6;
        }
        size_t nTake = nRoom - nStuff;
        // Most packets are a full one of payload alone: a copy of a constant
        // size the compiler writes out in place.
        if (nTake == kLaterPayload && nPos == 6 && nDone >= nHeaderLen) {
            memcpy(p + 6, pData + (nDone - nHeaderLen), kLaterPayload);
            nDone += kLaterPayload;
            nOut += kPacketSize;
            bFirst = false;
            continue;
        }
        memset(p + nPos, 0xFF, nStuff);
        nPos += nStuff;
        // Copy from the header first, then from the payload.
        for (size_t nLeft = nTake; nLeft > 0;) {
            size_t nPart;
            if (nDone < nHeaderLen) {
                nPart = nHeaderLen - nDone < nLeft ? nHeaderLen - nDone : nLeft;
                memcpy(p + nPos, pHeader + nDone, nPart);
            } else {
                nPart = nLeft;
                memcpy(p + nPos, pData + (nDone - nHeaderLen), nPart);
            }
            nPos += nPart;
            nDone += nPart;
            nLeft -= nPart;
        }
        nOut += kPacketSize;
        bFirst = false;
    }
    return static_cast<int64_t>(nOut);
}

// Puts a PES header with both time stamps, and a delimiter where the frame lacks one, in front of
// the picture.
int64_t CTSPackageBase::WriteVideoPes(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame)
{
    uint8_t header[kVideoPesHeader + kAccessUnitDelimiterLen];
    size_t nHeader = kVideoPesHeader;
    bool bDelimiter = NeedsAccessUnitDelimiter(pFrame);
    if (bDelimiter)
        nHeader += kAccessUnitDelimiterLen;
    // Counts from behind the length field: a frame of 1000 bytes with a delimiter gives 25 + 1000
    // - 6 = 1019. Above 65535 a length of 0 is written, which transport streams allow for video.
    size_t nPacketLength = nHeader + pFrame->nDataLen - 6;
    header[0] = 0;
    header[1] = 0;
    header[2] = 1;
    header[3] = 0xE0;
    PutBE16(header + 4,
            nPacketLength > kMaxPesPacketLength ? 0 : static_cast<uint32_t>(nPacketLength));
    header[6] = 0x84; // data aligned
    header[7] = 0xC0; // PTS and DTS
    header[8] = 10;
    // The leading nibble tells the stamps apart: 3 for a PTS that a DTS follows, 1 for that DTS,
    // and 2 for the lone PTS in WriteAudioPes.
    PutPesTimeStamp(header + 9, 3, MpegClock33(m_nVideoPts));
    PutPesTimeStamp(header + 14, 1, MpegClock33(m_nVideoDts));
    if (bDelimiter)
        memcpy(header + kVideoPesHeader, kAccessUnitDelimiter, kAccessUnitDelimiterLen);
    return Packetize(pBuffer, nSize, header, nHeader, pFrame->pData, pFrame->nDataLen, true);
}

// Sound gets no open-ended length as video does, so a long run is split and only the first part
// carries the time stamp. 70000 bytes go out as 65527 and 4473. An empty run still makes one pass
// and writes a header alone.
int64_t CTSPackageBase::WriteAudioPes(uint8_t* pBuffer, size_t nSize, const uint8_t* pData,
                                      size_t nLen, int64_t nPts)
{
    size_t nDone = 0;
    size_t nOut = 0;
    do {
        uint8_t header[kAudioFirstHeader];
        size_t nHeader;
        size_t nPart;
        header[0] = 0;
        header[1] = 0;
        header[2] = 1;
        header[3] = 0xC0;
        if (nDone == 0) {
            nPart = nLen < kAudioFirstMax ? nLen : kAudioFirstMax;
            nHeader = kAudioFirstHeader;
            header[6] = 0x84;
            header[7] = 0x80; // PTS only
            header[8] = 5;
            PutPesTimeStamp(header + 9, 2, MpegClock33(nPts));
        } else {
            nPart = nLen - nDone < kAudioLaterMax ? nLen - nDone : kAudioLaterMax;
            nHeader = kAudioLaterHeader;
            header[6] = 0x80;
            header[7] = 0x00;
            header[8] = 0;
        }
        // Cannot exceed 16 bits: a full first part gives 8 + 65527 and a full later one 3 + 65532,
        // both 65535.
        PutBE16(header + 4, static_cast<uint32_t>(nHeader - 6 + nPart));
        int64_t n =
            Packetize(pBuffer + nOut, nSize - nOut, header, nHeader, pData + nDone, nPart, false);
        if (n < 0)
            return -1;
        nOut += static_cast<size_t>(n);
        nDone += nPart;
    } while (nDone < nLen);
    return static_cast<int64_t>(nOut);
}

// Takes whatever is not video as sound, so the caller has to have sorted out other kinds, as
// InputFrame does. On -1 the type known before stays.
int CTSPackageBase::UpdateStreamTypes(const PackageFrame* pFrame)
{
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        uint8_t nType = VideoStreamType(pFrame->nEncodeType);
        if (!nType)
            return -1;
        m_nVideoStreamType = nType;
    } else {
        uint8_t nType = AudioStreamType(pFrame->nEncodeType);
        if (!nType)
            return -1;
        m_nAudioStreamType = nType;
    }
    return 0;
}

// Keeps the last usable rate for pictures that state none, with 25 as the start value when nothing
// is known.
void CTSPackageBase::UpdateVideoState(const PackageFrame* pFrame)
{
    const int32_t nRate = UsableFrameRate(pFrame->nFrameRate);
    if (nRate > 0)
        m_nFrameRate = nRate;
    if (m_nFrameRate <= 0)
        m_nFrameRate = 25;
    const RateFraction rate = StatedFrameRate(*pFrame);
    if (rate.Known())
        m_rate = rate;
    if (!m_rate.Known())
        m_rate = RateFraction::Of(uint32_t(m_nFrameRate), 1);
    // Second step of the resync that UpdateAudioState begins: the sound waits for a key frame
    // before it is aligned again.
    if (m_nResyncState == 1 && IsKeyFrame(pFrame))
        m_nResyncState = 2;
}

// A loss in the sound starts a resync in three steps: 1 here, 2 at the next key frame, and back to
// 0 when ComputeAudioPts has realigned the next sound frame with that picture's time. A new loss
// in between starts again at 1.
void CTSPackageBase::UpdateAudioState(const PackageFrame* pFrame)
{
    if (pFrame->bDiscontinuity == 1)
        m_nResyncState = 1;
}

void CTSPackageBase::SetPcr(int64_t nDts)
{
    // The clock reference runs 10 ms ahead of the frame; at the very start it
    // stays at 0 instead of wrapping to the top of the clock.
    // Pictures and sound share the one clock PID, so it never steps back
    // (held output is put in clock order when it is settled).
    const int64_t nPcr = nDts >= 900 ? nDts - 900 : 0;
    // Before the first written reference any value is taken. After that a lower one is dropped, so
    // a frame at 90000 gives 89100, and one at 89000 coming next leaves it there.
    if (!m_bTablesSettled || !m_bPcrWritten || nPcr > m_nPcr)
        m_nPcr = nPcr;
}

void CTSPackageBase::ComputeVideoPts(const PackageFrame* pFrame)
{
    // The caller's frame is const, so the missing rate is filled into a copy; the copy still
    // points to the same frame data.
    PackageFrame frame = *pFrame;
    if (!StatedFrameRate(frame).Known()) {
        frame.nFrameRate = m_nFrameRate;
        frame.nFrameRateNum = m_rate.nNum;
        frame.nFrameRateDen = m_rate.nDen;
    }
    CFrameClock::Times t = m_clock.Next(&frame, 0);
    m_nVideoPts = t.nPts;
    m_nVideoDts = t.nDts;
    SetPcr(m_nVideoDts);
}

void CTSPackageBase::ComputeAudioPts(const PackageFrame* pFrame)
{
    if (m_nResyncState == 2) {
        // Audio after a loss starts again with the video of the key frame.
        m_clock.Realign(PACKAGE_FRAME_AUDIO, m_nVideoPts);
        m_nResyncState = 0;
    }
    // The clock reference follows when the frame's PES is written.
    m_nAudioPts = m_clock.Next(pFrame, GetAudioFrameTicks(pFrame)).nPts;
}

// Maps encode types to the stream types of the PMT: 0x10 is MPEG-4 video, 0x1B H.264, 0x02 MPEG-2
// video and 0x24 H.265. Types 2, 4 and 8 share one value, so going from one to another is no
// change for DeclareTypeChange. 0 stands for a codec that cannot be carried.
uint8_t CTSPackageBase::VideoStreamType(int nEncodeType)
{
    switch (nEncodeType) {
    case 1:
        return 0x10;
    case 2:
    case 4:
    case 8:
        return 0x1B;
    case 9:
        return 0x02;
    case 12:
        return 0x24;
    default:
        return 0;
    }
}

// 0x0F is AAC with ADTS headers, 0x04 MPEG-2 audio, and 0x90 lies in the range left to private
// use. 0 again stands for a codec that cannot be carried.
uint8_t CTSPackageBase::AudioStreamType(int nEncodeType)
{
    switch (nEncodeType) {
    case 14:
    case 22:
        return 0x90;
    case 26:
        return 0x0F;
    case 31:
        return 0x04;
    default:
        return 0;
    }
}

namespace {

#define CODEC(n)                                                                                   \
    {                                                                                              \
        n, 0, 0, 0,                                                                                \
        {                                                                                          \
            0, 0, 0, 0                                                                             \
        }                                                                                          \
    }
const PackageCodecEntry kTsVideoCodecs[] = {CODEC(4), CODEC(1), CODEC(12), CODEC(9)};
const PackageCodecEntry kTsAudioCodecs[] = {CODEC(14), CODEC(22), CODEC(26), CODEC(31)};
const PackageCodecEntry kTsVideoEncodeTypes[] = {CODEC(2), CODEC(1), CODEC(5), CODEC(6)};
const PackageCodecEntry kTsAudioEncodeTypes[] = {CODEC(28), CODEC(31), CODEC(33), CODEC(38)};
#undef CODEC

} // namespace

// The numbers accepted here are those to which VideoStreamType and AudioStreamType give a stream
// type. A codec added in one place needs adding in the other, or its frames pass here and are then
// refused in packing. A null frame is not supported.
bool CStdTSPackage::IsFrameSupported(const PackageFrame* pFrame)
{
    static const int kVideo[] = {4, 2, 8, 1, 12, 9};
    static const int kAudio[] = {26, 31, 14, 22};
    if (!pFrame)
        return false;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        for (int n : kVideo)
            if (n == pFrame->nEncodeType)
                return true;
    } else if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO) {
        for (int n : kAudio)
            if (n == pFrame->nEncodeType)
                return true;
    }
    return false;
}

// The counts are written out as numbers and must follow when an entry is added to a list or taken
// away; the same goes for GetEncodeTypeList.
int CStdTSPackage::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kTsVideoCodecs, 4, kTsAudioCodecs, 4, ppList, pnCount);
}

int CStdTSPackage::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kTsVideoEncodeTypes, 4, kTsAudioEncodeTypes, 4, ppList, pnCount);
}

} // namespace StreamPackage
} // namespace Kavro
