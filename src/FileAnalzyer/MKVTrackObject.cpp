/*
 * Turns the bytes of a Matroska Tracks element into track descriptions, and later answers
 * questions about them and restores compressed frames. ParseTracks must run first: it walks the
 * entries, collects each one's fields, undoes the compression of its codec data and settles the
 * final codec from a wave format or the sample size. The result lives in two lists, m_tracks and
 * m_bytes, joined by index: the plain fields in one, the codec bytes and stripped header bytes in
 * the other. The lookups search these lists by track number, and RestoreFrame uses the same pair
 * to rebuild a frame through Restore.
 */
#include "FileAnalzyer/MKVTrackObject.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "FileAnalzyer/MKVEbml.h"
#include "FileAnalzyer/StatedInfo.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

namespace {

// The ids keep their EBML length marker bits, so 0xAE is a whole one-byte id and 0x63A2 a whole
// two-byte one. They are compared directly with the nId that ReadEbmlElement gives.
enum : uint32_t {
    kTrackEntry = 0xAE,
    kTrackNumber = 0xD7,
    kTrackType = 0x83,
    kFlagDefault = 0x88,
    kFlagEnabled = 0xB9,
    kCodecId = 0x86,
    kCodecPrivate = 0x63A2,
    kDefaultDuration = 0x23E383,
    kVideo = 0xE0,
    kAudio = 0xE1,
    kPixelWidth = 0xB0,
    kPixelHeight = 0xBA,
    kSamplingFrequency = 0xB5,
    kChannels = 0x9F,
    kBitDepth = 0x6264,
    kOutputSamplingFrequency = 0x78B5,
    kContentEncodings = 0x6D80,
    kContentEncoding = 0x6240,
    kContentEncodingScope = 0x5032,
    kContentEncodingType = 0x5033,
    kContentCompression = 0x5034,
    kContentCompAlgo = 0x4254,
    kContentCompSettings = 0x4255,
    kContentEncryption = 0x5035,
    kLanguage = 0x22B59C,
    kLanguageBcp47 = 0x22B59D,
    kDisplayWidth = 0x54B0,
    kDisplayHeight = 0x54BA,
    kDisplayUnit = 0x54B2,
    kProjection = 0x7670,
    kProjectionType = 0x7671,
    kProjectionPoseYaw = 0x7673,
    kProjectionPosePitch = 0x7674,
    kProjectionPoseRoll = 0x7675,
};

// A CodecPrivate restored from its compression is held to this.
const size_t kMaxCodecPrivate = 1 << 24;

// Calls fn(id, content, size, offset of the content) for each child; sizes
// are cut to what the parent holds.
template <typename Fn>
void ForEachChild(const uint8_t* p, size_t nLen, Fn fn)
{
    // The walk ends at the parent's end or at the first head that cannot be read; children before
    // that point have already been handed to fn.
    size_t nPos = 0;
    EbmlElement e;
    while (nPos < nLen && ReadEbmlElement(p + nPos, nLen - nPos, &e)) {
        // Relies on ReadEbmlElement succeeding only when the whole head lies in the bytes given;
        // otherwise this subtraction would wrap around.
        const size_t nRest = nLen - nPos - static_cast<size_t>(e.nHeadLen);
        // With 10 bytes in the parent, a head of 2 and a stated size of 20, fn gets 8 bytes and
        // nPos becomes 10, which ends the loop. The callbacks can therefore read up to the size
        // they are given without checking the parent again.
        const size_t nSize = e.nSize < nRest ? static_cast<size_t>(e.nSize) : nRest;
        fn(e.nId, p + nPos + e.nHeadLen, nSize, nPos + static_cast<size_t>(e.nHeadLen));
        nPos += static_cast<size_t>(e.nHeadLen) + nSize;
    }
}

// A big-endian float of 4 or 8 bytes; 0 for another size.
double ReadEbmlFloat(const uint8_t* p, size_t n)
{
    double dValue = 0;
    if (n == 8) {
        // The integer read puts the bytes in the machine's order, and memcpy then reinterprets the
        // bits without breaking the aliasing rules.
        const uint64_t nBits = ReadEbmlUInt(p, 8);
        memcpy(&dValue, &nBits, 8);
    } else if (n == 4) {
        const uint32_t nBits = static_cast<uint32_t>(ReadEbmlUInt(p, 4));
        float fValue = 0;
        memcpy(&fValue, &nBits, 4);
        dValue = fValue;
    }
    return dValue;
}

// Reads an unsigned element into a signed field without ever going negative: 0x80000000 becomes
// INT32_MAX, and an element of more than 8 bytes gives 0.
int32_t ReadInt32(const uint8_t* p, size_t nSize)
{
    const uint64_t n = nSize <= 8 ? ReadEbmlUInt(p, nSize) : 0;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// The clockwise turn a Projection element states, and whether it mirrors
// the picture first; 0 (no mirror) for none it can keep.
int32_t ProjectionRotation(const uint8_t* pContent, size_t nSize, int32_t* pnMirror)
{
    // Children that are missing leave type 0 and angles of 0, so an empty Projection is judged as
    // a flat picture without a turn.
    uint64_t nType = 0;
    double dYaw = 0, dPitch = 0, dRoll = 0;
    ForEachChild(pContent, nSize, [&](uint32_t nId, const uint8_t* p, size_t n, size_t) {
        // A type too long to read counts as 1, so that it is not mistaken for the default type 0.
        if (nId == kProjectionType)
            nType = n <= 8 ? ReadEbmlUInt(p, n) : 1;
        else if (nId == kProjectionPoseYaw)
            dYaw = ReadEbmlFloat(p, n);
        else if (nId == kProjectionPosePitch)
            dPitch = ReadEbmlFloat(p, n);
        else if (nId == kProjectionPoseRoll)
            dRoll = ReadEbmlFloat(p, n);
    });
    bool bMirror = false;
    // A negative result means a pose that cannot be kept, and it drops the mirror too. A result of
    // 0 with bMirror set is a valid answer: no turn, but mirrored.
    const int nTurn = MkvProjectionRotation(nType, dYaw, dPitch, dRoll, &bMirror);
    *pnMirror = nTurn >= 0 && bMirror ? 1 : 0;
    return nTurn > 0 ? nTurn : 0;
}

} // namespace

// Maps a CodecID to the encode type the rest of the parser works with; 0 means the codec is not
// known. The comparison is case sensitive and the first matching row wins.
int CMKVTrackObject::CodecIdToEncodeType(const uint8_t* pCodecId, size_t nLen)
{
    // The whole CodecID (up to a zero byte), or a prefix where bWhole is false.
    size_t nText = 0;
    while (nText < nLen && pCodecId[nText] != 0)
        ++nText;
    struct Row {
        const char* pszId;
        bool bWhole;
        int nEncodeType;
    };
    // Rows marked false accept suffixes: "A_AAC/MPEG4/LC" matches "A_AAC" and gives 26, while
    // "A_AC3/BSID9" does not match the whole-id row "A_AC3" and gives 0. The value for "A_MS/ACM"
    // is provisional, since ParseTracks has ReadWaveFormat replace it.
    static const Row kRows[] = {
        {"V_MPEG4/ISO/AVC", true, 4},
        {"V_MPEG4/ISO/ASP", true, 1},
        {"A_PCM/INT/LIT", true, 7},
        {"A_AAC", false, 26},
        {"A_MPEG/L3", false, 33},
        {"A_MS/ACM", false, 14},
        {"A_AC3", true, 49},
        {"V_MPEGH/ISO/HEVC", true, 12},
        {"A_MPEG/L2", true, 31},
        {"A_MPEG/L1", true, 31},
        // (MPEG-1 video, "V_MPEG1", is not taken: the stream readers have no
        // MPEG-1 video either.)
        {"V_MPEG2", true, 9},
        // Motion JPEG: each block one JPEG picture, as MP4's "jpeg" and AVI's "MJPG".
        {"V_MJPEG", true, ENCODE_VIDEO_MJPEG},
    };
    for (const Row& row : kRows) {
        const size_t n = strlen(row.pszId);
        if (row.bWhole ? (nText == n && memcmp(pCodecId, row.pszId, n) == 0)
                       : (nText >= n && memcmp(pCodecId, row.pszId, n) == 0))
            return row.nEncodeType;
    }
    return 0;
}

// Stores one child of a TrackEntry in pTrack. Children may come in any order, so nothing here
// depends on another child having been seen; decisions that need several of them wait in
// ParseTracks until the entry is complete. An unknown id, or a number of an unusable length,
// leaves the field as it was.
void CMKVTrackObject::ParseTrackElement(uint32_t nId, const uint8_t* pContent, size_t nSize,
                                        MKVTrackInfo* pTrack)
{
    switch (nId) {
    case kTrackType:
        // Only video (1) and audio (2) are kept; subtitles and other kinds stay at 0 and so match
        // neither kind in ChooseTrack. A Video or Audio element sets the type as well.
        if (nSize >= 1 && (pContent[0] == 1 || pContent[0] == 2))
            pTrack->nTrackType = pContent[0];
        break;
    case kCodecId: {
        pTrack->nEncodeType = static_cast<uint8_t>(CodecIdToEncodeType(pContent, nSize));
        // Tested apart from the encode type, because this flag is what sends the track's
        // CodecPrivate through ReadWaveFormat.
        pTrack->bMsAcm = nSize >= 8 && memcmp(pContent, "A_MS/ACM", 8) == 0;
        // The profile of an AAC id, as players read it for a configuration
        // built from the id: MAIN, LC and SSR anywhere in it, else LTP.
        const std::string id(reinterpret_cast<const char*>(pContent),
                             strnlen(reinterpret_cast<const char*>(pContent), nSize));
        // "A_AAC/MPEG2/LC/SBR" gives 2 with bAacSbr set, and a bare "A_AAC" gives 4. The values
        // are worked out for other codecs too, but they matter only when BuildAacConfig has to
        // make up a configuration.
        pTrack->nAacObjectType = id.find("MAIN") != std::string::npos  ? 1
                                 : id.find("LC") != std::string::npos  ? 2
                                 : id.find("SSR") != std::string::npos ? 3
                                                                       : 4;
        pTrack->bAacSbr = id.find("SBR") != std::string::npos;
        break;
    }
    case kDefaultDuration:
        if (nSize >= 1 && nSize <= 8)
            pTrack->nDefaultDuration = ReadEbmlUInt(pContent, nSize);
        break;
    case kTrackNumber:
        // Longer numbers would not fit the 32-bit field. The number then stays 0, the value
        // ChooseTrack returns for no track.
        if (nSize >= 1 && nSize <= 4)
            pTrack->nTrackNumber = static_cast<uint32_t>(ReadEbmlUInt(pContent, nSize));
        break;
    case kVideo:
        pTrack->nTrackType = 1;
        ForEachChild(pContent, nSize,
                     [pTrack](uint32_t nChild, const uint8_t* p, size_t n, size_t) {
                         if (nChild == kPixelWidth)
                             pTrack->nPixelWidth = ReadInt32(p, n);
                         else if (nChild == kPixelHeight)
                             pTrack->nPixelHeight = ReadInt32(p, n);
                         else if (nChild == kDisplayWidth)
                             pTrack->nDisplayWidth = ReadInt32(p, n);
                         else if (nChild == kDisplayHeight)
                             pTrack->nDisplayHeight = ReadInt32(p, n);
                         else if (nChild == kDisplayUnit)
                             pTrack->nDisplayUnit = ReadInt32(p, n);
                         else if (nChild == kProjection)
                             pTrack->nRotation = ProjectionRotation(p, n, &pTrack->nMirror);
                     });
        break;
    case kAudio:
        pTrack->nTrackType = 2;
        // The defaults are set before the children are read, so that stated values replace them.
        // An audio entry without an Audio element does not get them and keeps the zeros from
        // ParseTracks.
        pTrack->dSamplingFrequency = 8000.0;
        pTrack->nChannels = 1;
        pTrack->nBitDepth = 16;
        ForEachChild(pContent, nSize,
                     [pTrack](uint32_t nChild, const uint8_t* p, size_t n, size_t) {
                         if (nChild == kChannels) {
                             pTrack->nChannels = ReadInt32(p, n);
                         } else if (nChild == kBitDepth) {
                             pTrack->nBitDepth = ReadInt32(p, n);
                         } else if (nChild == kSamplingFrequency) {
                             const double dValue = ReadEbmlFloat(p, n);
                             // The comparisons also turn down a NaN, which would pass a test
                             // written the other way round. A rate such as 192000 falls back to
                             // 8000.
                             pTrack->dSamplingFrequency =
                                 dValue > 0.0 && dValue <= 96000.0 ? dValue : 8000.0;
                         } else if (nChild == kOutputSamplingFrequency) {
                             const double dValue = ReadEbmlFloat(p, n);
                             // 0 stands for an output rate that is not stated, in which case
                             // BuildAacConfig doubles the core rate.
                             pTrack->dOutputSamplingFrequency =
                                 dValue > 0.0 && dValue <= 96000.0 ? dValue : 0.0;
                         }
                     });
        break;
    case kCodecPrivate:
        // The length as stored, possibly still compressed. ParseTracks notes the matching offset
        // right after this call and replaces the length once the bytes are restored.
        pTrack->nCodecPrivateLen = static_cast<uint32_t>(nSize);
        break;
    case kFlagDefault:
        // An empty element keeps the value true that ParseTracks set beforehand; the same goes for
        // the enabled flag below.
        if (nSize >= 1 && nSize <= 8)
            pTrack->bDefault = ReadEbmlUInt(pContent, nSize) != 0;
        break;
    case kFlagEnabled:
        if (nSize >= 1 && nSize <= 8)
            pTrack->bEnabled = ReadEbmlUInt(pContent, nSize) != 0;
        break;
    case kLanguage:
        // The presence flag is kept beside the text because TrackLanguage treats a missing
        // language differently from one that came out empty.
        pTrack->bLanguage = true;
        NormaliseLanguage(reinterpret_cast<const char*>(pContent), nSize, pTrack->szLanguage);
        break;
    case kLanguageBcp47:
        pTrack->bBcp47 = true;
        Bcp47Language(reinterpret_cast<const char*>(pContent), nSize, pTrack->szBcp47Language);
        break;
    default:
        break;
    }
}

// Works out the codec of an "A_MS/ACM" track from the wave format in its CodecPrivate. The type is
// cleared first, so each early return and each unlisted tag leaves the track unknown. For raw AAC
// it also marks where the configuration starts and ends, which ParseTracks uses to cut the bytes.
void CMKVTrackObject::ReadWaveFormat(const uint8_t* p, size_t nLen, MKVTrackInfo* pTrack)
{
    pTrack->nEncodeType = 0;
    // The final size field may be absent, so two bytes fewer are accepted; the fields read up to
    // offset 15 are still there.
    if (p == nullptr || nLen < kWaveFormatSize - 2)
        return;
    auto le16 = [p](size_t nAt) { return p[nAt] | p[nAt + 1] << 8; };
    int nTag = le16(0);
    const int nBits = le16(14);
    // The end of the extra bytes behind the WAVEFORMATEX, as many as it says
    // and holds.
    const size_t nExtraSize = nLen >= kWaveFormatSize ? static_cast<size_t>(le16(16)) : 0;
    // If the format claims 40 extra bytes but only 22 follow, nEnd is the base size plus 22.
    // Without the size field nEnd is the bare base size, which leaves no extra bytes to use.
    const size_t nEnd = kWaveFormatSize +
                        std::min(nExtraSize, nLen >= kWaveFormatSize ? nLen - kWaveFormatSize : 0);
    // Where the extra bytes of the tag's own format start.
    size_t nAt = kWaveFormatSize;
    int nValidBits = 0; // of each sample, where the format says
    if (nTag == kExtensibleTag) {
        // WAVEFORMATEXTENSIBLE: the valid bits of a sample, the channel mask,
        // then a SubFormat GUID of the wave format family, whose first two
        // bytes are the format tag.
        static const uint8_t kFamily[14] = {0, 0, 0,    0, 0x10, 0,    0x80,
                                            0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        // The size test has to come first, as it makes the comparison and the reads at 18 and 24
        // stay inside the data.
        if (nEnd < kExtensibleSize || memcmp(p + 26, kFamily, sizeof(kFamily)) != 0)
            return;
        nValidBits = le16(18);
        // The real tag replaces the extensible one, so the switch below serves both forms. The
        // extra bytes of that format then start behind the longer structure.
        nTag = le16(24);
        nAt = kExtensibleSize;
    }
    // Raw AAC frames need the AudioSpecificConfig at nConfig (at least 2 bytes).
    auto aacConfigAt = [&](size_t nConfig) {
        // Too few bytes leave the type at 0, so the track counts as unknown instead of being AAC
        // without a configuration.
        if (nEnd < nConfig + 2)
            return;
        pTrack->nEncodeType = ENCODE_AUDIO_AAC;
        pTrack->nConfigOffset = static_cast<uint32_t>(nConfig);
        pTrack->nCodecPrivateLen = static_cast<uint32_t>(nEnd);
    };
    switch (nTag) {
    case 1:
        // PCM at 8, 16 or 24 bits (24 handed out as 16); more valid bits
        // than each sample holds is no layout to read.
        if ((nBits == 8 || nBits == 16 || nBits == 24) && nValidBits <= nBits) {
            // nValidBits is 0 for a plain format and passes the test; 20 valid bits pass in 24-bit
            // samples but not in 16-bit ones. The type set next is only the 8-bit one, and
            // ParseTracks changes it to PCM16 by this bit depth.
            pTrack->nBitDepth = nBits;
            pTrack->nEncodeType = ENCODE_AUDIO_PCM8;
        }
        break;
    case 6:
        pTrack->nEncodeType = ENCODE_AUDIO_G711A;
        break;
    case 7:
        pTrack->nEncodeType = ENCODE_AUDIO_G711U;
        break;
    case 0x50:
        pTrack->nEncodeType = ENCODE_AUDIO_MPEG;
        break;
    case 0x55:
        pTrack->nEncodeType = ENCODE_AUDIO_MP3;
        break;
    case 0xFF:
    case 0x706D:
        aacConfigAt(nAt);
        break;
    case 0x1610: {
        // HEAACWAVEINFO: the payload type first (0 raw, 1 ADTS), the
        // AudioSpecificConfig behind its 12 bytes.
        if (nEnd < nAt + 12)
            break;
        const int nPayload = le16(nAt);
        if (nPayload == 0) {
            // Needs at least 14 extra bytes in all: the 12 skipped here and the 2 that aacConfigAt
            // asks for. Payload types other than 0 and 1 leave the track unknown.
            aacConfigAt(nAt + 12);
        } else if (nPayload == 1) {
            // ADTS frames carry their own headers, so no configuration is looked for and
            // nConfigOffset stays 0.
            pTrack->nEncodeType = ENCODE_AUDIO_AAC;
            pTrack->bAdtsFrames = true;
        }
        break;
    }
    default:
        break;
    }
}

// Reduces the ContentEncodings element to one compression kind and one scope for the track. The
// settings position is written only when such an element is found and counts from pContent, so the
// caller has to reset the length before and add its own offset after.
void CMKVTrackObject::ParseContentEncodings(const uint8_t* pContent, size_t nSize,
                                            MKVTrackInfo* pTrack, size_t* pnSettingsAt,
                                            size_t* pnSettingsLen)
{
    int nEncodings = 0;
    ForEachChild(pContent, nSize, [&](uint32_t nId, const uint8_t* p, size_t n, size_t nAt) {
        if (nId != kContentEncoding)
            return;
        ++nEncodings;
        // Values that hold when a child is absent: an empty ContentEncoding means zlib compression
        // applied to the frames alone.
        uint64_t nScope = 1, nType = 0, nAlgo = 0;
        bool bCompression = false, bEncryption = false;
        ForEachChild(p, n, [&](uint32_t nChild, const uint8_t* q, size_t m, size_t nChildAt) {
            if (nChild == kContentEncodingScope && m <= 8)
                nScope = ReadEbmlUInt(q, m);
            else if (nChild == kContentEncodingType && m <= 8)
                nType = ReadEbmlUInt(q, m);
            else if (nChild == kContentEncryption)
                bEncryption = true;
            else if (nChild == kContentCompression) {
                bCompression = true;
                // Each level reports offsets within its own parent, so the three are added up.
                // With nAt 3, nChildAt 6 and nCompAt 3 the settings start at byte 12 of pContent.
                ForEachChild(q, m, [&](uint32_t nComp, const uint8_t* r, size_t k, size_t nCompAt) {
                    if (nComp == kContentCompAlgo && k <= 8) {
                        nAlgo = ReadEbmlUInt(r, k);
                    } else if (nComp == kContentCompSettings) {
                        *pnSettingsAt = nAt + nChildAt + nCompAt;
                        *pnSettingsLen = k;
                    }
                });
            }
        });
        // Bit 1 stands for the frames and bit 2 for the CodecPrivate, so 3 covers both. Other bits
        // are dropped, and ParseTracks tests the two separately.
        pTrack->nEncodingScope = static_cast<uint8_t>(nScope & 3);
        if (nType != 0 || bEncryption)
            pTrack->nCompression = MKV_COMP_UNSUPPORTED;
        else if (nAlgo == 0)
            pTrack->nCompression = MKV_COMP_ZLIB;
        else if (nAlgo == 3)
            pTrack->nCompression = MKV_COMP_STRIP;
        else
            pTrack->nCompression = MKV_COMP_UNSUPPORTED;
        (void)bCompression; // a compression without its element is zlib by default
    });
    // Encodings applied one over another: players read one alone.
    if (nEncodings > 1)
        pTrack->nCompression = MKV_COMP_UNSUPPORTED;
}

// Undoes one compression into *pOut, giving at most nCap bytes. On failure *pOut is left empty, so
// a partial frame is not passed on. It is emptied before the input is read, so pData must not
// point into it.
bool CMKVTrackObject::Restore(uint8_t nCompression, const std::vector<uint8_t>& stripped,
                              const uint8_t* pData, size_t nLen, size_t nCap,
                              std::vector<uint8_t>* pOut)
{
    pOut->clear();
    if (nCompression == MKV_COMP_STRIP) {
        // Written as a subtraction so that the sum cannot overflow. With a cap of 10 and 4
        // stripped bytes, up to 6 bytes of data are accepted.
        if (stripped.size() > nCap || nLen > nCap - stripped.size())
            return false;
        pOut->reserve(stripped.size() + nLen);
        pOut->assign(stripped.begin(), stripped.end());
        pOut->insert(pOut->end(), pData, pData + nLen);
        return true;
    }
    // A track without compression ends here too and gives false, so callers have to check for
    // MKV_COMP_NONE before asking for a restore.
    if (nCompression != MKV_COMP_ZLIB || nLen > UINT32_MAX)
        return false;
    z_stream z;
    // Zeroed allocator fields make zlib use its own allocation functions.
    memset(&z, 0, sizeof(z));
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(pData);
    z.avail_in = static_cast<uInt>(nLen);
    // The output grows as it is filled, up to the cap: a small frame that
    // claims to inflate without end costs no more than the cap.
    size_t nHave = 0;
    int nResult = Z_OK;
    while (nResult == Z_OK) {
        // More room is made only when the last call filled the buffer completely.
        if (nHave == pOut->size()) {
            if (nHave >= nCap)
                break;
            // Grows by 4096 at first and then doubles: 4096, 8192, 16384. Near the cap the resize
            // below cuts it: with a cap of 10000 the steps are 4096, 8192 and 10000.
            const size_t nGrow = std::max<size_t>(4096, std::min(nHave, nCap - nHave));
            try {
                pOut->resize(std::min(nCap, nHave + nGrow));
            } catch (const std::bad_alloc&) {
                // Leaves with nResult still Z_OK, so running out of memory takes the same failure
                // path as a cut stream, and inflateEnd still runs.
                break;
            }
        }
        z.next_out = pOut->data() + nHave;
        z.avail_out = static_cast<uInt>(std::min<size_t>(pOut->size() - nHave, UINT32_MAX));
        // avail_out counts down as inflate writes, so the room before the call less the room after
        // it is the number of bytes produced.
        const uInt nRoom = z.avail_out;
        nResult = inflate(&z, Z_NO_FLUSH);
        nHave += nRoom - z.avail_out;
        // No progress with room left: the input ran out before the stream's end.
        if (nResult == Z_BUF_ERROR || (nResult == Z_OK && z.avail_in == 0 && z.avail_out > 0))
            break;
    }
    inflateEnd(&z);
    pOut->resize(nHave);
    // Only a stream that reached its end, with its checksum verified by zlib, counts as restored.
    // Reaching the cap, input that stops early and damaged data all end here.
    if (nResult != Z_STREAM_END) {
        pOut->clear();
        return false;
    }
    return true;
}

// Restores a frame with the compression and stripped bytes of its track. If two entries share a
// number, the first one is used, as in the other lookups. An unknown number gives false and an
// empty *pOut.
bool CMKVTrackObject::RestoreFrame(uint32_t nTrackNumber, const uint8_t* pData, size_t nLen,
                                   size_t nCap, std::vector<uint8_t>* pOut) const
{
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        if (m_tracks[i].nTrackNumber == nTrackNumber)
            return Restore(m_tracks[i].nCompression, m_bytes[i].stripped, pData, nLen, nCap, pOut);
    }
    pOut->clear();
    return false;
}

// Makes an AudioSpecificConfig from the codec id's profile and the Audio element: 5 bits of object
// type, 4 of rate index, 4 of channels. LC (2) at 44100 Hz (index 4) in stereo gives 0x12 0x10. An
// unlisted rate or a channel count outside 1 to 7 gives an empty result.
std::vector<uint8_t> CMKVTrackObject::BuildAacConfig(const MKVTrackInfo& track)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    auto rateIndex = [](double dRate) {
        for (int i = 0; i < static_cast<int>(sizeof(kRates) / sizeof(kRates[0])); ++i) {
            // Rates are stored as floats, so a small rounding difference still finds its entry.
            // The position in the table is the index written to the configuration.
            if (std::fabs(dRate - kRates[i]) < 0.5)
                return i;
        }
        return -1;
    };
    const int nIndex = rateIndex(track.dSamplingFrequency);
    if (nIndex < 0 || track.nChannels < 1 || track.nChannels > 7)
        return {};
    const int nProfile = track.nAacObjectType;
    std::vector<uint8_t> config = {static_cast<uint8_t>(nProfile << 3 | nIndex >> 1),
                                   static_cast<uint8_t>((nIndex & 1) << 7 | track.nChannels << 3)};
    if (track.bAacSbr) {
        // The explicit extension: sync 0x2B7, SBR, present, the output rate
        // (twice the core rate where the track does not say it).
        const double dOut = track.dOutputSamplingFrequency > 0 ? track.dOutputSamplingFrequency
                                                               : 2 * track.dSamplingFrequency;
        // LC at a core rate of 24000 with no stated output gives 48000, index 3, so 0x56 0xE5 0x98
        // follows the first two bytes. A core of 64000 doubles to 128000, which is not in the
        // table, and the extension is left out.
        const int nOut = rateIndex(dOut);
        if (nOut >= 0)
            config.insert(config.end(), {0x56, 0xE5, static_cast<uint8_t>(0x80 | nOut << 3)});
    }
    return config;
}

// Reads a Tracks element whose head starts at pElement; 3 when it is not one, otherwise 0, even if
// no entry was usable. Entries are appended to those already held. Each is collected in full
// first, then its codec bytes are restored, and only then is the codec settled, since a wave
// format can be read only after its compression is undone.
int CMKVTrackObject::ParseTracks(const uint8_t* pElement, size_t nLen)
{
    EbmlElement tracks;
    if (pElement == nullptr || !ReadEbmlElement(pElement, nLen, &tracks) ||
        tracks.nId != MKV_ID_TRACKS)
        return 3;
    const size_t nHead = static_cast<size_t>(tracks.nHeadLen);
    const size_t nRest = nLen - nHead;
    const size_t nContent = tracks.nSize < nRest ? static_cast<size_t>(tracks.nSize) : nRest;
    ForEachChild(pElement + nHead, nContent,
                 [&](uint32_t nId, const uint8_t* pEntry, size_t nSize, size_t nOffset) {
                     if (nId != kTrackEntry || m_tracks.size() >= kMaxTracks)
                         return;
                     MKVTrackInfo track;
                     // Clearing by memset requires MKVTrackInfo to stay a plain structure; a
                     // member such as a string or vector must go into TrackBytes instead.
                     memset(&track, 0, sizeof(track));
                     track.bDefault = true;
                     track.bEnabled = true;
                     size_t nSettingsAt = 0, nSettingsLen = 0;
                     ForEachChild(
                         pEntry, nSize,
                         [&](uint32_t nChild, const uint8_t* p, size_t n, size_t nChildOffset) {
                             ParseTrackElement(nChild, p, n, &track);
                             if (nChild == kCodecPrivate)
                                 track.nCodecPrivateOffset = nHead + nOffset + nChildOffset;
                             if (nChild == kContentEncodings) {
                                 // Reset so that settings from an earlier ContentEncodings element
                                 // of the same entry are not taken for this one's.
                                 nSettingsLen = 0;
                                 ParseContentEncodings(p, n, &track, &nSettingsAt, &nSettingsLen);
                                 // Makes the position count from pElement. With a head of 5, entry
                                 // content at 2 and child content at 10, 17 is added.
                                 nSettingsAt += nHead + nOffset + nChildOffset;
                             }
                         });
                     TrackBytes bytes;
                     // (Offsets and lengths were cut to the element's bytes.)
                     if (nSettingsLen > 0)
                         bytes.stripped.assign(pElement + nSettingsAt,
                                               pElement + nSettingsAt + nSettingsLen);
                     if (track.nCodecPrivateLen > 0) {
                         const uint8_t* p = pElement + track.nCodecPrivateOffset;
                         bytes.codecPrivate.assign(p, p + track.nCodecPrivateLen);
                     }
                     if (track.nCompression == MKV_COMP_UNSUPPORTED) {
                         // Nothing of the track can be read: left out.
                         track.nEncodeType = 0;
                         // With no bytes left, the wave format branch below gets a null pointer
                         // and keeps the type at 0, so the track stays unknown on that path as
                         // well.
                         bytes.codecPrivate.clear();
                     } else if (track.nCompression != MKV_COMP_NONE && (track.nEncodingScope & 2) &&
                                !bytes.codecPrivate.empty()) {
                         std::vector<uint8_t> restored;
                         // The result is not checked because Restore empties its output on
                         // failure. It needs a separate vector, since the input is the codec data
                         // itself.
                         Restore(track.nCompression, bytes.stripped, bytes.codecPrivate.data(),
                                 bytes.codecPrivate.size(), kMaxCodecPrivate, &restored);
                         bytes.codecPrivate.swap(restored); // empty where it did not restore
                     }
                     // Frames stored as they are: nothing to restore.
                     if (!(track.nEncodingScope & 1) && track.nCompression != MKV_COMP_UNSUPPORTED)
                         track.nCompression = MKV_COMP_NONE;
                     // Renewed because restoring can change the size, and ReadWaveFormat may then
                     // narrow it to the end of the wave format.
                     track.nCodecPrivateLen = static_cast<uint32_t>(bytes.codecPrivate.size());
                     if (track.bMsAcm) {
                         ReadWaveFormat(bytes.codecPrivate.empty() ? nullptr
                                                                   : bytes.codecPrivate.data(),
                                        bytes.codecPrivate.size(), &track);
                         // (An AAC configuration behind a WAVEFORMATEX is taken alone.)
                         const size_t nEnd =
                             std::min<size_t>(track.nCodecPrivateLen, bytes.codecPrivate.size());
                         // nConfigOffset is 0 unless ReadWaveFormat found a raw AAC configuration,
                         // so other formats skip nothing.
                         const size_t nSkip = std::min<size_t>(track.nConfigOffset, nEnd);
                         bytes.codecPrivate.assign(bytes.codecPrivate.begin() + nSkip,
                                                   bytes.codecPrivate.begin() + nEnd);
                     } else if (track.nEncodeType == ENCODE_AUDIO_AAC &&
                                bytes.codecPrivate.empty()) {
                         // AAC under the old ids, the format in the Audio element only.
                         bytes.codecPrivate = BuildAacConfig(track);
                     }
                     // 16-bit PCM is its own codec; 24-bit PCM is handed out as
                     // 16-bit (the reader drops each sample's low byte).
                     if (track.nEncodeType == ENCODE_AUDIO_PCM8 &&
                         (track.nBitDepth == 16 || track.nBitDepth == 24))
                         track.nEncodeType = ENCODE_AUDIO_PCM16;
                     // Both lists must grow together and in the same order, because RestoreFrame
                     // and GetCodecPrivate use an index found in one to read the other.
                     m_tracks.push_back(track);
                     m_bytes.push_back(std::move(bytes));
                 });
    return 0;
}

// Picks the enabled track of a kind with the best score, 2 for a codec pfnDelivered accepts plus 1
// for the default flag. A default track that cannot be delivered scores 1 and loses to a delivered
// one without the flag, which scores 2.
uint32_t CMKVTrackObject::ChooseTrack(uint8_t nTrackType, bool (*pfnDelivered)(int)) const
{
    // Delivered before stated default before first.
    const MKVTrackInfo* pBest = nullptr;
    int nBest = -1;
    for (const MKVTrackInfo& track : m_tracks) {
        if (track.nTrackType != nTrackType || !track.bEnabled)
            continue;
        const int nScore = (pfnDelivered(track.nEncodeType) ? 2 : 0) + (track.bDefault ? 1 : 0);
        // The strict comparison keeps the earliest track on a tie. As nBest starts at -1, a track
        // scoring 0 is still chosen when there is nothing better, so the result may have an
        // unknown codec.
        if (nScore > nBest) {
            nBest = nScore;
            pBest = &track;
        }
    }
    return pBest != nullptr ? pBest->nTrackNumber : 0;
}

// Counts disabled tracks and those with unknown codecs too, so the number can exceed what
// ChooseTrack considers.
int CMKVTrackObject::CountTracks(uint8_t nTrackType) const
{
    return static_cast<int>(
        std::count_if(m_tracks.begin(), m_tracks.end(), [nTrackType](const MKVTrackInfo& track) {
            return track.nTrackType == nTrackType;
        }));
}

// Returns a reference into m_bytes, which may dangle once a later ParseTracks call adds entries.
// An unknown number gives a shared empty vector, so the caller needs no null check.
const std::vector<uint8_t>& CMKVTrackObject::GetCodecPrivate(uint32_t nTrackNumber) const
{
    static const std::vector<uint8_t> kNone;
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        if (m_tracks[i].nTrackNumber == nTrackNumber)
            return m_bytes[i].codecPrivate;
    }
    return kNone;
}

// The BCP 47 language goes first, but an empty one falls back to the older element. That one is
// copied whenever it was present, even if empty; "eng" is used only when it is absent. Four bytes
// are copied, the closing zero of the three-letter code included.
void CMKVTrackObject::TrackLanguage(const MKVTrackInfo& track, char szOut[4])
{
    if (track.bBcp47 && track.szBcp47Language[0] != 0)
        memcpy(szOut, track.szBcp47Language, 4);
    else if (track.bLanguage)
        memcpy(szOut, track.szLanguage, 4);
    else
        memcpy(szOut, "eng", 4);
}

// The display size counts only in pixels (unit 0) and with both sides positive. A 1440x1080
// picture with a display size of 1920x1080 is shown as 1920x1080; with 16 by 9 stated as an aspect
// ratio it stays 1440x1080.
void CMKVTrackObject::ShownSize(const MKVTrackInfo& track, int32_t* pnWidth, int32_t* pnHeight)
{
    // Other display units (centimetres, inches, an aspect ratio) give no size.
    const bool bDisplay = track.nDisplayUnit == 0 && track.nDisplayWidth > 0 &&
                          track.nDisplayHeight > 0;
    *pnWidth = bDisplay ? track.nDisplayWidth : track.nPixelWidth;
    *pnHeight = bDisplay ? track.nDisplayHeight : track.nPixelHeight;
}

// Returns a copy, which stays valid when the list changes. An unknown number gives a track of
// zeros, so its encode type reads as an unknown codec.
MKVTrackInfo CMKVTrackObject::GetTrack(uint32_t nTrackNumber) const
{
    for (const MKVTrackInfo& track : m_tracks) {
        if (track.nTrackNumber == nTrackNumber)
            return track;
    }
    MKVTrackInfo none;
    memset(&none, 0, sizeof(none));
    return none;
}

} // namespace StreamParser
} // namespace Kavro
