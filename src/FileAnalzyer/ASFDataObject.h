// CASFDataObject: walks the data packets of an ASF file through the file
// parser's cursor and hands every payload, as a record of where its bytes
// lie, to a listener. Packets are never loaded whole: fixed fields are read
// with small reads and payload bytes are passed over by relative seeks.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "FileAnalzyer/MP4/FileCursor.h"

namespace Kavro {
namespace StreamParser {

// One packet's payload parsing information.
struct ASFPacketInfo {
    uint32_t nPacketLength;
    uint32_t nSequence;
    uint32_t nPaddingLength;
    uint32_t nSendTime;      // ms
    uint32_t nDuration;      // ms
    uint32_t nMultiPayloads; // 1 when the packet holds several payloads
    uint32_t nBytes;         // bytes these fields took in the file
};

// One payload of a packet.
struct ASFPayloadInfo {
    uint64_t nFileOffset; // of the payload data
    int32_t nPresentationTime;
    int32_t nMediaObjectNumber;
    int32_t nOffsetIntoMediaObject;
    int32_t nReplicatedDataLength;
    int32_t nPayloadLength;
    int32_t nStreamNumber;     // low 7 bits of the stream byte
    int32_t nKeyFrame;         // bit 7 of the stream byte
    uint32_t nMediaObjectSize; // from the replicated data, 0 when it has none
};

class IASFDataObjectListener {
public:
    virtual int OnPayload(ASFPayloadInfo* pPayload) = 0;

protected:
    ~IASFDataObjectListener() {}
};

// Size of a field of length type 0..3 (0, 1, 2, 4 bytes; 0 for other values).
int LengthTypeSize(int nLengthType);
// The 8-, 16- or 32-bit field of that length type; type 0 reads nothing.
uint32_t ReadLengthTypeValue(CFileCursor* pReader, int nLengthType);
// The error correction data in front of a packet: the bytes consumed (0 when
// the first byte is already the length type flags; the reader then stands
// before it again).
int ReadErrorCorrectionData(CFileCursor* pReader);
int ReadPayloadParsingInfo(CFileCursor* pReader, ASFPacketInfo* pInfo, uint8_t* pPropertyFlags);

struct ASFReplicatedData {
    uint32_t nMediaObjectSize;
    uint32_t nPresentationTime;
};
// The replicated data of a payload; both values are 0 when it is shorter
// than the 8 bytes that hold them. The reader ends behind it.
ASFReplicatedData ReadReplicatedData(CFileCursor* pReader, uint32_t nLength);

// Turns the payloads of one packet into records.
class CDataPacketsParserBase {
public:
    virtual ~CDataPacketsParserBase() {}
    // Appends the packet's payloads (reader at the first payload header);
    // payloads whose data would run past nDataEnd (the end of the packet, or
    // of the file) give no record.
    virtual std::vector<ASFPayloadInfo>& Parse(std::vector<ASFPayloadInfo>& list,
                                               CFileCursor* pReader, const ASFPacketInfo& info,
                                               uint8_t nPropertyFlags, uint64_t nDataEnd) = 0;
};

class CSinglePayloadParser : public CDataPacketsParserBase {
public:
    CSinglePayloadParser(uint32_t nPacketSize, uint32_t nErrorCorrection)
        : m_nPacketSize(nPacketSize), m_nErrorCorrection(nErrorCorrection)
    {
    }
    std::vector<ASFPayloadInfo>& Parse(std::vector<ASFPayloadInfo>& list, CFileCursor* pReader,
                                       const ASFPacketInfo& info, uint8_t nPropertyFlags,
                                       uint64_t nDataEnd) override;

private:
    uint32_t m_nPacketSize;
    uint32_t m_nErrorCorrection;
};

class CMultiPayloadParser : public CDataPacketsParserBase {
public:
    std::vector<ASFPayloadInfo>& Parse(std::vector<ASFPayloadInfo>& list, CFileCursor* pReader,
                                       const ASFPacketInfo& info, uint8_t nPropertyFlags,
                                       uint64_t nDataEnd) override;
};

class CASFDataObject {
public:
    enum { kHeaderSize = 50 };

    CASFDataObject() : m_bStop(false), m_pListener(nullptr) {}

    // Reads the Data Object header at the reader and then every packet, up
    // to the packet count, the end of the file or a stop. Without counts
    // (!bCounted: written live, or a packet count of 0) the packets run to
    // the end of the object where its size says so, else to the end of the
    // file or an index object. 9 when the reader does not stand at a Data
    // Object, else 0.
    int Parse(CFileCursor* pReader, uint32_t nPacketSize, bool bCounted = true);
    // One packet at the reader: 0, or -1 when no payload parser can be made.
    // The reader ends at the next packet.
    int ParsePacket(CFileCursor* pReader, uint32_t nPacketSize);

    void SetListener(IASFDataObjectListener* pListener) { m_pListener = pListener; }
    // The reader's position at the last packet start (or the end), for
    // progress reports from other threads.
    uint64_t GetPosition() const { return m_nPosition; }
    void Stop() { m_bStop = true; }
    bool IsStopped() const { return m_bStop; }

private:
    std::atomic<bool> m_bStop;
    std::atomic<uint64_t> m_nPosition{0};
    IASFDataObjectListener* m_pListener;
    uint64_t m_nFileSize = 0;
    std::vector<ASFPayloadInfo> m_payloads; // of the current packet
};

} // namespace StreamParser
} // namespace Kavro
