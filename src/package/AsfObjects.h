// Writers of the ASF objects the ASF packer uses: each object is a small
// record that knows its size and serialises itself little-endian, GUIDs in
// their standard 16-byte form.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace StreamPackage {
namespace Asf {

// Writes a GUID given as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; 16.
size_t PutGuid(uint8_t* p, const char* pText);

extern const char* const kFileId;
// The payload extension system whose data gives an object's presentation
// time in 100-ns units.
extern const char* const kTimingExtensionId;

struct FileProperties {
    enum { kSize = 104 };
    uint64_t nFileSize = 0, nCreationDate = 0, nPackets = 0, nPlayDuration = 0, nSendDuration = 0;
    uint32_t nFlags = 2;
    size_t Write(uint8_t* p) const;
};

struct VideoStreamProperties {
    enum { kBaseSize = 129, kMaxCodecData = 64 };
    uint32_t nFourCC = 0;
    int32_t nWidth = 0, nHeight = 0;
    uint8_t abyCodecData[kMaxCodecData] = {};
    uint32_t nCodecDataLen = 0;
    size_t Size() const { return kBaseSize + nCodecDataLen; }
    size_t Write(uint8_t* p) const;
};

struct AudioStreamProperties {
    enum { kSize = 116 };
    uint16_t nFormatTag = 1, nChannels = 1, nBlockAlign = 2, nBitsPerSample = 16;
    uint32_t nSampleRate = 16000, nAvgBytesPerSec = 32000;
    uint8_t abyConfig[2] = {0, 0};
    size_t Write(uint8_t* p) const;
};

// With bTiming the stream's payloads carry the timing extension (see
// PayloadInfo).
struct ExtendedStreamProperties {
    enum { kBaseSize = 88, kTimingSystemSize = 22 };
    uint64_t nAvgTimePerFrame = 0; // 100-ns units
    bool bTiming = false;
    size_t Size() const { return kBaseSize + (bTiming ? kTimingSystemSize : 0); }
    size_t Write(uint8_t* p) const;
};

// The Header Extension with its Language List, the optional Extended Stream
// Properties and the Padding that keeps the extension at nSize bytes.
struct HeaderExtension {
    enum { kLanguageListSize = 39, kMinPadding = 24 };
    size_t nSize = 0;
    const ExtendedStreamProperties* pExtended = nullptr;
    size_t Write(uint8_t* p) const;
};

struct DataObjectHeader {
    enum { kSize = 50 };
    uint64_t nPackets = 0;
    size_t Write(uint8_t* p) const;
};

// The Simple Index Object's fixed part; the entries follow it.
struct SimpleIndexHeader {
    enum { kSize = 56, kEntrySize = 6 };
    uint32_t nEntries = 0;
    size_t Write(uint8_t* p) const;
};

// Writes one data packet of kPacketSize bytes carrying nLen (at most
// PayloadCapacity) bytes of a media object.
enum { kPacketSize = 2076, kPayloadMax = 2048, kTimingExtensionSize = 24 };
struct PayloadInfo {
    uint8_t nStreamByte; // stream number, 0x80 set for key frames
    uint8_t nObjectNumber;
    uint32_t nOffset; // of these bytes within the object
    uint32_t nObjectSize;
    uint64_t nTime;     // presentation time, 100-ns units
    uint32_t nSendTime; // ms, the packet's; never decreasing over the file
    // The presentation time also in the timing extension of the replicated
    // data: readers that take the replicated data's time for a decode time
    // take this one for the presentation time (pictures stored in decode
    // order keep their own times).
    bool bTiming;
    uint32_t nDuration; // ms, the span the timing extension gives the object
};
// Media bytes one packet holds.
inline uint32_t PayloadCapacity(bool bTiming)
{
    return kPayloadMax - (bTiming ? uint32_t(kTimingExtensionSize) : 0u);
}
// The replicated data's millisecond time of a 100-ns time.
inline uint32_t MsTime(uint64_t nTime)
{
    const uint64_t nMs = nTime / 10000;
    return nMs > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(nMs);
}
size_t WritePacket(uint8_t* p, const PayloadInfo& info, const uint8_t* pData, uint32_t nLen);

} // namespace Asf
} // namespace StreamPackage
} // namespace Kavro
