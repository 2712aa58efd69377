/*
 * Reads one sample entry of an "stsd" box into a codec type, the picture or sound format and the
 * codec's setup bytes. Parse finds the entry, takes its fixed fields and looks up its type;
 * ParsePcmFormat then settles raw sound, and ParseCodecConfig goes through the child boxes. The
 * type chosen so far decides which child box is read, and an "esds" may in turn replace that type.
 * Setup bytes gather in m_codecData: H.264 and H.265 units behind start codes, the
 * decoder-specific information of an "esds" as stored, or a two-byte AAC configuration built from
 * the entry's fields.
 */
#include "FileAnalzyer/MP4/StsdBox.h"

#include <algorithm>
#include <cstring>

#include "FileAnalzyer/MP4/Mp4Box.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Four characters and the terminating zero; the lookup compares just the four.
struct FourCCRow {
    char szType[5];
    int nEncodeType;
};

// The video and audio tables use some of the same numbers (9 is in both), so an encode type has a
// meaning only together with the track type.
const FourCCRow kVideoTypes[] = {
    {"jpeg", 3}, {"mjpa", 3},  {"dmb1", 3},  {"mjpb", 3},  {"mp4v", 1},  {"DIVX", 1},  {"XVID", 1},
    {"3IV2", 1}, {"h263", 35}, {"s263", 35}, {"H263", 35}, {"hev1", 12}, {"hvc1", 12}, {"avc1", 4},
    {"avc3", 4},
    {"ai5p", 4}, {"ai5q", 4},  {"ai52", 4},  {"ai53", 4},  {"ai55", 4},  {"ai56", 4},  {"ai1p", 4},
    {"ai1q", 4}, {"ai12", 4},  {"ai13", 4},  {"ai15", 4},  {"ai16", 4},  {"AVin", 4},  {"aivx", 4},
    {"rv64", 4}, {"m2v1", 9},  {"hdv1", 9},  {"hdv2", 9},  {"hdv3", 9},  {"hdv4", 9},  {"hdv5", 9},
    {"hdv6", 9}, {"hdv7", 9},  {"hdv8", 9},  {"hdv9", 9},  {"hdva", 9},  {"mx5n", 9},  {"mx5p", 9},
    {"mx4n", 9}, {"mx4p", 9},  {"mx3n", 9},  {"mx3p", 9},  {"xd51", 9},  {"xd54", 9},  {"xd55", 9},
    {"xd59", 9}, {"xd5a", 9},  {"xd5b", 9},  {"xd5c", 9},  {"xd5d", 9},  {"xd5e", 9},  {"xd5f", 9},
    {"xdv1", 9}, {"xdv2", 9},  {"xdv3", 9},  {"xdv4", 9},  {"xdv5", 9},  {"xdv6", 9},  {"xdv7", 9},
    {"xdv8", 9}, {"xdv9", 9},  {"xdva", 9},  {"xdvb", 9},  {"xdvc", 9},  {"xdvd", 9},  {"xdve", 9},
    {"xdvf", 9}, {"xdhd", 9},  {"xdh2", 9},  {"AVmp", 9},  {"mp2v", 9},  {"mjp2", 6},  {"3IVD", 39},
};
static_assert(sizeof(kVideoTypes) / sizeof(kVideoTypes[0]) == 78, "78 video sample-entry types");

const FourCCRow kAudioTypes[] = {
    {"mp4a", 26}, {"ac-3", 49}, {"sac3", 49}, {"ima4", 9},
    {"samr", 15}, {".mp2", 31}, {".mp3", 33}, {"\x55\x00\x73\x6D", 33},
    {"alaw", 14}, {"ulaw", 22}, {"sowt", 16}, {"raw ", 7},
};

struct TagRow {
    uint16_t nTag;
    int nEncodeType;
};
// Looked up by the last two bytes of an "ms" or "TS" entry type: the bytes 00 55 after "ms" make
// tag 85, which gives 33.
const TagRow kAudioTags[] = {
    {17, 9},  {28781, 26}, {16707, 26}, {80, 31},   {85, 33},
    {105, 9}, {255, 26},   {5632, 26},  {8192, 49}, {41222, 26},
};

template <size_t N>
int LookUpFourCC(const FourCCRow (&rows)[N], uint32_t nType)
{
    // The code is put together byte by byte, first character highest, to match the big-endian type
    // of a box header. One audio row has a zero byte inside its name, which a string comparison
    // would take for the end. The cast to unsigned keeps characters of 0x80 and up from setting
    // the higher bits.
    for (const FourCCRow& row : rows) {
        uint32_t nCode = 0;
        for (int i = 0; i < 4; ++i)
            nCode = nCode << 8 | static_cast<uint8_t>(row.szType[i]);
        if (nCode == nType)
            return row.nEncodeType;
    }
    return 0;
}

// An MPEG-4 descriptor length: 1 to 4 bytes of 7 bits, high bit = more.
// False when the bytes end first.
bool ReadDescriptorLength(const uint8_t* p, uint64_t nLen, uint64_t* pPos, uint32_t* pValue)
{
    // The bytes 81 00 give 1 * 128 + 0 = 128, and the padded form 80 80 80 22 gives 34. A fourth
    // byte ends the length even with its high bit set. On failure *pPos has already moved on,
    // while *pValue is untouched.
    uint32_t nValue = 0;
    for (int i = 0; i < 4; ++i) {
        if (*pPos >= nLen)
            return false;
        const uint8_t b = p[(*pPos)++];
        nValue = nValue << 7 | (b & 0x7F);
        if ((b & 0x80) == 0)
            break;
    }
    *pValue = nValue;
    return true;
}

} // namespace

int Mp4VideoFourCCToEncodeType(uint32_t nType)
{
    return LookUpFourCC(kVideoTypes, nType);
}

int Mp4AudioFourCCToEncodeType(uint32_t nType)
{
    return LookUpFourCC(kAudioTypes, nType);
}

int Mp4VisualObjectTypeToEncodeType(uint8_t nObjectType)
{
    if (nObjectType == 0x20)
        return ENCODE_VIDEO_MPEG4;
    // MPEG-2 video of every profile (simple, main, SNR, spatial, high, 4:2:2).
    if (nObjectType >= 0x60 && nObjectType <= 0x65)
        return ENCODE_VIDEO_MPEG2;
    if (nObjectType == 0x6C)
        return ENCODE_VIDEO_MJPEG;
    // MPEG-1 video (0x6A) among them: the readers of MPEG streams take
    // no MPEG-1 video either.
    return 0;
}

int Mp4AudioTagToEncodeType(uint16_t nTag)
{
    for (const TagRow& row : kAudioTags) {
        if (row.nTag == nTag)
            return row.nEncodeType;
    }
    return 0;
}

CStsdBox::CStsdBox()
    : m_nEncodeType(0), m_nTrackType(-1), m_nWidth(0), m_nHeight(0), m_nSampleRate(0),
      m_nBitsPerSample(0), m_nChannels(0)
{
    m_codecData.reserve(10240);
}

// Returns the bytes to step over, or -1 when the box is not an "stsd" with an 8-byte header; the
// fixed offsets 12 and 16 below count on that header. nEntry counts from 0. When the entry is not
// there, or is too short for its fixed fields, the box size is still returned and the encode type
// stays as it was.
int64_t CStsdBox::Parse(const uint8_t* pBox, uint64_t nLen, int nTrackType, uint32_t nEntry)
{
    if (pBox == nullptr || nLen < 16)
        return static_cast<int64_t>(nLen);
    Mp4BoxHeader box;
    if (!ReadBoxHeader(pBox, nLen, &box) || box.nType != Mp4Code("stsd") || box.nHeaderLen != 8)
        return -1;
    m_nTrackType = nTrackType;
    m_nEntryCount = ReadBE32(pBox + 12);
    // The sample entry asked for, within the box.
    Mp4BoxHeader entry;
    uint64_t nAt = 16;
    // The walk is bounded by the box size, not by the stored entry count, so a count that is too
    // high cannot lead it past the box.
    for (uint32_t i = 0;; ++i) {
        if (nAt >= box.nSize || !ReadBoxHeader(pBox + nAt, box.nSize - nAt, &entry))
            return static_cast<int64_t>(box.nSize);
        if (i == nEntry)
            break;
        nAt += entry.nSize;
    }
    const uint8_t* pEntry = pBox + nAt;
    const uint64_t nEntryLen = entry.nSize;
    uint64_t nConfig = 0;
    if (nTrackType == kAudioTrack) {
        if (nEntryLen < 36)
            return static_cast<int64_t>(box.nSize);
        m_nChannels = ReadBE16(pEntry + 24);
        m_nBitsPerSample = ReadBE16(pEntry + 26);
        // The rate is 16.16 fixed point, and the shift keeps the whole hertz: 0xBB800000 gives
        // 48000.
        m_nSampleRate = static_cast<int32_t>(ReadBE32(pEntry + 32) >> 16);
        m_nEncodeType = Mp4AudioFourCCToEncodeType(entry.nType);
        // Entry types that begin with "ms" or "TS" carry a 16-bit format tag in their other two
        // bytes.
        if (m_nEncodeType == 0 &&
            (memcmp(pEntry + 4, "ms", 2) == 0 || memcmp(pEntry + 4, "TS", 2) == 0))
            m_nEncodeType = Mp4AudioTagToEncodeType(ReadBE16(pEntry + 6));
        // QuickTime sound descriptions of version 1 and 2 are longer.
        const uint16_t nVersion = ReadBE16(pEntry + 16);
        // Where the child boxes start: 36 bytes of header and fixed fields, with 16 more in
        // version 1 and 36 more in version 2. An entry too short for its version falls back to 36,
        // and ParsePcmFormat reads the longer fields only when it is given 52 or 72.
        nConfig = nVersion == 1 ? 52 : nVersion == 2 ? 72 : 36;
        if (nConfig > nEntryLen)
            nConfig = 36;
        // This has to come before the child boxes are read, as it can change the encode type that
        // ParseCodecConfig goes by.
        ParsePcmFormat(entry.nType, pEntry, nEntryLen, nConfig);
    } else if (nTrackType == kVideoTrack) {
        if (nEntryLen < 86)
            return static_cast<int64_t>(box.nSize);
        m_nWidth = ReadBE16(pEntry + 32);
        m_nHeight = ReadBE16(pEntry + 34);
        m_nEncodeType = Mp4VideoFourCCToEncodeType(entry.nType);
        nConfig = 86;
    } else {
        return static_cast<int64_t>(box.nSize);
    }
    if (nConfig < nEntryLen)
        ParseCodecConfig(pEntry + nConfig, nEntryLen - nConfig);
    else if (m_nTrackType == kAudioTrack && m_nEncodeType == ENCODE_AUDIO_AAC)
        BuildDefaultAacConfig(); // no "esds" at all
    return static_cast<int64_t>(box.nSize);
}

bool CStsdBox::TakesChunkPictures() const
{
    // True for MPEG-2 video named by the entry type itself; MPEG-2 found through the object type
    // in an "esds" gives false.
    return m_nTrackType == kVideoTrack && m_nEncodeType == ENCODE_VIDEO_MPEG2 && !m_bVideoObjectType;
}

int CStsdBox::GetDeliveredBitsPerSample() const
{
    // 24-bit sound is handed out as 16-bit, while m_nBitsPerSample keeps the stored width.
    return m_nEncodeType == ENCODE_AUDIO_PCM16 && m_nBitsPerSample == 24 ? 16 : m_nBitsPerSample;
}

// Settles width, byte order and encode type for the four raw sound types listed here and leaves
// every other type alone. nConfig must be the offset Parse worked out, since 52 and 72 show that
// the version's extra fields lie within the entry.
void CStsdBox::ParsePcmFormat(uint32_t nType, const uint8_t* pEntry, uint64_t nEntryLen,
                              uint64_t nConfig)
{
    const bool bLpcm = nType == Mp4Code("lpcm");
    if (nType != Mp4Code("twos") && nType != Mp4Code("sowt") && nType != Mp4Code("in24") &&
        !bLpcm)
        return;
    const uint16_t nVersion = ReadBE16(pEntry + 16);
    int nBits = m_nBitsPerSample;
    bool bBigEndian = nType != Mp4Code("sowt");
    if (nVersion == 1 && nConfig == 52) {
        // Bytes per packet: those of one channel's sample (the sample size
        // field may say 16 whatever is stored).
        const uint32_t nBytes = ReadBE32(pEntry + 40);
        // 3 bytes give 24 bits even if the entry says 16; a value outside 1 to 3 leaves the
        // entry's own width in force.
        if (nBytes >= 1 && nBytes <= 3)
            nBits = static_cast<int>(nBytes) * 8;
    } else if (nVersion == 2 && nConfig == 72) {
        // The rate as a double, channels and bits as 32-bit numbers, and
        // for "lpcm" the format flags (1 float, 2 big-endian).
        const uint64_t nRateBits = ReadBE64(pEntry + 40);
        double dRate = 0;
        memcpy(&dRate, &nRateBits, sizeof(dRate));
        // The range test comes before the conversion because a double too large for the integer,
        // or not a number, has no defined result; both fail the test and give 0.
        m_nSampleRate = dRate >= 1.0 && dRate <= 768000.0 ? static_cast<int32_t>(dRate) : 0;
        const uint32_t nChannels = ReadBE32(pEntry + 48);
        m_nChannels = nChannels <= 64 ? static_cast<int32_t>(nChannels) : 0;
        const uint32_t nConstBits = ReadBE32(pEntry + 56);
        nBits = nConstBits <= 64 ? static_cast<int>(nConstBits) : 0;
        if (bLpcm) {
            const uint32_t nFlags = ReadBE32(pEntry + 60);
            if (nFlags & 1)
                nBits = 0; // floating point: not PCM the converters take
            bBigEndian = (nFlags & 2) != 0;
        }
    } else if (bLpcm) {
        return; // "lpcm" states its format only in version 2
    }
    if (nType == Mp4Code("in24")) {
        nBits = 24;
        // Big-endian unless an "enda" in the "wave" box says otherwise.
        Mp4BoxHeader h;
        // The search runs over the children, so the offset found counts from nConfig and not from
        // the start of the entry. The header h is used again for "enda", which is why the extent
        // of "wave" is taken from it first.
        const int64_t nWave =
            FindChildBox(pEntry + nConfig, nEntryLen - nConfig, Mp4Code("wave"), &h);
        if (nWave >= 0) {
            const uint8_t* pWave = pEntry + nConfig + nWave + h.nHeaderLen;
            const uint64_t nWaveLen = h.nSize - h.nHeaderLen;
            const int64_t nEnda = FindChildBox(pWave, nWaveLen, Mp4Code("enda"), &h);
            if (nEnda >= 0 && h.nSize >= h.nHeaderLen + 2)
                bBigEndian = ReadBE16(pWave + nEnda + h.nHeaderLen) == 0;
        }
    }
    // Any other width clears the encode type, so the track counts as having no known codec, and
    // the stored width and byte order are not updated.
    if (nBits != 8 && nBits != 16 && nBits != 24) {
        m_nEncodeType = 0;
        return;
    }
    m_nBitsPerSample = nBits;
    // (At 8 bits the flag stands for signed samples, which "twos" and
    // "sowt" hold and "lpcm" says in its flags.)
    if (nBits == 8)
        bBigEndian = !bLpcm || (nVersion == 2 && (ReadBE32(pEntry + 60) & 4) != 0);
    m_bBigEndianPcm = bBigEndian;
    // 24-bit samples are handed out as their upper 16 bits.
    m_nEncodeType = nBits == 8 ? ENCODE_AUDIO_PCM8 : ENCODE_AUDIO_PCM16;
}

// Picks the child box by the encode type already set. Without the box a video track keeps its type
// and gets no setup bytes, while AAC sound falls back to a built configuration.
void CStsdBox::ParseCodecConfig(const uint8_t* pChildren, uint64_t nLen)
{
    Mp4BoxHeader h;
    if (m_nTrackType == kVideoTrack) {
        if (m_nEncodeType == ENCODE_VIDEO_MPEG4) {
            const int64_t nAt = FindChildBox(pChildren, nLen, Mp4Code("esds"), &h);
            if (nAt < 0)
                return;
            // The object type names the codec ("mp4v" holds MPEG-2 video and
            // JPEG too); it counts whether or not decoder-specific
            // information follows (JPEG and MPEG-2 as ffmpeg writes them have
            // none). A descriptor too short to hold it names no codec.
            EsdsInfo info;
            // The result is not needed: GetESDSInfo zeroes info first and fills in the object type
            // before it looks for decoder-specific information. An object type of 0 after an early
            // failure turns the encode type into 0.
            GetESDSInfo(pChildren + nAt, h.nSize, &info);
            m_nEncodeType = Mp4VisualObjectTypeToEncodeType(info.nObjectType);
            m_bVideoObjectType = true;
        } else if (m_nEncodeType == ENCODE_VIDEO_H264) {
            const int64_t nAt = FindChildBox(pChildren, nLen, Mp4Code("avcC"), &h);
            if (nAt >= 0)
                GetAVCCInfo(pChildren + nAt, h.nSize);
        } else if (m_nEncodeType == ENCODE_VIDEO_H265) {
            const int64_t nAt = FindChildBox(pChildren, nLen, Mp4Code("hvcC"), &h);
            if (nAt >= 0)
                GetHVCCInfo(pChildren + nAt, h.nSize);
        }
        return;
    }
    if (m_nEncodeType != ENCODE_AUDIO_AAC)
        return;
    // QuickTime keeps the "esds" inside a "wave" box.
    int64_t nAt = FindChildBox(pChildren, nLen, Mp4Code("esds"), &h);
    // When the first search fails this pointer is only a placeholder; it is read only if nAt is
    // not negative in the end.
    const uint8_t* pEsds = pChildren + (nAt >= 0 ? nAt : 0);
    if (nAt < 0) {
        const int64_t nWave = FindChildBox(pChildren, nLen, Mp4Code("wave"), &h);
        if (nWave >= 0) {
            const uint8_t* pWave = pChildren + nWave + h.nHeaderLen;
            nAt = FindChildBox(pWave, h.nSize - h.nHeaderLen, Mp4Code("esds"), &h);
            pEsds = nAt >= 0 ? pWave + nAt : nullptr;
        }
    }
    EsdsInfo info;
    // Needed for the case where no "esds" is found and GetESDSInfo, which clears info itself, is
    // not called; the object type is tested below either way.
    memset(&info, 0, sizeof(info));
    const int nEsds = nAt >= 0 ? GetESDSInfo(pEsds, h.nSize, &info) : -1;
    // "mp4a" holds MPEG-1/2 audio (layers I to III) too, by its object type;
    // that has no decoder-specific information.
    if (info.nObjectType == 0x69 || info.nObjectType == 0x6B) {
        m_nEncodeType = ENCODE_AUDIO_MPEG;
        return;
    }
    if (nEsds == 0 && info.nDecoderInfoLen >= 2) {
        // The channel configuration is the four bits after the object type (5 bits) and the rate
        // index (4 bits). For the bytes 12 10 this is (0x10 >> 3) & 15 = 2, which replaces the
        // count from the sample entry.
        m_nChannels = (info.pDecoderInfo[1] >> 3) & 0x0F;
        return;
    }
    BuildDefaultAacConfig();
}

void CStsdBox::BuildDefaultAacConfig()
{
    // No readable AudioSpecificConfig: decoders take AAC-LC at the sample
    // entry's rate and channel count, and so does the reader.
    static const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    // The position of a rate in the table is its index in the AAC configuration, so the order of
    // kRates must not change.
    int nIndex = -1;
    for (int i = 0; i < static_cast<int>(sizeof(kRates) / sizeof(kRates[0])); ++i) {
        if (kRates[i] == m_nSampleRate)
            nIndex = i;
    }
    m_codecData.clear();
    // A rate outside the table or a channel count outside 1 to 7 leaves the setup bytes empty, and
    // anything read earlier has been dropped.
    if (nIndex < 0 || m_nChannels < 1 || m_nChannels > 7)
        return;
    // Object type 2 in the top 5 bits, then 4 bits of rate index and 4 of channels: 44100 with 2
    // channels gives 4096 + 512 + 16 = 0x1210, stored as 12 10.
    const uint16_t nConfig = static_cast<uint16_t>(2 << 11 | nIndex << 7 | m_nChannels << 3);
    m_codecData.push_back(static_cast<uint8_t>(nConfig >> 8));
    m_codecData.push_back(static_cast<uint8_t>(nConfig & 0xFF));
}

// Puts a four-byte start code where the box had a 16-bit length, so the units form one byte
// stream.
void CStsdBox::AppendNal(const uint8_t* pNal, uint32_t nLen)
{
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    m_codecData.insert(m_codecData.end(), kStartCode, kStartCode + 4);
    m_codecData.insert(m_codecData.end(), pNal, pNal + nLen);
}

// Offsets count from the start of the box: its header takes 8 bytes, the count of sequence
// parameter sets is in the low 5 bits of byte 13, and the first unit's length is at 14. Returns -1
// only for a missing or too short box; a list cut off midway returns 0 and keeps the units already
// added.
int CStsdBox::GetAVCCInfo(const uint8_t* pBox, uint64_t nLen)
{
    if (pBox == nullptr || nLen < 15) {
        SP_LOG(SP_LOG_ERROR, "GetAvccInfo Param Error %p, %d \n", static_cast<const void*>(pBox),
               static_cast<int>(nLen));
        return -1;
    }
    m_codecData.clear();
    uint64_t nPos = 14;
    int anCount[2] = {pBox[13] & 0x1F, 0};
    for (int nList = 0; nList < 2; ++nList) {
        if (nList == 1) {
            // A box that ends after the first list is accepted with no picture parameter sets.
            if (nPos >= nLen)
                break;
            anCount[1] = pBox[nPos++];
        }
        for (int i = 0; i < anCount[nList]; ++i) {
            // The length is read only if both of its bytes are in the box; the 0 used otherwise
            // serves the log line, as the next test fails on the position alone.
            const uint32_t nNal = nPos + 2 <= nLen ? ReadBE16(pBox + nPos) : 0;
            if (nPos + 2 > nLen || nPos + 2 + nNal > nLen) {
                SP_LOG(SP_LOG_ERROR, "Avcc Lost Nal Data, nalLength = %d, actualLength = %d \n",
                       static_cast<int>(nNal), static_cast<int>(nLen - nPos));
                return 0;
            }
            AppendNal(pBox + nPos + 2, nNal);
            nPos += 2 + nNal;
        }
    }
    SP_LOG(SP_LOG_DEBUG, "Avcc Parse Success! SPSNum = %d, PPSNum = %d, CodecLen = %d \n",
           anCount[0], anCount[1], GetCodecDataSize());
    return 0;
}

// Works like GetAVCCInfo, but the units come in arrays: their number is in byte 30 and the first
// starts at 31. A box that ends early keeps the units added so far and still returns 0.
int CStsdBox::GetHVCCInfo(const uint8_t* pBox, uint64_t nLen)
{
    if (pBox == nullptr || nLen < 31) {
        SP_LOG(SP_LOG_ERROR, "GetHvccInfo Param Error %p, %d \n", static_cast<const void*>(pBox),
               static_cast<int>(nLen));
        return -1;
    }
    m_codecData.clear();
    const int nArrays = pBox[30];
    uint64_t nPos = 31;
    int nNalCount = 0;
    for (int a = 0; a < nArrays; ++a) {
        if (nPos + 3 > nLen)
            break;
        // Each array opens with a type byte, which is passed over, and a 16-bit unit count. Units
        // are added in stored order whatever their type.
        const int nUnits = ReadBE16(pBox + nPos + 1);
        nPos += 3;
        for (int i = 0; i < nUnits; ++i) {
            const uint32_t nNal = nPos + 2 <= nLen ? ReadBE16(pBox + nPos) : 0;
            if (nPos + 2 > nLen || nPos + 2 + nNal > nLen) {
                SP_LOG(SP_LOG_ERROR, "Hvcc Lost Nal Data, nalLength = %d, actualLength = %d \n",
                       static_cast<int>(nNal), static_cast<int>(nLen - nPos));
                return 0;
            }
            AppendNal(pBox + nPos + 2, nNal);
            nPos += 2 + nNal;
            ++nNalCount;
        }
    }
    SP_LOG(SP_LOG_DEBUG, "Hvcc Parse Success! nalNum = %d, CodecLen = %d \n", nNalCount,
           GetCodecDataSize());
    return 0;
}

// Walks the nested descriptors by their tags, 3, 4 and 5, and appends the decoder-specific
// information to m_codecData. It returns 0 only when that information was found whole; on -1 the
// object type may still be set, and callers rely on this.
int CStsdBox::GetESDSInfo(const uint8_t* pBox, uint64_t nLen, EsdsInfo* pInfo)
{
    if (pBox == nullptr || pInfo == nullptr) {
        SP_LOG(SP_LOG_ERROR, "GetESDSInfo Param Error\n");
        return -1;
    }
    memset(pInfo, 0, sizeof(*pInfo));
    // Each descriptor is read within its parent: the box, then the ES
    // descriptor.
    uint64_t nEnd = nLen;
    // The 8-byte box header and 4 bytes of version and flags come before the first descriptor.
    uint64_t nPos = 12;
    uint32_t nDescLen = 0;
    if (nPos >= nEnd)
        return -1;
    if (pBox[nPos] == 3) {
        ++nPos;
        if (!ReadDescriptorLength(pBox, nEnd, &nPos, &nDescLen) || nDescLen < 3 ||
            nEnd - nPos < 3)
            return -1;
        // A length past the box is cut to it, as players read such files.
        nEnd = nPos + std::min<uint64_t>(nDescLen, nEnd - nPos);
        const uint8_t nFlags = pBox[nPos + 2];
        nPos += 3;
        // Optional fields of the ES descriptor.
        if (nFlags & 0x80)
            nPos += 2;
        // This field has a length byte of its own that must lie inside the descriptor before it is
        // read. The other skips may run past nEnd, which the test for tag 4 then catches.
        if (nFlags & 0x40) {
            if (nPos >= nEnd)
                return -1;
            nPos += 1 + pBox[nPos];
        }
        if (nFlags & 0x20)
            nPos += 2;
    } else {
        nPos = 15;
    }
    if (nPos >= nEnd || pBox[nPos] != 4)
        return -1;
    ++nPos;
    // The decoder configuration: object type, stream type, buffer size and
    // bit rates (13 bytes), then the decoder-specific information.
    if (!ReadDescriptorLength(pBox, nEnd, &nPos, &nDescLen) || nDescLen < 13 ||
        nEnd - nPos < 13)
        return -1;
    // From here on the limit is the end of the decoder configuration, so the search for tag 5
    // cannot stray into whatever follows it.
    nEnd = nPos + std::min<uint64_t>(nDescLen, nEnd - nPos);
    pInfo->nObjectType = pBox[nPos];
    nPos += 13;
    if (nPos >= nEnd || pBox[nPos] != 5)
        return -1;
    ++nPos;
    uint32_t nInfoLen = 0;
    // Unlike the two outer lengths, this one is not cut to fit: information that runs past its
    // parent is refused, so no partial setup reaches m_codecData.
    if (!ReadDescriptorLength(pBox, nEnd, &nPos, &nInfoLen) || nInfoLen > nEnd - nPos)
        return -1;
    const size_t nStart = m_codecData.size();
    m_codecData.insert(m_codecData.end(), pBox + nPos, pBox + nPos + nInfoLen);
    pInfo->nDecoderInfoLen = nInfoLen;
    // Taken after the insert, which may move the buffer. It points into m_codecData and holds only
    // until that is next changed.
    pInfo->pDecoderInfo = m_codecData.data() + nStart;
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
