/*
 * Finds out which older layout a stream has and hands it to the matching parser. ParseData scans
 * for codes until DetectKind recognises a layout; from then on the calls go to the sub-parser.
 * Audio blocks met before that are collected in m_records and delivered at the end of the scan, or
 * dropped when a sub-parser starts. m_nAudioLayout is -1 until the audio header length is settled,
 * then 0 for 8 bytes or 1 for 16. m_bEndOfData marks the last pass of Flush, where missing bytes
 * no longer mean waiting.
 */
#include "StreamAnalzyer/QJOld/QJOldStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "StreamAnalzyer/QJOld/HBStream.h"
#include "StreamAnalzyer/QJOld/NewStream.h"
#include "StreamAnalzyer/QJOld/QJOldCommon.h"
#include "StreamAnalzyer/QJOld/QJPTStream.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

using namespace QJOld;

namespace {

struct Probe {
    int nOffset;
    int nKind;
};

// Where the body of each layout begins, tried in this order.
const Probe kProbesIFirst[] = {{16, CQJOldStream::kKindNew},
                               {8, CQJOldStream::kKindNewSwapped},
                               {20, CQJOldStream::kKindNewLong}};
const Probe kProbesPFirst[] = {{8, CQJOldStream::kKindNew},
                               {16, CQJOldStream::kKindNewSwapped},
                               {12, CQJOldStream::kKindNewLong}};

bool IsAudioCode(uint32_t nCode)
{
    return nCode == kCodeAudio;
}

} // namespace

CQJOldStream::CQJOldStream()
    : m_pSubParser(nullptr), m_nNextAudioSeq(1), m_nAudioLayout(-1), m_bEndOfData(false),
      m_byNoInput(0)
{
}

CQJOldStream::~CQJOldStream()
{
    delete m_pSubParser;
}

int CQJOldStream::GetStreamType()
{
    // CQJOldFile takes the unknown type as the sign that the frames it gets are audio records of
    // this class, so it must hold as long as there is no sub-parser.
    return m_pSubParser != nullptr ? m_pSubParser->GetStreamType() : STREAM_TYPE_UNKNOWN;
}

int CQJOldStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (m_pSubParser != nullptr)
        return m_pSubParser->ParseData(pData, pSink);
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    return ScanOldStream(pData, pSink);
}

int CQJOldStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (m_pSubParser != nullptr)
        return m_pSubParser->Flush(pData, pSink);
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    if (pData->SetData(&m_byNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    m_bEndOfData = true;
    ScanOldStream(pData, pSink);
    m_bEndOfData = false;
    // A sub-parser made by this last scan has its own end of data.
    if (m_pSubParser != nullptr)
        return m_pSubParser->Flush(pData, pSink);
    pData->Consume(pData->GetSize());
    return PARSER_OK;
}

bool CQJOldStream::IsSubParserCode(uint32_t nCode)
{
    return (nCode >= kCodeFA && nCode <= kCodeFD) || nCode == kCodeHBVideo || nCode == kCodeQJPT ||
           nCode == kCodeMpeg4Vos || nCode == kCodeMpeg4Vop;
}

int CQJOldStream::DetectKind(CLogicData* pData, uint32_t nCode, int nPos, bool* pbMissing)
{
    *pbMissing = false;
    const Probe* pProbes = nullptr;
    switch (nCode) {
    case kCodeHBVideo:
        return kKindHB;
    case kCodeQJPT:
        return kKindQJPT;
    case kCodeFB:
    case kCodeFD:
        pProbes = kProbesIFirst;
        break;
    case kCodeFA:
    case kCodeFC:
        pProbes = kProbesPFirst;
        break;
    default:
        return kKindNone;
    }
    for (int k = 0; k < 3; ++k) {
        uint32_t nProbe = 0;
        // A probe that cannot be read ends the search even if a later one could be, since the
        // first match wins: for 0x1FD with 12 bytes buffered, offset 8 is readable but offset 16
        // has to be tried first.
        if (!ReadCode(pData, static_cast<int64_t>(nPos) + pProbes[k].nOffset, &nProbe)) {
            *pbMissing = true;
            return kKindNone;
        }
        if (IsStartCodeLike(nProbe))
            return pProbes[k].nKind;
    }
    return kKindNone;
}

IStreamAnalzyer* CQJOldStream::CreateSubParser(int nKind)
{
    switch (nKind) {
    case kKindQJPT:
        return new (std::nothrow) CQJPTStream();
    case kKindNew:
    case kKindNewSwapped:
    case kKindNewLong:
        return new (std::nothrow) CNewStream(nKind);
    case kKindHB:
        return new (std::nothrow) CHBStream();
    default:
        return nullptr;
    }
}

int CQJOldStream::ScanOldStream(CLogicData* pData, IFrameCallBack* pSink)
{
    m_records.clear();
    const int nSize = pData->GetSize();
    uint32_t nCode = kCodeAllOnes;
    int nWindowStart = 0; // first byte the current window may use
    for (int i = 0; i < nSize; ++i) {
        nCode = (nCode << 8) | pData->GetByte(i);
        if (i - 3 < nWindowStart)
            continue;
        const int nStart = i - 3;
        if (nCode == kCodeAudio) {
            OldAudioRecord stRecord;
            std::memset(&stRecord, 0, sizeof(stRecord));
            FrameInfo* pFrame = &stRecord.stFrame;
            if (!BuildAudio(pData, nStart, pFrame)) {
                // Delivered before Consume, while the bytes the records point to are still held;
                // the unfinished block is kept from its code on.
                DeliverBlocks(pSink);
                return pData->Consume(nStart);
            }
            pFrame->nSequence = m_nNextAudioSeq++;
            // The offsets are read now because the record goes out only after the scan, when the
            // position set here may belong to a later block.
            pData->SetFramePos(nStart + (pFrame->pFrameBody - pFrame->pFrame), nStart);
            pData->GetFrameOffset(&stRecord.nBodyOffset, &stRecord.nFrameOffset);
            m_records.push_back(stRecord);
            nCode = kCodeAllOnes;
            nWindowStart = nStart + pFrame->nFrameLen;
            // The loop's increment brings i to nWindowStart: a 328-byte block at 0 puts it at 328,
            // and the next code can be complete at 331.
            i = nWindowStart - 1;
            continue;
        }
        if (!IsSubParserCode(nCode))
            continue;
        bool bMissing = false;
        const int nKind = DetectKind(pData, nCode, nStart, &bMissing);
        if (nKind != kKindNone) {
            // The sub-parser parses these bytes again, audio blocks included.
            m_records.clear();
            return StartSubParser(nKind, pData, pSink);
        }
        if (bMissing && !m_bEndOfData) {
            // The layout is told by bytes still to come: keep from the code on.
            DeliverBlocks(pSink);
            return pData->Consume(nStart);
        }
        // No layout starts here: the code is part of something else.
    }
    DeliverBlocks(pSink);
    // The last four bytes are kept for the next pass, but not bytes of a block already taken: of
    // 1000 bytes 996 go, or 998 when a block ended there. With fewer than four bytes and no block,
    // nothing goes.
    return pData->Consume(std::max(nSize - 4, nWindowStart));
}

int CQJOldStream::StartSubParser(int nKind, CLogicData* pData, IFrameCallBack* pSink)
{
    // On failure every byte stays: the next pass (this scan again, or the
    // sub-parser) starts from the audio blocks in front of the code.
    IStreamAnalzyer* pParser = CreateSubParser(nKind);
    if (pParser == nullptr) {
        pData->Consume(0);
        return PARSER_ERR_TYPE_UNKNOWN;
    }
    m_pSubParser = pParser;
    if (m_pSubParser->Init() != PARSER_OK) {
        SP_LOG(SP_LOG_ERROR, "init of the parser of kind %d failed\n", nKind);
        pData->Consume(0);
        return PARSER_ERR_NO_MEMORY;
    }
    return m_pSubParser->ParseData(pData, pSink);
}

// True only while the code at nPos is a video code whose probes reach past the buffered bytes. It
// is false both when the layout can already be told and when none fits, as more bytes would not
// change either answer.
bool CQJOldStream::AwaitsLayoutCode(CLogicData* pData, int64_t nPos)
{
    uint32_t nCode = 0;
    if (m_bEndOfData || !ReadCode(pData, nPos, &nCode) || !IsSubParserCode(nCode))
        return false;
    bool bMissing = false;
    DetectKind(pData, nCode, static_cast<int>(nPos), &bMissing);
    return bMissing;
}

bool CQJOldStream::IsFollowedByAudioCode(CLogicData* pData, int64_t nPos)
{
    uint32_t nCode = 0;
    if (ReadCode(pData, nPos, &nCode))
        return IsAudioCode(nCode);
    // Not buffered: only the end of the data itself counts at the end.
    return !m_bEndOfData || nPos == pData->GetSize();
}

void CQJOldStream::MarkUnfollowed(FrameInfo* pFrame)
{
    pFrame->nParseState = PARSE_STATE_BAD_HEADER;
    // Cutting the block to its code lets the scan go on inside the distrusted body: after a code
    // at 100 it resumes at 104 and can still find a real code there.
    pFrame->nFrameLen = 4;
    pFrame->pFrameBody = pFrame->pFrame;
    pFrame->nFrameBodyLen = 4;
}

bool CQJOldStream::BuildAudio(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nAudioLayout < 0)
        return ChooseAudioLayout(pData, nStart, pFrame);
    const bool bShort = m_nAudioLayout == 0;
    if (!BuildAudioRecord(pData, nStart, bShort ? kShortAudioHeader : kLongAudioHeader,
                          m_bEndOfData, pFrame))
        return false;
    pFrame->nStreamType = bShort ? kStreamNew : kStreamHB;
    const int64_t nNext = static_cast<int64_t>(nStart) + pFrame->nFrameLen;
    if (!IsFollowedByAudioCode(pData, nNext)) {
        if (AwaitsLayoutCode(pData, nNext))
            return false;
        MarkUnfollowed(pFrame);
    }
    return true;
}

bool CQJOldStream::ChooseAudioLayout(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    FrameInfo stShort;
    FrameInfo stLong;
    std::memset(&stShort, 0, sizeof(stShort));
    std::memset(&stLong, 0, sizeof(stLong));
    const bool bShort = BuildAudioRecord(pData, nStart, kShortAudioHeader, m_bEndOfData, &stShort);
    const bool bLong = BuildAudioRecord(pData, nStart, kLongAudioHeader, m_bEndOfData, &stLong);
    // Both readings are awaited, since the shorter one is complete first: for a block at 0 with a
    // 320-byte body they end at 328 and 336, and an audio code found only at 336 settles for
    // 16-byte headers.
    if (!m_bEndOfData && (!bShort || !bLong))
        return false;
    stShort.nStreamType = kStreamNew;
    stLong.nStreamType = kStreamHB;
    // Before a layout is chosen only a real audio code behind the block tells
    // (or, at the end, the end of the data).
    const auto followed = [&](const FrameInfo& frame) {
        return IsFollowedBy(pData, static_cast<int64_t>(nStart) + frame.nFrameLen, m_bEndOfData,
                            IsAudioCode);
    };
    if (bShort && followed(stShort)) {
        m_nAudioLayout = 0;
        *pFrame = stShort;
    } else if (bLong && followed(stLong)) {
        m_nAudioLayout = 1;
        *pFrame = stLong;
    } else if ((bShort &&
                AwaitsLayoutCode(pData, static_cast<int64_t>(nStart) + stShort.nFrameLen)) ||
               (bLong &&
                AwaitsLayoutCode(pData, static_cast<int64_t>(nStart) + stLong.nFrameLen))) {
        // A video code follows whose layout the next bytes tell: the block
        // goes to the sub-parser then, unless no layout fits.
        return false;
    } else if (bShort) {
        *pFrame = stShort;
        // No layout is recorded here, so the next audio block makes the choice again.
        MarkUnfollowed(pFrame);
    } else {
        return false;
    }
    return true;
}

void CQJOldStream::DeliverBlocks(IFrameCallBack* pSink)
{
    // The sink gets the address inside the record and not a copy of the frame: CQJOldFile casts it
    // back to read the offsets kept with it.
    for (OldAudioRecord& record : m_records)
        pSink->OnFrame(&record.stFrame);
    m_records.clear();
}

} // namespace StreamParser
} // namespace Kavro
