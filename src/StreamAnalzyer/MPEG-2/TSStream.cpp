#include "StreamAnalzyer/MPEG-2/TSStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "StreamAnalzyer/MPEG-2/SectionCrc.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

inline int PacketPid(const uint8_t* pPacket)
{
    return ((pPacket[1] & 0x1F) << 8) | pPacket[2];
}

// The packet's payload begins a PES (its header read into *pPes when given).
bool BeginsPes(const uint8_t* pPacket, PESHeaderInfo* pPes = nullptr)
{
    const uint8_t* pPayload = nullptr;
    int nLen = 0;
    PESHeaderInfo pes;
    return (pPacket[1] & 0x40) != 0 && CTsChnStream::GetPacketPayload(pPacket, &pPayload, &nLen) &&
           ParsePESHeader(pPayload, nLen, pPes != nullptr ? pPes : &pes) == PARSER_OK;
}

// The PES that the packet begins carries a start code first, as pictures do
// (sound headers never begin with one).
bool PesBeginsWithStartCode(const uint8_t* pPacket, const PESHeaderInfo& pes)
{
    const uint8_t* pPayload = nullptr;
    int nLen = 0;
    CTsChnStream::GetPacketPayload(pPacket, &pPayload, &nLen);
    int k = pes.nHeaderLen;
    const int nZerosFrom = k;
    while (k < nLen && pPayload[k] == 0)
        ++k;
    return k - nZerosFrom >= 2 && k < nLen && pPayload[k] == 0x01;
}

} // namespace

CTSStream::CTSStream()
    : m_bPatSeen(0), m_nSelectedProgram(-1), m_nSoundProgram(-1), m_byChoice(kChoiceBeforePat),
      m_nReachUsed(0), m_nSkipped(0), m_bChannelCapLogged(false), m_nLastPid(-1),
      m_bFlushing(false), m_nStride(0)
{
    std::memset(m_abyContinuity, 0, sizeof(m_abyContinuity));
    std::memset(m_abyPidKind, 0, sizeof(m_abyPidKind));
    std::memset(&m_stDateTime, 0, sizeof(m_stDateTime));
    std::memset(m_abyFlushPacket, 0, sizeof(m_abyFlushPacket));
}

CTSStream::~CTSStream()
{
    ClearStreamMap();
}

int CTSStream::GetStreamType()
{
    return STREAM_TYPE_TS;
}

bool CTSStream::IsStartCode(uint32_t nCode)
{
    if ((nCode >> 24) != kSyncByte)
        return false;
    m_nStartCode = nCode;
    return true;
}

bool CTSStream::IsSyncCode(uint32_t nCode)
{
    return (nCode >> 24) == kSyncByte;
}

bool CTSStream::BuildFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/)
{
    return true;
}

void CTSStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

void CTSStream::BeginParse()
{
    m_blockList.Clear();
    for (auto& channel : m_mapChannel)
        channel.second->BeginPass();
}

void CTSStream::CallBackFrame(FrameInfo* pFrame)
{
    if (pFrame != nullptr && pFrame->nStreamType == STREAM_TYPE_TS)
        OnTsPacket(pFrame);
}

bool CTSStream::IsSyncAfter(CLogicData* pData, int nPos, int nLen)
{
    const uint8_t* p = pData->GetData(nPos + nLen, 4);
    return p == nullptr || p[0] == kSyncByte;
}

bool CTSStream::IsSyncPair(CLogicData* pData, int nPos, int nStride)
{
    const int nSize = pData->GetSize();
    return nPos < nSize - nStride && pData->GetByte(nPos) == kSyncByte &&
           pData->GetByte(nPos + nStride) == kSyncByte;
}

bool CTSStream::IsTimeCodePair(CLogicData* pData, int nPos)
{
    // A time code byte that is 0x47 in every packet (its top byte changes
    // slowly) makes a run of its own up to four bytes before the packets'.
    for (int k = 1; k <= kM2tsStride - kPacketSize; ++k)
        if (IsSyncPair(pData, nPos + k, kM2tsStride))
            return true;
    return false;
}

int CTSStream::FindStride(CLogicData* pData, int nPos, bool bAtEnd)
{
    if (pData->GetByte(nPos) != kSyncByte)
        return 0;
    const int nSize = pData->GetSize();
    bool bWait = false;
    for (const int nStride : {int(kPacketSize), int(kM2tsStride), int(kParityStride)}) {
        int nSeen = 0;
        bool bMiss = false;
        for (int k = 1; k <= kStrideChecks; ++k) {
            const int64_t nAt = nPos + static_cast<int64_t>(k) * nStride;
            if (nAt >= nSize)
                break;
            if (pData->GetByte(static_cast<int>(nAt)) != kSyncByte) {
                bMiss = true;
                break;
            }
            ++nSeen;
        }
        if (bMiss)
            continue;
        if (nStride == kM2tsStride && IsTimeCodePair(pData, nPos))
            return 0;
        // At the end of data a short stream shows fewer packets.
        if (nSeen == kStrideChecks || (bAtEnd && nSeen > 0))
            return nStride;
        bWait = true;
    }
    return bWait && !bAtEnd ? -1 : 0;
}

bool CTSStream::TakePacket(CLogicData* pData, int nPos)
{
    uint8_t* pPacket = pData->GetData(nPos, kPacketSize);
    if (pPacket == nullptr)
        return false;
    pData->SetFramePos(nPos, nPos);
    TakePacketBytes(pPacket);
    return true;
}

int CTSStream::TakePacketBytes(const uint8_t* pPacket)
{
    // The packet record of the generic frame path, without building one:
    // this runs for every packet.
    const int nPid = PacketPid(pPacket);
    int nResult = PARSER_OK;
    if (nPid == 0) {
        nResult = ParsePAT(pPacket);
    } else if (m_abyPidKind[nPid] == kPidPmt) {
        nResult = ParsePMT(pPacket, nPid);
    } else if (m_byChoice == kChoiceWaiting) {
        // A PMT still to come may name this PID, and the frames must not
        // start before the program is chosen.
        m_vecHeld.insert(m_vecHeld.end(), pPacket, pPacket + kPacketSize);
    } else if (m_abyPidKind[nPid] == kPidChannel) {
        TakeClockReference(pPacket, nPid);
        auto it = m_mapChannel.find(static_cast<uint16_t>(nPid));
        if (it != m_mapChannel.end()) {
            nResult = it->second->InputPacket(nPid, pPacket, kPacketSize, &m_stDateTime);
            if (!m_mapPictureWait.empty() && (pPacket[1] & 0x40) != 0 &&
                it->second->GetKind() == FRAME_TYPE_VIDEO && BeginsPes(pPacket))
                NoteDeclaredVideo(static_cast<uint16_t>(it->second->GetProgramNumber()));
        }
    } else if (m_abyPidKind[nPid] == kPidPictureWait) {
        TakeClockReference(pPacket, nPid);
        nResult = WaitForPictures(pPacket, nPid);
    } else if (m_abyPidKind[nPid] == kPidLeftOut) {
        TakeClockReference(pPacket, nPid);
        if ((pPacket[1] & 0x40) != 0 && BeginsPes(pPacket)) {
            nResult = TakeBackDeclaredVideo(nPid);
            auto it = m_mapChannel.find(static_cast<uint16_t>(nPid));
            if (m_abyPidKind[nPid] == kPidChannel && it != m_mapChannel.end()) {
                const int nTaken =
                    it->second->InputPacket(nPid, pPacket, kPacketSize, &m_stDateTime);
                nResult = nResult != PARSER_OK ? nResult : nTaken;
            }
        }
    } else if (m_abyPidKind[nPid] == kPidPicturesEnded) {
        TakeClockReference(pPacket, nPid);
    } else if (m_byChoice == kChoiceBeforePat) {
        HoldEarlyPacket(pPacket, nPid);
    } else {
        TakeClockReference(pPacket, nPid); // a PCR PID of its own
    }
    // The held packets go on once the program is chosen, here where no
    // section is being read.
    if (m_byChoice == kChoiceWaiting &&
        (m_nSelectedProgram >= 0 || ++m_nReachUsed >= kProgramReach)) {
        SelectProgram(true);
        EndChoice();
    }
    return nResult;
}

void CTSStream::TakeClockReference(const uint8_t* pPacket, int nPid)
{
    // adaptation_field_control with an adaptation field, one long enough for
    // the flags and the 6-byte PCR, and the PCR flag.
    if ((pPacket[3] & 0x20) == 0 || pPacket[4] < 7 || pPacket[4] > 183 || (pPacket[5] & 0x10) == 0)
        return;
    const bool bDiscontinuity = (pPacket[5] & 0x80) != 0;
    const uint8_t* p = pPacket + 6;
    const uint64_t nBase =
        (static_cast<uint64_t>(p[0]) << 25) | (static_cast<uint64_t>(p[1]) << 17) |
        (static_cast<uint64_t>(p[2]) << 9) | (static_cast<uint64_t>(p[3]) << 1) | (p[4] >> 7);
    for (auto& program : m_mapProgram) {
        if (program.second.wPcrPid != nPid)
            continue;
        auto it = m_mapClockLine.find(program.first);
        if (it != m_mapClockLine.end())
            it->second.TakeReference(nBase, bDiscontinuity);
    }
}

void CTSStream::EndChoice()
{
    if (m_byChoice == kChoiceMade)
        return;
    m_byChoice = kChoiceMade;
    // Packets from before the first PAT come first; only those of the chosen
    // channels are taken (a PMT sent ahead of its PAT is not read from them).
    std::deque<std::array<uint8_t, kPacketSize>> early;
    early.swap(m_early);
    for (const auto& packet : early) {
        const int nPid = PacketPid(packet.data());
        if (m_abyPidKind[nPid] == kPidChannel)
            TakePacketBytes(packet.data());
    }
    std::vector<uint8_t> vecHeld;
    vecHeld.swap(m_vecHeld);
    for (size_t nOff = 0; nOff + kPacketSize <= vecHeld.size(); nOff += kPacketSize)
        TakePacketBytes(vecHeld.data() + nOff);
}

void CTSStream::HoldEarlyPacket(const uint8_t* pPacket, int nPid)
{
    if (nPid == kNullPid)
        return;
    if (m_early.size() >= kMaxEarlyBytes / kPacketSize)
        m_early.pop_front();
    try {
        m_early.emplace_back();
    } catch (...) {
        return;
    }
    std::memcpy(m_early.back().data(), pPacket, kPacketSize);
}

void CTSStream::CountSkipped(int nBytes)
{
    m_nSkipped += nBytes;
}

void CTSStream::ReportResync()
{
    // One line per loss of sync, however many bytes it cost.
    if (m_nSkipped > 0)
        SP_LOG(SP_LOG_WARN, "Ts sync lost, %lld bytes skipped\n",
               static_cast<long long>(m_nSkipped));
    m_nSkipped = 0;
}

int CTSStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();

    const int nSize = pData->GetSize();
    int nPos = 0;
    // The packet size is found once, at the first run of sync bytes.
    while (m_nStride == 0 && nPos < nSize) {
        const int nFound = FindStride(pData, nPos, m_bFlushing);
        if (nFound < 0)
            break; // decide when the bytes are there
        if (nFound > 0) {
            m_nStride = nFound;
            // The first packet's time code is no lost sync.
            if (nFound == kM2tsStride && m_nSkipped >= kM2tsStride - kPacketSize)
                m_nSkipped -= kM2tsStride - kPacketSize;
            break;
        }
        CountSkipped(1);
        ++nPos;
    }
    int nStride = m_nStride;
    // A packet is taken only when the byte behind it is buffered too.
    while (nStride != 0 && nPos + nStride < nSize) {
        // The usual case: packets in a row, each with a sync byte behind it.
        // When the bytes up to the end lie contiguous in memory (both ends
        // agree), they are walked directly.
        const uint8_t* pRun = pData->GetData(nPos, kPacketSize);
        const uint8_t* pLast = pData->GetData(nSize - 1, 1);
        if (pRun != nullptr && pLast == pRun + (nSize - 1 - nPos)) {
            const int nAvail = nSize - nPos;
            int k = 0;
            while (k + nStride < nAvail && pRun[k] == kSyncByte && pRun[k + nStride] == kSyncByte) {
                if (m_nSkipped > 0)
                    ReportResync();
                const uint8_t* p = pRun + k;
                const int nPid = PacketPid(p);
                m_nLastPid = nPid;
                m_abyContinuity[nPid] = static_cast<uint8_t>(0x10 | (p[3] & 0x0F));
                pData->SetFramePos(nPos + k, nPos + k);
                TakePacketBytes(p);
                k += nStride;
            }
            nPos += k;
            if (k > 0)
                continue;
        } else if (pRun != nullptr && pRun[0] == kSyncByte &&
                   pData->GetByte(nPos + nStride) == kSyncByte) {
            // A packet in the carried bytes.
            if (m_nSkipped > 0)
                ReportResync();
            const int nPid = PacketPid(pRun);
            m_nLastPid = nPid;
            m_abyContinuity[nPid] = static_cast<uint8_t>(0x10 | (pRun[3] & 0x0F));
            pData->SetFramePos(nPos, nPos);
            TakePacketBytes(pRun);
            nPos += nStride;
            continue;
        }
        if (pData->GetByte(nPos) != kSyncByte) {
            CountSkipped(1);
            ++nPos;
            continue;
        }
        // Sync is lost here: a run of sync bytes at another spacing (junk
        // before the stream, a splice) makes that the packet size from here.
        // It takes the whole run, also at the end of data.
        const int nFound = FindStride(pData, nPos, false);
        if (nFound < 0 && !m_bFlushing)
            break; // decide when the bytes are there
        if (nFound > 0 && nFound != nStride) {
            SP_LOG(SP_LOG_WARN, "Ts packet size %d found again: %d\n", nStride, nFound);
            nStride = m_nStride = nFound;
            continue;
        }
        const int nPid = ((pData->GetByte(nPos + 1) & 0x1F) << 8) | pData->GetByte(nPos + 2);
        const uint8_t byCounter = pData->GetByte(nPos + 3) & 0x0F;

        // The packet is short or its successor damaged: look for two sync
        // bytes a packet apart within the next packet's length.
        int i = 1;
        bool bShort = false;
        for (; i < nStride; ++i) {
            if (nPos + i + nStride >= nSize) {
                bShort = true;
                break;
            }
            if (IsSyncPair(pData, nPos + i, nStride) &&
                (nStride != kM2tsStride || !IsTimeCodePair(pData, nPos + i)))
                break;
        }
        if (bShort && !m_bFlushing)
            break; // decide when the bytes are there, whatever the input's cuts
        if (!bShort && i < nStride) {
            CountSkipped(i); // a short packet
            nPos += i;
            continue;
        }
        // Only a packet whose PID was seen and whose counter follows is taken.
        const uint8_t byLast = m_abyContinuity[nPid];
        if ((byLast & 0x10) == 0 || byCounter != ((byLast + 1) & 0x0F)) {
            CountSkipped(1);
            ++nPos;
            continue;
        }
        if (m_nSkipped > 0)
            ReportResync();
        m_abyContinuity[nPid] = static_cast<uint8_t>(0x10 | byCounter);
        if (!TakePacket(pData, nPos))
            break;
        nPos += nStride;
    }
    if (m_bFlushing)
        ReportResync();
    EndParse();
    return pData->Consume(nPos);
}

int CTSStream::OnTsPacket(FrameInfo* pFrame)
{
    if (pFrame == nullptr || pFrame->nParseState != PARSE_STATE_OK || pFrame->pFrame == nullptr ||
        pFrame->nFrameLen != kPacketSize)
        return -1;
    return TakePacketBytes(pFrame->pFrame);
}

int CTSStream::TakeSections(const uint8_t* pPacket, int nPid, int nTableId, int nMinLen,
                            int (CTSStream::*pfnRead)(const uint8_t*, int))
{
    const uint8_t* pPayload = nullptr;
    int nLen = 0;
    if (!CTsChnStream::GetPacketPayload(pPacket, &pPayload, &nLen))
        return PARSER_ERR_FILE_FORMAT;
    int nResult = PARSER_ERR_FILE_FORMAT;
    m_mapGather[static_cast<uint16_t>(nPid)].Take(
        pPayload, nLen, (pPacket[1] & 0x40) != 0, [&](const uint8_t* pSection, int nSectionBytes) {
            // Only a whole section whose CRC checks is read, so damaged or
            // forged bytes create no programs or channels.
            const int nSectionLen = ((pSection[1] & 0x0F) << 8) | pSection[2];
            if (pSection[0] != nTableId || nSectionLen < nMinLen ||
                !IsSectionCrcValid(pSection, nSectionBytes))
                return;
            if ((this->*pfnRead)(pSection, nPid) == PARSER_OK)
                nResult = PARSER_OK;
        });
    return nResult;
}

bool CTSStream::IsSameSection(int nPid, const uint8_t* pSection)
{
    // A repeated section (the usual case: PAT and PMT come several times a
    // second) changes nothing; its CRC tells it.
    const int nSectionLen = ((pSection[1] & 0x0F) << 8) | pSection[2];
    const uint8_t* pCrc = pSection + 3 + nSectionLen - 4;
    const uint32_t nCrc =
        (static_cast<uint32_t>(pCrc[0]) << 24) | (pCrc[1] << 16) | (pCrc[2] << 8) | pCrc[3];
    auto it = m_mapSectionCrc.find(static_cast<uint16_t>(nPid));
    if (it != m_mapSectionCrc.end() && it->second == nCrc)
        return true;
    m_mapSectionCrc[static_cast<uint16_t>(nPid)] = nCrc;
    return false;
}

int CTSStream::ParsePAT(const uint8_t* pPacket)
{
    return TakeSections(pPacket, 0, 0x00, 9, &CTSStream::ReadPat);
}

int CTSStream::ReadPat(const uint8_t* pSection, int /*nPid*/)
{
    if (IsSameSection(0, pSection))
        return PARSER_OK;
    const int nSectionLen = ((pSection[1] & 0x0F) << 8) | pSection[2];
    const int nEntries = (nSectionLen - 9) / 4;
    m_vecPatPrograms.clear();
    for (int k = 0; k < nEntries; ++k) {
        const uint8_t* pEntry = pSection + 8 + 4 * k;
        const uint16_t wProgram = static_cast<uint16_t>((pEntry[0] << 8) | pEntry[1]);
        const uint16_t wPid = static_cast<uint16_t>(((pEntry[2] & 0x1F) << 8) | pEntry[3]);
        m_mapPmtPid[wPid] = wProgram;
        m_abyPidKind[wPid] = kPidPmt;
        if (wProgram != 0) // program 0 names the network PID
            m_vecPatPrograms.push_back(wProgram);
    }
    m_bPatSeen = 1;
    if (m_byChoice == kChoiceBeforePat)
        m_byChoice = kChoiceWaiting;
    SelectProgram(m_byChoice == kChoiceMade);
    return PARSER_OK;
}

bool CTSStream::GetEncodeType(int nStreamType, int* pnKind, int* pnEncodeType)
{
    int nKind = FRAME_TYPE_NONE;
    int nEncode = ENCODE_UNKNOWN;
    switch (nStreamType) {
    case 0x02:
        nKind = FRAME_TYPE_VIDEO;
        nEncode = ENCODE_VIDEO_MPEG2;
        break;
    case 0x03:
    case 0x04:
        nKind = FRAME_TYPE_AUDIO;
        nEncode = ENCODE_AUDIO_MPEG;
        break;
    case 0x06:
        // PES private data: some writers put AAC or MPEG audio there (as in
        // 192-byte packet streams); its payload tells.
        nKind = FRAME_TYPE_AUDIO;
        nEncode = CTsChnStream::kEncodeFromPayload;
        break;
    case 0x0F:
        nKind = FRAME_TYPE_AUDIO;
        nEncode = ENCODE_AUDIO_AAC;
        break;
    case 0x10:
        nKind = FRAME_TYPE_VIDEO;
        nEncode = ENCODE_VIDEO_MPEG4;
        break;
    case 0x1B:
    case 0x20:
        nKind = FRAME_TYPE_VIDEO;
        nEncode = ENCODE_VIDEO_H264;
        break;
    case 0x21:
        nKind = FRAME_TYPE_VIDEO;
        nEncode = ENCODE_VIDEO_MJPEG2000;
        break;
    case 0x24:
        nKind = FRAME_TYPE_VIDEO;
        nEncode = ENCODE_VIDEO_H265;
        break;
    case 0x90:
        nKind = FRAME_TYPE_AUDIO;
        nEncode = ENCODE_AUDIO_G711A;
        break;
    case 0x91:
        nKind = FRAME_TYPE_AUDIO;
        nEncode = ENCODE_AUDIO_G711U;
        break;
    case 0x92:
        nKind = FRAME_TYPE_AUDIO;
        nEncode = ENCODE_AUDIO_MAKER92;
        break;
    default:
        SP_LOG(SP_LOG_ERROR, "Ts StreamType %d is invailed\n", nStreamType);
        // Private types still carry a stream, taken as audio of unknown codec.
        if (nStreamType >= 0x80 && nStreamType <= 0xFE) {
            nKind = FRAME_TYPE_AUDIO;
            nEncode = ENCODE_UNKNOWN;
        }
        break;
    }
    if (pnKind != nullptr)
        *pnKind = nKind;
    if (pnEncodeType != nullptr)
        *pnEncodeType = nEncode;
    return nKind != FRAME_TYPE_NONE;
}

int CTSStream::ParsePMT(const uint8_t* pPacket, int nPid)
{
    if (!m_bPatSeen)
        return PARSER_ERR_FILE_FORMAT;
    return TakeSections(pPacket, nPid, 0x02, 13, &CTSStream::ReadPmt);
}

int CTSStream::ReadPmt(const uint8_t* pSection, int nPid)
{
    const int nSectionLen = ((pSection[1] & 0x0F) << 8) | pSection[2];
    const uint16_t wProgram = static_cast<uint16_t>((pSection[3] << 8) | pSection[4]);
    const int nInfoLen = ((pSection[10] & 0x0F) << 8) | pSection[11];
    if (nInfoLen > nSectionLen - 13)
        return PARSER_ERR_FILE_FORMAT;
    if (IsSameSection(nPid, pSection))
        return PARSER_OK;

    // The recorder's time descriptor: tag 0xFF, six bytes from year - 2000 to second.
    const uint8_t* pDesc = pSection + 12;
    if (nInfoLen >= 8 && pDesc[0] == 0xFF && pDesc[1] == 6) {
        m_stDateTime.nYear = pDesc[2] + 2000;
        m_stDateTime.nMonth = pDesc[3];
        m_stDateTime.nDay = pDesc[4];
        m_stDateTime.nHour = pDesc[5];
        m_stDateTime.nMinute = pDesc[6];
        m_stDateTime.nSecond = pDesc[7];
        m_stDateTime.nMilliSecond = 0;
    }

    // A new version ends the old one's PES packets that are whole: what the
    // new version brings comes behind them.
    for (auto& channel : m_mapChannel)
        if (channel.second->GetProgramNumber() == wProgram)
            channel.second->DeliverIfWhole(&m_stDateTime);

    int nPos = 12 + nInfoLen;
    const int nEnd = 3 + nSectionLen - 4; // the CRC_32 ends the section
    int nVideo = 0;
    int nAudio = 0;
    struct Entry {
        int nPid, nKind, nEncode;
    };
    std::vector<Entry> entries;
    bool bDeclaresVideo = false;
    while (nPos + 5 <= nEnd) {
        const uint8_t* pEntry = pSection + nPos;
        const int nStreamType = pEntry[0];
        const int nEsPid = ((pEntry[1] & 0x1F) << 8) | pEntry[2];
        const int nEsInfoLen = ((pEntry[3] & 0x0F) << 8) | pEntry[4];
        int nKind = 0;
        int nEncode = 0;
        if (GetEncodeType(nStreamType, &nKind, &nEncode)) {
            entries.push_back({nEsPid, nKind, nEncode});
            bDeclaresVideo = bDeclaresVideo || nKind == FRAME_TYPE_VIDEO;
        }
        nPos += 5 + nEsInfoLen;
    }
    TsProgram& program = m_mapProgram[wProgram];
    for (Entry& entry : entries) {
        // Private data beside a declared video is not probed for pictures:
        // they would be mixed into that video. Its packets may wait instead,
        // for the pictures of a declared video that sends none.
        const bool bPrivate = entry.nEncode == CTsChnStream::kEncodeFromPayload;
        const bool bTaken =
            program.byVideoSource == kVideoPrivate && program.wPicturePid == entry.nPid;
        if (bDeclaresVideo && bPrivate && !bTaken)
            entry.nEncode = CTsChnStream::kSoundFromPayload;
        const int nIndex = entry.nKind == FRAME_TYPE_VIDEO ? nVideo++ : nAudio++;
        uint8_t& byPidKind = m_abyPidKind[entry.nPid];
        const bool bNewChannel = byPidKind == kPidOther;
        AddStream(wProgram, entry.nPid, entry.nKind, entry.nEncode, nIndex);
        // Only a channel new here waits: one that already had its packets
        // was decided before.
        if (bDeclaresVideo && bPrivate && bNewChannel && program.byVideoSource == kVideoUnknown &&
            byPidKind == kPidChannel) {
            try {
                m_mapPictureWait[static_cast<uint16_t>(entry.nPid)].wProgram = wProgram;
                byPidKind = kPidPictureWait;
            } catch (...) {
                // Without its wait the private data stays out of the video.
            }
        } else if (entry.nKind == FRAME_TYPE_VIDEO && program.byVideoSource == kVideoPrivate &&
                   byPidKind == kPidChannel) {
            byPidKind = kPidLeftOut;
        }
    }
    program.wPmtPid = static_cast<uint16_t>(nPid);
    program.wProgramNumber = wProgram;
    program.nVideoCount = nVideo;
    program.nAudioCount = nAudio;
    program.wPcrPid = static_cast<uint16_t>(((pSection[8] & 0x1F) << 8) | pSection[9]);
    SelectProgram(m_byChoice == kChoiceMade);
    return PARSER_OK;
}

bool CTSStream::GetParam(const Kavro::Infra::flex_string& name, int64_t* pValue)
{
    if (pValue == nullptr || name != "declared_video")
        return false;
    auto it = m_nSelectedProgram >= 0 ? m_mapProgram.find(static_cast<uint16_t>(m_nSelectedProgram))
                                      : m_mapProgram.end();
    *pValue = it != m_mapProgram.end() && it->second.nVideoCount > 0 ? 1 : 0;
    return true;
}

void CTSStream::SelectProgram(bool bNow)
{
    if (m_nSelectedProgram >= 0)
        return;
    // In PAT order: the first program with video wins once every program
    // before it was read; a program still unread could carry video (before
    // it) or the sound it lacks.
    int nWithVideo = -1;
    int nWithSound = -1;
    int nSoundOnly = -1;
    bool bMissing = false;
    for (const uint16_t wProgram : m_vecPatPrograms) {
        auto it = m_mapProgram.find(wProgram);
        if (it == m_mapProgram.end()) {
            if (!bNow && nWithVideo < 0)
                return;
            bMissing = true;
            continue;
        }
        const TsProgram& program = it->second;
        if (nWithVideo < 0 && program.nVideoCount > 0)
            nWithVideo = wProgram;
        if (nWithSound < 0 && program.nAudioCount > 0)
            nWithSound = wProgram;
        if (nSoundOnly < 0 && program.nAudioCount > 0 && program.nVideoCount == 0)
            nSoundOnly = wProgram;
    }
    const bool bVideoWithoutSound =
        nWithVideo >= 0 && m_mapProgram[static_cast<uint16_t>(nWithVideo)].nAudioCount == 0;
    if (!bNow && bMissing && bVideoWithoutSound && nSoundOnly < 0)
        return;
    m_nSelectedProgram = nWithVideo >= 0 ? nWithVideo : nWithSound;
    m_nSoundProgram = bVideoWithoutSound ? nSoundOnly : -1;
    if (m_nSelectedProgram >= 0 && m_mapProgram.size() > 1)
        SP_LOG(SP_LOG_INFO, "Ts program %d of %d taken\n", static_cast<int>(m_nSelectedProgram),
               static_cast<int>(m_mapProgram.size()));
}

int CTSStream::AddStream(int nProgramNumber, int nPid, int nKind, int nEncodeType, int nStreamIndex)
{
    if (nPid < 0 || nPid >= kPidCount)
        return PARSER_ERR_PARAM;
    auto it = m_mapChannel.find(static_cast<uint16_t>(nPid));
    if (it != m_mapChannel.end())
        return it->second->Update(nKind, nEncodeType, &m_stDateTime);
    // Each PMT entry may ask for a channel: their number is capped so that
    // forged tables cannot make the parser hold thousands of them.
    int nInProgram = 0;
    for (const auto& channel : m_mapChannel)
        if (channel.second->GetProgramNumber() == nProgramNumber)
            ++nInProgram;
    if (m_mapChannel.size() >= kMaxChannels || nInProgram >= kMaxChannelsPerProgram) {
        if (!m_bChannelCapLogged)
            SP_LOG(SP_LOG_WARN,
                   "Ts channel limit reached (%d in all, %d per program), PID %d ignored\n",
                   static_cast<int>(kMaxChannels), static_cast<int>(kMaxChannelsPerProgram), nPid);
        m_bChannelCapLogged = true;
        return PARSER_ERR_NO_MEMORY;
    }
    SP_LOG(SP_LOG_DEBUG, "New CTsChnStream, Program %d, PID %d, Stream %d, FrameType %d\n",
           nProgramNumber, nPid, nStreamIndex, nKind);
    std::unique_ptr<CTsChnStream> pChannel(new (std::nothrow)
                                               CTsChnStream(nProgramNumber, nPid, nStreamIndex));
    if (!pChannel || pChannel->Init(nKind, nEncodeType, this) != PARSER_OK)
        return PARSER_ERR_NO_MEMORY;
    // A channel made within a pass keeps what it hands on in this pass too.
    pChannel->BeginPass();
    try {
        pChannel->SetClockLine(&m_mapClockLine[static_cast<uint16_t>(nProgramNumber)]);
        pChannel->SetProgramStart(&m_mapProgramStart[static_cast<uint16_t>(nProgramNumber)]);
        m_mapChannel[static_cast<uint16_t>(nPid)] = std::move(pChannel);
    } catch (...) {
        return PARSER_ERR_NO_MEMORY;
    }
    if (m_abyPidKind[nPid] == kPidOther)
        m_abyPidKind[nPid] = kPidChannel;
    return PARSER_OK;
}

int CTSStream::ClearStreamMap()
{
    for (uint8_t& byKind : m_abyPidKind)
        if (byKind == kPidChannel)
            byKind = kPidOther;
    try {
        m_mapChannel.clear();
    } catch (...) {
        SP_LOG(SP_LOG_ERROR, "ClearStreamMap Error\n");
        return PARSER_ERR_NO_MEMORY;
    }
    return PARSER_OK;
}

const CTsChnStream* CTSStream::GetChannel(int nPid) const
{
    auto it = m_mapChannel.find(static_cast<uint16_t>(nPid));
    return it != m_mapChannel.end() ? it->second.get() : nullptr;
}

int CTSStream::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    // Frames of the other programs are not delivered.
    const bool bCompanionSound =
        pFrame->nFrameType == FRAME_TYPE_AUDIO && pFrame->wProgramNumber == m_nSoundProgram;
    if (m_nSelectedProgram >= 0 && pFrame->wProgramNumber != m_nSelectedProgram && !bCompanionSound)
        return PARSER_OK;
    // A declared video that took over from private data's pictures starts
    // with a key picture: those before it refer to pictures never sent.
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        auto program = m_mapProgram.find(pFrame->wProgramNumber);
        if (program != m_mapProgram.end() &&
            program->second.nKeyWaitIndex == pFrame->byStreamIndex) {
            const int nSub = pFrame->nFrameSubType;
            if (nSub != FRAME_SUBTYPE_I && nSub != FRAME_SUBTYPE_I_VARIANT1 &&
                nSub != FRAME_SUBTYPE_I_VARIANT2)
                return PARSER_OK;
            program->second.nKeyWaitIndex = -1;
        }
    }
    // A codec the system does not know makes no sound: it neither becomes
    // the sound nor is left out here.
    if (pFrame->nFrameType == FRAME_TYPE_AUDIO && pFrame->nEncodeType != ENCODE_UNKNOWN)
        return TakeSound(pFrame);
    return Pass(pFrame, false);
}

int CTSStream::Pass(FrameInfo* pFrame, bool bCopy)
{
    pFrame->wProgramCount = static_cast<uint16_t>(m_mapPmtPid.size());
    auto it = m_mapProgram.find(pFrame->wProgramNumber);
    if (it != m_mapProgram.end()) {
        const int nCount = pFrame->nFrameType == FRAME_TYPE_VIDEO ? it->second.nVideoCount
                                                                  : it->second.nAudioCount;
        pFrame->byStreamCount = static_cast<uint8_t>(nCount);
    }
    if (bCopy) {
        uint8_t* pCopy = m_blockList.AddBlock(pFrame->pFrame, pFrame->nFrameLen);
        if (pCopy == nullptr)
            return PARSER_ERR_NO_MEMORY;
        pFrame->pFrame = pFrame->pFrameBody = pCopy;
    }
    if (m_pCallBack == nullptr) {
        SP_LOG(SP_LOG_WARN, "frameCallBack is empty\n");
        return 1;
    }
    m_pCallBack->OnFrame(pFrame);
    return PARSER_OK;
}

int CTSStream::TakeSound(FrameInfo* pFrame)
{
    // One sound a recording, as players take it: the program's first audio
    // track in PMT order that streams (see CSoundFollow), carried on by
    // another track when it stops. Another track's frames mixed into it
    // would play both at once and for twice as long. Private data not yet
    // known to be sound does not count as a track here.
    const int32_t nStream = (int32_t(pFrame->wProgramNumber) << 8) | pFrame->byStreamIndex;
    int32_t nFirst = INT32_MAX;
    int nTracks = 0;
    for (const auto& channel : m_mapChannel) {
        const CTsChnStream& c = *channel.second;
        if (c.GetProgramNumber() == pFrame->wProgramNumber && c.GetKind() == FRAME_TYPE_AUDIO &&
            c.GetEncodeType() > ENCODE_UNKNOWN) {
            ++nTracks;
            nFirst = std::min<int32_t>(nFirst, c.GetStreamIndex());
        }
    }
    m_soundFollow.SetExpectedRank(nFirst);
    CSoundFollow::Packet stPacket;
    stPacket.nStream = nStream;
    stPacket.nRank = pFrame->byStreamIndex;
    stPacket.bTimed = true;
    stPacket.nStartMs = pFrame->nTimeStamp;
    stPacket.nDurationMs =
        std::max<int64_t>(0, int64_t(GetAudioFrameEnd(pFrame)) - pFrame->nTimeStamp);
    int nResult = PARSER_OK;
    const CSoundFollow::Verdict verdict = m_soundFollow.Put(
        stPacket, nTracks <= 1, [pFrame]() { return HeldAudioPacket::Of(*pFrame, false, 0); },
        [this, &nResult](HeldAudioPacket& stHeld) {
            const int nPass = PassHeldSound(stHeld);
            if (nResult == PARSER_OK)
                nResult = nPass;
        });
    if (verdict == CSoundFollow::kPass) {
        const int nPass = PassSound(pFrame);
        if (nResult == PARSER_OK)
            nResult = nPass;
    } else if (verdict == CSoundFollow::kLeftOut && !m_bSoundLeftOutLogged) {
        SP_LOG(SP_LOG_INFO, "Ts audio stream %d of program %d left out: the sound is stream %d.\n",
               static_cast<int>(pFrame->byStreamIndex), static_cast<int>(pFrame->wProgramNumber),
               static_cast<int>(m_soundFollow.GetSound() & 0xFF));
        m_bSoundLeftOutLogged = true;
    }
    return nResult;
}

size_t CTSStream::GetPictureWaitBytes() const
{
    size_t nBytes = 0;
    for (const auto& wait : m_mapPictureWait)
        nBytes += wait.second.packets.size();
    return nBytes;
}

int CTSStream::WaitForPictures(const uint8_t* pPacket, int nPid)
{
    auto it = m_mapPictureWait.find(static_cast<uint16_t>(nPid));
    if (it == m_mapPictureWait.end())
        return PARSER_OK;
    PictureWait& wait = it->second;
    PESHeaderInfo pes;
    const bool bPesStart = BeginsPes(pPacket, &pes);
    if (wait.packets.empty()) {
        // Bytes before the first PES are no frame's; a first PES without a
        // start code is sound or nothing: no need to wait.
        if (!bPesStart)
            return PARSER_OK;
        if (!PesBeginsWithStartCode(pPacket, pes)) {
            const int nEnded = EndPictureWait(nPid, false);
            auto channel = m_mapChannel.find(static_cast<uint16_t>(nPid));
            const int nTaken =
                channel == m_mapChannel.end()
                    ? PARSER_OK
                    : channel->second->InputPacket(nPid, pPacket, kPacketSize, &m_stDateTime);
            return nEnded != PARSER_OK ? nEnded : nTaken;
        }
    }
    try {
        wait.packets.insert(wait.packets.end(), pPacket, pPacket + kPacketSize);
    } catch (...) {
        return EndPictureWait(nPid, false);
    }
    bool bLong = wait.packets.size() >= kPictureWaitBytes;
    if (bPesStart) {
        bLong = bLong || ++wait.nPes > kPictureWaitPes;
        if (pes.bHasPTS && !wait.bPts) {
            wait.bPts = true;
            wait.nFirstPts = pes.nPTS;
        } else if (pes.bHasPTS) {
            // 33-bit steps: a stamp behind the first does not count.
            const uint64_t nStep = (pes.nPTS - wait.nFirstPts) & ((uint64_t(1) << 33) - 1);
            bLong = bLong || (nStep < (uint64_t(1) << 32) && nStep > uint64_t(kPictureWaitMs) * 90);
        }
    }
    return bLong ? EndPictureWait(nPid, true) : PARSER_OK;
}

void CTSStream::NoteDeclaredVideo(uint16_t wProgram)
{
    auto program = m_mapProgram.find(wProgram);
    if (program == m_mapProgram.end() || program->second.byVideoSource != kVideoUnknown)
        return;
    program->second.byVideoSource = kVideoDeclared;
    std::vector<int> pids;
    for (const auto& wait : m_mapPictureWait)
        if (wait.second.wProgram == wProgram)
            pids.push_back(wait.first);
    for (const int nPid : pids)
        EndPictureWait(nPid, false);
}

int CTSStream::EndPictureWait(int nPid, bool bPictures)
{
    auto it = m_mapPictureWait.find(static_cast<uint16_t>(nPid));
    if (it == m_mapPictureWait.end())
        return PARSER_OK;
    PictureWait wait = std::move(it->second);
    m_mapPictureWait.erase(it);
    if (m_abyPidKind[nPid] == kPidPictureWait)
        m_abyPidKind[nPid] = kPidChannel;
    auto channel = m_mapChannel.find(static_cast<uint16_t>(nPid));
    if (channel == m_mapChannel.end())
        return PARSER_OK;
    CTsChnStream& chn = *channel->second;
    auto program = m_mapProgram.find(wait.wProgram);
    if (bPictures && program != m_mapProgram.end() &&
        program->second.byVideoSource == kVideoUnknown) {
        SP_LOG(SP_LOG_INFO,
               "Ts program %d: its declared video sends nothing, the pictures come from the "
               "private data of PID %d\n",
               static_cast<int>(wait.wProgram), nPid);
        program->second.byVideoSource = kVideoPrivate;
        program->second.wPicturePid = static_cast<uint16_t>(nPid);
        chn.Update(FRAME_TYPE_AUDIO, CTsChnStream::kEncodeFromPayload, &m_stDateTime);
        // One video: the declared one is left out, and other private data
        // of the program stays as it was.
        for (const auto& other : m_mapChannel)
            if (other.second->GetProgramNumber() == wait.wProgram &&
                other.second->GetKind() == FRAME_TYPE_VIDEO && other.first != nPid &&
                m_abyPidKind[other.first] == kPidChannel)
                m_abyPidKind[other.first] = kPidLeftOut;
        std::vector<int> pids;
        for (const auto& other : m_mapPictureWait)
            if (other.second.wProgram == wait.wProgram)
                pids.push_back(other.first);
        for (const int nOther : pids)
            EndPictureWait(nOther, false);
    }
    int nResult = PARSER_OK;
    for (size_t nOff = 0; nOff + kPacketSize <= wait.packets.size(); nOff += kPacketSize) {
        const int nTaken =
            chn.InputPacket(nPid, wait.packets.data() + nOff, kPacketSize, &m_stDateTime);
        if (nResult == PARSER_OK)
            nResult = nTaken;
    }
    return nResult;
}

int CTSStream::TakeBackDeclaredVideo(int nPid)
{
    auto channel = m_mapChannel.find(static_cast<uint16_t>(nPid));
    if (channel == m_mapChannel.end())
        return PARSER_OK;
    CTsChnStream& declared = *channel->second;
    auto program = m_mapProgram.find(static_cast<uint16_t>(declared.GetProgramNumber()));
    if (program == m_mapProgram.end() || program->second.byVideoSource != kVideoPrivate)
        return PARSER_OK;
    TsProgram& prog = program->second;
    const int nPrivatePid = prog.wPicturePid;
    SP_LOG(SP_LOG_INFO,
           "Ts program %d: its declared video (PID %d) began sending, the pictures of the "
           "private data of PID %d end here\n",
           static_cast<int>(prog.wProgramNumber), nPid, nPrivatePid);
    prog.byVideoSource = kVideoDeclared;
    int nResult = PARSER_OK;
    // The private data's pictures so far go out whole; it gets no more.
    auto priv = m_mapChannel.find(static_cast<uint16_t>(nPrivatePid));
    if (priv != m_mapChannel.end() && m_abyPidKind[nPrivatePid] == kPidChannel) {
        m_abyPidKind[nPrivatePid] = kPidPicturesEnded;
        nResult = priv->second->Flush(&m_stDateTime);
    }
    // Set behind the flush: the private data's stream index may be the same.
    prog.nKeyWaitIndex = static_cast<int16_t>(declared.GetStreamIndex());
    // The program's declared videos send again (each from its own PES).
    for (const auto& other : m_mapChannel)
        if (other.second->GetProgramNumber() == prog.wProgramNumber &&
            m_abyPidKind[other.first] == kPidLeftOut)
            m_abyPidKind[other.first] = kPidChannel;
    return nResult;
}

int CTSStream::PassSound(FrameInfo* pFrame)
{
    // Whichever track carries it, the sound is one stream to the converter:
    // the index of the track it began on.
    if (m_nSoundIndex < 0)
        m_nSoundIndex = pFrame->byStreamIndex;
    pFrame->byStreamIndex = static_cast<uint8_t>(m_nSoundIndex);
    return Pass(pFrame, true);
}

int CTSStream::PassHeldSound(HeldAudioPacket& stHeld)
{
    FrameInfo stFrame = stHeld.stFrame;
    stFrame.pFrame = stFrame.pFrameBody = stHeld.abyBody.empty() ? nullptr : stHeld.abyBody.data();
    return PassSound(&stFrame);
}

int CTSStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // A sync byte where the packet behind the last one would begin lets the
    // loop take it; 192-byte packets carry their time code before the sync byte.
    const int nStride = m_nStride != 0 ? m_nStride : static_cast<int>(kPacketSize);
    std::memset(m_abyFlushPacket, 0, sizeof(m_abyFlushPacket));
    m_abyFlushPacket[nStride == kM2tsStride ? kM2tsStride - kPacketSize : 0] = kSyncByte;
    int nResult = pData->SetData(m_abyFlushPacket, nStride);
    if (nResult != PARSER_OK)
        return nResult;
    m_bFlushing = true;
    ParseData(pData, pSink);
    m_bFlushing = false;
    // The data ends within the reach: the program is chosen from the PMTs read.
    if (m_byChoice == kChoiceWaiting) {
        SelectProgram(true);
        EndChoice();
    }
    // A declared video that sent nothing to the end: the private data that
    // waited is the pictures.
    while (!m_mapPictureWait.empty())
        EndPictureWait(m_mapPictureWait.begin()->first, true);
    for (auto& channel : m_mapChannel)
        channel.second->Flush(&m_stDateTime);
    // The sound is chosen from what came; a track that went on past its
    // end carries it on.
    m_soundFollow.Flush([this](HeldAudioPacket& stHeld) { PassHeldSound(stHeld); });
    // What is left is at most the filler packet: nothing to carry on.
    pData->Consume(pData->GetSize());
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
