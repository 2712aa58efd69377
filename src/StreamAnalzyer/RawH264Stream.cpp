#include "StreamAnalzyer/RawH264Stream.h"

#include <algorithm>
#include <cstring>

namespace Kavro {
namespace StreamParser {

namespace {

// Bytes read at once while the seam between kept and new bytes is unknown:
// a read across it joins at most this much into the carry.
const int kScanChunk = 65536;

// Bytes kept in front of the pending frame between passes.
const int kKeepBefore = 3;

bool isSliceNal(int nType)
{
    return nType == 1 || nType == 5;
}

} // namespace

CRawH264Stream::CRawH264Stream()
    : CRawNalStream(kKeepBefore), m_times(false), m_nNalHeader(0), m_nLastCodeEnd(-1),
      m_nNalHeaderAbs(0), m_nLastCodeEndAbs(0)
{
}

CRawH264Stream::~CRawH264Stream() = default;

int CRawH264Stream::GetStreamType()
{
    return STREAM_TYPE_RAW_H264;
}

bool CRawH264Stream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    return FillPicture(pData, nStart, pFrame, STREAM_TYPE_RAW_H264, ENCODE_VIDEO_H264);
}

void CRawH264Stream::BeginParse()
{
    m_times.BeginPass();
}

void CRawH264Stream::HandOn(CLogicData* pData, FrameInfo* pFrame)
{
    m_times.PutInOrder(pFrame, pFrame->pFrameBody, pFrame->nFrameBodyLen, pData, CallBackOf(this));
}

void CRawH264Stream::EndOfData(CLogicData* pData)
{
    m_times.Drain(pData, CallBackOf(this));
}

bool CRawH264Stream::CloseNal(CLogicData* pData, int nNalEnd)
{
    const int nType = pData->GetByte(m_nNalHeader) & 0x1F;
    const int nLen = nNalEnd - m_nNalStart;
    // The header readers look at the first 256 bytes only.
    const int nHeadLen = std::min(nLen, static_cast<int>(CH264ESParser::kHeaderCopyLen));

    if (isSliceNal(nType)) {
        const uint8_t* pNal = pData->GetData(m_nNalStart, nHeadLen);
        if (pNal == nullptr)
            return false;
        H264SliceInfo stSlice;
        if (m_esParser.ParseSlice(pNal, nLen, &stSlice) != 0)
            m_bFrameDamaged = true;
        else if (stSlice.nFirstMbInSlice == 0)
            OnFirstSlice(pData, stSlice.nPictureStructure, stSlice.nKind);
        return true;
    }

    OnOtherNal(pData);
    if (nType == 7) {
        const uint8_t* pNal = pData->GetData(m_nNalStart, nHeadLen);
        if (pNal == nullptr)
            return false;
        H264SpsInfo stSps;
        if (m_esParser.ParseSPS(pNal, nLen, &stSps) == 0)
            SetSequence(stSps.nWidth, stSps.nHeight, stSps.nInterlaced, stSps.nFrameRate,
                        stSps.nFrameRateNum, stSps.nFrameRateDen);
        else
            m_bFrameDamaged = true;
    }
    return true;
}

// Finds the start codes from nFrom on as a 32-bit window would: 00 00 00 01
// (starting three bytes back) or else 00 00 01 (two back), the window holding
// only bytes behind the last code's 01 byte. Candidates are the 01 bytes,
// found with memchr.
bool CRawH264Stream::Scan(CLogicData* pData, int nFrom, int nSize, int nSeam)
{
    int nPos = nFrom;
    while (nPos < nSize) {
        int nChunk = nSize - nPos;
        if (nPos < nSeam)
            nChunk = std::min(nChunk, nSeam - nPos);
        else if (nSeam < 0)
            nChunk = std::min(nChunk, kScanChunk);
        const uint8_t* pSpan = pData->GetData(nPos, nChunk);
        if (pSpan == nullptr)
            return false;
        const int nSpanStart = nPos;
        // The byte at position k as the window holds it.
        auto windowByte = [&](int k) -> uint32_t {
            if (k <= m_nLastCodeEnd || k < 0)
                return 0xFF;
            return k >= nSpanStart ? pSpan[k - nSpanStart] : pData->GetByte(k);
        };
        const uint8_t* p = pSpan;
        const uint8_t* pEnd = pSpan + nChunk;
        while (p < pEnd) {
            const uint8_t* pHit =
                static_cast<const uint8_t*>(std::memchr(p, 1, static_cast<size_t>(pEnd - p)));
            if (pHit == nullptr)
                break;
            p = pHit + 1;
            const int j = nSpanStart + static_cast<int>(pHit - pSpan);
            if (windowByte(j - 1) != 0 || windowByte(j - 2) != 0)
                continue;
            const int nNalStart = windowByte(j - 3) == 0 ? j - 3 : j - 2;
            if (!OnStartCode(pData, nNalStart))
                return false;
            m_nNalHeader = j + 1;
            m_nLastCodeEnd = j;
        }
        nPos += nChunk;
    }
    return true;
}

void CRawH264Stream::ResetScan()
{
    m_nNalHeader = 0;
    m_nLastCodeEnd = -1;
}

void CRawH264Stream::SaveScan(int64_t nBase)
{
    m_nNalHeaderAbs = nBase + m_nNalHeader;
    m_nLastCodeEndAbs = nBase + m_nLastCodeEnd;
}

// Everything kept lies at or behind the kept bytes' start, so the positions
// fit; a last code before it only needs to stay before it.
void CRawH264Stream::ResumeScan(int64_t nBase)
{
    m_nNalHeader = static_cast<int>(m_nNalHeaderAbs - nBase);
    m_nLastCodeEnd = static_cast<int>(std::max<int64_t>(m_nLastCodeEndAbs - nBase, -1));
}

} // namespace StreamParser
} // namespace Kavro
