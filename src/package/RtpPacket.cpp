/*
 * Cuts one media frame into RTP packets laid end to end in a single output buffer, and hands them
 * out once the whole frame has been packed. Pack checks the frame, resets the output state and
 * picks a packetiser by frame and encode type. The packetiser slices the payload to the packet
 * limit and calls AddPacket, which writes the headers and records each packet's size. EmitFrame
 * then walks those sizes. Two Stream records keep the sequence number, SSRC and clock of video and
 * audio apart; they live across frames, and Pack puts the sequence numbers back when a frame
 * fails.
 */
#include "package/RtpPacket.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>

#include "package/NalUnits.h"
#include "Memory/Packet.h"
#include "package/PackUtils.h"
#include "package/RtpHeader.h"
#include "package/RtpJpeg.h"

namespace Kavro {
namespace StreamPackage {

namespace {

// The lengths of these four tables are repeated as the literals 4 and 5 in GetCodecList and
// GetEncodeTypeList, so a new row needs the matching count changed there too.
const PackageCodecEntry kVideoCodecs[] = {
    {4, 0, 0, 0, {}}, {12, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {3, 0, 0, 0, {}}};
const PackageCodecEntry kAudioCodecs[] = {
    {14, 0, 0, 0, {}}, {22, 0, 0, 0, {}}, {26, 0, 0, 0, {}}, {31, 0, 0, 0, {}}, {7, 0, 0, 0, {}}};
const PackageCodecEntry kVideoEncodeTypes[] = {
    {2, 0, 0, 0, {}}, {5, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {3, 0, 0, 0, {}}};
const PackageCodecEntry kAudioEncodeTypes[] = {
    {28, 0, 0, 0, {}}, {31, 0, 0, 0, {}}, {33, 0, 0, 0, {}}, {38, 0, 0, 0, {}}, {21, 0, 0, 0, {}}};

// SSRCs must differ between senders: taken from the system's random source.
uint32_t RandomSsrc()
{
    std::random_device rd;
    return static_cast<uint32_t>(rd());
}

} // namespace

// Both streams can send without SetParam because they start with random SSRCs. A later SetParam
// replaces the two values with whatever the caller gives, 0 included.
CRtpPacket::CRtpPacket(int nType, const PackageCreateParam* pParam) : CPackage(nType, pParam)
{
    m_video.nSsrc = RandomSsrc();
    m_audio.nSsrc = RandomSsrc();
}

CRtpPacket::~CRtpPacket() = default;

// PackGeneric uses this answer to choose the stream and the custom bytes, so the choice follows
// the encode type and not the frame type.
bool CRtpPacket::IsAudioPayload(int nEncodeType)
{
    switch (nEncodeType) {
    case 14:
    case 7:
    case 16:
    case 22:
    case 26:
    case 31:
        return true;
    default:
        return false;
    }
}

// Video is admitted for exactly the encode types that PackVideo has a case for, so a new video
// format must be added in both places. Audio and data frames pass with whatever encode type they
// carry.
bool CRtpPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    switch (pFrame->nFrameType) {
    case PACKAGE_FRAME_VIDEO: {
        int e = pFrame->nEncodeType;
        return e == 4 || e == 2 || e == 1 || e == 3 || e == 12;
    }
    case PACKAGE_FRAME_AUDIO:
    case PACKAGE_FRAME_DATA:
        return true;
    default:
        return false;
    }
}

int CRtpPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoCodecs, 4, kAudioCodecs, 5, ppList, pnCount);
}

int CRtpPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoEncodeTypes, 4, kAudioEncodeTypes, 5, ppList, pnCount);
}

int CRtpPacket::SetExtensionData(const uint8_t* pData, uint32_t nLen)
{
    if (!pData) {
        m_extension.clear();
        m_bHasExtension = false;
        return PACKAGE_OK;
    }
    // The caller may hand back the pointer it got from GetExtensionData, for example through
    // GetParam and then SetParam. Assigning a vector from its own storage is undefined, so the
    // stored bytes and their length are left as they are.
    if (pData == m_extension.data())
        return PACKAGE_OK;
    // The header's length field counts 32-bit words in 16 bits.
    if (nLen > 4u * 0xFFFF)
        nLen = 4u * 0xFFFF;
    m_extension.assign(pData, pData + nLen);
    // A non-null pointer with length 0 still turns the extension on: each packet then carries the
    // 4-byte extension header with no data behind it.
    m_bHasExtension = true;
    return PACKAGE_OK;
}

// The pointer looks into m_extension and is good until the extension is next changed. Either
// output may be null when the caller does not want it.
int CRtpPacket::GetExtensionData(const uint8_t** ppData, uint32_t* pnLen)
{
    if (ppData)
        *ppData = m_bHasExtension ? m_extension.data() : nullptr;
    if (pnLen)
        *pnLen = static_cast<uint32_t>(m_extension.size());
    return PACKAGE_OK;
}

// A length of 0 with a non-null pointer clears the bytes. A refused call keeps the earlier ones,
// so a null pointer does not remove them as it does for the extension.
bool CRtpPacket::SetCustomData(const uint8_t* pData, int nLen)
{
    if (!pData || nLen < 0 || nLen > kMaxCustom)
        return false;
    if (pData == m_custom.data())
        return true;
    m_custom.assign(pData, pData + nLen);
    return true;
}

bool CRtpPacket::SetAudioCustomData(const uint8_t* pData, int nLen)
{
    if (!pData || nLen < 0 || nLen > kMaxAudioCustom)
        return false;
    if (pData == m_audioCustom.data())
        return true;
    m_audioCustom.assign(pData, pData + nLen);
    return true;
}

// Sets the sequence numbers, bases and identifiers of both streams but does not touch the running
// clocks. Pack reads a time stamp base only while the stream's nRtpTime is 0, so this belongs
// before the first frame.
void CRtpPacket::SetParam(const PackageRtpParam& p)
{
    m_nMaxPacketLen = p.nMaxPacketLen;
    m_video.nSequence = static_cast<uint16_t>(p.nSequence);
    m_video.nTimeStampBase = static_cast<uint32_t>(p.nTimeStamp);
    m_video.nSsrc = static_cast<uint32_t>(p.nSsrc);
    m_nAudioClock = p.nAudioSample;
    m_video.nPayloadType = p.nPayloadType;
    m_nAllOutput = p.nAllOutputFlag;
    m_audio.nPayloadType = p.nAudioPayloadType;
    m_audio.nSequence = static_cast<uint16_t>(p.nAudioSequence);
    m_audio.nTimeStampBase = static_cast<uint32_t>(p.nAudioTimeStamp);
    m_audio.nSsrc = static_cast<uint32_t>(p.nAudioSsrc);
    SetExtensionData(p.pExtensionData, p.nExtensionLen > 0 ? uint32_t(p.nExtensionLen) : 0);
    SetCustomData(p.pCustomData, p.nCustomLen);
    SetAudioCustomData(p.pAudioCustomData, p.nAudioCustomLen);
}

// Reports the packet limit in force, which is 1000 when none was set, and the sequence number last
// used, not the next one. The extension and custom pointers are borrowed from this object and go
// stale when those bytes are replaced.
void CRtpPacket::GetParam(PackageRtpParam* p)
{
    p->nMaxPacketLen = GetMaxPacketLen();
    p->nSequence = m_video.nSequence;
    p->nTimeStamp = static_cast<int32_t>(m_video.nTimeStampBase);
    p->nSsrc = static_cast<int32_t>(m_video.nSsrc);
    p->nAudioSample = m_nAudioClock;
    p->nPayloadType = m_video.nPayloadType;
    p->nAllOutputFlag = m_nAllOutput;
    p->nAudioPayloadType = m_audio.nPayloadType;
    p->nAudioSequence = m_audio.nSequence;
    p->nAudioTimeStamp = static_cast<int32_t>(m_audio.nTimeStampBase);
    p->nAudioSsrc = static_cast<int32_t>(m_audio.nSsrc);
    uint32_t nExt = 0;
    GetExtensionData(&p->pExtensionData, &nExt);
    p->nExtensionLen = static_cast<int32_t>(nExt);
    p->pCustomData = m_custom.empty() ? nullptr : m_custom.data();
    p->nCustomLen = static_cast<int32_t>(m_custom.size());
}

// The extension data is rounded up to whole 32-bit words: 5 bytes take 8, so the header is 12 + 4
// + 8 = 24 bytes.
size_t CRtpPacket::HeaderLen() const
{
    return 12 + (m_bHasExtension ? 4 + 4 * ((m_extension.size() + 3) / 4) : 0);
}

// The length prefix counts the RTP packet alone, without the custom bytes or itself. With 4 custom
// bytes, a plain header, a 2-byte pHead and a 100-byte body, the prefix says 114 and the output
// grows by 120. Nothing is written or counted when the packet is refused.
bool CRtpPacket::AddPacket(Stream& s, bool bAudio, bool bPrefix, bool bMarker, const uint8_t* pHead,
                           size_t nHead, const uint8_t* pBody, size_t nBody)
{
    namespace Rtp = RtpHeaderAccessors;
    const std::vector<uint8_t>& custom = bAudio ? m_audioCustom : m_custom;
    const size_t nHeader = HeaderLen();
    const size_t nRtp = nHeader + nHead + nBody;
    const size_t nTotal = custom.size() + (bPrefix ? 2 : 0) + nRtp;
    // m_nOutLen does not pass m_nOutRoom, so the subtraction cannot wrap. The 65535 limit is what
    // the 2-byte prefix can express, and it holds for packets without a prefix as well.
    if (nTotal > m_nOutRoom - m_nOutLen || nRtp > 0xFFFF)
        return false;
    uint8_t* p = m_pOut + m_nOutLen;
    if (!custom.empty())
        memcpy(p, custom.data(), custom.size());
    p += custom.size();
    if (bPrefix) {
        PutBE16(p, static_cast<uint32_t>(nRtp));
        p += 2;
    }
    // Counted up before it is written, so the first packet carries the configured number plus one,
    // and 65535 is followed by 0.
    ++s.nSequence;
    Rtp::SetVersion(p, nRtp, 2);
    Rtp::SetExtension(p, nRtp, m_bHasExtension);
    Rtp::SetPayloadType(p, nRtp, s.nPayloadType);
    Rtp::SetMarker(p, nRtp, bMarker);
    Rtp::SetSequence(p, nRtp, s.nSequence);
    Rtp::SetTimeStamp(p, nRtp, s.nRtpTime);
    Rtp::SetSsrc(p, nRtp, s.nSsrc);
    if (m_bHasExtension) {
        // The profile is not ours to choose: left 0.
        Rtp::SetExtensionProfile(p, nRtp, 0);
        Rtp::SetExtensionData(p, nRtp, m_extension.data(), m_extension.size());
    }
    p += nHeader;
    if (nHead)
        memcpy(p, pHead, nHead);
    if (nBody)
        memcpy(p + nHead, pBody, nBody);
    m_nOutLen += nTotal;
    // The size includes the custom bytes and the prefix, since EmitFrame finds the start of the
    // next packet by adding these up.
    m_packetSizes.push_back(static_cast<uint32_t>(nTotal));
    return true;
}

// With m_nAllOutput at 1 the receiver gets the whole frame in one call; with other values it gets
// one call per packet, in the order they were packed.
void CRtpPacket::EmitFrame(const uint8_t* pOut)
{
    if (m_nAllOutput == 1) {
        Emit(pOut, static_cast<uint32_t>(m_nOutLen), 0, 1);
        return;
    }
    size_t pos = 0;
    for (uint32_t n : m_packetSizes) {
        Emit(pOut + pos, n, 0, 1);
        pos += n;
    }
}

// The 1 MiB work buffer is made on the first frame and then reused, so the emitted pointer refers
// to bytes that the next frame overwrites.
int CRtpPacket::InputFrame(const PackageFrame* pFrame, int)
{
    if (m_work.size() < kWorkSize)
        m_work.resize(kWorkSize);
    const int nResult = Pack(pFrame, m_work.data(), m_work.size(), false);
    if (nResult == PACKAGE_OK)
        EmitFrame(m_work.data());
    return nResult;
}

int CRtpPacket::InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet)
{
    // The packet's size, not its capacity, is the room the caller vouches for.
    const size_t nRoom = std::min<size_t>(packet.size(), kWorkSize);
    const int nResult = Pack(pFrame, packet.getBuffer(), nRoom, true);
    if (nResult != PACKAGE_OK)
        return nResult;
    // The size is set before the output calls, and only after success, so a failed frame leaves it
    // alone even though part of the buffer may have been written.
    packet.setSize(m_nOutLen);
    EmitFrame(packet.getBuffer());
    return PACKAGE_OK;
}

// Each frame starts from an empty output. The stream clock and the last frame time are moved on
// only when the packetiser succeeds, so they do not count a frame that was refused.
int CRtpPacket::Pack(const PackageFrame* pFrame, uint8_t* pOut, size_t nRoom, bool bDirect)
{
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0)
        return PACKAGE_ERR_ARGUMENT;
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    if (!pOut)
        return PACKAGE_ERR_ARGUMENT;
    m_pOut = pOut;
    m_nOutRoom = nRoom;
    m_nOutLen = 0;
    m_packetSizes.clear();
    // A running time of 0 means the clock has not started, and it then takes the configured base.
    if (m_video.nRtpTime == 0)
        m_video.nRtpTime = m_video.nTimeStampBase;
    if (m_audio.nRtpTime == 0)
        m_audio.nRtpTime = m_audio.nTimeStampBase;
    // A failed frame leaves the sequence numbers where they were.
    const uint16_t nVideoSeq = m_video.nSequence, nAudioSeq = m_audio.nSequence;
    int nResult;
    const uint32_t t = pFrame->nTimeStamp;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        if (m_video.nLastFrameTime == 0)
            m_video.nLastFrameTime = t;
        nResult = PackVideo(pFrame);
        if (nResult == PACKAGE_OK) {
            // The difference is taken in 64 bits so that a step backwards shows as negative.
            // Unless packing directly, such a step, or a gap of 4000 ms or more, is replaced by 40
            // ms.
            int64_t d = int64_t(t) - int64_t(m_video.nLastFrameTime);
            if (!bDirect && (d >= 4000 || d < 0)) {
                printf("video time_diff is very large!!!!!\n");
                d = 40;
            }
            // Milliseconds become 90 kHz ticks: 40 ms adds 3600. In direct mode the cast to 32
            // bits also carries a wrapped frame time through: from 4294967290 to 34 gives 40.
            m_video.nRtpTime += (static_cast<uint32_t>(d) % 65536) * 90;
            m_video.nLastFrameTime = t;
        }
    } else if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO) {
        if (m_audio.nLastFrameTime == 0)
            m_audio.nLastFrameTime = t;
        nResult = PackGeneric(pFrame);
        if (nResult == PACKAGE_OK) {
            int64_t d = int64_t(t) - int64_t(m_audio.nLastFrameTime);
            // At 44100 Hz, 40 ms gives 40 * 44100 / 1000 = 1764 ticks; the product is 64-bit, so
            // it cannot overflow before the division.
            if (bDirect) {
                // The clock is multiplied first: exact for rates that are not
                // whole kHz (44100).
                m_audio.nRtpTime += static_cast<uint32_t>(
                    int64_t(static_cast<uint32_t>(d) % 65536) * m_nAudioClock / 1000);
            } else {
                if (d >= 4000 || d < 0) {
                    printf("audio time_diff is very large!!!!!\n");
                    d = 40;
                }
                // The rate is turned into ticks per millisecond first: 8000 Hz gives 8, so 40 ms
                // adds 320.
                m_audio.nRtpTime += (static_cast<uint32_t>(d) % 65536) *
                                    static_cast<uint32_t>(m_nAudioClock / 1000);
            }
            m_audio.nLastFrameTime = t;
        }
    } else {
        // Data frames advance the video clock. The unsigned subtraction survives a wrap of the
        // frame time, and no large-gap check is made.
        if (m_video.nLastFrameTime == 0)
            m_video.nLastFrameTime = t;
        nResult = PackGeneric(pFrame);
        if (nResult == PACKAGE_OK) {
            m_video.nRtpTime += ((t - m_video.nLastFrameTime) % 65536) * 90;
            m_video.nLastFrameTime = t;
        }
    }
    // Both numbers are put back because PackGeneric picks its stream by encode type, which need
    // not agree with the frame type tested above.
    if (nResult != PACKAGE_OK) {
        m_video.nSequence = nVideoSeq;
        m_audio.nSequence = nAudioSeq;
    }
    return nResult;
}

int CRtpPacket::PackVideo(const PackageFrame* pFrame)
{
    switch (pFrame->nEncodeType) {
    case 1:
        return PackGeneric(pFrame);
    case 2:
    case 4:
        return PackH264(pFrame);
    case 3:
        return PackJpeg(pFrame);
    case 12:
        return PackH265(pFrame);
    default:
        return PACKAGE_ERR_ARGUMENT;
    }
}

// Cuts the payload at fixed sizes with no regard to its structure and sets the marker on the last
// packet. Custom bytes, prefix and headers count towards the packet limit: with the default 1000
// and no custom bytes or extension, 986 bytes remain, so 2000 plain bytes go out as 986, 986 and
// 28.
int CRtpPacket::PackGeneric(const PackageFrame* pFrame)
{
    const bool bAudio = IsAudioPayload(pFrame->nEncodeType);
    Stream& s = bAudio ? m_audio : m_video;
    const std::vector<uint8_t>& custom = bAudio ? m_audioCustom : m_custom;
    const uint8_t* pData = pFrame->pData;
    size_t nLen = pFrame->nDataLen;
    uint8_t head[4] = {};
    size_t nHead = 0;
    if (pFrame->nEncodeType == 26) {
        if (nLen >= 1500)
            return PACKAGE_ERR_MEMORY;
        if (nLen < 7)
            return PACKAGE_ERR_ARGUMENT;
        // RFC 3640 AU header section: one 16-bit header, 13 bits of size.
        size_t nAu = nLen - 7;
        // These two bytes give the length of the AU headers in bits, 16. The size sits above the 3
        // low bits: an AU of 200 bytes gives 1600, or 0x0640. The length limit above keeps it well
        // inside 13 bits.
        head[0] = 0x00;
        head[1] = 0x10;
        PutBE16(head + 2, static_cast<uint32_t>(nAu << 3));
        nHead = 4;
        pData += 7;
        nLen = nAu;
    } else if (pFrame->nEncodeType == 31) {
        if (nLen >= 1496)
            return PACKAGE_ERR_MEMORY;
        nHead = 4; // RFC 2250: MBZ and fragment offset 0
    }
    // Signed arithmetic lets overhead larger than the packet limit come out negative and be
    // refused, where size_t would wrap to a huge room. Requiring more than nHead leaves at least
    // one payload byte per packet, without which the loop would not advance.
    const long nRoom = long(GetMaxPacketLen()) - long(custom.size()) - 2 - long(HeaderLen());
    if (nRoom <= long(nHead))
        return PACKAGE_ERR_ARGUMENT;
    size_t pos = 0;
    bool bFirst = true;
    // bFirst makes an empty payload still yield one packet: a type 26 frame of exactly 7 bytes is
    // sent as its AU header alone.
    while (pos < nLen || bFirst) {
        // Each fragment of an audio frame carries its payload header: the
        // AU header with the whole AU's size (RFC 3640), or the fragment's
        // offset (RFC 2250); other data has none after the first packet.
        const bool bEveryPacket = pFrame->nEncodeType == 26 || pFrame->nEncodeType == 31;
        const size_t nHeadHere = bFirst || bEveryPacket ? nHead : 0;
        if (pFrame->nEncodeType == 31)
            PutBE16(head + 2, static_cast<uint32_t>(pos));
        size_t n = std::min(nLen - pos, size_t(nRoom) - nHeadHere);
        bool bLast = pos + n >= nLen;
        if (!AddPacket(s, bAudio, true, bLast, head, nHeadHere, pData + pos, n))
            return PACKAGE_ERR_ARGUMENT;
        pos += n;
        bFirst = false;
    }
    return PACKAGE_OK;
}

// Empty units, such as those between adjacent start codes, are dropped. The list comes back with
// at least one entry, so the callers have a last unit to put the marker on.
void CRtpPacket::FindNalUnits(const uint8_t* pData, size_t nLen,
                              std::vector<std::pair<size_t, size_t>>* pUnits) const
{
    pUnits->clear();
    CNalUnitReader reader(pData, nLen);
    NalUnitSpan unit;
    while (reader.Next(&unit))
        if (unit.nEnd > unit.nPayload)
            pUnits->emplace_back(unit.nPayload, unit.nEnd - unit.nPayload);
    if (pUnits->empty())
        pUnits->emplace_back(0, nLen);
}

// Each NAL unit that fits travels whole in its own packet; a larger one is split into fragments.
// The marker goes on the last packet of the last unit, which closes the frame.
int CRtpPacket::PackH264(const PackageFrame* pFrame)
{
    const uint8_t* pData = pFrame->pData;
    std::vector<std::pair<size_t, size_t>> units;
    FindNalUnits(pData, pFrame->nDataLen, &units);
    const long nRoom = long(GetMaxPacketLen()) - long(m_custom.size()) - 2 - long(HeaderLen());
    if (nRoom <= 2)
        return PACKAGE_ERR_ARGUMENT;
    for (size_t u = 0; u < units.size(); ++u) {
        const uint8_t* p = pData + units[u].first;
        const size_t nUnit = units[u].second;
        const bool bLastUnit = u + 1 == units.size();
        if (nUnit <= size_t(nRoom)) {
            if (!AddPacket(m_video, false, true, bLastUnit, nullptr, 0, p, nUnit))
                return PACKAGE_ERR_ARGUMENT;
            continue;
        }
        // FU-A: the NAL header travels in the FU indicator and header.
        size_t pos = 1;
        while (pos < nUnit) {
            // Two bytes of room go to the FU bytes. With a room of 986, a 2000-byte unit has 1999
            // bytes after its header, sent as 984, 984 and 31.
            size_t n = std::min(nUnit - pos, size_t(nRoom) - 2);
            bool bEnd = pos + n >= nUnit;
            // The indicator keeps the top three bits of the NAL header and the FU header keeps its
            // type. A header of 0x65 gives 0x7C, then 0x85 in the first fragment, 0x05 in the
            // middle ones and 0x45 in the last. A split unit needs at least two fragments, so
            // start and end are not set together.
            uint8_t fu[2] = {
                static_cast<uint8_t>((p[0] & 0xE0) | 28),
                static_cast<uint8_t>((p[0] & 0x1F) | (pos == 1 ? 0x80 : 0) | (bEnd ? 0x40 : 0))};
            if (!AddPacket(m_video, false, true, bEnd && bLastUnit, fu, 2, p + pos, n))
                return PACKAGE_ERR_ARGUMENT;
            pos += n;
        }
    }
    return PACKAGE_OK;
}

// Follows the same plan as PackH264, but the NAL header is two bytes and the length prefix is
// written only when custom bytes are set. That leaves 988 bytes of room by default, 985 of them
// for fragment data.
int CRtpPacket::PackH265(const PackageFrame* pFrame)
{
    const uint8_t* pData = pFrame->pData;
    std::vector<std::pair<size_t, size_t>> units;
    FindNalUnits(pData, pFrame->nDataLen, &units);
    const bool bPrefix = !m_custom.empty();
    const long nRoom =
        long(GetMaxPacketLen()) - long(m_custom.size()) - (bPrefix ? 2 : 0) - long(HeaderLen());
    if (nRoom <= 3)
        return PACKAGE_ERR_ARGUMENT;
    for (size_t u = 0; u < units.size(); ++u) {
        const uint8_t* p = pData + units[u].first;
        const size_t nUnit = units[u].second;
        const bool bLastUnit = u + 1 == units.size();
        if (nUnit <= size_t(nRoom) || nUnit < 3) {
            if (!AddPacket(m_video, false, bPrefix, bLastUnit, nullptr, 0, p, nUnit))
                return PACKAGE_ERR_ARGUMENT;
            continue;
        }
        size_t pos = 2;
        while (pos < nUnit) {
            size_t n = std::min(nUnit - pos, size_t(nRoom) - 3);
            bool bEnd = pos + n >= nUnit;
            // Type 49 replaces the unit's own type, which moves to the third byte. A header of
            // 0x26 0x01 has type 19 and gives 0x62 0x01, then 0x93 in the first fragment, 0x13 in
            // the middle ones and 0x53 in the last.
            uint8_t fu[3] = {static_cast<uint8_t>((p[0] & 0x81) | 49 << 1), p[1],
                             static_cast<uint8_t>((p[0] >> 1 & 0x3F) | (pos == 2 ? 0x80 : 0) |
                                                  (bEnd ? 0x40 : 0))};
            if (!AddPacket(m_video, false, bPrefix, bEnd && bLastUnit, fu, 3, p + pos, n))
                return PACKAGE_ERR_ARGUMENT;
            pos += n;
        }
    }
    return PACKAGE_OK;
}

// Sends only the scan data. What the receiver needs from the JPEG headers is carried in the RTP
// payload headers, rebuilt for each packet.
int CRtpPacket::PackJpeg(const PackageFrame* pFrame)
{
    JpegInfo info;
    const int nScan = ParseJpegHeaders(pFrame->pData, pFrame->nDataLen, &info);
    if (nScan < 0)
        return PACKAGE_ERR_ARGUMENT;
    const uint8_t* pScan = pFrame->pData + nScan;
    size_t nScanLen = pFrame->nDataLen - size_t(nScan);
    // The receiver ends the picture itself: the EOI marker is not sent.
    if (nScanLen >= 2 && pScan[nScanLen - 2] == 0xFF && pScan[nScanLen - 1] == 0xD9)
        nScanLen -= 2;
    if (nScanLen == 0)
        return PACKAGE_ERR_ARGUMENT;
    // When either dimension is missing from the JPEG, both are taken from the frame: 1280 by 720
    // gives 160 and 90. The mask keeps them to one byte.
    if (info.nWidth8 == 0 || info.nHeight8 == 0) {
        info.nWidth8 = (pFrame->nWidth / 8) & 0xFF;
        info.nHeight8 = (pFrame->nHeight / 8) & 0xFF;
    }
    const bool bPrefix = !m_custom.empty();
    const long nRoom =
        long(GetMaxPacketLen()) - long(m_custom.size()) - (bPrefix ? 2 : 0) - long(HeaderLen());
    // Restart markers add 64 to the type and call for the restart header in each packet. A Q of
    // 128 announces that the tables themselves are sent.
    const int nType = info.bHasRestart ? 65 : 1;
    const int nQ = info.nTables ? 128 : 0;
    size_t pos = 0;
    while (pos < nScanLen) {
        // Sized for the main, restart and quantization headers with the tables at their fullest.
        // It must stay that large because the lengths returned by the writers are added to nHead
        // directly.
        uint8_t head[8 + 4 + 4 + sizeof info.abyTables];
        size_t nHead = size_t(WriteJpegMainHeader(head, sizeof head, static_cast<uint32_t>(pos),
                                                  nType, nQ, info.nWidth8, info.nHeight8));
        if (info.bHasRestart)
            nHead += size_t(
                WriteJpegRestartHeader(head + nHead, sizeof head - nHead, info.nRestartInterval));
        if (pos == 0 && info.nTables)
            nHead += size_t(WriteJpegQuantHeader(head + nHead, sizeof head - nHead, info));
        // Tested for each packet because nHead varies: the first one also carries the tables. With
        // a room of 988 and two 64-byte tables, the first packet has 140 header bytes and 848 of
        // scan data; later ones have 8 and 980.
        if (nRoom <= long(nHead))
            return PACKAGE_ERR_ARGUMENT;
        size_t n = std::min(nScanLen - pos, size_t(nRoom) - nHead);
        bool bEnd = pos + n >= nScanLen;
        if (!AddPacket(m_video, false, bPrefix, bEnd, head, nHead, pScan + pos, n))
            return PACKAGE_ERR_ARGUMENT;
        pos += n;
    }
    return PACKAGE_OK;
}

} // namespace StreamPackage
} // namespace Kavro
