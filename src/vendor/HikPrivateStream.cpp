/*
 * Scans a byte stream for file headers and for groups of blocks, and delivers the audio and video
 * blocks as frames. ParseData drives the pass: ParseFileHeader stores codec and audio settings,
 * CheckGroupHeader and CheckGroup test a whole group, and then BuildFrame makes frames from its
 * blocks. Picture size and the last good group header are kept as members, since blocks carry
 * neither size, rate nor time. Groups cut off by the end of the buffer wait for more input, except
 * during Flush. ParseOneFrame handles a single video frame outside the scan and shares the same
 * state.
 */
#include "vendor/HikPrivateStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Kavro {
namespace StreamParser {

namespace {

// Built byte by byte, so the result depends neither on the alignment of p nor on the host's byte
// order.
uint32_t ReadU32LE(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadU16LE(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Picture sizes of the resolution codes 0x1001..0x1008; a height of 0 means
// the code has no size in that video standard.
struct HikResolution {
    int nWidth;
    int nHeight625; // video standard 0x1001
    int nHeight525; // video standard 0x1002
};
// Indexed by code minus 0x1001: code 0x1003 under video standard 0x1002 takes the third row and
// gives 704 by 480.
const HikResolution s_astResolutions[8] = {
    {352, 288, 240}, {176, 144, 128}, {704, 576, 480}, {704, 288, 240},
    {96, 80, 64},    {320, 0, 240},   {160, 0, 128},   {528, 384, 320},
};

// Width and height from a group header's resolution field (u32 at 20). A file
// header of version 0x20020302 supplies the field itself (its u32 at 28).
bool GetResolution(const uint8_t* pGroupHeader, int* pnWidth, int* pnHeight,
                   const uint8_t* pFileHeader)
{
    uint32_t nCode = ReadU32LE(pGroupHeader + 20);
    if (pFileHeader != nullptr && ReadU32LE(pFileHeader + 8) == 0x20020302)
        nCode = ReadU32LE(pFileHeader + 28);

    int nWidth = 0;
    int nHeight = 0;
    // Codes outside the table hold the size itself, width in the low half and height in the high
    // half: 0x01200160 is 352 by 288.
    if (nCode < 0x1001 || nCode > 0x1008) {
        nWidth = static_cast<int>(nCode & 0xFFFF);
        nHeight = static_cast<int>(nCode >> 16);
    } else {
        // Without a file header there is no table column: the size stays.
        if (pFileHeader == nullptr)
            return true;
        const HikResolution& stRes = s_astResolutions[nCode - 0x1001];
        const uint16_t wStandard = ReadU16LE(pFileHeader + 18);
        if (wStandard == 0x1001)
            nHeight = stRes.nHeight625;
        else if (wStandard == 0x1002)
            nHeight = stRes.nHeight525;
        // Reached for an unknown video standard too, because the height then still has its initial
        // 0. The false makes CheckGroupHeader turn the group down.
        if (nHeight == 0)
            return false;
        nWidth = stRes.nWidth;
    }
    if (pnWidth != nullptr)
        *pnWidth = nWidth;
    if (pnHeight != nullptr)
        *pnHeight = nHeight;
    return true;
}

} // namespace

// Tests a possible group header of 48 bytes by its fixed fields. For kind 0x1000 it also fills in
// the picture size; kind 0x1001 leaves the caller's values alone, so callers preset them with the
// size known so far.
bool CHikPrivateStream::CheckGroupHeader(const uint8_t* pGroupHeader, int* pnWidth, int* pnHeight,
                                         const uint8_t* pFileHeader)
{
    if (pGroupHeader == nullptr || ReadU32LE(pGroupHeader) != 1)
        return false;
    const uint32_t nKind = ReadU32LE(pGroupHeader + 12);
    if (nKind != 0x1000 && nKind != 0x1001)
        return false;
    // A field of 0x1003 means 3 blocks, while 0x0FFF wraps to 0xFFFFFFFF and fails the limit
    // below. That limit also keeps the count within the position array in ParseData.
    const uint32_t nBlocks =
        ReadU32LE(pGroupHeader + 16) - 0x1000u; // unsigned: below 0x1000 is huge
    if (nBlocks > (nKind == 0x1000 ? 3u : 6u))
        return false;
    const uint32_t nFirstType = ReadU32LE(pGroupHeader + 24);
    if (!((nFirstType >= 0x1001 && nFirstType <= 0x1007) ||
          (nFirstType >= 0x2001 && nFirstType <= 0x3001)))
        return false;
    if (nKind == 0x1000)
        return GetResolution(pGroupHeader, pnWidth, pnHeight, pFileHeader);
    return true;
}

// Judges a block by its type and by a length limit for that type, which keeps random bytes from
// passing as a block. Pictures may take up to width * height * 3 / 2 bytes, 152064 for 352 by 288.
// While the size is still 0 by 0, a picture block passes only if it is empty.
bool CHikPrivateStream::CheckBlockHeader(const uint8_t* pBlockHeader, unsigned int nWidth,
                                         unsigned int nHeight)
{
    if (pBlockHeader == nullptr)
        return false;
    const uint16_t wType = ReadU16LE(pBlockHeader);
    // Held in 64 bits, as is the product below: with 16-bit width and height, the factor 3 can
    // carry it past 32 bits.
    const uint64_t nLen = ReadU32LE(pBlockHeader + 16);
    if (wType >= 0x1003 && wType <= 0x1005)
        return nLen <= (static_cast<uint64_t>(nWidth) * nHeight * 3) / 2;
    if (wType == 0x1001 || wType == 0x1002)
        return nLen <= 1024;
    if ((wType >= 0x2001 && wType <= 0x2002) || (wType >= 0x3001 && wType <= 0x3003))
        return nLen <= 5120;
    return false;
}

// Reads 40 bytes, which the caller must have in hand. Fields are taken by offset, not by copying
// the whole struct, so padding and host byte order don't matter.
void ReadHIKMediaInfo(const uint8_t* pBytes, HIKMediaInfo* pInfo)
{
    std::memcpy(pInfo->abyMagic, pBytes, 4);
    std::memcpy(pInfo->abyReserved1, pBytes + 4, 4);
    pInfo->wSystemFormat = ReadU16LE(pBytes + 8);
    pInfo->wVideoCodec = ReadU16LE(pBytes + 10);
    pInfo->wAudioCodec = ReadU16LE(pBytes + 12);
    pInfo->byChannels = pBytes[14];
    pInfo->byBitsPerSample = pBytes[15];
    pInfo->dwSampleRate = ReadU32LE(pBytes + 16);
    pInfo->dwBitRate = ReadU32LE(pBytes + 20);
    std::memcpy(pInfo->abyReserved2, pBytes + 24, 16);
}

// Codec numbers without a case fall back to ENCODE_VIDEO_MAKER129, the same type the constructor
// starts with.
int HikVideoCodecToEncodeType(uint16_t wCodec)
{
    switch (wCodec) {
    case 2:
        return ENCODE_VIDEO_MPEG2;
    case 3:
        return ENCODE_VIDEO_MPEG4;
    case 4:
        return ENCODE_VIDEO_MJPEG;
    default:
        return ENCODE_VIDEO_MAKER129;
    }
}

namespace {

const uint32_t kCode4HKH = 0x34484B48;
const uint32_t kCode4MSH = 0x344D5348;
const uint32_t kCodeIMKH = 0x494D4B48;

// Packed date-time of a group header.
void UnpackDateTime(uint32_t v, FrameDateTime* pTime)
{
    // From the top: 6 bits of year since 2000, 4 of month, 5 of day, 5 of hour, 6 of minute and 6
    // of second. 0x295EC7AD unpacks to 2010-05-15 12:30:45. Fields are not range-checked, so a
    // month of 0 or 15 can come out.
    pTime->nYear = static_cast<int>(v >> 26) + 2000;
    pTime->nMonth = static_cast<int>((v >> 22) & 15);
    pTime->nDay = static_cast<int>((v >> 17) & 31);
    pTime->nHour = static_cast<int>((v >> 12) & 31);
    pTime->nMinute = static_cast<int>((v >> 6) & 63);
    pTime->nSecond = static_cast<int>(v & 63);
    pTime->nMilliSecond = 0;
}

} // namespace

CHikPrivateStream::CHikPrivateStream()
    : m_bHeaderSeen(false), m_bFileHeader(false), m_nWidth(0), m_nHeight(0), m_nReserved(0),
      m_nVideoEncodeType(ENCODE_VIDEO_MAKER129), m_nAudioEncodeType(0), m_nAudioChannels(0),
      m_nAudioBitsPerSample(0), m_nAudioSampleRate(0), m_nAudioBitRate(0), m_bEndOfData(false),
      m_byNoInput(0)
{
    std::memset(m_abyFileHeader, 0, sizeof(m_abyFileHeader));
    std::memset(&m_stMediaInfo, 0, sizeof(m_stMediaInfo));
    std::memset(m_abyGroupHeader, 0, sizeof(m_abyGroupHeader));
}

CHikPrivateStream::~CHikPrivateStream() = default;

int CHikPrivateStream::GetStreamType()
{
    return STREAM_TYPE_HIK_PRIVATE;
}

// The bytes 01 00 00 00 read big-endian, the same value 1 that CheckGroupHeader expects at the
// front of a group. ParseData here runs its own scan and does not call this.
bool CHikPrivateStream::IsStartCode(uint32_t nCode)
{
    return nCode == 0x01000000;
}

// Nothing is left to check per frame: CheckGroup has already walked the whole group before
// ParseData builds a frame from it.
void CHikPrivateStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

bool CHikPrivateStream::IsSyncCode(uint32_t /*nCode*/)
{
    return true;
}

void CHikPrivateStream::CallBackFrame(FrameInfo* pFrame)
{
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
}

// Besides mapping the codec, the three codes 0x1011 to 0x1013 set m_nAudioBitRate. Other codes
// leave the earlier rate in place, so the order of assignments in ParseFileHeader matters.
int CHikPrivateStream::HikAudioCodecToEncodeType(uint16_t wCodec)
{
    switch (wCodec) {
    case 0x1000:
    case 0x1001:
        return ENCODE_AUDIO_ADPCM;
    case 0x1002:
        return ENCODE_AUDIO_WAVE68;
    case 0x1011:
        m_nAudioBitRate = 16000;
        return ENCODE_AUDIO_MAKER92;
    case 0x1012:
        m_nAudioBitRate = 24000;
        return ENCODE_AUDIO_MAKER92;
    case 0x1013:
        m_nAudioBitRate = 32000;
        return ENCODE_AUDIO_MAKER92;
    case 0x2000:
        return ENCODE_AUDIO_MP3;
    case 0x3000:
        return ENCODE_AUDIO_AMR;
    case 0x7110:
        return ENCODE_AUDIO_G711U;
    case 0x7111:
        return ENCODE_AUDIO_G711A;
    case 0x7231:
        return ENCODE_AUDIO_WAVE20;
    case 0x7290:
        return ENCODE_AUDIO_WAVE68;
    default:
        return ENCODE_UNKNOWN;
    }
}

// Takes over the settings of the file header at nPos. Returns 1 when done and 0 when the header is
// not complete in the buffer yet, in which case no member has changed and the caller can try again
// from the same position.
int CHikPrivateStream::ParseFileHeader(uint32_t nCode, CLogicData* pData, int nPos)
{
    if (pData == nullptr)
        return PARSER_ERR_PARAM;
    const uint8_t* p = pData->GetData(nPos, kHeaderLen);
    if (p == nullptr)
        return 0;
    if (nCode == kCode4HKH || nCode == kCode4MSH) {
        std::memcpy(m_abyFileHeader, p, kHeaderLen);
        m_bFileHeader = true;
        m_nAudioEncodeType = HikAudioCodecToEncodeType(ReadU16LE(p + 32));
        // The field carries an offset of 0x1000: 0x1002 means two channels.
        m_nAudioChannels = static_cast<int>(ReadU16LE(p + 20)) - 0x1000;
        m_nAudioBitsPerSample = ReadU16LE(p + 22);
        m_nAudioSampleRate = static_cast<int32_t>(ReadU32LE(p + 24));
    } else if (nCode == kCodeIMKH) {
        ReadHIKMediaInfo(p, &m_stMediaInfo);
        m_nVideoEncodeType = HikVideoCodecToEncodeType(m_stMediaInfo.wVideoCodec);
        m_nAudioEncodeType = HikAudioCodecToEncodeType(m_stMediaInfo.wAudioCodec);
        m_nAudioChannels = m_stMediaInfo.byChannels;
        m_nAudioBitsPerSample = m_stMediaInfo.byBitsPerSample;
        m_nAudioSampleRate = static_cast<int32_t>(m_stMediaInfo.dwSampleRate);
        // Must come after HikAudioCodecToEncodeType, so that the rate stated in the header
        // replaces the one implied by the codec.
        m_nAudioBitRate = static_cast<int32_t>(m_stMediaInfo.dwBitRate);
    }
    return 1;
}

// Walks the blocks behind a group header and writes their positions to pnBlockPos, which needs
// room for nBlocks entries. GROUP_WAIT means that more input could still complete the group; at
// the end of the data the same shortage is GROUP_FALSE. A group of no blocks is GROUP_OK at once.
CHikPrivateStream::CheckResult CHikPrivateStream::CheckGroup(CLogicData* pData, int nPos,
                                                             uint32_t nBlocks, int nWidth,
                                                             int nHeight, int* pnBlockPos)
{
    const int64_t nSize = pData->GetSize();
    // Outside a flush a block header is only judged with 48 bytes in hand,
    // so that the bytes behind a group's last block are there too.
    const int nHeaderNeed = m_bEndOfData ? kBlockHeaderLen : kGroupHeaderLen;
    int64_t s = static_cast<int64_t>(nPos) + kGroupHeaderLen;
    int nSkipped = 0;
    for (uint32_t i = 0; i < nBlocks;) {
        if (s - nPos > kMaxGroupBytes)
            return GROUP_FALSE;
        const uint8_t* pBlock =
            s + nHeaderNeed <= nSize ? pData->GetData(static_cast<int>(s), nHeaderNeed) : nullptr;
        if (pBlock == nullptr)
            return m_bEndOfData ? GROUP_FALSE : GROUP_WAIT;
        if (!CheckBlockHeader(pBlock, static_cast<unsigned>(nWidth),
                              static_cast<unsigned>(nHeight))) {
            // Stray bytes between blocks are stepped over one at a time. The count runs over the
            // whole group and is not reset at a good block, so the total number of skipped bytes
            // is limited.
            if (++nSkipped > kMaxBlockSkip)
                return GROUP_FALSE;
            ++s;
            continue;
        }
        const int64_t nDataLen = ReadU32LE(pBlock + 16);
        // The sum is 64 bits wide: a length field near 4 GB must run into the kMaxGroupBytes test,
        // not wrap to a small position.
        const int64_t nEnd = s + kBlockHeaderLen + nDataLen;
        if (nEnd - nPos > kMaxGroupBytes)
            return GROUP_FALSE;
        if (nEnd + (m_bEndOfData ? 0 : kGroupHeaderLen - kBlockHeaderLen) > nSize)
            return m_bEndOfData ? GROUP_FALSE : GROUP_WAIT;
        pnBlockPos[i++] = static_cast<int>(s);
        s = nEnd;
    }
    return GROUP_OK;
}

// Runs one pass over all buffered bytes. Headers and groups are recognised at any byte position,
// and a group is delivered whole or not at all. Whatever could still become a header or group
// stays buffered for the next call.
int CHikPrivateStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();

    const int nSize = pData->GetSize();
    uint32_t nCode = 0xFFFFFFFFu;
    int nGroupEnd = 0; // end of the last delivered group: nothing before it is kept
    int nHold = -1;    // first byte still needed when the pass stops early
    int p = 0;
    for (; p < nSize; ++p) {
        nCode = (nCode << 8) | pData->GetByte(p);
        // nCode covers the four bytes ending at p, but a group is tried with its first byte at p.
        // A marker found at p therefore begins at p - 3.
        const int h = p;
        if (nCode == kCode4HKH || nCode == kCode4MSH || nCode == kCodeIMKH) {
            if (ParseFileHeader(nCode, pData, p - 3) == 0) {
                nHold = p - 3;
                break;
            }
            m_bHeaderSeen = true;
            // The next group is looked for right behind the header.
            p = p - 3 + kHeaderLen - 1;
            // Emptied because the bytes of the header were jumped over: joining old bytes with new
            // ones could form a marker that is not in the stream.
            nCode = 0xFFFFFFFFu;
            continue;
        }
        const uint8_t* pGroup = pData->GetData(h, kGroupHeaderLen);
        if (pGroup == nullptr) {
            nHold = h;
            break;
        }
        int nWidth = m_nWidth;
        int nHeight = m_nHeight;
        if (!CheckGroupHeader(pGroup, &nWidth, &nHeight, StoredFileHeader()))
            continue;
        const uint32_t nBlocks = ReadU32LE(pGroup + 16) - 0x1000u; // at most 6 after the check
        int anBlockPos[kMaxBlocks] = {};
        const CheckResult eResult = CheckGroup(pData, h, nBlocks, nWidth, nHeight, anBlockPos);
        if (eResult == GROUP_WAIT) {
            nHold = h;
            break;
        }
        if (eResult == GROUP_FALSE)
            continue;

        // Stored before the blocks are built, as BuildFrame reads rate and time from this copy and
        // the size from the members. A group that failed the checks never gets this far and leaves
        // them untouched.
        std::memcpy(m_abyGroupHeader, pGroup, kGroupHeaderLen);
        m_nWidth = nWidth;
        m_nHeight = nHeight;
        int nEnd = h + kGroupHeaderLen;
        for (uint32_t i = 0; i < nBlocks; ++i) {
            const int b = anBlockPos[i];
            FrameInfo stFrame;
            std::memset(&stFrame, 0, sizeof(stFrame));
            const uint8_t* pBlock = pData->GetData(b, kBlockHeaderLen);
            // The end moves on even when BuildFrame refuses the block, so block types that are not
            // delivered are still passed over by their length.
            nEnd = b + kBlockHeaderLen + static_cast<int>(ReadU32LE(pBlock + 16));
            if (BuildFrame(pData, b, &stFrame)) {
                // The body offset is the block header's length, or 0 for a picture whose body
                // keeps that header.
                pData->SetFramePos(b + (stFrame.pFrameBody - stFrame.pFrame), b);
                CallBackFrame(&stFrame);
            }
        }
        nGroupEnd = nEnd;
        // The loop's own increment then lands on nEnd, the first byte behind the group.
        p = nEnd - 1;
        nCode = 0xFFFFFFFFu;
    }
    EndParse();
    // Nothing more will come to complete a held group, so the buffer is emptied.
    if (m_bEndOfData)
        return pData->Consume(nSize);
    // Keep what has not been examined yet: from the hold point, or the last
    // three bytes so that a code split across inputs is still seen.
    int nKeep = std::min(nHold >= 0 ? nHold : nSize, p - 3);
    // Three bytes are kept even before a hold point, but not ones that belong to a delivered
    // group: with a hold at 100 and a group ending at 98, the buffer is kept from 98 and not from
    // 97.
    nKeep = std::max(nKeep, nGroupEnd);
    return pData->Consume(std::max(nKeep, 0));
}

// Runs a last pass over what earlier calls held back. With m_bEndOfData set, a group ending
// exactly at the buffer's end is accepted, and one that is cut off is given up so that the scan
// can go on behind its first byte.
int CHikPrivateStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // Adds no bytes; m_byNoInput just lends a valid address for the empty input.
    if (pData->SetData(&m_byNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    m_bEndOfData = true;
    const int nResult = ParseData(pData, pSink);
    // Must be reset, or later ParseData calls would discard incomplete groups instead of waiting
    // for the rest.
    m_bEndOfData = false;
    return nResult;
}

// Fills the frame for the block at nPos, taking size, rate and time from the group last stored by
// ParseData. False means there is nothing to deliver: the type is neither audio nor picture, or
// the bytes are not all there. The sequence counters move only when a frame is made.
bool CHikPrivateStream::BuildFrame(CLogicData* pData, int nPos, FrameInfo* pFrame)
{
    if (pData == nullptr || pFrame == nullptr)
        return false;
    const uint8_t* pBlock = pData->GetData(nPos, kBlockHeaderLen);
    if (pBlock == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_HIK_PRIVATE;
    pFrame->nWidth = m_nWidth;
    pFrame->nHeight = m_nHeight;
    // The rate is stored with 0x1000 added: 0x1019 gives 25.
    pFrame->nFrameRate = static_cast<int32_t>(ReadU32LE(m_abyGroupHeader + 28) - 0x1000u);
    UnpackDateTime(ReadU32LE(m_abyGroupHeader + 44), &pFrame->stDateTime);
    pFrame->nDeinterlace = (ReadU32LE(pBlock + 8) & 0x20) != 0 ? 0 : 2;

    const uint16_t wType = ReadU16LE(pBlock);
    switch (wType) {
    case 0x1001:
    case 0x1002:
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        break;
    case 0x1003:
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        pFrame->nFrameSubType = FRAME_SUBTYPE_I;
        break;
    case 0x1004:
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        pFrame->nFrameSubType = FRAME_SUBTYPE_P;
        break;
    case 0x1005:
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        pFrame->nFrameSubType = FRAME_SUBTYPE_B;
        break;
    default:
        return false;
    }
    const uint32_t nDataLen = ReadU32LE(pBlock + 16);
    // Compared in 64 bits before the length is narrowed to int below, where a huge value would
    // turn negative.
    if (static_cast<int64_t>(nPos) + kBlockHeaderLen + nDataLen > pData->GetSize())
        return false;
    const int nFrameLen = static_cast<int>(nDataLen) + kBlockHeaderLen;
    uint8_t* pBytes = pData->GetData(nPos, nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->pFrame = pBytes;
    pFrame->nFrameLen = nFrameLen;
    pFrame->pFrameBody = pBytes + kBlockHeaderLen;
    pFrame->nFrameBodyLen = static_cast<int>(nDataLen);

    if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        pFrame->nEncodeType = m_nAudioEncodeType;
        pFrame->nSequence = ++m_nAudioCount;
        pFrame->nSampleRate = m_nAudioSampleRate;
        pFrame->nBitsPerSample = m_nAudioBitsPerSample;
        pFrame->nChannels = m_nAudioChannels;
        pFrame->nBitRate = m_nAudioBitRate;
    } else {
        pFrame->nEncodeType = m_nVideoEncodeType;
        pFrame->nSequence = ++m_nVideoCount;
        static const uint8_t s_abyStart[4] = {0, 0, 0, 1};
        // The length test comes first so that memcmp does not read past a block shorter than four
        // bytes.
        if (nDataLen < 4 || std::memcmp(pFrame->pFrameBody, s_abyStart, 4) != 0) {
            // Pictures without a start code keep the block header in front.
            pFrame->pFrameBody = pBytes;
            pFrame->nFrameBodyLen = nFrameLen;
        }
    }
    return true;
}

// Describes a single video frame handed in directly, with or without a group header in front. A
// valid group header updates the stored size and rate; without one, the values from earlier groups
// apply. Audio and other block types give PARSER_ERR_PARAM, though a group header in front of them
// has been stored by then. pContext is only tested for null.
int CHikPrivateStream::ParseOneFrame(void* pContext, FrameInfo* pFrame)
{
    if (pContext == nullptr || pFrame == nullptr || pFrame->pFrame == nullptr ||
        pFrame->nFrameLen < kGroupHeaderLen)
        return PARSER_ERR_PARAM;
    uint8_t* p = pFrame->pFrame;
    int nLen = pFrame->nFrameLen;
    int nWidth = m_nWidth;
    int nHeight = m_nHeight;
    if (CheckGroupHeader(p, &nWidth, &nHeight, StoredFileHeader())) {
        std::memcpy(m_abyGroupHeader, p, kGroupHeaderLen);
        m_nWidth = nWidth;
        m_nHeight = nHeight;
        p += kGroupHeaderLen;
        nLen -= kGroupHeaderLen;
    }
    if (nLen < kBlockHeaderLen ||
        !CheckBlockHeader(p, static_cast<unsigned>(m_nWidth), static_cast<unsigned>(m_nHeight)))
        return PARSER_ERR_PARAM;
    switch (ReadU16LE(p)) {
    case 0x1003:
        pFrame->nFrameSubType = FRAME_SUBTYPE_I;
        break;
    case 0x1004:
        pFrame->nFrameSubType = FRAME_SUBTYPE_P;
        break;
    case 0x1005:
        pFrame->nFrameSubType = FRAME_SUBTYPE_B;
        break;
    default:
        return PARSER_ERR_PARAM;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    // The body begins at the block header, even when a start code follows it, unlike in
    // BuildFrame.
    pFrame->pFrameBody = p;
    pFrame->nFrameBodyLen = nLen;
    pFrame->nWidth = m_nWidth;
    pFrame->nHeight = m_nHeight;
    pFrame->nFrameRate = static_cast<int32_t>(ReadU32LE(m_abyGroupHeader + 28) - 0x1000u);
    pFrame->nDeinterlace = (ReadU32LE(p + 8) & 0x20) != 0 ? 0 : 2;
    pFrame->nEncodeType = ENCODE_VIDEO_MAKER129;
    pFrame->nSequence = ++m_nVideoCount;
    return PARSER_OK;
}

CHikPrivateFile::CHikPrivateFile()
{
    // If memory runs out, the nothrow form leaves a null pointer here instead of throwing from the
    // constructor.
    m_pStreamParser = new (std::nothrow) CHikPrivateStream();
}

} // namespace StreamParser
} // namespace Kavro
