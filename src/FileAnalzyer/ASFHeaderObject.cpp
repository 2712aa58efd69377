/*
 * Reads the ASF Header Object into memory and keeps what later steps need: the file properties,
 * one video and one audio stream, further known sound streams, and the languages. ReadHeaderObject
 * loads the block, ParseHeaderObjects walks its children, and the parsers for stream properties
 * and the header extension store their parts in members. The getters and Fill methods decode those
 * stored bytes on request, so they give zeros or empty text until a header has been parsed. Each
 * size taken from the file is checked against the enclosing object before it is used.
 */
#include "FileAnalzyer/ASFHeaderObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "FileAnalzyer/ASFGuids.h"
#include "FileAnalzyer/MP4/FileCursor.h"
#include "FileAnalzyer/StatedInfo.h"
#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint32_t kObjectHeadSize = 24; // GUID and 64-bit size
// The object head, a 4-byte count of children and 2 reserved bytes: 24 + 4 + 2.
const uint32_t kHeaderObjectHead = 30;
// The object head and 54 bytes of fixed fields; the type-specific data starts right behind them.
const uint32_t kStreamPropertiesFixed = 78;

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 as an
    // int would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p)
{
    return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

} // namespace

CASFHeaderObject::CASFHeaderObject()
    : m_nVideoEncodeType(0), m_nVideoStreamNumber(0), m_nAudioStreamNumber(0)
{
    memset(m_abyFileProperties, 0, sizeof(m_abyFileProperties));
    // -1 stands for no language, because 0 is a valid index, that of the first entry in the list.
    for (int16_t& n : m_anStreamLanguage)
        n = -1;
    memset(m_abyVideoHeader, 0, sizeof(m_abyVideoHeader));
    memset(m_abyAudioFormat, 0, sizeof(m_abyAudioFormat));
}

uint32_t CASFHeaderObject::GetPacketSize() const
{
    // Offsets into m_abyFileProperties count from the object's GUID, not from its data. 92 is the
    // minimum packet size, which ASF requires to equal the maximum.
    return Le32(m_abyFileProperties + 92);
}

uint64_t CASFHeaderObject::GetPreroll() const
{
    // In milliseconds, as ASF states it.
    return Le64(m_abyFileProperties + 80);
}

bool CASFHeaderObject::IsBroadcast() const
{
    // Bit 0 is the broadcast flag; when it is set, ASF does not hold sizes and durations in this
    // object to be valid.
    return (Le32(m_abyFileProperties + 88) & 1) != 0;
}

// A return of 0 does not prove that a header was found, as it also covers a block that was turned
// down. PARSER_ERR_NO_MEMORY covers a null reader as well as a failed allocation.
int CASFHeaderObject::ReadHeaderObject(CFileCursor* pReader)
{
    if (pReader == nullptr)
        return PARSER_ERR_NO_MEMORY;
    uint8_t abHead[kHeaderObjectHead];
    memset(abHead, 0, sizeof(abHead));
    const int64_t nRead = pReader->Read(abHead, kHeaderObjectHead);
    // Steps back over the peeked head, so the full read below starts at the GUID again and the
    // block's offsets match those used by ParseHeaderObjects.
    pReader->Skip(-nRead);
    const uint64_t nSize = Le64(abHead + 16);
    const int64_t nFileSize = pReader->GetFile() != nullptr ? pReader->GetFile()->GetSize() : 0;
    // A size that the file cannot hold (or too large to hold in memory) is
    // not a Header Object; the reader then stays at its start.
    if (nRead != kHeaderObjectHead || !IsAsfGuid(abHead, kAsfHeaderObject) ||
        nSize < kHeaderObjectHead || nSize > kMaxHeaderSize || nFileSize < 0 ||
        nSize > static_cast<uint64_t>(nFileSize) - pReader->GetPos())
        return 0;
    std::unique_ptr<uint8_t[]> pBlock(new (std::nothrow) uint8_t[nSize]);
    if (!pBlock)
        return PARSER_ERR_NO_MEMORY;
    if (pReader->Read(pBlock.get(), static_cast<int64_t>(nSize)) != static_cast<int64_t>(nSize))
        return 0;
    ParseHeaderObjects(pBlock.get(), static_cast<uint32_t>(nSize));
    return 0;
}

void CASFHeaderObject::ParseHeaderObjects(const uint8_t* pData, uint32_t nLength)
{
    if (pData == nullptr || nLength < kHeaderObjectHead || !IsAsfGuid(pData, kAsfHeaderObject))
        return;
    const uint64_t nSize = Le64(pData + 16);
    // The walk below is bounded by the stated size alone, so the caller's bytes must cover it.
    if (nLength < nSize || nSize < kHeaderObjectHead)
        return;
    uint64_t nPos = kHeaderObjectHead;
    // Each child must fit in what is left of the Header Object; a size too
    // small to hold its own head (0 included) ends the walk.
    while (nSize - nPos >= kObjectHeadSize) {
        const uint8_t* pChild = pData + nPos;
        const uint64_t nChild = Le64(pChild + 16);
        // This check also keeps nPos from passing nSize, so the unsigned subtraction in the loop
        // condition cannot wrap. With nSize 200 and nPos 30, a child may take up to 170 bytes; one
        // of 100 leaves 70 for the next.
        if (nChild < kObjectHeadSize || nChild > nSize - nPos)
            break;
        if (IsAsfGuid(pChild, kAsfFileProperties)) {
            // Cleared first so that a short object leaves zeros, not values of an earlier one, in
            // the fields it lacks.
            memset(m_abyFileProperties, 0, sizeof(m_abyFileProperties));
            memcpy(m_abyFileProperties, pChild,
                   static_cast<size_t>(
                       nChild < kFilePropertiesSize ? nChild : uint64_t(kFilePropertiesSize)));
        } else if (IsAsfGuid(pChild, kAsfStreamProperties)) {
            ParseStreamProperties(pChild, nChild);
        } else if (IsAsfGuid(pChild, kAsfHeaderExtension)) {
            ParseHeaderExtension(pChild, nChild);
        }
        nPos += nChild;
    }
}

void CASFHeaderObject::ParseHeaderExtension(const uint8_t* pObject, uint64_t nSize)
{
    // Reserved GUID and word, the data size, then objects.
    const uint64_t kFixed = kObjectHeadSize + 22;
    if (nSize < kFixed)
        return;
    // The stated size lies at offset 42 and is cut to what the object holds: an object of 146
    // bytes has at most 100 bytes walked, even if it states 4000.
    const uint64_t nData = std::min<uint64_t>(Le32(pObject + kObjectHeadSize + 18), nSize - kFixed);
    const uint8_t* pData = pObject + kFixed;
    uint64_t nPos = 0;
    while (nData - nPos >= kObjectHeadSize) {
        const uint8_t* pChild = pData + nPos;
        const uint64_t nChild = Le64(pChild + 16);
        if (nChild < kObjectHeadSize || nChild > nData - nPos)
            break;
        if (IsAsfGuid(pChild, kAsfLanguageList)) {
            ParseLanguageList(pChild, nChild);
        } else if (IsAsfGuid(pChild, kAsfExtendedStreamProperties) &&
                   nChild >= kObjectHeadSize + 52) {
            // Stream number and its language's index behind 48 bytes of rates,
            // sizes and flags.
            const int nStream = Le16(pChild + kObjectHeadSize + 48) & 0x7F;
            // An index beyond the limit is stored as kMaxLanguages. The list never holds more
            // entries than that, so StreamLanguage finds none for it.
            m_anStreamLanguage[nStream] = static_cast<int16_t>(
                std::min<int>(Le16(pChild + kObjectHeadSize + 50), kMaxLanguages));
        }
        nPos += nChild;
    }
}

void CASFHeaderObject::ParseLanguageList(const uint8_t* pObject, uint64_t nSize)
{
    if (nSize < kObjectHeadSize + 2)
        return;
    const int nCount = std::min<int>(Le16(pObject + kObjectHeadSize), kMaxLanguages);
    uint64_t nPos = kObjectHeadSize + 2;
    // A later list replaces an earlier one instead of adding to it.
    m_nLanguages = 0;
    // Each a byte count and an RFC 1766 tag in UTF-16LE.
    for (int i = 0; i < nCount && nPos < nSize; ++i) {
        const uint32_t nBytes = pObject[nPos++];
        // A tag that runs past the object ends the list; the entries before it stay.
        if (nBytes > nSize - nPos)
            break;
        char szTag[16] = {};
        size_t nTag = 0;
        // Takes at most 15 characters, which leaves the last byte of szTag as terminator. An odd
        // byte at the end is ignored.
        for (uint32_t k = 0; k + 1 < nBytes && nTag < sizeof(szTag) - 1; k += 2) {
            const uint16_t c = Le16(pObject + nPos + k);
            if (c == 0)
                break;
            szTag[nTag++] = c < 0x80 ? static_cast<char>(c) : '?';
        }
        // An entry takes its slot even when its tag is empty, because streams refer to languages
        // by position and a skipped one would shift all that follow.
        Bcp47Language(szTag, nTag, m_aszLanguages[m_nLanguages++]);
        nPos += nBytes;
    }
}

const char* CASFHeaderObject::StreamLanguage(int nStreamNumber) const
{
    if (nStreamNumber <= 0 || nStreamNumber >= kMaxLanguageStreams)
        return "";
    // The index is resolved here and not while parsing, so the language list may come before or
    // after the stream that refers to it.
    const int nIndex = m_anStreamLanguage[nStreamNumber];
    return nIndex >= 0 && nIndex < m_nLanguages ? m_aszLanguages[nIndex] : "";
}

void CASFHeaderObject::GetStatedInfo(SourceInfo* pInfo) const
{
    // Offset 48 is the creation date, counted in units of 100 nanoseconds since 1601.
    pInfo->nRecordedUs = AsfDateToUs(Le64(m_abyFileProperties + 48));
    if (m_nVideoStreamNumber != 0) {
        // The Video Media Type's encoded image size, ahead of its BITMAPINFOHEADER.
        pInfo->nDisplayWidth =
            static_cast<int32_t>(std::min<uint32_t>(Le32(m_abyVideoHeader), 0xFFFF));
        // The cap keeps a huge stated size from turning negative in the signed field.
        pInfo->nDisplayHeight =
            static_cast<int32_t>(std::min<uint32_t>(Le32(m_abyVideoHeader + 4), 0xFFFF));
        snprintf(pInfo->szVideoLanguage, sizeof(pInfo->szVideoLanguage), "%s",
                 StreamLanguage(m_nVideoStreamNumber));
    }
    if (m_nAudioStreamNumber != 0)
        snprintf(pInfo->szAudioLanguage, sizeof(pInfo->szAudioLanguage), "%s",
                 StreamLanguage(m_nAudioStreamNumber));
}

void CASFHeaderObject::ParseStreamProperties(const uint8_t* pObject, uint64_t nSize)
{
    if (nSize < kStreamPropertiesFixed)
        return;
    const uint32_t nTypeLen = Le32(pObject + 64);
    const uint32_t nErrorLen = Le32(pObject + 68);
    // The low seven bits hold the stream number and the top bit is the encryption flag, so 0x8002
    // is stream 2.
    const int nStreamNumber = Le16(pObject + 72) & 0x7F;
    // Compared in two steps, because the sum of both 32-bit lengths could wrap. With nSize 178
    // there are 100 bytes to share: type data of 60 leaves at most 40 for the error correction
    // data.
    if (nTypeLen > nSize - kStreamPropertiesFixed ||
        nErrorLen > nSize - kStreamPropertiesFixed - nTypeLen)
        return;
    const uint8_t* pType = pObject + kStreamPropertiesFixed;
    // A stream of a kind already taken stays other unless it is the first of
    // a known codec after unknown ones (players play the first stream).
    auto take = [&](int32_t* pnTaken, bool bKnownTaken, bool bKnown, int32_t* pnOther) {
        if (*pnTaken == nStreamNumber)
            return true; // the same stream described again
        // If stream 1 has an unknown codec and stream 2 is H.264, stream 2 takes over and stream 1
        // becomes other; a stream 3 of H.264 is then other too. The taken number is not changed
        // here: the caller stores it after a true result.
        if (*pnTaken != 0 && (bKnownTaken || !bKnown)) {
            ++*pnOther;
            m_abOther[nStreamNumber] = true;
            return false;
        }
        if (*pnTaken != 0) {
            m_abOther[*pnTaken] = true;
            ++*pnOther;
        }
        m_abOther[nStreamNumber] = false;
        return true;
    };
    if (IsAsfGuid(pObject + 24, kAsfVideoMedia)) {
        // Built in a local copy, so a stream that is turned down leaves the taken stream's header
        // as it was. Missing bytes read as zero.
        uint8_t abyHeader[kVideoHeaderSize];
        memset(abyHeader, 0, sizeof(abyHeader));
        memcpy(abyHeader, pType, nTypeLen < kVideoHeaderSize ? nTypeLen : kVideoHeaderSize);
        char szFourCC[5] = {0, 0, 0, 0, 0};
        // The FourCC is biCompression, 16 bytes into the BITMAPINFOHEADER that starts at 11.
        memcpy(szFourCC, abyHeader + 27, 4);
        const int nEncodeType = FourCCToEncodeType(szFourCC);
        if (!take(&m_nVideoStreamNumber, m_nVideoEncodeType != 0, nEncodeType != 0, &m_nOtherVideo))
            return;
        // The fixed copies take only what the stream really has.
        memcpy(m_abyVideoHeader, abyHeader, sizeof(abyHeader));
        // Puts back the tag as FourCCToEncodeType left it, in upper case.
        memcpy(m_abyVideoHeader + 27, szFourCC, 4);
        m_nVideoEncodeType = nEncodeType;
        m_nVideoStreamNumber = nStreamNumber;
        // Emptied first, or a stream without extra bytes would keep the codec data of the stream
        // it replaces.
        m_codecData = CByteBuffer();
        if (nTypeLen > kVideoHeaderSize) {
            const int nExtra = static_cast<int>(nTypeLen - kVideoHeaderSize);
            if (m_codecData.Alloc(nExtra) == 0)
                m_codecData.Assign(pType + kVideoHeaderSize, nExtra);
        }
    } else if (IsAsfGuid(pObject + 24, kAsfAudioMedia)) {
        const int nTag = nTypeLen >= 2 ? Le16(pType) : 0;
        // Reads the format of the stream taken so far; it is zero while there is none.
        const int nTakenTag = Le16(m_abyAudioFormat);
        auto known = [](int n) {
            // The two AAC tags count as known even if WaveFormatToEncodeType has no type for them.
            return WaveFormatToEncodeType(n) != 0 || n == 0xFF || n == 0x706D;
        };
        SoundStream sound;
        sound.nStreamNumber = nStreamNumber;
        memcpy(sound.abyFormat, pType, nTypeLen < kAudioFormatSize ? nTypeLen : kAudioFormatSize);
        // AAC's AudioSpecificConfig: the extra bytes the WAVEFORMATEX says
        // it has, as far as the stream's type data holds them.
        if ((nTag == 0xFF || nTag == 0x706D) && nTypeLen > kAudioFormatSize) {
            const uint32_t nExtra =
                std::min<uint32_t>(Le16(sound.abyFormat + 16), nTypeLen - kAudioFormatSize);
            // An AudioSpecificConfig has at least two bytes. Shorter data is dropped, so a length
            // of 2 or more can later mark the stream as AAC.
            if (nExtra >= 2 && sound.config.Alloc(static_cast<int>(nExtra)) == 0)
                sound.config.Assign(pType + kAudioFormatSize, static_cast<int>(nExtra));
        }
        // Every stream of a known coding is kept, once, for the sound to go
        // on from.
        if (known(nTag) && nStreamNumber != 0 && !FindSound(nStreamNumber) &&
            m_nSounds < kMaxSoundStreams)
            m_sounds[m_nSounds++] = sound;
        // Comes after the stream was kept in m_sounds, so a sound turned down here can still be
        // found by its number.
        if (!take(&m_nAudioStreamNumber, known(nTakenTag), known(nTag), &m_nOtherAudio))
            return;
        memcpy(m_abyAudioFormat, sound.abyFormat, sizeof(m_abyAudioFormat));
        m_nAudioStreamNumber = nStreamNumber;
        m_audioConfig = sound.config;
    }
}

// Changes the caller's four characters in place, since the table holds upper-case codes only.
// Returns 0 for an unknown tag, which ParseStreamProperties reads as an unknown codec.
int CASFHeaderObject::FourCCToEncodeType(char* pFourCC)
{
    if (pFourCC == nullptr)
        return 0;
    StrToUpper(pFourCC, 4);
    static const struct {
        char szCode[5];
        int nType;
    } kCodes[] = {
        {"X264", ENCODE_VIDEO_H264},
        {"H264", ENCODE_VIDEO_H264},
        {"MP4S", ENCODE_VIDEO_MPEG4},
        {"M4S2", ENCODE_VIDEO_MPEG4},
        {"MCM4", ENCODE_VIDEO_MPEG4},
        {"MP43", ENCODE_VIDEO_MSMPEG4V3},
        {"MP42", ENCODE_VIDEO_MSMPEG4V2},
        {"WMV1", ENCODE_VIDEO_WMV1},
        {"WMV2", ENCODE_VIDEO_WMV2},
        {"HKH4", ENCODE_VIDEO_HIK_ASF},
        {"N264", ENCODE_VIDEO_N264},
        {"MJPG", ENCODE_VIDEO_MJPEG},
        {"H265", ENCODE_VIDEO_H265},
        // Tags kept by copies out of MP4.
        {"AVC1", ENCODE_VIDEO_H264},
        {"HVC1", ENCODE_VIDEO_H265},
        {"HEV1", ENCODE_VIDEO_H265},
    };
    for (const auto& code : kCodes) {
        if (memcmp(pFourCC, code.szCode, 4) == 0)
            return code.nType;
    }
    return 0;
}

// Gives null for a stream that was not kept. The pointer leads into m_sounds, so it must not
// outlive this object.
const CASFHeaderObject::SoundStream* CASFHeaderObject::FindSound(int nStreamNumber) const
{
    for (int i = 0; i < m_nSounds; ++i)
        if (m_sounds[i].nStreamNumber == nStreamNumber)
            return &m_sounds[i];
    return nullptr;
}

const CByteBuffer& CASFHeaderObject::GetAudioConfig(int nStreamNumber) const
{
    // The taken stream is read from its own members because they follow a repeated description,
    // while m_sounds keeps the first. A number that is not found falls back to the taken stream
    // too.
    const SoundStream* pSound =
        nStreamNumber == m_nAudioStreamNumber ? nullptr : FindSound(nStreamNumber);
    return pSound ? pSound->config : m_audioConfig;
}

void CASFHeaderObject::FillAudioInfo(FrameInfo* pFrame) const
{
    FillAudioFormat(m_abyAudioFormat, IsRawAac(), pFrame);
}

void CASFHeaderObject::FillAudioInfo(FrameInfo* pFrame, int nStreamNumber) const
{
    const SoundStream* pSound =
        nStreamNumber == m_nAudioStreamNumber ? nullptr : FindSound(nStreamNumber);
    // Only the AAC tags ever get a config, so two bytes of it are enough to treat the sound as
    // AAC.
    if (pSound)
        FillAudioFormat(pSound->abyFormat, pSound->config.GetLength() >= 2, pFrame);
    else
        FillAudioInfo(pFrame);
}

void CASFHeaderObject::FillAudioFormat(const uint8_t* pFormat, bool bRawAac, FrameInfo* pFrame)
{
    const uint8_t* p = pFormat;
    const int nFormatTag = Le16(p);
    const int nBitsPerSample = Le16(p + 14);
    pFrame->nChannels = Le16(p + 2);
    pFrame->nSampleRate = static_cast<int32_t>(Le32(p + 4));
    // The format states bytes per second: 16000 becomes 128000 bits. The unsigned factor avoids
    // signed overflow on absurd rates.
    pFrame->nBitRate = static_cast<int32_t>(Le32(p + 8) * 8u);
    int nBits = 0;
    // PCM and G.711 state their sample size; for other codecs the bits per
    // second over the sample rate stand for it.
    const bool bSampleCoded = nFormatTag == 1 || nFormatTag == 6 || nFormatTag == 7;
    // PCM that states 16 bits keeps 16. Another codec with 64000 bits per second at 8000 Hz gets
    // 8.
    if (bSampleCoded && nBitsPerSample != 0)
        nBits = nBitsPerSample;
    else if (pFrame->nBitRate != 0 && pFrame->nSampleRate != 0)
        nBits = pFrame->nBitRate / pFrame->nSampleRate;
    else
        nBits = nBitsPerSample;
    // The division rounds down and can give 0, as with 32000 bits per second at 44100 Hz. The
    // stated size then serves, and 16 if that is 0 too.
    if (nBits == 0)
        nBits = nBitsPerSample;
    if (nBits == 0)
        nBits = 16;
    pFrame->nBitsPerSample = nBits;
    pFrame->nEncodeType = WaveFormatToEncodeType(nFormatTag);
    // Overrides whatever type the format tag gave.
    if (bRawAac)
        pFrame->nEncodeType = ENCODE_AUDIO_AAC;
    // Coded sound decodes to 16-bit samples (the rate over the sample rate
    // is no sample size).
    if (pFrame->nEncodeType == ENCODE_AUDIO_AAC || pFrame->nEncodeType == ENCODE_AUDIO_MPEG ||
        pFrame->nEncodeType == ENCODE_AUDIO_MP3)
        pFrame->nBitsPerSample = 16;
}

void CASFHeaderObject::FillVideoInfo(FrameInfo* pFrame) const
{
    // BITMAPINFOHEADER at 11: size, width, height.
    pFrame->nWidth = static_cast<int32_t>(Le32(m_abyVideoHeader + 15));
    // A negative height, which marks a top-down picture in a BITMAPINFOHEADER, is passed on with
    // its sign.
    pFrame->nHeight = static_cast<int32_t>(Le32(m_abyVideoHeader + 19));
    pFrame->nEncodeType = m_nVideoEncodeType;
}

} // namespace StreamParser
} // namespace Kavro
