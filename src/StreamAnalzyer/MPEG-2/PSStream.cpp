#include "StreamAnalzyer/MPEG-2/PSStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "StreamAnalzyer/MPEG-2/AudioHeaderProbe.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "StreamAnalzyer/SPLog.h"

// A message about damaged data: printed only as the first of a damaged run
// (see CPSStream::NoteDamage), so garbage costs a few lines, not one a packet.
#define PS_DAMAGE_LOG(level, ...)                                                                  \
    do {                                                                                           \
        if (NoteDamage())                                                                          \
            SP_LOG(level, __VA_ARGS__);                                                            \
    } while (0)

namespace Kavro {
namespace StreamParser {

namespace {

enum : uint32_t {
    kPackStartCode = 0x1BA,
    kSystemHeaderCode = 0x1BB,
    kPSMapCode = 0x1BC,
    kPrivateStream1Code = 0x1BD,
};

uint32_t ReadCode(CLogicData* pData, int nPos)
{
    return (static_cast<uint32_t>(pData->GetByte(nPos)) << 24) |
           (static_cast<uint32_t>(pData->GetByte(nPos + 1)) << 16) |
           (static_cast<uint32_t>(pData->GetByte(nPos + 2)) << 8) | pData->GetByte(nPos + 3);
}

bool IsG711(int nEncodeType)
{
    return nEncodeType == ENCODE_AUDIO_G711A || nEncodeType == ENCODE_AUDIO_G711U;
}

// Sub-streams of private stream 1 that carry sound in a coding no converter
// takes: AC-3 (0x80..0x87) and DTS (0x88..0x8F). Their payload starts with
// the sub-stream id, the number of frames that start in it and the first
// access unit pointer (counted from its own last byte).
enum { kCodedSubStreamHeaderLen = 4 };

bool IsCodedSubStream(uint8_t bySubStream)
{
    return (bySubStream & 0xF0) == 0x80;
}

// True when the payload's first access unit starts with the sync word of
// the sub-stream's coding: a maker's private data that merely begins with
// such an id is no sound.
bool CodedSubStreamSyncs(const uint8_t* pPayload, int nLen)
{
    if (pPayload == nullptr || nLen < kCodedSubStreamHeaderLen || !IsCodedSubStream(pPayload[0]) ||
        pPayload[1] == 0)
        return false;
    const int nAt = 3 + ((pPayload[2] << 8) | pPayload[3]);
    if (nAt < kCodedSubStreamHeaderLen || nLen - nAt < 4)
        return false;
    const uint8_t* p = pPayload + nAt;
    if (pPayload[0] < 0x88)
        return p[0] == 0x0B && p[1] == 0x77;
    const uint32_t nSync = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3];
    // Big- and little-endian, 16- and 14-bit words.
    return nSync == 0x7FFE8001u || nSync == 0xFE7F0180u || nSync == 0x1FFFE800u ||
           nSync == 0xFF1F00E8u;
}

// Makes the descriptor record on first use (an array record: nCount zeroed
// bytes); false, logged under the member's name, when memory runs out.
template <typename T>
bool MakeOnce(std::unique_ptr<T>* pRecord, const char* pszName, size_t nCount = 0)
{
    if (*pRecord)
        return true;
    if constexpr (std::is_array<T>::value)
        pRecord->reset(new (std::nothrow) std::remove_extent_t<T>[nCount]());
    else
        pRecord->reset(new (std::nothrow) T());
    if (*pRecord)
        return true;
    SP_LOG(SP_LOG_ERROR, "%s is NULL, MAYBE malloc failed!\n", pszName);
    return false;
}

} // namespace

CPSStream::CPSStream()
    : m_nReportedType(STREAM_TYPE_PS), m_bAutoDetect(0), m_bDropBeforePSMap(0), m_bDropBeforeI(0),
      m_bISeen(0), m_nPrevVideoPTS(0), m_nCurVideoPTS(0), m_bKeptI(false), m_nVideoSequence(1),
      m_nAudioSequence(1), m_nDataSequence(1), m_nPTSFrameRate(0), m_nAudioEncodeType(0),
      m_nVideoEncodeType(0), m_nPackScanMarker(0), m_nPackOffset(0), m_abyPackSignature{},
      m_nPrivateSubType(1), m_bAudioEnd(false), m_nAudioEndMs(0), m_nDamageRun(0),
      m_nDamageTotal(0), m_nDamageAtLastPack(0), m_nDamageBytes(0), m_bQJTypeWarned(false),
      m_bHIKParamWarned(false), m_abyFlushCode{0x00, 0x00, 0x01, 0xBA}, m_nDateGeneration(0)
{
    std::memset(m_aDateHistory, 0, sizeof(m_aDateHistory));
    std::memset(&m_stDateTime, 0, sizeof(m_stDateTime));
    std::memset(&m_stKeptI, 0, sizeof(m_stKeptI));
    m_cutter.SetCallBack(this);
}

CPSStream::~CPSStream() = default;

int CPSStream::GetStreamType()
{
    return m_nReportedType;
}

bool CPSStream::SetParam(const Kavro::Infra::flex_string& name, int nValue, int nExtra)
{
    const uint8_t bFlag = (nValue != 0 || nExtra != 0) ? 1 : 0;
    if (name == "drop_frames_before_i") {
        m_bDropBeforeI = bFlag;
        return true;
    }
    if (name == "auto_detect_video_encode_type") {
        m_bAutoDetect = bFlag;
        return true;
    }
    if (name == "drop_frames_before_ps_map") {
        m_bDropBeforePSMap = bFlag;
        return true;
    }
    return false;
}

int CPSStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // A pack start behind the data closes the last pack.
    m_abyFlushCode[0] = 0x00;
    m_abyFlushCode[1] = 0x00;
    m_abyFlushCode[2] = 0x01;
    m_abyFlushCode[3] = 0xBA;
    pData->SetData(m_abyFlushCode, sizeof(m_abyFlushCode));
    CStreamParseBase::ParseData(pData, pSink);
    EndDamageRun();
    m_nPrevVideoPTS = m_nCurVideoPTS;
    if (m_nVideoEncodeType <= 36)
        m_cutter.FlushFrame();
    // Pictures that no stamp came to date go out untimed.
    if (!m_heldPictures.Empty())
        ReleaseHeld(false, 0, 0);
    // Pictures kept to learn which is shown next go out now.
    m_pictureTimes.Drain(nullptr, DeliverVideoFn());
    // The sound is chosen from what came; a stream that went on past its
    // end carries it on.
    m_soundFollow.Flush([this](HeldAudioPacket& stHeld) { ReleaseSound(stHeld); });
    ReleaseAudioBeforeMap();
    DeliverHeldG711();
    return PARSER_OK;
}

void CPSStream::ReleaseHeld(bool bDated, int64_t nDts, int64_t nStep)
{
    m_heldPictures.Release([&](FrameInfo* pFrame, int64_t nBefore) {
        // Frames are read from the block list after delivery, as the others.
        uint8_t* pCopy = m_blocks.AddBlock(pFrame->pFrame, pFrame->nFrameLen);
        if (pCopy == nullptr) {
            SP_LOG(SP_LOG_ERROR, "No memory for a video frame of %d bytes.\n", pFrame->nFrameLen);
            return 0;
        }
        pFrame->pFrameBody = pCopy + (pFrame->pFrameBody - pFrame->pFrame);
        pFrame->pFrame = pCopy;
        CHeldPictures::Date(pFrame, bDated, nDts, nBefore, nStep);
        m_pictureTimes.Put(pFrame, pFrame->pFrameBody, pFrame->nFrameBodyLen, nStep, false, nullptr,
                           DeliverVideoFn());
        return 0;
    });
}

CPictureTimes::Deliver CPSStream::DeliverVideoFn()
{
    return [this](FrameInfo* pFrame, bool bOwnPts) {
        // A frame without a stamp of its own follows the one before instead
        // of repeating its time.
        if (!bOwnPts && (pFrame->nTimeFlags & FRAME_TIME_PTS) != 0)
            pFrame->nTimeStamp = static_cast<int32_t>(
                std::max<int64_t>(0, std::min<int64_t>(pFrame->nPts / 90, INT32_MAX)));
        Deliver(pFrame);
        return 0;
    };
}

// ------------------------------------------------------------ pack cutting

bool CPSStream::IsStartCode(uint32_t nCode)
{
    if (nCode != kPackStartCode)
        return false;
    m_nStartCode = nCode;
    return true;
}

bool CPSStream::IsSyncCode(uint32_t nCode)
{
    return IsStartCode(nCode);
}

bool CPSStream::IsValidPSCode(uint32_t nCode)
{
    return nCode >= kPackStartCode && nCode <= 0x1FF;
}

int CPSStream::TrySkipPSHeader(CLogicData* pData, int nPos)
{
    const int nSize = pData->GetSize();
    if (nPos < 0 || nSize - nPos < 14)
        return 0;
    const uint8_t abyHead[14] = {0, 0, 0, 0, pData->GetByte(nPos + 4), 0, 0, 0, 0,
                                 0, 0, 0, 0, pData->GetByte(nPos + 13)};
    const int nHeaderLen = CPESParser::PackHeaderLength(abyHead);
    if (nSize - nPos < nHeaderLen)
        return 0;
    if (nSize - nPos - nHeaderLen >= 4 && !IsValidPSCode(ReadCode(pData, nPos + nHeaderLen)))
        PS_DAMAGE_LOG(SP_LOG_ERROR,
                      "After PS Header is not a Valid ID, MAYBE some wrong in data.\n");
    return nHeaderLen;
}

int CPSStream::TrySkipPESOrSystemHeader(CLogicData* pData, int nPos, bool bLenient)
{
    const int nSize = pData->GetSize();
    if (nPos < 0 || nSize - nPos < 6)
        return 0;
    const int nLen = ((pData->GetByte(nPos + 4) << 8) | pData->GetByte(nPos + 5)) + 6;
    if (nSize - nPos < nLen)
        return 0;
    if (nSize - nPos - nLen >= 4) {
        if (!IsValidPSCode(ReadCode(pData, nPos + nLen))) {
            PS_DAMAGE_LOG(
                SP_LOG_ERROR,
                "After PES(or System header) is not a Valid ID, MAYBE some wrong in data.\n");
            return bLenient ? nLen : 6;
        }
        return nLen;
    }
    return bLenient ? nLen : 0;
}

int CPSStream::TrySkipSystemHeader(CLogicData* pData, int nPos)
{
    const int nSize = pData->GetSize();
    if (nPos < 0)
        return 0;
    int i = nPos + 12;
    for (;;) {
        if (i >= nSize)
            return 0;
        if ((pData->GetByte(i) & 0x80) == 0)
            break;
        i += 3;
    }
    if (nSize - i < 4)
        return 0;
    if (!IsValidPSCode(ReadCode(pData, i)))
        PS_DAMAGE_LOG(SP_LOG_ERROR,
                      "After System Header is not a Valid ID, MAYBE some wrong in data.\n");
    return i - nPos;
}

bool CPSStream::IsWaitingPack(CLogicData* pData, int nStart) const
{
    // The same stream position and the same clock reference: the data was
    // not replaced since (a cleared stream starts again at offset 0).
    for (int i = 0; i < kPackSignatureLen; ++i) {
        if (pData->GetByte(nStart + 4 + i) != m_abyPackSignature[i])
            return false;
    }
    return true;
}

bool CPSStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const int nSize = pData->GetSize();
    const uint64_t nPackOffset = pData->GetStreamOffset() + static_cast<uint64_t>(nStart);
    int nPos;
    if (m_nPackScanMarker != 0 && m_nPackOffset == nPackOffset && IsWaitingPack(pData, nStart)) {
        // The same pack again: go on where the last pass stopped.
        nPos = nStart + m_nPackScanMarker - 1;
    } else if (m_nPackScanMarker != 0) {
        if (nSize - nStart < 14)
            return false;
        const uint8_t abyHead[14] = {0, 0, 0, 0, pData->GetByte(nStart + 4), 0, 0, 0, 0,
                                     0, 0, 0, 0, pData->GetByte(nStart + 13)};
        nPos = nStart + CPESParser::PackHeaderLength(abyHead);
    } else {
        const int nHeaderLen = TrySkipPSHeader(pData, nStart);
        if (nHeaderLen == 0)
            return false;
        nPos = nStart + nHeaderLen;
    }

    int nEnd = -1;
    int nResume = nPos; // where the code register last restarted
    bool bWaitPacket = false;
    uint32_t nCode = 0xFFFFFFFFu;
    int nFilled = 0;
    for (int i = nPos; i < nSize; ++i) {
        nCode = (nCode << 8) | pData->GetByte(i);
        if (++nFilled < 4)
            continue;
        const int c = i - 3;
        if (nCode == kPackStartCode) {
            nEnd = c;
            break;
        }
        int n = -1;
        if (nCode == kSystemHeaderCode || nCode == kPSMapCode)
            n = TrySkipPESOrSystemHeader(pData, c, true);
        else if (nCode >= kPrivateStream1Code && nCode <= 0x1FF)
            n = TrySkipPESOrSystemHeader(pData, c, false);
        if (n == 0) {
            // The packet runs past the data: look at it again next time.
            nResume = c;
            bWaitPacket = true;
            break;
        }
        if (n > 0) {
            nResume = c + n;
            i = nResume - 1;
            nCode = 0xFFFFFFFFu;
            nFilled = 0;
        }
    }
    if (nEnd < 0) {
        if (nSize - nStart <= kMaxPackLen) {
            // Wait for more data; the next pass resumes behind what was walked
            // (the last three bytes may begin a code).
            const int nRestart = bWaitPacket ? nResume : std::max(nResume, nSize - 3);
            m_nPackScanMarker = std::max(nRestart, nPos) - nStart + 1;
            m_nPackOffset = nPackOffset;
            for (int i = 0; i < kPackSignatureLen; ++i)
                m_abyPackSignature[i] = pData->GetByte(nStart + 4 + i);
            return false;
        }
        SP_LOG(SP_LOG_ERROR, "PS pack above %d bytes without an end, cut at the data's end.\n",
               kMaxPackLen);
        nEnd = nSize;
    }
    const int nLen = nEnd - nStart;
    pFrame->nStreamType = STREAM_TYPE_PS;
    pFrame->nFrameLen = nLen;
    pFrame->pFrame = pData->GetData(nStart, nLen);
    pFrame->pFrameBody = pFrame->pFrame;
    pFrame->nFrameBodyLen = pFrame->pFrame != nullptr ? nLen : 0;
    pFrame->nParseState = PARSE_STATE_OK;
    m_nPackScanMarker = 0;
    return true;
}

void CPSStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

void CPSStream::CallBackFrame(FrameInfo* pFrame)
{
    OnFrame(pFrame);
}

void CPSStream::BeginParse()
{
    m_blocks.Clear();
    m_cutter.BeginPass();
    m_pictureTimes.BeginPass();
}

int CPSStream::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_OK;
    if (pFrame->nStreamType == STREAM_TYPE_PS) {
        ParsePSPack(pFrame->pFrame, pFrame->nFrameLen);
        // A pack that brought no damage (since the one before it) ends a
        // damaged run.
        if (m_nDamageTotal == m_nDamageAtLastPack)
            EndDamageRun();
        else
            m_nDamageBytes += pFrame->nFrameLen;
        m_nDamageAtLastPack = m_nDamageTotal;
    } else if (pFrame->nStreamType == STREAM_TYPE_PS_CUT)
        OnCutVideoFrame(pFrame);
    return PARSER_OK;
}

bool CPSStream::NoteDamage()
{
    ++m_nDamageTotal;
    return m_nDamageRun++ == 0;
}

void CPSStream::EndDamageRun()
{
    if (m_nDamageRun > 1)
        SP_LOG(SP_LOG_WARN,
               "PS data damaged: %d more errors in %lld bytes of packs, back in sync.\n",
               static_cast<int>(m_nDamageRun - 1), static_cast<long long>(m_nDamageBytes));
    m_nDamageRun = 0;
    m_nDamageBytes = 0;
}

// ------------------------------------------------------------ pack walk

void CPSStream::ParsePSPack(uint8_t* pPack, int nLen)
{
    if (pPack == nullptr || nLen < 14)
        return;
    // MPEG-1 system streams: each packet is read through its MPEG-2 form,
    // a copy that lives as long as the video copies (frames may point into it).
    const bool bMpeg1 = CPESParser::IsMpeg1Pack(pPack);
    uint32_t nCode = 0xFFFFFFFFu;
    int nFilled = 0;
    for (int i = CPESParser::PackHeaderLength(pPack); i < nLen; ++i) {
        nCode = (nCode << 8) | pPack[i];
        if (++nFilled < 4)
            continue;
        const int c = i - 3;
        uint8_t* pCode = pPack + c;
        int nLeft = nLen - c;
        int nMpeg1Len = 0;
        if (bMpeg1 && CPESParser::HasMpeg1Header(nCode)) {
            m_mpeg1Packet.resize(static_cast<size_t>(nLeft) + 16);
            const int nConverted =
                CPESParser::ConvertMpeg1Packet(pCode, nLeft, m_mpeg1Packet.data(), &nMpeg1Len);
            uint8_t* pCopy =
                nConverted > 0 ? m_blocks.AddBlock(m_mpeg1Packet.data(), nConverted) : nullptr;
            if (pCopy == nullptr) {
                PS_DAMAGE_LOG(SP_LOG_ERROR, "MPEG-1 packet header damaged.\n");
                const int nSkip = CPESParser::GetPESPacketLength(pCode, nLeft);
                i = c + std::max(nSkip, 4) - 1;
                nCode = 0xFFFFFFFFu;
                nFilled = 0;
                continue;
            }
            pCode = pCopy;
            nLeft = nConverted;
        }
        int n;
        if (nCode == kPSMapCode) {
            n = ParsePSMapTable(pCode, nLeft);
            // The sound held for want of a map goes out with the coding it names.
            if (!m_streamMap.empty())
                ReleaseAudioBeforeMap();
            FrameDateTime& stLast = m_aDateHistory[m_nDateGeneration % kDateHistory];
            if (std::memcmp(&stLast, &m_stDateTime, sizeof(m_stDateTime)) != 0)
                m_aDateHistory[++m_nDateGeneration % kDateHistory] = m_stDateTime;
            m_nPrivateSubType = 0; // the maker writes a PS map before each key frame
        } else if (IsAudioStream(nCode)) {
            // Audio does not end the video frame being cut: other muxers put
            // audio packets inside video frames.
            n = BuildAndCallBackAudioFrame(pCode, nLeft);
        } else if (IsVideoStream(nCode)) {
            n = BuildVideoPES(pCode, nLeft);
        } else if (nCode == kPrivateStream1Code) {
            n = BuildAndCallBackDataFrame(pCode, nLeft);
        } else if (CPESParser::IsPESStartCode(nCode)) {
            n = CPESParser::GetPESPacketLength(pCode, nLeft);
        } else {
            continue;
        }
        if (nMpeg1Len > 0)
            n = nMpeg1Len; // the packet as stored
        i = c + std::max(n, 4) - 1;
        nCode = 0xFFFFFFFFu;
        nFilled = 0;
    }
}

bool CPSStream::IsVideoStream(uint32_t nCode)
{
    const auto it = m_streamMap.find(nCode);
    if (it != m_streamMap.end()) {
        if (m_bAutoDetect == 0) {
            switch (it->second) {
            case 0x02:
                m_nVideoEncodeType = ENCODE_VIDEO_MPEG2;
                return true;
            case 0x24:
                m_nVideoEncodeType = ENCODE_VIDEO_H265;
                return true;
            case 0x80:
                m_nVideoEncodeType = ENCODE_VIDEO_SVAC;
                return true;
            default:
                break;
            }
        }
        if (it->second == 0xB0) {
            m_nVideoEncodeType = ENCODE_VIDEO_MAKER129;
            return true;
        }
        if (it->second == 0xB1) {
            m_nVideoEncodeType = ENCODE_VIDEO_MJPEG;
            return true;
        }
    }
    return CPESParser::IsVideoStartCode(nCode);
}

bool CPSStream::IsAudioStream(uint32_t nCode)
{
    const auto it = m_streamMap.find(nCode);
    if (it != m_streamMap.end()) {
        switch (it->second) {
        case 0x03:
        case 0x04:
            m_nAudioEncodeType = ENCODE_AUDIO_MPEG;
            return true;
        case 0x0F:
            m_nAudioEncodeType = ENCODE_AUDIO_AAC;
            return true;
        case 0x90:
            m_nAudioEncodeType = ENCODE_AUDIO_G711A;
            return true;
        case 0x91:
            m_nAudioEncodeType = ENCODE_AUDIO_G711U;
            return true;
        case 0x92:
            m_nAudioEncodeType = ENCODE_AUDIO_MAKER92;
            return true;
        default:
            break;
        }
    }
    return CPESParser::IsAudioStartCode(nCode);
}

int CPSStream::GetMappedStreamType(uint32_t nCode) const
{
    const auto it = m_streamMap.find(nCode);
    return it != m_streamMap.end() ? it->second : -1;
}

// ------------------------------------------------------------ PS map

int CPSStream::ParsePSMapTable(const uint8_t* pMap, int nLen)
{
    using PSMapBytes::ReadBE16;
    if (pMap == nullptr || nLen < 16) {
        PS_DAMAGE_LOG(SP_LOG_ERROR, "PS MAP must more than %d bytes, actual:%d.\n", 16, nLen);
        return 4;
    }
    const int nMapLength = ReadBE16(pMap + 4);
    const int nTotal = nMapLength + 6;
    if (nLen < nTotal) {
        PS_DAMAGE_LOG(SP_LOG_ERROR,
                      "Program_stream_map_length(%d) is LESS than the input buffer len(%d).\n",
                      nMapLength, nLen);
        return 4;
    }
    const int nInfoLen = ReadBE16(pMap + 8);
    if (nTotal < nInfoLen + 16) {
        PS_DAMAGE_LOG(SP_LOG_ERROR,
                      "Program_stream_info_length(%d) is too large, PS MAP len(%d).\n", nInfoLen,
                      nTotal);
        return 4;
    }
    const int nEsMapLen = ReadBE16(pMap + 10 + nInfoLen);
    if (nInfoLen + nEsMapLen + 16 != nTotal) {
        if (nInfoLen + nEsMapLen + 16 == nTotal + 4) {
            SP_LOG(SP_LOG_ERROR, "Something wrong in PS MAP, MAYBE CRC is contained in "
                                 "elementary_stream_map_length.\n");
        } else {
            PS_DAMAGE_LOG(SP_LOG_ERROR,
                          "Something wrong in PS MAP, length filed: %d != %d + %d + 16.\n", nTotal,
                          nInfoLen, nEsMapLen);
            return 4;
        }
    }
    ParseDescriptors(pMap + 10, nInfoLen, 0);

    // The entry area ends before the CRC_32 (never checked: the maker's
    // packager writes zeros there).
    const uint8_t* pEntries = pMap + 12 + nInfoLen;
    const int nArea = nTotal - nInfoLen - 16;
    for (int i = 0; i < nArea;) {
        if (nArea - i < 4) {
            PS_DAMAGE_LOG(SP_LOG_ERROR, "Wrong in Elementary Stream Map.\n");
            return 4;
        }
        const uint32_t nKey = 0x100u | pEntries[i + 1];
        const uint8_t byType = pEntries[i];
        const auto it = m_streamMap.find(nKey);
        if (it == m_streamMap.end()) {
            m_streamMap[nKey] = byType;
        } else if (it->second != byType) {
            SP_LOG(SP_LOG_INFO,
                   "PS MAP: stream type of %08X changed, old value:%d, new value:%d.\n", nKey,
                   it->second, byType);
            it->second = byType;
        }
        const int nInfo = ReadBE16(pEntries + i + 2);
        if (nInfo > nArea - i - 4) {
            PS_DAMAGE_LOG(SP_LOG_ERROR, "Wrong stream info len in PS MAP.\n");
            return 4;
        }
        ParseDescriptors(pEntries + i + 4, nInfo, nKey);
        i += 4 + nInfo;
    }
    return nTotal;
}

void CPSStream::ParseDescriptors(const uint8_t* pData, int nLen, uint32_t nCode)
{
    if (pData == nullptr)
        return;
    for (int s = 0; nLen - s >= 3;) {
        const uint8_t* p = pData + s;
        const int nLeft = nLen - s;
        if (nLeft >= 4 && IsQJESTag(p)) {
            int n = 0;
            if (CPESParser::IsAudioStartCode(nCode))
                n = ParseQJAudioDescriptor(p, nLeft);
            else if (CPESParser::IsVideoStartCode(nCode))
                n = ParseQJVideoDescriptor(p, nLeft);
            s += n > 0 ? n : 4;
            m_nReportedType = STREAM_TYPE_QJPS;
            continue;
        }
        int n;
        switch (p[0]) {
        case kHIKStreamDescriptorTag:
            n = ParseHIKStreamDescriptor(p, nLeft);
            break;
        case kHIKDeviceDescriptorTag:
            n = ParseHIKDeviceDescriptor(p, nLeft);
            break;
        case kHIKVideoDescriptorTag:
            n = ParseHIKVideoDescriptor(p, nLeft);
            break;
        case kHIKAudioDescriptorTag:
            n = ParseHIKAudioDescriptor(p, nLeft);
            break;
        case kHIKVideoClipDescriptorTag:
            n = ParseHIKVideoClipDescriptor(p, nLeft);
            break;
        default:
            s += std::max(SkipDescriptor(p, nLeft), 1);
            continue;
        }
        m_nReportedType = STREAM_TYPE_HIK_PS;
        s += std::max(n, 1);
    }
}

int CPSStream::ParseQJVideoDescriptor(const uint8_t* pData, int nLen)
{
    if (pData == nullptr || nLen < kQJESDescriptorLen)
        return 0;
    if (MakeOnce(&m_pQJVideoInfo, "m_pQJVideoInfo"))
        ReadQJVideoDescriptor(pData, m_pQJVideoInfo.get());
    return kQJESDescriptorLen;
}

int CPSStream::ParseQJAudioDescriptor(const uint8_t* pData, int nLen)
{
    if (pData == nullptr || nLen < kQJESDescriptorLen)
        return 0;
    if (MakeOnce(&m_pQJAudioInfo, "m_pQJAudioInfo"))
        ReadQJAudioDescriptor(pData, m_pQJAudioInfo.get());
    return kQJESDescriptorLen;
}

namespace {

// Total size of a tag-length descriptor, at most what is left.
int DescriptorSize(const uint8_t* pData, int nLen)
{
    return std::min(pData[1] + 2, nLen);
}

// A descriptor of at least nMin bytes; a shorter one is logged as not the
// maker's kind of descriptor.
bool IsLongEnough(int nSize, int nMin, const char* pszKind)
{
    if (nSize >= nMin)
        return true;
    SP_LOG(SP_LOG_ERROR, "Descriptor len is too small, MAYBE not HIK %s descriptor.\n", pszKind);
    return false;
}

bool HasHikMark(const uint8_t* pData)
{
    if (pData[2] == 'H' && pData[3] == 'K')
        return true;
    SP_LOG(SP_LOG_ERROR, "Wrong compony mark, need:'HK', actual:'%c%c'.\n", pData[2], pData[3]);
    return false;
}

} // namespace

int CPSStream::ParseHIKStreamDescriptor(const uint8_t* pData, int nLen)
{
    const int nSize = DescriptorSize(pData, nLen);
    if (!IsLongEnough(nSize, kHIKStreamDescriptorMin, "Stream") || !HasHikMark(pData) ||
        !MakeOnce(&m_pHIKStream, "m_pHIKStream"))
        return nSize;
    const uint8_t* p = pData;
    *m_pHIKStream = p[11] & 7;
    m_stDateTime.nYear = p[6] + 2000;
    m_stDateTime.nMonth = p[7] >> 4;
    m_stDateTime.nDay = ((p[7] << 1) + (p[8] >> 7)) & 0x1F;
    m_stDateTime.nHour = (p[8] >> 2) & 0x1F;
    m_stDateTime.nMinute = ((p[8] << 4) + (p[9] >> 4)) & 0x3F;
    m_stDateTime.nSecond = ((p[9] << 2) + (p[10] >> 6)) & 0x3F;
    m_stDateTime.nMilliSecond = ((p[10] << 5) + (p[11] >> 3)) & 0x2FF;
    return nSize;
}

int CPSStream::ParseHIKDeviceDescriptor(const uint8_t* pData, int nLen)
{
    const int nSize = DescriptorSize(pData, nLen);
    if (!IsLongEnough(nSize, kHIKDeviceDescriptorMin, "Device") || !HasHikMark(pData) ||
        !MakeOnce(&m_pHIKDevice, "m_pHIKDevice", kHIKDeviceInfoLen))
        return nSize;
    std::memcpy(m_pHIKDevice.get(), pData + 4, kHIKDeviceInfoLen);
    return nSize;
}

int CPSStream::ParseHIKVideoDescriptor(const uint8_t* pData, int nLen)
{
    const int nSize = DescriptorSize(pData, nLen);
    if (!IsLongEnough(nSize, kHIKVideoDescriptorMin, "Video") ||
        !MakeOnce(&m_pHIKVideo, "m_pHIKVideo"))
        return nSize;
    const uint8_t* p = pData;
    HIKVideoDescriptorInfo stInfo;
    stInfo.wWidth = PSMapBytes::ReadBE16(p + 6);
    stInfo.wHeight = PSMapBytes::ReadBE16(p + 8);
    stInfo.byInterlace = p[10] >> 7;
    stInfo.byValue2 = (p[10] >> 5) & 3;
    stInfo.byFlag = (p[10] >> 3) & 1;
    stInfo.byValue3 = p[10] & 7;
    stInfo.dwFrameInterval = p[13] * 0x8000u + p[14] * 0x80u + (p[15] >> 1);
    stInfo.byIntervalFlag = p[15] & 1;
    *m_pHIKVideo = stInfo;
    return nSize;
}

int CPSStream::ParseHIKAudioDescriptor(const uint8_t* pData, int nLen)
{
    const int nSize = DescriptorSize(pData, nLen);
    if (!IsLongEnough(nSize, kHIKAudioDescriptorMin, "Audio") ||
        !MakeOnce(&m_pHIKAudio, "m_pHIKAudio"))
        return nSize;
    const uint8_t* p = pData;
    HIKAudioDescriptorInfo stInfo;
    stInfo.wCodec = PSMapBytes::ReadBE16(p + 2);
    stInfo.byChannelFlag = p[4] & 1;
    stInfo.dwSampleRate = p[5] * 0x4000u + p[6] * 64u + (p[7] >> 2);
    stInfo.dwBitRate = p[8] * 0x4000u + p[9] * 64u + (p[10] >> 2);
    *m_pHIKAudio = stInfo;
    return nSize;
}

int CPSStream::ParseHIKVideoClipDescriptor(const uint8_t* pData, int nLen)
{
    const int nSize = DescriptorSize(pData, nLen);
    IsLongEnough(nSize, kHIKVideoClipDescriptorMin, "Video Clip");
    return nSize;
}

int CPSStream::SkipDescriptor(const uint8_t* pData, int nLen)
{
    return DescriptorSize(pData, nLen);
}

void CPSStream::SetHIKMediaInfo(const void* pMediaHeader)
{
    if (pMediaHeader == nullptr)
        return;
    if (!m_pHIKMediaInfo) {
        m_pHIKMediaInfo.reset(new (std::nothrow) HIKMediaAudioInfo());
        if (!m_pHIKMediaInfo)
            return;
    }
    // Only the audio values at 10..23 are kept.
    const uint8_t* p = static_cast<const uint8_t*>(pMediaHeader);
    HIKMediaAudioInfo* pInfo = m_pHIKMediaInfo.get();
    pInfo->wValue10 = static_cast<uint16_t>(p[10] | (p[11] << 8));
    pInfo->wValue12 = static_cast<uint16_t>(p[12] | (p[13] << 8));
    pInfo->byChannels = p[14];
    pInfo->byBitsPerSample = p[15];
    pInfo->dwSampleRate = PSMapBytes::ReadLE32(p + 16);
    pInfo->dwBitRate = PSMapBytes::ReadLE32(p + 20);
}

// ------------------------------------------------------------ frames

void CPSStream::Deliver(FrameInfo* pFrame)
{
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
}

int CPSStream::BuildVideoPES(uint8_t* pPES, int nLen)
{
    PESPayloadInfo stInfo;
    std::memset(&stInfo, 0, sizeof(stInfo));
    const int nResult = CPESParser::GetPayloadWithParse(pPES, nLen, &stInfo, m_nDamageRun > 0);
    if (nResult == CPESParser::kFailed)
        NoteDamage();
    if (stInfo.pPayload == nullptr || stInfo.nPayloadLen <= 0)
        return nResult;
    // Pictures without a map in front: no map is coming to name the sound
    // held for one, which goes out ahead of them as it is.
    ReleaseAudioBeforeMap();

    m_nPrevVideoPTS = m_nCurVideoPTS;
    uint64_t nPTS = 0;
    if (CPESParser::GetPTS(pPES, nLen, &nPTS, m_nDamageRun > 0)) {
        const bool bZero = nPTS == 0;
        // DTS first: it runs in stream order, so the line sees the wrap
        // where it happens.
        uint64_t nDTS = 0;
        if (CPESParser::GetDTS(pPES, nLen, &nDTS)) {
            stInfo.byHasDTS = 1;
            stInfo.nDTS = m_clockLine.Extend(nDTS);
        }
        nPTS = m_clockLine.Extend(nPTS);
        stInfo.byHasPTS = 1;
        stInfo.nPTS = nPTS;
        m_nCurVideoPTS = nPTS;
        // Steps in decode order hide the frame step behind B pictures.
        m_videoRate.Add(nPTS);
        m_nPTSFrameRate = m_videoRate.GetRate();
        if (bZero)
            m_nCurVideoPTS = m_nPrevVideoPTS;
    }
    stInfo.nTag = m_nDateGeneration;
    if (stInfo.byPriority == 0)
        m_nPrivateSubType = 2;
    if (!m_cutter.HasESParser())
        m_cutter.SetEncodeType(m_nVideoEncodeType);
    if (m_nVideoEncodeType < CCutFrames::kPrivateEncodeType ||
        m_nVideoEncodeType == ENCODE_VIDEO_MAKER129)
        m_cutter.InputPESPayload(stInfo);
    return nResult;
}

void CPSStream::OnCutVideoFrame(FrameInfo* pFrame)
{
    if (pFrame->nFrameSubType == FRAME_SUBTYPE_I)
        m_bISeen = 1;
    if (!DropBeforeI()) {
        // The cutter keeps the frame's bytes until the next pass: the frame
        // goes on as it lies there.
        FrameInfo stFrame = *pFrame;
        stFrame.nStreamType = m_nReportedType;
        // The date-time in force where the picture began; the newest
        // when it began too long ago to be remembered.
        const uint32_t nTag = m_cutter.GetFrameTag();
        stFrame.stDateTime = m_nDateGeneration - nTag < kDateHistory
                                 ? m_aDateHistory[nTag % kDateHistory]
                                 : m_stDateTime;
        uint64_t nPTS = 0;
        if (!m_cutter.GetFramePTS(&nPTS))
            nPTS = m_nPrevVideoPTS;
        // The line holds its values as 64-bit signed times, below 0 for
        // a picture stamped before the first wrap.
        stFrame.nTimeStamp = static_cast<int32_t>(
            std::clamp<int64_t>(static_cast<int64_t>(nPTS) / 90, 0, INT32_MAX));
        uint64_t nOwnPTS = 0;
        uint64_t nOwnDTS = 0;
        bool bOwnDTS = false;
        const bool bOwn = m_cutter.GetOwnTimes(&nOwnPTS, &bOwnDTS, &nOwnDTS);
        stFrame.nSequence = m_nVideoSequence++;
        if (stFrame.nFrameSubType != FRAME_SUBTYPE_I && m_bKeptI) {
            stFrame.nEncodeType = m_stKeptI.nEncodeType;
            stFrame.nFrameRate = m_stKeptI.nFrameRate;
            stFrame.nWidth = m_stKeptI.nWidth;
            stFrame.nHeight = m_stKeptI.nHeight;
            stFrame.nDeinterlace = m_stKeptI.nDeinterlace;
            stFrame.nCodecSubType = m_stKeptI.nCodecSubType;
        }
        if (stFrame.nEncodeType > 36)
            stFrame.nFrameSubType = m_nPrivateSubType;
        if (m_pHIKVideo) {
            stFrame.nDeinterlace = m_pHIKVideo->byInterlace != 0 ? 0 : 2;
            stFrame.nWidth = m_pHIKVideo->wWidth;
            stFrame.nHeight = m_pHIKVideo->wHeight;
            if (m_pHIKVideo->dwFrameInterval != 0)
                stFrame.nFrameRate = static_cast<int32_t>(90000u / m_pHIKVideo->dwFrameInterval);
        }
        if (stFrame.nFrameRate < 1)
            stFrame.nFrameRate = m_nPTSFrameRate;
        m_videoClock.Stamp(&stFrame, bOwn, static_cast<int64_t>(nOwnPTS), bOwnDTS,
                           static_cast<int64_t>(nOwnDTS), stFrame.nFrameRate);
        const bool bDated = (stFrame.nTimeFlags & FRAME_TIME_DTS) != 0;
        if (bDated || !m_heldPictures.Hold(stFrame)) {
            if (!m_heldPictures.Empty())
                ReleaseHeld(bDated, stFrame.nDts, m_videoClock.Step(stFrame.nFrameRate));
            m_heldPictures.Stop();
            // H.264 and H.265 pictures without a stamp are shown as their
            // picture order count places them against the stamped ones.
            m_pictureTimes.Put(&stFrame, stFrame.pFrameBody, stFrame.nFrameBodyLen,
                               m_videoClock.Step(stFrame.nFrameRate), bOwn, nullptr,
                               DeliverVideoFn());
        }
        if (stFrame.nFrameSubType == FRAME_SUBTYPE_I) {
            m_stKeptI = stFrame;
            m_stKeptI.pFrame = m_stKeptI.pFrameBody = nullptr;
            m_bKeptI = true;
        }
    }
    m_nPrivateSubType = 1;
}

bool CPSStream::FindAudioParams(uint32_t nCode, int nEncodeType, const uint8_t* pPayload, int nLen,
                                AudioParams* pParams)
{
    AudioParams stFound = {0, 0};
    const bool bFound =
        pPayload != nullptr &&
        (nEncodeType == ENCODE_AUDIO_AAC
             ? CAudioHeaderProbe::ReadAdts(pPayload, nLen, &stFound.nSampleRate, &stFound.nChannels)
             : CAudioHeaderProbe::ReadMpegAudio(pPayload, nLen, &stFound.nSampleRate,
                                                &stFound.nChannels));
    // One entry per audio stream id and codec: at most a few hundred.
    const uint32_t nKey = nCode | (static_cast<uint32_t>(nEncodeType) << 16);
    if (bFound) {
        *pParams = stFound;
        m_audioParams[nKey] = stFound;
        return true;
    }
    const auto it = m_audioParams.find(nKey);
    if (it == m_audioParams.end())
        return false;
    *pParams = it->second;
    return true;
}

int CPSStream::BeginPESFrame(uint8_t* pPES, int nLen, int nFrameType, FrameInfo* pFrame,
                             bool* pbHasPTS, uint64_t* pnPTS)
{
    PESPayloadInfo stInfo;
    std::memset(&stInfo, 0, sizeof(stInfo));
    const int nResult = CPESParser::GetPayloadWithParse(pPES, nLen, &stInfo, m_nDamageRun > 0);
    if (nResult == CPESParser::kFailed)
        NoteDamage();

    std::memset(pFrame, 0, sizeof(*pFrame));
    pFrame->nFrameType = nFrameType;
    pFrame->nStreamType = m_nReportedType;
    uint64_t nPTS = 0;
    *pbHasPTS = nLen >= CPESParser::kMinHeaderLen &&
                CPESParser::GetPTS(pPES, nLen, &nPTS, m_nDamageRun > 0);
    *pnPTS = nPTS;
    if (*pbHasPTS)
        pFrame->nTimeStamp = static_cast<int32_t>(nPTS / 90);
    pFrame->stDateTime = m_stDateTime;
    pFrame->pFrameBody = pFrame->pFrame = stInfo.pPayload;
    pFrame->nFrameBodyLen = pFrame->nFrameLen = stInfo.pPayload != nullptr ? stInfo.nPayloadLen : 0;
    return nResult;
}

int CPSStream::BuildAndCallBackAudioFrame(uint8_t* pPES, int nLen)
{
    FrameInfo stFrame;
    bool bHasPTS = false;
    uint64_t nPTS = 0;
    const int nResult = BeginPESFrame(pPES, nLen, FRAME_TYPE_AUDIO, &stFrame, &bHasPTS, &nPTS);
    // Sound of its own: AC-3 or DTS is no longer taken as the sound.
    m_bOtherAudio = true;
    const uint32_t nCode = 0x100u | pPES[3];
    stFrame.nEncodeType = m_nAudioEncodeType;
    const int64_t nPts64 = TimeSound(&stFrame, bHasPTS, nPTS, 0);
    if (DropBeforeI())
        return nResult;
    FollowSound(&stFrame, static_cast<int32_t>(nCode), bHasPTS, nPts64,
                MpegAudioPayloadMs(stFrame.pFrameBody, stFrame.nFrameBodyLen));
    return nResult;
}

void CPSStream::FollowSound(FrameInfo* pFrame, int32_t nStream, bool bHasPTS, int64_t nPts64,
                            int64_t nDurationMs)
{
    // Streams are preferred in the order they first came.
    auto it = m_soundRanks.find(nStream);
    if (it == m_soundRanks.end()) {
        if (m_soundRanks.size() >= CSoundFollow::kMaxStreams)
            return;
        it = m_soundRanks.emplace(nStream, static_cast<int32_t>(m_soundRanks.size())).first;
    }
    CSoundFollow::Packet stPacket;
    stPacket.nStream = nStream;
    stPacket.nRank = it->second;
    stPacket.bTimed = bHasPTS;
    stPacket.nStartMs = nPts64 / 90;
    stPacket.nDurationMs = nDurationMs;
    const CSoundFollow::Verdict verdict = m_soundFollow.Put(
        stPacket, false,
        [&]() {
            HeldAudioPacket stHeld = HeldAudioPacket::Of(*pFrame, bHasPTS, nPts64);
            stHeld.nCode = static_cast<uint32_t>(nStream);
            return stHeld;
        },
        [this](HeldAudioPacket& stHeld) { ReleaseSound(stHeld); });
    if (verdict == CSoundFollow::kPass) {
        DeliverSound(pFrame, nStream, bHasPTS, nPts64);
    } else if (verdict == CSoundFollow::kLeftOut && !m_bSoundLeftOutLogged) {
        SP_LOG(SP_LOG_INFO, "PS audio stream %X left out: the sound is stream %X.\n",
               static_cast<unsigned>(nStream), static_cast<unsigned>(m_soundFollow.GetSound()));
        m_bSoundLeftOutLogged = true;
    }
}

void CPSStream::DeliverSound(FrameInfo* pFrame, int32_t nStream, bool bHasPTS, int64_t nPts64)
{
    // Where the sound goes on from another stream, that stream's packet may
    // begin inside a frame: the sound takes it from its first whole frame.
    if (m_nDeliveredSound >= 0 && nStream != m_nDeliveredSound && nStream < kLpcmSoundKey)
        SkipToFrameStart(pFrame);
    m_nDeliveredSound = nStream;
    // An audio stream id's packet is described now; LPCM already was.
    if (nStream < kLpcmSoundKey)
        DeliverCodedAudio(pFrame, static_cast<uint32_t>(nStream), pFrame->nEncodeType, bHasPTS,
                          nPts64);
    else
        DeliverAudio(pFrame, bHasPTS, nPts64);
}

int CPSStream::FindFrameStart(const uint8_t* p, int nLen, bool* pbAdts, int* pnFrameLen)
{
    for (int nPos = 0; p != nullptr && nPos + 7 <= nLen; ++nPos) {
        if (p[nPos] != 0xFF)
            continue;
        for (const bool bAdts : {false, true}) {
            const int nFrame = FrameLengthAt(p + nPos, bAdts);
            if (nFrame <= 0)
                continue;
            // A header counts where the next one follows it, or the data
            // ends before the next one.
            const int nNext = nPos + nFrame;
            if (nNext + 7 <= nLen && FrameLengthAt(p + nNext, bAdts) <= 0)
                continue;
            *pbAdts = bAdts;
            *pnFrameLen = nFrame;
            return nPos;
        }
    }
    return -1;
}

int CPSStream::FrameLengthAt(const uint8_t* p, bool bAdts)
{
    if (!bAdts)
        return CAudioHeaderProbe::MpegAudioFrameLength(p);
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0x0F) >= 12)
        return 0;
    const int nFrame = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
    return nFrame >= 7 ? nFrame : 0;
}

int64_t CPSStream::MpegAudioPayloadMs(const uint8_t* p, int nLen)
{
    bool bAdts = false;
    int nFrame = 0;
    const int nPos = FindFrameStart(p, nLen, &bAdts, &nFrame);
    if (nPos < 0 || bAdts)
        return 0;
    int nRate = 0;
    int nChannels = 0;
    const int nSamples = MpegAudioSamplesPerFrame((p[nPos + 1] >> 3) & 3, (p[nPos + 1] >> 1) & 3);
    if (!CAudioHeaderProbe::ReadMpegAudio(p + nPos, nLen - nPos, &nRate, &nChannels) ||
        nRate <= 0 || nSamples <= 0)
        return 0;
    // A constant bit rate: the payload's bytes as frames, cut ones included.
    return static_cast<int64_t>(nLen) * nSamples * 1000 / (static_cast<int64_t>(nFrame) * nRate);
}

void CPSStream::SkipToFrameStart(FrameInfo* pFrame)
{
    bool bAdts = false;
    int nFrame = 0;
    const int nPos = FindFrameStart(pFrame->pFrameBody, pFrame->nFrameBodyLen, &bAdts, &nFrame);
    if (nPos <= 0)
        return;
    pFrame->pFrame = pFrame->pFrameBody += nPos;
    pFrame->nFrameLen = pFrame->nFrameBodyLen -= nPos;
}

void CPSStream::ReleaseSound(HeldAudioPacket& stHeld)
{
    FrameInfo stFrame;
    if (!RestoreHeldAudio(stHeld, &stFrame))
        return;
    DeliverSound(&stFrame, static_cast<int32_t>(stHeld.nCode), stHeld.bHasPts, stHeld.nPts);
}

void CPSStream::DeliverCodedAudio(FrameInfo* pFrame, uint32_t nCode, int nEncodeType, bool bHasPTS,
                                  int64_t nPts64)
{
    FrameInfo& stFrame = *pFrame;
    stFrame.nEncodeType = nEncodeType;
    if (m_pQJAudioInfo) {
        const QJAudioDescriptor& stQJ = *m_pQJAudioInfo;
        stFrame.nChannels = stQJ.wChannels;
        stFrame.nBitsPerSample = stQJ.wBitsPerSample;
        stFrame.nSampleRate = static_cast<int32_t>(stQJ.dwSampleRate);
        if (stQJ.wEncodeType != nEncodeType && !m_bQJTypeWarned) {
            SP_LOG(SP_LOG_WARN, "EncodeType in QJES is not same with PS MAP.\n");
            m_bQJTypeWarned = true; // the same for every audio frame: once is enough
        }
        stFrame.nEncodeType = stQJ.wEncodeType;
    } else if (m_pHIKAudio) {
        stFrame.nSampleRate = static_cast<int32_t>(m_pHIKAudio->dwSampleRate);
        stFrame.nBitRate = static_cast<int32_t>(m_pHIKAudio->dwBitRate);
        if (m_pHIKMediaInfo) {
            stFrame.nChannels = m_pHIKMediaInfo->byChannels;
            stFrame.nBitsPerSample = m_pHIKMediaInfo->byBitsPerSample;
            if ((m_pHIKMediaInfo->dwSampleRate != m_pHIKAudio->dwSampleRate ||
                 m_pHIKMediaInfo->dwBitRate != m_pHIKAudio->dwBitRate) &&
                !m_bHIKParamWarned) {
                SP_LOG(SP_LOG_WARN, "Parameter is different between HIKMediaInfo and "
                                    "AudioDescriptor, AudioDescriptor is prior!\n");
                m_bHIKParamWarned = true;
            }
        } else {
            stFrame.nChannels = m_pHIKAudio->byChannelFlag != 0 ? m_pHIKAudio->byChannelFlag : 1;
            if (IsG711(nEncodeType))
                stFrame.nBitsPerSample =
                    m_pHIKAudio->dwSampleRate != 0
                        ? static_cast<int32_t>(m_pHIKAudio->dwBitRate / m_pHIKAudio->dwSampleRate)
                        : 0;
            else
                stFrame.nBitsPerSample = 16;
        }
    } else if (m_pHIKMediaInfo) {
        stFrame.nChannels = m_pHIKMediaInfo->byChannels;
        stFrame.nBitsPerSample = m_pHIKMediaInfo->byBitsPerSample;
        stFrame.nSampleRate = static_cast<int32_t>(m_pHIKMediaInfo->dwSampleRate);
        stFrame.nBitRate = static_cast<int32_t>(m_pHIKMediaInfo->dwBitRate);
    } else if (IsG711(nEncodeType) || nEncodeType == ENCODE_AUDIO_MAKER92) {
        stFrame.nChannels = 1;
        stFrame.nBitsPerSample = 16;
        stFrame.nSampleRate = IsG711(nEncodeType) ? 8000 : 16000;
        if (IsG711(nEncodeType)) {
            // No table gives G.711 a rate: the stamps tell it, so the first
            // packets wait until they have.
            if (m_g711Rate.Hold(stFrame, bHasPTS, nPts64)) {
                if (m_g711Rate.GetRate() != 0)
                    DeliverHeldG711();
                return;
            }
            DeliverHeldG711();
            stFrame.nSampleRate = m_g711Rate.GetRate();
        }
    } else {
        // MPEG audio and ADTS say their rate and channels in every frame
        // header; an unmapped audio stream id carries MPEG audio unless it
        // says otherwise. A format no header tells stays 0, not made up.
        const bool bMpeg = nEncodeType == ENCODE_AUDIO_MPEG ||
                           (nEncodeType == 0 && GetMappedStreamType(nCode) < 0);
        const int nProbe = nEncodeType == ENCODE_AUDIO_AAC ? ENCODE_AUDIO_AAC : ENCODE_AUDIO_MPEG;
        AudioParams stParams;
        if ((bMpeg || nEncodeType == ENCODE_AUDIO_AAC) &&
            FindAudioParams(nCode, nProbe, stFrame.pFrameBody, stFrame.nFrameBodyLen, &stParams)) {
            stFrame.nEncodeType = nProbe;
            stFrame.nBitsPerSample = 16;
            stFrame.nSampleRate = stParams.nSampleRate;
            stFrame.nChannels = stParams.nChannels;
        } else if (stFrame.nEncodeType == 0 && m_audioBeforeMap.IsHolding()) {
            // No map has named this sound's coding yet (G.711 says nothing
            // of it in its bytes): it waits for the first map.
            if (m_audioBeforeMap.Hold(stFrame, nCode, bHasPTS, nPts64))
                return;
            ReleaseAudioBeforeMap();
        }
    }
    DeliverAudio(&stFrame, bHasPTS, nPts64);
}

bool CPSStream::RestoreHeldAudio(const HeldAudioPacket& stHeld, FrameInfo* pFrame)
{
    *pFrame = stHeld.stFrame;
    if (!stHeld.abyBody.empty()) {
        uint8_t* pCopy =
            m_blocks.AddBlock(stHeld.abyBody.data(), static_cast<int>(stHeld.abyBody.size()));
        if (pCopy == nullptr)
            return false;
        pFrame->pFrame = pFrame->pFrameBody = pCopy;
    }
    // Without a PTS the packet follows the audio delivered before it.
    if (!stHeld.bHasPts)
        pFrame->nTimeStamp = m_bAudioEnd ? m_nAudioEndMs : 0;
    return true;
}

void CPSStream::ReleaseAudioBeforeMap()
{
    for (HeldAudioPacket& stHeld : m_audioBeforeMap.Stop()) {
        FrameInfo stFrame;
        if (!RestoreHeldAudio(stHeld, &stFrame))
            continue;
        // The coding as the packet would have had with the map in front of it.
        IsAudioStream(stHeld.nCode);
        DeliverCodedAudio(&stFrame, stHeld.nCode, m_nAudioEncodeType, stHeld.bHasPts, stHeld.nPts);
    }
}

void CPSStream::DeliverHeldG711()
{
    m_g711Rate.Decide();
    for (HeldAudioPacket& stHeld : m_g711Rate.TakeHeld()) {
        FrameInfo stFrame;
        if (!RestoreHeldAudio(stHeld, &stFrame))
            continue;
        stFrame.nSampleRate = m_g711Rate.GetRate();
        DeliverAudio(&stFrame, stHeld.bHasPts, stHeld.nPts);
    }
}

void CPSStream::DeliverAudio(FrameInfo* pFrame, bool bHasPTS, int64_t nPts64)
{
    // A payload of several whole ADTS or MPEG audio frames goes out as one
    // record per frame, each at the PES's time plus the samples before it.
    // Payloads that do not hold whole frames (muxers that cut frames at
    // packet ends) go out as they are.
    m_audioClock.BeginPes(bHasPTS, nPts64);
    const bool bAdts = pFrame->nEncodeType == ENCODE_AUDIO_AAC;
    const bool bSplit = bAdts || pFrame->nEncodeType == ENCODE_AUDIO_MPEG;
    uint8_t* pData = pFrame->pFrameBody;
    const int nLen = pFrame->nFrameBodyLen;
    const int nCount =
        bSplit && pData != nullptr ? CAudioHeaderProbe::CountWholeFrames(pData, nLen, bAdts) : 0;
    const int nBaseMs = pFrame->nTimeStamp;
    int64_t nSamples = 0;
    int nPos = 0;
    for (int k = 0; k < std::max(nCount, 1); ++k) {
        FrameInfo stPiece = *pFrame;
        int nPieceSamples = 0;
        int nRate = 0;
        if (nCount > 0) {
            const int nPieceLen = CAudioHeaderProbe::FrameAt(pData + nPos, nLen - nPos, bAdts,
                                                             &nPieceSamples, &nRate);
            if (nCount > 1) {
                stPiece.pFrame = stPiece.pFrameBody = pData + nPos;
                stPiece.nFrameLen = stPiece.nFrameBodyLen = nPieceLen;
                if (nRate > 0)
                    stPiece.nTimeStamp = static_cast<int32_t>(
                        std::min<int64_t>(nBaseMs + nSamples * 1000 / nRate, INT32_MAX));
            }
            m_audioClock.Stamp(&stPiece, nPieceSamples, nRate);
            nPos += nPieceLen;
            nSamples += nPieceSamples;
        } else {
            m_audioClock.Stamp(&stPiece, GetAudioFrameDuration(&stPiece), 1000);
        }
        // A PES stamped below 0 had its ms time held at 0: each frame takes
        // its own, so that they do not step back.
        if (bHasPTS && nPts64 < 0 && (stPiece.nTimeFlags & FRAME_TIME_PTS) != 0)
            stPiece.nTimeStamp =
                static_cast<int32_t>(std::clamp<int64_t>(stPiece.nPts / 90, 0, INT32_MAX));
        m_bAudioEnd = true;
        m_nAudioEndMs = GetAudioFrameEnd(&stPiece);
        stPiece.nSequence = m_nAudioSequence++;
        Deliver(&stPiece);
    }
}

int CPSStream::BuildAndCallBackDataFrame(uint8_t* pPES, int nLen)
{
    FrameInfo stFrame;
    bool bHasPTS = false;
    uint64_t nPTS = 0;
    const int nResult = BeginPESFrame(pPES, nLen, FRAME_TYPE_DATA, &stFrame, &bHasPTS, &nPTS);
    // LPCM is a sound stream when it came before any other audio: then it
    // stays one, and the sound may go on from it or to it.
    if (m_nCodedSubStream < 0 && CDvdLpcm::IsLpcm(stFrame.pFrameBody, stFrame.nFrameBodyLen) &&
        (m_nLpcmSubStream < 0 ? !m_bOtherAudio : m_nLpcmSubStream == stFrame.pFrameBody[0])) {
        DeliverLpcm(&stFrame, bHasPTS, nPTS);
        return nResult;
    }
    // AC-3 or DTS as the recording's sound: no converter takes it, but it
    // must reach the convertor as sound for its loss to be reported. Not
    // once other audio has come (that is the sound; this a second stream).
    if (!m_bOtherAudio && m_nLpcmSubStream < 0 &&
        stFrame.nFrameBodyLen >= kCodedSubStreamHeaderLen &&
        (m_nCodedSubStream >= 0 ? m_nCodedSubStream == stFrame.pFrameBody[0]
                                : CodedSubStreamSyncs(stFrame.pFrameBody, stFrame.nFrameBodyLen))) {
        DeliverCodedSubStream(&stFrame, bHasPTS, nPTS);
        return nResult;
    }
    if (DropBeforeI())
        return nResult;
    stFrame.nSequence = m_nDataSequence++;
    Deliver(&stFrame);
    return nResult;
}

int64_t CPSStream::TimeSound(FrameInfo* pFrame, bool bHasPTS, uint64_t nPTS, int64_t nLead)
{
    // Without a PTS the frame follows the audio before it.
    if (!bHasPTS) {
        pFrame->nTimeStamp = m_bAudioEnd ? m_nAudioEndMs : 0;
        return 0;
    }
    const int64_t nPts64 = m_clockLine.Extend(nPTS) - nLead;
    pFrame->nTimeStamp = static_cast<int32_t>(std::clamp<int64_t>(nPts64 / 90, 0, INT32_MAX));
    return nPts64;
}

void CPSStream::DeliverLpcm(FrameInfo* pFrame, bool bHasPTS, uint64_t nPTS)
{
    m_nLpcmSubStream = pFrame->pFrameBody[0];
    CDvdLpcm::Format stFormat;
    const int nBefore =
        m_lpcm.Unpack(pFrame->pFrameBody, pFrame->nFrameBodyLen, &m_lpcmSamples, &stFormat);
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    // The samples of a group the last packet began come before the stamp.
    const int64_t nLead = nBefore > 0 && stFormat.nSampleRate > 0
                              ? static_cast<int64_t>(nBefore) * 90000 / stFormat.nSampleRate
                              : 0;
    const int64_t nPts64 = TimeSound(pFrame, bHasPTS, nPTS, nLead);
    if (DropBeforeI())
        return;
    const int32_t nStream = kLpcmSoundKey | m_nLpcmSubStream;
    if (nBefore < 0) {
        // A sample size no decoder knows: the sound is passed on uncoded.
        pFrame->nEncodeType = ENCODE_UNKNOWN;
        FollowSound(pFrame, nStream, bHasPTS, nPts64, 0);
        return;
    }
    if (m_lpcmSamples.empty())
        return; // all of it waits for the rest of its group
    uint8_t* pCopy =
        m_blocks.AddBlock(m_lpcmSamples.data(), static_cast<int>(m_lpcmSamples.size()));
    if (pCopy == nullptr) {
        SP_LOG(SP_LOG_ERROR, "No memory for LPCM samples.\n");
        return;
    }
    pFrame->pFrame = pFrame->pFrameBody = pCopy;
    pFrame->nFrameLen = pFrame->nFrameBodyLen = static_cast<int>(m_lpcmSamples.size());
    pFrame->nEncodeType = ENCODE_AUDIO_PCM16;
    pFrame->nBitsPerSample = 16;
    pFrame->nChannels = stFormat.nChannels;
    pFrame->nSampleRate = stFormat.nSampleRate;
    const int64_t nBytesPerSecond =
        int64_t(2) * std::max(1, stFormat.nChannels) * std::max(1, stFormat.nSampleRate);
    FollowSound(pFrame, nStream, bHasPTS, nPts64,
                static_cast<int64_t>(m_lpcmSamples.size()) * 1000 / nBytesPerSecond);
}

void CPSStream::DeliverCodedSubStream(FrameInfo* pFrame, bool bHasPTS, uint64_t nPTS)
{
    const uint8_t bySubStream = pFrame->pFrameBody[0];
    m_nCodedSubStream = bySubStream;
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    // DTS has no encode type of its own: sound of no known coding.
    pFrame->nEncodeType = bySubStream < 0x88 ? ENCODE_AUDIO_AC3 : ENCODE_UNKNOWN;
    pFrame->pFrame = pFrame->pFrameBody += kCodedSubStreamHeaderLen;
    pFrame->nFrameLen = pFrame->nFrameBodyLen -= kCodedSubStreamHeaderLen;
    const int64_t nPts64 = TimeSound(pFrame, bHasPTS, nPTS, 0);
    if (DropBeforeI() || pFrame->nFrameBodyLen <= 0)
        return;
    DeliverAudio(pFrame, bHasPTS, nPts64);
}

// ------------------------------------------------------------ payload collector

int CollectPESPayloads(const uint8_t* pData, int nLen, CDynamicBuffer* pBuffer)
{
    if (pData == nullptr || pBuffer == nullptr || nLen < 7)
        return -1;
    uint32_t nCode = 0xFFFFFFFFu;
    int nFilled = 0;
    for (int i = 0; i < nLen; ++i) {
        nCode = (nCode << 8) | pData[i];
        if (++nFilled < 4)
            continue;
        const int c = i - 3;
        int n;
        if (nCode == kSystemHeaderCode || nCode == kPSMapCode || nCode == 0x1BE) {
            if (nLen - c < 6)
                break;
            n = ((pData[c + 4] << 8) | pData[c + 5]) + 6;
        } else if (nCode == kPrivateStream1Code || nCode == 0x1BF || nCode == 0x1C0 ||
                   nCode == 0x1E0) {
            PESPayload stPayload;
            n = GetPESPayload(pData + c, nLen - c, &stPayload);
            if (n <= 0)
                break;
            if (stPayload.pData != nullptr && stPayload.nLen > 0)
                pBuffer->Append(stPayload.pData, stPayload.nLen);
        } else {
            continue;
        }
        if (n >= nLen - c)
            break;
        i = c + n - 1;
        nCode = 0xFFFFFFFFu;
        nFilled = 0;
    }
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
