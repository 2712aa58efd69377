#include "FileAnalzyer/ASFDataObject.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileAnalzyer/ASFGuids.h"

namespace Kavro {
namespace StreamParser {

int LengthTypeSize(int nLengthType)
{
    switch (nLengthType) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    default:
        return 0;
    }
}

uint32_t ReadLengthTypeValue(CFileCursor* pReader, int nLengthType)
{
    switch (nLengthType) {
    case 1:
        return pReader->ReadU8();
    case 2:
        return pReader->ReadU16();
    case 3:
        return pReader->ReadU32();
    default:
        return 0;
    }
}

int ReadErrorCorrectionData(CFileCursor* pReader)
{
    const uint8_t b = pReader->ReadU8();
    if ((b & 0x80) == 0) {
        // No error correction: the byte is the length type flags.
        pReader->Skip(-1);
        return 0;
    }
    const int nLength = b & 0x0F;
    if ((b & 0x60) == 0 && nLength != 0) {
        pReader->Skip(nLength);
        return 1 + nLength;
    }
    return 1;
}

int ReadPayloadParsingInfo(CFileCursor* pReader, ASFPacketInfo* pInfo, uint8_t* pPropertyFlags)
{
    const uint8_t nLengthFlags = pReader->ReadU8();
    *pPropertyFlags = pReader->ReadU8();
    pInfo->nMultiPayloads = nLengthFlags & 0x01;
    const int nPacketType = (nLengthFlags >> 5) & 3;
    const int nSequenceType = (nLengthFlags >> 1) & 3;
    const int nPaddingType = (nLengthFlags >> 3) & 3;
    pInfo->nPacketLength = ReadLengthTypeValue(pReader, nPacketType);
    pInfo->nSequence = ReadLengthTypeValue(pReader, nSequenceType);
    pInfo->nPaddingLength = ReadLengthTypeValue(pReader, nPaddingType);
    pInfo->nSendTime = pReader->ReadU32();
    pInfo->nDuration = pReader->ReadU16();
    pInfo->nBytes =
        static_cast<uint32_t>(2 + LengthTypeSize(nPacketType) + LengthTypeSize(nSequenceType) +
                              LengthTypeSize(nPaddingType) + 6);
    return 0;
}

ASFReplicatedData ReadReplicatedData(CFileCursor* pReader, uint32_t nLength)
{
    ASFReplicatedData data = {0, 0};
    if (nLength < 8) {
        // Too short to hold the object size and time: nothing is taken from
        // it, and the payload data behind it is not read as either.
        pReader->Skip(nLength);
        return data;
    }
    data.nMediaObjectSize = pReader->ReadU32();
    data.nPresentationTime = pReader->ReadU32();
    pReader->Skip(static_cast<int64_t>(nLength) - 8);
    return data;
}

namespace {

// The fields in front of a payload's replicated data.
struct PayloadHead {
    uint8_t nStreamByte;
    uint32_t nMediaObject;
    uint32_t nOffset;
    uint32_t nReplicated;
    int nBytes;
};

PayloadHead ReadPayloadHead(CFileCursor* pReader, uint8_t nPropertyFlags)
{
    PayloadHead h;
    const int nReplicatedType = nPropertyFlags & 3;
    const int nOffsetType = (nPropertyFlags >> 2) & 3;
    const int nObjectType = (nPropertyFlags >> 4) & 3;
    h.nStreamByte = pReader->ReadU8();
    h.nMediaObject = ReadLengthTypeValue(pReader, nObjectType);
    h.nOffset = ReadLengthTypeValue(pReader, nOffsetType);
    h.nReplicated = ReadLengthTypeValue(pReader, nReplicatedType);
    h.nBytes = 1 + LengthTypeSize(nObjectType) + LengthTypeSize(nOffsetType) +
               LengthTypeSize(nReplicatedType);
    return h;
}

// Appends the record unless its data lies (partly) behind nDataEnd.
bool AppendRecord(std::vector<ASFPayloadInfo>& list, const PayloadHead& h,
                  const ASFReplicatedData& rep, uint64_t nOffset, uint32_t nLength,
                  uint64_t nDataEnd)
{
    if (nOffset > nDataEnd || nLength > nDataEnd - nOffset || nLength > 0x7FFFFFFFu)
        return false;
    ASFPayloadInfo info;
    info.nFileOffset = nOffset;
    info.nPresentationTime = static_cast<int32_t>(rep.nPresentationTime);
    info.nMediaObjectNumber = static_cast<int32_t>(h.nMediaObject);
    info.nOffsetIntoMediaObject = static_cast<int32_t>(h.nOffset);
    info.nReplicatedDataLength = static_cast<int32_t>(h.nReplicated);
    info.nPayloadLength = static_cast<int32_t>(nLength);
    info.nStreamNumber = h.nStreamByte & 0x7F;
    info.nKeyFrame = (h.nStreamByte & 0x80) != 0 ? 1 : 0;
    info.nMediaObjectSize = rep.nMediaObjectSize;
    list.push_back(info);
    return true;
}

} // namespace

std::vector<ASFPayloadInfo>& CSinglePayloadParser::Parse(std::vector<ASFPayloadInfo>& list,
                                                         CFileCursor* pReader,
                                                         const ASFPacketInfo& info,
                                                         uint8_t nPropertyFlags, uint64_t nDataEnd)
{
    const PayloadHead h = ReadPayloadHead(pReader, nPropertyFlags);
    // Compressed payload data (replicated data length 1) gives no record;
    // the packet reader moves on to the next packet.
    if (h.nReplicated == 1)
        return list;
    const ASFReplicatedData rep = ReadReplicatedData(pReader, h.nReplicated);
    const int64_t nLength = static_cast<int64_t>(m_nPacketSize) - info.nPaddingLength -
                            info.nBytes - static_cast<int64_t>(h.nReplicated) - h.nBytes -
                            m_nErrorCorrection;
    if (nLength <= 0 || nLength > 0x7FFFFFFF)
        return list;
    if (AppendRecord(list, h, rep, pReader->GetPos(), static_cast<uint32_t>(nLength), nDataEnd))
        pReader->Skip(nLength);
    return list;
}

std::vector<ASFPayloadInfo>& CMultiPayloadParser::Parse(std::vector<ASFPayloadInfo>& list,
                                                        CFileCursor* pReader, const ASFPacketInfo&,
                                                        uint8_t nPropertyFlags, uint64_t nDataEnd)
{
    const uint8_t nFlags = pReader->ReadU8();
    const int nCount = nFlags & 0x3F;
    const int nLengthType = (nFlags >> 6) & 3;
    for (int i = 0; i < nCount; ++i) {
        const PayloadHead h = ReadPayloadHead(pReader, nPropertyFlags);
        if (h.nReplicated == 1) {
            // Compressed payload: a time delta byte, its length and its
            // sub-payloads, passed over without a record.
            pReader->ReadU8();
            const uint32_t nLength = ReadLengthTypeValue(pReader, nLengthType);
            if (!pReader->Skip(nLength) || pReader->GetPos() > nDataEnd)
                break;
            continue;
        }
        const ASFReplicatedData rep = ReadReplicatedData(pReader, h.nReplicated);
        const uint32_t nLength = ReadLengthTypeValue(pReader, nLengthType);
        if (!AppendRecord(list, h, rep, pReader->GetPos(), nLength, nDataEnd))
            break;
        pReader->Skip(nLength);
    }
    return list;
}

namespace {

// An object that follows the Data Object: where packets of unknown count end.
bool IsIndexObjectAt(CFileCursor* pReader)
{
    uint8_t abGuid[16];
    const int64_t nRead = pReader->Read(abGuid, sizeof(abGuid));
    pReader->Skip(-nRead);
    return nRead == static_cast<int64_t>(sizeof(abGuid)) &&
           (IsAsfGuid(abGuid, kAsfSimpleIndex) || IsAsfGuid(abGuid, kAsfIndex) ||
            IsAsfGuid(abGuid, kAsfMediaObjectIndex) || IsAsfGuid(abGuid, kAsfTimecodeIndex));
}

} // namespace

int CASFDataObject::Parse(CFileCursor* pReader, uint32_t nPacketSize, bool bCounted)
{
    uint8_t abHeader[kHeaderSize];
    memset(abHeader, 0, sizeof(abHeader));
    if (pReader == nullptr || pReader->Read(abHeader, kHeaderSize) != kHeaderSize ||
        !IsAsfGuid(abHeader, kAsfDataObject))
        return 9;
    uint64_t nObjectSize = 0;
    memcpy(&nObjectSize, abHeader + 16, 8);
    uint64_t nPackets = 0;
    memcpy(&nPackets, abHeader + 40, 8);
    const int64_t nSize = pReader->GetFile() != nullptr ? pReader->GetFile()->GetSize() : 0;
    m_nFileSize = nSize > 0 ? static_cast<uint64_t>(nSize) : 0;
    // The packet count is taken from the file; the end of the file ends the
    // walk whatever it says.
    uint64_t nEnd = m_nFileSize;
    const uint64_t nFirst = pReader->GetPos();
    bCounted = bCounted && nPackets != 0;
    if (!bCounted) {
        // A writer that could not go back to fill the sizes in leaves the
        // object's size at its header's (or 0): then it runs to the end.
        nPackets = UINT64_MAX;
        if (nObjectSize > kHeaderSize && nFirst <= m_nFileSize &&
            nObjectSize - kHeaderSize <= m_nFileSize - nFirst)
            nEnd = nFirst + (nObjectSize - kHeaderSize);
    }
    for (uint64_t n = 0; n < nPackets && !m_bStop && pReader->GetPos() < nEnd; ++n) {
        if (!bCounted && IsIndexObjectAt(pReader))
            break;
        m_nPosition = pReader->GetPos();
        const uint64_t nBefore = pReader->GetPos();
        ParsePacket(pReader, nPacketSize);
        // A packet that moves the reader nowhere would be read forever.
        if (pReader->GetPos() <= nBefore)
            break;
    }
    pReader->SeekToEnd();
    m_nPosition = pReader->GetPos();
    return 0;
}

int CASFDataObject::ParsePacket(CFileCursor* pReader, uint32_t nPacketSize)
{
    const uint64_t nStart = pReader->GetPos();
    const int nErrorCorrection = ReadErrorCorrectionData(pReader);
    ASFPacketInfo info;
    uint8_t nPropertyFlags = 0;
    ReadPayloadParsingInfo(pReader, &info, &nPropertyFlags);
    CDataPacketsParserBase* pParser = nullptr;
    if (info.nMultiPayloads != 0)
        pParser = new (std::nothrow) CMultiPayloadParser;
    else
        pParser = new (std::nothrow)
            CSinglePayloadParser(nPacketSize, static_cast<uint32_t>(nErrorCorrection));
    if (pParser == nullptr)
        return -1;
    m_payloads.clear();
    // A payload's data lies inside its packet: one whose length runs past it
    // would take the next packet's bytes for its own.
    const uint64_t nDataEnd =
        nPacketSize != 0 ? std::min<uint64_t>(m_nFileSize, nStart + nPacketSize) : m_nFileSize;
    pParser->Parse(m_payloads, pReader, info, nPropertyFlags, nDataEnd);
    delete pParser;
    if (m_pListener != nullptr) {
        for (ASFPayloadInfo& payload : m_payloads)
            m_pListener->OnPayload(&payload);
    }
    // Packets have the fixed size of the file properties: the next one is
    // read there, so a damaged length inside one packet does not shift all
    // the packets behind it.
    if (nPacketSize != 0)
        pReader->Seek(nStart + nPacketSize);
    else
        pReader->Skip(info.nPaddingLength);
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
