/*
 * Cuts a raw SVAC byte stream at its start codes and feeds the picture assembly of the base class.
 * Scan hands each code to OnStartCode, which has CloseNal read the unit that the code ends.
 * CloseNal then reports a first slice, another unit or new sequence values back to the base.
 */
#include "StreamAnalzyer/RawSvacStream.h"

#include <algorithm>

namespace Kavro {
namespace StreamParser {

namespace {

const int kSequenceHeaderType = 7;

int SvacNalType(uint8_t byHeader)
{
    // Bits 2 to 5 hold the type: 0x1C & 0x3C is 0x1C, shifted right by 2 gives 7, a sequence
    // header.
    return (byHeader & 0x3C) >> 2;
}

bool IsSliceType(int nType)
{
    return nType >= 1 && nType <= 4;
}

} // namespace

CRawSvacStream::CRawSvacStream() : CRawNalStream(0), m_nCode(0xFFFFFFFFu) {}

CRawSvacStream::~CRawSvacStream() = default;

int CRawSvacStream::GetStreamType()
{
    return STREAM_TYPE_RAW_SVAC;
}

bool CRawSvacStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (pFrame->nFrameLen < 1)
        return false;
    return FillPicture(pData, nStart, pFrame, STREAM_TYPE_RAW_SVAC, ENCODE_VIDEO_SVAC);
}

bool CRawSvacStream::CloseNal(CLogicData* pData, int nNalEnd)
{
    const int nNalLen = nNalEnd - m_nNalStart;
    const int nType = SvacNalType(FindNalHeader(pData, m_nNalStart));
    // The header readers look at the first 256 bytes only.
    const int nHeadLen = std::min(nNalLen, static_cast<int>(CSvacESParser::kHeaderCopyLen));

    if (IsSliceType(nType)) {
        const uint8_t* pNal = pData->GetData(m_nNalStart, nHeadLen);
        if (pNal == nullptr)
            return false;
        SvacPictureInfo stInfo;
        if (m_esParser.ParsePictureHeader(pNal, nHeadLen, &stInfo) != 0)
            m_bFrameDamaged = true;
        else if (stInfo.nFirstMb == 0) // else a further slice of the pending picture
            OnFirstSlice(pData, stInfo.nPictureStructure, stInfo.nKind);
        return true;
    }

    // Must precede SetSequence and the damage mark, since this unit ends the pending picture and
    // belongs to the next frame.
    OnOtherNal(pData);
    if (nType == kSequenceHeaderType) {
        const uint8_t* pNal = pData->GetData(m_nNalStart, nHeadLen);
        if (pNal == nullptr)
            return false;
        SvacSequenceInfo stSeq;
        if (m_esParser.ParseSequenceHeader(pNal, nHeadLen, &stSeq) == 0)
            SetSequence(stSeq.nWidth, stSeq.nHeight, stSeq.nFieldFlag, stSeq.nFrameRate);
        else
            m_bFrameDamaged = true;
    }
    return true;
}

bool CRawSvacStream::Scan(CLogicData* pData, int nFrom, int nSize, int /*nSeam*/)
{
    for (int i = nFrom; i < nSize; ++i) {
        m_nCode = (m_nCode << 8) | pData->GetByte(i);
        int nCodeStart;
        // Tested before the three-byte form, which 00 00 00 01 also matches; i is at the 01 byte.
        if (m_nCode == 1)
            nCodeStart = i - 3;
        else if ((m_nCode & 0xFFFFFF) == 1)
            nCodeStart = i - 2;
        else
            continue;
        m_nCode = 0xFFFFFFFFu;
        if (!OnStartCode(pData, nCodeStart))
            return false;
    }
    return true;
}

void CRawSvacStream::ResetScan()
{
    // All ones, because a zeroed window would take a leading 01 byte for a start code.
    m_nCode = 0xFFFFFFFFu;
}

} // namespace StreamParser
} // namespace Kavro
