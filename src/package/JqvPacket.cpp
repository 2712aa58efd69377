/*
 * Packs each incoming frame into one self-contained QJAV record and emits it at once. Both input
 * calls end in Pack, which checks the frame, latches the stream's video or audio settings, has the
 * payload range encrypted when a cipher is set, builds the tagged items from those settings, and
 * then joins header, items, payload and trailer in the caller's packet or in m_output. Video is
 * refused until a picture of a latching subtype has come. Sequence counters and clock move on only
 * after the record is written, and the latched settings go back to their old values when writing
 * fails.
 */
#include "package/JqvPacket.h"

#include <cstring>
#include <memory>
#include <new>

#include "Memory/Packet.h"
#include "package/PackTime.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

// GetCodecList and GetEncodeTypeList repeat the lengths of these four tables as plain numbers, so
// a row added or removed here needs its count changed there too.
const PackageCodecEntry kVideoCodecs[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}, {12, 0, 0, 0, {}},
                                          {3, 0, 0, 0, {}}, {9, 0, 0, 0, {}}, {35, 0, 0, 0, {}}};
const PackageCodecEntry kAudioCodecs[] = {
    {14, 0, 0, 0, {}}, {22, 0, 0, 0, {}}, {26, 0, 0, 0, {}}, {31, 0, 0, 0, {}}, {7, 0, 0, 0, {}}};
const PackageCodecEntry kVideoEncodeTypes[] = {{2, 0, 0, 0, {}}, {1, 0, 0, 0, {}},
                                               {5, 0, 0, 0, {}}, {3, 0, 0, 0, {}},
                                               {6, 0, 0, 0, {}}, {7, 0, 0, 0, {}}};
const PackageCodecEntry kAudioEncodeTypes[] = {
    {28, 0, 0, 0, {}}, {31, 0, 0, 0, {}}, {33, 0, 0, 0, {}}, {38, 0, 0, 0, {}}, {21, 0, 0, 0, {}}};

// Video encode types the format has a codec number for, with that number.
const struct {
    // A video encode type without a row here is refused by IsFrameSupported, so a new row also
    // opens Pack to that type.
    int nEncodeType;
    uint8_t byCodec;
} kVideoCodecBytes[] = {{1, 1},   {2, 2},   {3, 5},   {4, 8},   {9, 9},
                        {11, 11}, {12, 12}, {35, 13}, {129, 14}};

// Doubles as the support test: with a null pByte it just tells whether the type has a row. On
// false the caller's byte stays as it was, so BuildExtension sets it to 0 beforehand.
bool VideoCodecByte(int nEncodeType, uint8_t* pByte)
{
    for (const auto& row : kVideoCodecBytes)
        if (row.nEncodeType == nEncodeType) {
            if (pByte)
                *pByte = row.byCodec;
            return true;
        }
    return false;
}

// The index is the rate's place in the table: 8000 gives 2 and 44100 gives 8. A rate not listed
// gives 0, the same as no rate.
uint8_t SampleRateIndex(int nRate)
{
    static const int kRates[10] = {0, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
    for (int i = 0; i < 10; ++i)
        if (kRates[i] == nRate)
            return static_cast<uint8_t>(i);
    return 0;
}

uint8_t BitRateIndex(int nBitRate)
{
    return nBitRate == 16000 ? 1 : nBitRate == 32000 ? 2 : 0;
}

// Encode type 3 is tested first because its code does not depend on the subtype. A subtype without
// a case gives 0 but the frame is still written.
uint8_t VideoTypeCode(const PackageFrame* pFrame)
{
    if (pFrame->nEncodeType == 3)
        return 0xFB;
    switch (pFrame->nFrameSubType) {
    case 0:
    case 18:
    case 20:
        return 0xFD;
    case 1:
    case 19:
        return 0xFC;
    case 2:
        return 0xFE;
    default:
        return 0x00;
    }
}

uint8_t VideoSubCode(int nSubType)
{
    return nSubType == 18 || nSubType == 19 ? 1 : nSubType == 20 ? 2 : 0;
}

// Decides which pictures carry the size and codec items. This is not the set that latches m_video
// in Pack: a picture of subtype 19 carries the values latched by an earlier one.
bool IsVideoKey(const PackageFrame* pFrame)
{
    int s = pFrame->nFrameSubType;
    return pFrame->nEncodeType == 3 || s == 0 || s == 18 || s == 19 || s == 20;
}

// Largest payload whose frame length still fits the 32-bit length fields.
const uint32_t kMaxPayload =
    UINT32_MAX - CJqvPacket::kHeaderSize - CJqvPacket::kExtensionLimit - CJqvPacket::kTrailerSize;

} // namespace

// m_nCurrentTime copies m_nStartTime, which works because the class declares m_nStartTime first.
// The start time is the date that the frames' millisecond stamps are added to.
CJqvPacket::CJqvPacket(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_nStartTime(GetTime1970()), m_nCurrentTime(m_nStartTime), m_abyExt()
{
}

CJqvPacket::~CJqvPacket() = default;

// Also serves as Pack's null check. Sound is accepted with any encode type but 0, a wider choice
// than GetEncodeTypeList offers.
bool CJqvPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    switch (pFrame->nFrameType) {
    case PACKAGE_FRAME_VIDEO:
        return VideoCodecByte(pFrame->nEncodeType, nullptr);
    case PACKAGE_FRAME_AUDIO:
        return pFrame->nEncodeType != 0;
    case PACKAGE_FRAME_DATA:
        return true;
    default:
        return false;
    }
}

int CJqvPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoCodecs, 6, kAudioCodecs, 5, ppList, pnCount);
}

int CJqvPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoEncodeTypes, 6, kAudioEncodeTypes, 5, ppList, pnCount);
}

// Without a key the kind is not looked at: encryption goes off and the call succeeds.
int CJqvPacket::SetEncrypt(int nKind, const uint8_t* pKey, int nKeyLen)
{
    if (!pKey || nKeyLen == 0) {
        m_pCipher.reset();
        return PACKAGE_OK;
    }
    // A key the cipher refuses is refused here: frames must never go out
    // plain while the caller believes them encrypted. What was set before stays.
    if (nKind != 0)
        return PACKAGE_ERR_ARGUMENT;
    // The key is tried on a new cipher, so that a refusal leaves the one in use, and its key,
    // untouched.
    std::unique_ptr<CAes> pCipher(new (std::nothrow) CAes);
    if (!pCipher)
        return PACKAGE_ERR_MEMORY;
    if (!pCipher->SetKey(pKey, nKeyLen))
        return PACKAGE_ERR_ARGUMENT;
    m_pCipher = std::move(pCipher);
    m_byEncryptKind = 0;
    return PACKAGE_OK;
}

int CJqvPacket::InputFrame(const PackageFrame* pFrame, int)
{
    return Pack(pFrame, nullptr);
}

int CJqvPacket::InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet)
{
    return Pack(pFrame, &packet);
}

// *ppPayload is changed only after the encryption has succeeded; until then it points at the
// caller's bytes.
bool CJqvPacket::EncryptPayload(const PackageFrame* pFrame, const uint8_t** ppPayload)
{
    if (!m_pCipher || !m_pCipher->HasKey() || pFrame->nEncryptOffset >= pFrame->nDataLen)
        return false;
    // The range is cut to the payload's end: with 1000 bytes, offset 100 and a length of 5000, 900
    // bytes are encrypted. The test above keeps this subtraction from wrapping below zero.
    uint32_t nRoom = pFrame->nDataLen - pFrame->nEncryptOffset;
    uint32_t n = pFrame->nEncryptLen < nRoom ? pFrame->nEncryptLen : nRoom;
    if (n < 16 || n > uint32_t(INT32_MAX))
        return false;
    // The caller's frame is read-only: the range is encrypted in a copy of
    // the payload, which is what gets written.
    m_cipherCopy.Reset();
    if (m_cipherCopy.Append(pFrame->pData, pFrame->nDataLen) != CPackBuffer::kOk)
        return false;
    // Source and target are the same bytes, and Pack reads them when it writes the record, so
    // m_cipherCopy must stay unchanged until then.
    uint8_t* pRange = m_cipherCopy.Data() + pFrame->nEncryptOffset;
    int nOut = static_cast<int>(n);
    if (!m_pCipher->Encrypt(pRange, static_cast<int>(n), pRange, &nOut))
        return false;
    *ppPayload = m_cipherCopy.Data();
    return true;
}

// An item that does not fit is left out whole, so the extension never ends inside an item; a
// shorter one after it may still go in. The limit is 255 because the header gives the extension's
// length in one byte.
void CJqvPacket::AddItem(const uint8_t* pItem, size_t nLen)
{
    if (m_nExtLen + nLen > kExtensionLimit)
        return;
    memcpy(m_abyExt + m_nExtLen, pItem, nLen);
    m_nExtLen += nLen;
}

// Reads m_video and m_audio, so Pack must have put the new settings in place before the call.
// pPayload is the payload as it will be written, encrypted or not.
void CJqvPacket::BuildExtension(const PackageFrame* pFrame, bool bVideoKey, bool bAudio,
                                const uint8_t* pPayload, bool bEncrypted)
{
    m_nExtLen = 0;
    memset(m_abyExt, 0, sizeof m_abyExt);
    uint8_t item[8];
    if (bVideoKey) {
        const VideoInfo& v = m_video;
        uint8_t byScan = static_cast<uint8_t>(2 - v.nScanMode);
        // The short item holds each side divided by 8 in one byte: 1920x1080 becomes 240 and 135.
        // A side of 2048 would need 256, and 1366 is no multiple of 8, so such sizes take the
        // longer item with 16 bits a side.
        if (v.nWidth % 8 == 0 && v.nHeight % 8 == 0 && v.nWidth >= 0 && v.nHeight >= 0 &&
            v.nWidth < 2048 && v.nHeight < 2048) {
            const uint8_t a[4] = {0x80, byScan, uint8_t(v.nWidth / 8), uint8_t(v.nHeight / 8)};
            AddItem(a, 4);
        } else {
            memset(item, 0, 8);
            item[0] = 0x82;
            item[1] = byScan;
            PutLE16(item + 4, static_cast<uint32_t>(v.nWidth));
            PutLE16(item + 6, static_cast<uint32_t>(v.nHeight));
            AddItem(item, 8);
        }
        uint8_t byCodec = 0;
        VideoCodecByte(v.nEncodeType, &byCodec);
        const uint8_t b[4] = {0x81, 0, byCodec, uint8_t(v.nFrameRate)};
        AddItem(b, 4);
    }
    if (bAudio) {
        const AudioInfo& a = m_audio;
        if (a.nBitRate != 0) {
            const uint8_t c[8] = {0x8C,
                                  8,
                                  uint8_t(a.nChannels),
                                  uint8_t(a.nEncodeType),
                                  SampleRateIndex(a.nSamplesPerSec),
                                  BitRateIndex(a.nBitRate),
                                  0,
                                  0};
            AddItem(c, 8);
        } else {
            const uint8_t c[4] = {0x83, uint8_t(a.nChannels), uint8_t(a.nEncodeType),
                                  SampleRateIndex(a.nSamplesPerSec)};
            AddItem(c, 4);
        }
    }
    memset(item, 0, 8);
    item[0] = 0x88;
    // The checksum covers the bytes that go into the record, so for an encrypted frame a reader
    // checks it before decrypting.
    PutLE32(item + 1, Crc32(pPayload, pFrame->nDataLen));
    item[7] = kCheckCrc32;
    AddItem(item, 8);
    if (bEncrypted) {
        // The whole 32-bit length: ranges of 64 KiB and more must decrypt too.
        item[0] = 0x95;
        // The item buffer is used again without clearing: the kind, the 16-bit offset and the
        // 32-bit length overwrite all that the CRC item left in it.
        item[1] = m_byEncryptKind;
        PutLE16(item + 2, pFrame->nEncryptOffset);
        PutLE32(item + 4, pFrame->nEncryptLen);
        AddItem(item, 8);
    }
    if (pFrame->bTag99Present && pFrame->pTag99Items && pFrame->nTag99Rows > 0 &&
        pFrame->nTag99Cols > 0 && pFrame->nTag99Rows <= 255 && pFrame->nTag99Cols <= 255) {
        // Each record takes 16 bytes after an 8-byte head. Behind the CRC item alone 14 records
        // fit (8 + 8 + 224 = 240); 15 would make 256, and then the whole item is left out.
        // pTag99Items must hold rows times columns records.
        size_t nRecords = size_t(pFrame->nTag99Rows) * size_t(pFrame->nTag99Cols);
        size_t nLen = 8 + 16 * nRecords;
        if (m_nExtLen + nLen <= kExtensionLimit) {
            uint8_t* p = m_abyExt + m_nExtLen;
            p[0] = 0x99;
            p[1] = uint8_t(pFrame->nTag99Rows);
            p[2] = uint8_t(pFrame->nTag99Cols);
            PutLE16(p + 3, static_cast<uint32_t>(m_video.nWidth));
            PutLE16(p + 5, static_cast<uint32_t>(m_video.nHeight));
            p[7] = 0;
            memcpy(p + 8, pFrame->pTag99Items, 16 * nRecords);
            m_nExtLen += nLen;
        }
    }
    if (pFrame->nTag8BValue != 0 && pFrame->nFrameSubType == 0) {
        const uint8_t d[4] = {0x8B, pFrame->nTag8BValue, 0, 0};
        AddItem(d, 4);
    }
    if (pFrame->nTag92Value1 != 0) {
        memset(item, 0, 8);
        item[0] = 0x92;
        PutLE16(item + 2, static_cast<uint16_t>(pFrame->nTag92Value1));
        PutLE16(item + 4, static_cast<uint16_t>(pFrame->nTag92Value2));
        AddItem(item, 8);
    }
    // Values 0 and 1 write no item.
    if (pFrame->nTag96Value1 > 1) {
        const uint8_t e[4] = {0x96, pFrame->nTag96Value1, pFrame->nTag96Value2, 0};
        AddItem(e, 4);
    }
}

// With a packet the record is built straight in the caller's buffer, without one in m_output.
int CJqvPacket::Pack(const PackageFrame* pFrame, Memory::CPacket* pPacket)
{
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    if (!pFrame->pData || pFrame->nDataLen == 0 || pFrame->nDataLen > kMaxPayload)
        return PACKAGE_ERR_ARGUMENT;
    const int nKind = pFrame->nFrameType;
    const int nSub = pFrame->nFrameSubType;

    // Counters, clock and latched information change only once the frame is
    // known to be written: work on copies.
    VideoInfo video = m_video;
    AudioInfo audio = m_audio;
    if (nKind == PACKAGE_FRAME_VIDEO) {
        if (nSub == 0 || nSub == 8 || nSub == 18 || nSub == 20) {
            video.bLatched = true;
            video.nEncodeType = pFrame->nEncodeType;
            video.nScanMode = pFrame->nScanMode;
            video.nWidth = pFrame->nWidth;
            video.nHeight = pFrame->nHeight;
            // One byte holds it; without a usable rate the stamps time the pictures.
            video.nFrameRate = UsableFrameRate(pFrame->nFrameRate, 255);
        }
        if (!video.bLatched)
            return PACKAGE_ERR_ARGUMENT; // nothing before the first key frame
    } else if (nKind == PACKAGE_FRAME_AUDIO) {
        audio.bLatched = true;
        audio.nEncodeType = pFrame->nEncodeType;
        audio.nChannels = pFrame->nChannels;
        audio.nSamplesPerSec = pFrame->nSamplesPerSec;
        audio.nBitsPerSample = pFrame->nBitsPerSample;
        audio.nBitRate = pFrame->nBitRate;
    }
    const VideoInfo oldVideo = m_video;
    const AudioInfo oldAudio = m_audio;
    // Put in place before the record is written because BuildExtension reads the members; the old
    // copies serve to undo this on failure.
    m_video = video;
    m_audio = audio;

    const uint8_t* pPayload = pFrame->pData;
    bool bEncrypted = nKind != PACKAGE_FRAME_DATA && EncryptPayload(pFrame, &pPayload);
    BuildExtension(pFrame, nKind == PACKAGE_FRAME_VIDEO && IsVideoKey(pFrame),
                   nKind == PACKAGE_FRAME_AUDIO, pPayload, bEncrypted);

    uint8_t header[kHeaderSize] = {};
    memcpy(header, "QJAV", 4);
    if (nKind == PACKAGE_FRAME_VIDEO) {
        header[4] = VideoTypeCode(pFrame);
        header[5] = VideoSubCode(nSub);
    } else if (nKind == PACKAGE_FRAME_AUDIO) {
        header[4] = 0xF0;
    } else {
        header[4] = 0xF1;
        header[5] = static_cast<uint8_t>(nSub);
    }
    header[6] = 1;

    // A reference, so that the assignment at the end moves on the counter of the right kind. A
    // number given by the caller wins and is counted on from: after a frame numbered 100, one
    // without a number gets 101.
    uint32_t& nCounter = nKind == PACKAGE_FRAME_VIDEO ? m_nVideoSeq : m_nOtherSeq;
    const uint32_t nSeq = pFrame->nFrameSeq != 0 ? pFrame->nFrameSeq : nCounter;
    int64_t nCurrentTime = m_nCurrentTime;
    uint16_t wLastVideoMs = m_wLastVideoMs;
    uint16_t wMs;
    int64_t nFrameTime = 0; // the date of a stamped sound frame
    if (nKind == PACKAGE_FRAME_VIDEO) {
        if (pFrame->nTimeStamp != 0 || video.nFrameRate == 0) {
            // The date takes whole seconds and wMs the low 16 bits of the milliseconds: a stamp of
            // 70500 gives start + 70 s and 4964 (70500 - 65536).
            nCurrentTime = m_nStartTime + pFrame->nTimeStamp / 1000;
            wMs = static_cast<uint16_t>(pFrame->nTimeStamp);
        } else {
            // Without a stamp the sequence number is the clock: number 50 at 25 pictures a second
            // gives start + 2 s and 2000 ms. The rate is not 0 here, as the first branch takes
            // that case.
            const uint32_t nRate = static_cast<uint32_t>(video.nFrameRate);
            nCurrentTime = m_nStartTime + (int64_t(nSeq) + 1) / nRate;
            wMs = static_cast<uint16_t>(nSeq * 1000u / nRate);
            wLastVideoMs = wMs;
        }
    } else if (pFrame->nTimeStamp != 0) {
        // Sound dated by its own stamp: a reader needs each frame's date to
        // count the turns of the 16-bit milliseconds across a long pause.
        nFrameTime = m_nStartTime + pFrame->nTimeStamp / 1000;
        wMs = static_cast<uint16_t>(pFrame->nTimeStamp);
    } else {
        wMs = m_wLastVideoMs;
    }
    // Cannot wrap, since kMaxPayload leaves room for the largest extension, the header and the
    // trailer. A payload of 1000 bytes with 12 bytes of items gives 1044.
    const uint32_t nTotal =
        pFrame->nDataLen + static_cast<uint32_t>(m_nExtLen) + kHeaderSize + kTrailerSize;
    PutLE32(header + 8, nSeq);
    PutLE32(header + 12, nTotal);
    // The frame's own UTC time comes first, then the date of stamped sound. Other sound and data
    // take the date of the last picture, or the start time before one.
    PutLE32(header + 16,
            PackDateTime(pFrame->nUtcTime != 0 ? int64_t(pFrame->nUtcTime)
                         : nFrameTime != 0    ? nFrameTime
                                              : nCurrentTime));
    PutLE16(header + 20, wMs);
    header[22] = static_cast<uint8_t>(m_nExtLen);
    // Must come after the other header fields are filled: it sums the 23 bytes before it.
    header[23] = SumBytes(header, 23);
    uint8_t trailer[kTrailerSize];
    memcpy(trailer, "qjav", 4);
    PutLE32(trailer + 4, nTotal);

    uint8_t* pOut = nullptr;
    if (pPacket) {
        // Nothing has been counted yet, so the caller may try the same frame again with a larger
        // packet and get the same sequence number.
        if (!pPacket->getBuffer() || pPacket->capacity() < nTotal) {
            m_video = oldVideo;
            m_audio = oldAudio;
            return PACKAGE_ERR_ARGUMENT;
        }
        pOut = pPacket->getBuffer();
        uint8_t* p = pOut;
        memcpy(p, header, kHeaderSize);
        // p moves on inside the calls: past the header here, past the items in the next one, so
        // that in the last it points at the payload.
        memcpy(p += kHeaderSize, m_abyExt, m_nExtLen);
        memcpy(p += m_nExtLen, pPayload, pFrame->nDataLen);
        memcpy(p + pFrame->nDataLen, trailer, kTrailerSize);
    } else {
        m_output.Reset();
        // The total is tested before the appends. Whichever step fails, the half-built record is
        // thrown away and the old settings come back.
        if (nTotal > uint32_t(INT32_MAX) ||
            m_output.Append(header, kHeaderSize) != CPackBuffer::kOk ||
            m_output.Append(m_abyExt, static_cast<uint32_t>(m_nExtLen)) != CPackBuffer::kOk ||
            m_output.Append(pPayload, pFrame->nDataLen) != CPackBuffer::kOk ||
            m_output.Append(trailer, kTrailerSize) != CPackBuffer::kOk) {
            m_output.Reset();
            m_video = oldVideo;
            m_audio = oldAudio;
            return PACKAGE_ERR_MEMORY;
        }
        pOut = m_output.Data();
    }

    // From here on the record counts as written, and the state held in copies is taken over.
    nCounter = nSeq + 1;
    m_nCurrentTime = nCurrentTime;
    m_wLastVideoMs = wLastVideoMs;
    Emit(pOut, nTotal, 0, 1);
    if (pPacket)
        pPacket->setSize(nTotal);
    return PACKAGE_OK;
}

} // namespace StreamPackage
} // namespace Kavro
