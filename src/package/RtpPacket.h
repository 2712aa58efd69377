// CRtpPacket (packager type 9): cuts frames into RTP packets (RFC 3550) with
// the payload formats of H.264 (single units and FU-A), H.265 (single units
// and FU), JPEG (RFC 2435), AAC (RFC 3640 AU headers), MPEG audio (RFC 2250)
// and plain bytes. Each packet may be preceded by custom bytes and a 2-byte
// length; the output is a stream (one call per packet or per frame).
#pragma once
#include <cstdint>
#include <vector>

#include "package/Package.h"

namespace Kavro {
namespace StreamPackage {

class CRtpPacket : public CPackage {
public:
    enum { kWorkSize = 1048576, kDefaultPacketLen = 1000, kMaxCustom = 127, kMaxAudioCustom = 4 };

    CRtpPacket(int nType, const PackageCreateParam* pParam);
    ~CRtpPacket() override;

    int Open() override { return PACKAGE_OK; }
    int Close() override { return PACKAGE_OK; }
    int Start(const PackageStreamInfo* pInfo, int) override
    {
        return pInfo ? PACKAGE_OK : PACKAGE_ERR_ARGUMENT;
    }
    int Finish(int nFirst, int) override { return nFirst ? PACKAGE_OK : PACKAGE_ERR_ARGUMENT; }
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    // Packs the frame into the caller's packet, whose current size (at most
    // 1 MiB) is the room; the packet's size then becomes the bytes written and
    // the output calls are made from it. 3 when the packets do not fit (the
    // packet keeps its size, nothing is emitted), 5 for a refused frame. Time
    // stamps advance without the large-gap check.
    int InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet) override;
    // A null pointer drops the extension; otherwise the bytes are copied.
    int SetExtensionData(const uint8_t* pData, uint32_t nLen) override;
    int GetExtensionData(const uint8_t** ppData, uint32_t* pnLen) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

    void SetParam(const PackageRtpParam& param);
    void GetParam(PackageRtpParam* pParam);
    // Refused (false) for a null pointer or more than 127 bytes.
    bool SetCustomData(const uint8_t* pData, int nLen);
    // Refused for a null pointer or more than 4 bytes.
    bool SetAudioCustomData(const uint8_t* pData, int nLen);

    int GetMaxPacketLen() const { return m_nMaxPacketLen ? m_nMaxPacketLen : kDefaultPacketLen; }

private:
    struct Stream {
        uint16_t nSequence = 0;
        uint32_t nSsrc = 0;
        uint32_t nTimeStampBase = 0;
        uint32_t nRtpTime = 0;
        uint32_t nLastFrameTime = 0;
        int nPayloadType = 0;
    };

    // Checks and packs the frame into pOut (nRoom bytes), advancing the
    // clocks; nothing is emitted.
    int Pack(const PackageFrame* pFrame, uint8_t* pOut, size_t nRoom, bool bDirect);
    int PackVideo(const PackageFrame* pFrame);
    int PackGeneric(const PackageFrame* pFrame);
    int PackH264(const PackageFrame* pFrame);
    int PackH265(const PackageFrame* pFrame);
    int PackJpeg(const PackageFrame* pFrame);
    // The NAL units of the frame as (offset, length) without start codes;
    // the whole frame when it has no start code.
    void FindNalUnits(const uint8_t* pData, size_t nLen,
                      std::vector<std::pair<size_t, size_t>>* pUnits) const;
    // RTP header length with the extension.
    size_t HeaderLen() const;
    // Appends custom bytes, the length prefix (when asked), the RTP header,
    // then pHead and pBody; false when the output would overflow.
    bool AddPacket(Stream& s, bool bAudio, bool bPrefix, bool bMarker, const uint8_t* pHead,
                   size_t nHead, const uint8_t* pBody, size_t nBody);
    void EmitFrame(const uint8_t* pOut);
    static bool IsAudioPayload(int nEncodeType);

    Stream m_video, m_audio;
    int m_nAudioClock = 0;
    int m_nMaxPacketLen = 0;
    int m_nAllOutput = 0;
    std::vector<uint8_t> m_extension, m_custom, m_audioCustom;
    bool m_bHasExtension = false;
    std::vector<uint8_t> m_work;
    // Where the current frame is written: the work buffer or a caller's packet.
    uint8_t* m_pOut = nullptr;
    size_t m_nOutRoom = 0, m_nOutLen = 0;
    std::vector<uint32_t> m_packetSizes;
};

} // namespace StreamPackage
} // namespace Kavro
