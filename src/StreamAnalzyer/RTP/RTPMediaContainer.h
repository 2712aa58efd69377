// Payload containers of the RTP parser: each strips the RTP header of the
// packets of one stream, depacketises the payload and delivers a frame when
// the marker bit closes it (audio: every packet).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

class CRTPMediaContainer {
public:
    // Most a frame may collect; bytes that never close into a frame are
    // dropped there, so a stream without markers or pictures cannot grow
    // memory without bound.
    enum { kMaxFrameBytes = 8 * 1024 * 1024 };

    CRTPMediaContainer();
    virtual ~CRTPMediaContainer();
    CRTPMediaContainer(const CRTPMediaContainer&) = delete;
    CRTPMediaContainer& operator=(const CRTPMediaContainer&) = delete;

    // Base: the whole packet is appended when a frame buffer exists.
    virtual void InputPacket(const uint8_t* pPacket, int nLen);
    virtual bool OutputFrame(int nSampleRate, int nChannels);
    virtual bool EndFrame();
    virtual void SetChannels(int nChannels);
    virtual int GetChannels();

    // RFC 3550 header: payload offset and length, time stamp, sequence and
    // loss. False for a packet too short for what its header announces.
    bool ParseRTPHeader(const uint8_t* pPacket, int nLen);

    uint8_t m_bPerPacket; // audio: every packet is a frame
    int32_t m_nExtensionLen;
    int32_t m_nPaddingLen;
    int32_t m_nPayloadOffset;
    int32_t m_nPayloadLen;
    int32_t m_nSequence;
    int32_t m_nPrevSequence;
    uint8_t m_bLost;
    IFrameCallBack* m_pSink;
    int32_t m_nFrameCount;
    uint32_t m_nTimeStamp;
    int32_t m_nSampleRate;
    int32_t m_nChannelCount; // "rtp_channel_count"
    int32_t m_nChannelId;    // "rtp_channel_id"
    int32_t m_nDeinterlace;  // "rtp_deinter_lace"
    int32_t m_nFrameRate;    // "rtp_frame_rate"
    uint8_t m_bDiscard;      // "rtp_discard_flag"

protected:
    // Replaces the frame buffer by an empty one.
    void NewBuffer();
    void DropBuffer();
    // The frame buffer lost its bytes (new frame, drop, cap).
    virtual void OnBufferEmptied() {}
    // Appends to the frame buffer (made on demand); a frame that would pass
    // the cap loses what it collected and starts with these bytes.
    void Append(const void* pData, int nLen);
    // Reads the packet's header; a bad one drops the frame being collected and
    // gives false. A frame that has ended (*pbNewBuffer) gets a fresh buffer.
    bool StartPacket(const uint8_t* pPacket, int nLen, bool* pbNewBuffer);
    // A frame closes while the discard flag and a loss are set: it is not
    // delivered, and the loss is forgotten. True when it is dropped.
    bool DropForLoss();
    // Fills the fields every container's frame has and hands it to the sink.
    void Deliver(FrameInfo* pFrame);
    const uint8_t* Payload(const uint8_t* pPacket) const { return pPacket + m_nPayloadOffset; }

    // The frame being collected (null until needed); grows by doubling, so a
    // large frame costs linear time.
    std::unique_ptr<std::vector<uint8_t>> m_pBuffer;
};

class CRTPVideoMpeg4Container : public CRTPMediaContainer {
public:
    void InputPacket(const uint8_t* pPacket, int nLen) override;
    bool EndFrame() override;

private:
    CMPEG4ESParser m_parser;
    bool m_bNewBuffer = false;
};

// What the H.264 and H.265 containers share: a picture goes out once a slice
// was seen; without one the bytes wait for the next picture (parameter sets
// join it).
class CRTPVideoNalContainer : public CRTPMediaContainer {
protected:
    bool EndNalFrame(CESParser& parser, int nEncodeType);

    bool m_bNewBuffer = true;
    uint32_t m_nFirstTimeStamp = 0;
    bool m_bHaveFirst = false;
    bool m_bPictureSeen = false;
};

// RFC 6184: single NAL units, STAP-A aggregates and FU-A fragments.
class CRTPVideoH264Container : public CRTPVideoNalContainer {
public:
    void InputPacket(const uint8_t* pPacket, int nLen) override;
    bool EndFrame() override;

private:
    void AppendNal(const uint8_t* pNal, int nLen);

    CH264ESParser m_parser;
};

// RFC 7798: single NAL units, aggregation packets and fragmentation units
// (no decoding-order numbers).
class CRTPVideoH265Container : public CRTPVideoNalContainer {
public:
    void InputPacket(const uint8_t* pPacket, int nLen) override;
    bool EndFrame() override;

private:
    void AppendNal(const uint8_t* pNal, int nLen);

    CH265ESParser m_parser;
};

// Two kinds of JPEG payload, told apart at a frame's first packet: RFC 2435
// (an 8-byte JPEG header with fragment offset 0 in front of the scan data),
// rebuilt into a whole JFIF picture; otherwise the payload taken as JPEG
// data, a frame going out once it holds an SOF0.
class CRTPVideoJpegContainer : public CRTPMediaContainer {
public:
    void InputPacket(const uint8_t* pPacket, int nLen) override;
    bool EndFrame() override;
    // The JFIF headers (SOI to SOS) of an RFC 2435 picture: nType 0 or 1
    // (4:2:2 or 4:2:0 sampling), the two quantisation tables of 64 bytes in
    // zig-zag order, a restart interval (0: none).
    static std::vector<uint8_t> MakeJpegHeaders(int nType, int nWidth, int nHeight,
                                                const uint8_t* pLumaTable,
                                                const uint8_t* pChromaTable, int nRestartInterval);
    // The standard tables scaled by Q (1 to 99), in zig-zag order.
    static void MakeQuantTables(int nQ, uint8_t* pLuma, uint8_t* pChroma);
    // Walks the markers from *pnResume (0: the start) for SOF0; false
    // without one, *pnResume then holding where a walk over more bytes of
    // the same data goes on.
    static bool FindFrameSize(const uint8_t* pData, int nLen, int* pnWidth, int* pnHeight,
                              int* pnResume);

protected:
    void OnBufferEmptied() override { m_nWalkPos = 0; }

private:
    // One RFC 2435 packet; false drops the frame (damage or a lost fragment).
    bool InputRfc2435(const uint8_t* pPayload, int nLen);

    bool m_bNewBuffer = false;
    int m_nWalkPos = 0; // where the marker walk over the collected bytes stopped
    bool m_bInFrame = false;  // a packet of the frame being collected came
    bool m_bRfc2435 = false;  // the frame being collected is RFC 2435
    bool m_bRfc2435Stream = false; // a frame of the stream was
    bool m_bSkipFrame = false; // its packets are ignored until the marker
    int m_nHeaderLen = 0;      // JFIF header bytes in front of the scan data
    int m_nWidth = 0, m_nHeight = 0;
    int m_nTablesQ = -1;          // Q of the tables kept from a packet (128 to 255)
    uint8_t m_abyTables[128] = {}; // luma then chroma, zig-zag order
};

class CRTPAudioContainer : public CRTPMediaContainer {
public:
    explicit CRTPAudioContainer(int nEncodeType);
    void InputPacket(const uint8_t* pPacket, int nLen) override;
    bool OutputFrame(int nSampleRate, int nChannels) override;
    bool EndFrame() override { return true; }
    void SetChannels(int nChannels) override { m_nChannels = nChannels; }
    int GetChannels() override { return m_nChannels; }
    // The ADTS sampling_frequency_index of a rate; 11 (8000 Hz) for one
    // the table lacks.
    static int SampleRateToIndex(int nSampleRate);

private:
    void AppendAdts(const uint8_t* pUnit, int nUnit);
    void InputAac(const uint8_t* pPayload, int nPayloadLen);
    void InputMpeg(const uint8_t* pPayload, int nPayloadLen);

    // A frame that came in fragments, collected until it is whole: an AAC
    // access unit of the size its AU headers give, or MPEG audio frames
    // from fragment offset 0 on.
    std::vector<uint8_t> m_fragment;
    int m_nFragmentSize = 0; // AAC: the access unit's size; MPEG: the first frame's
    uint32_t m_nFragmentTime = 0; // fragments of one frame share the time stamp
    int32_t m_nFragmentSequence = 0; // of the last fragment taken
    // True when the packet just read continues the collected fragments (same
    // time stamp, the next sequence number).
    bool ContinuesFragment() const;

    bool m_bNewBuffer = true;
    uint32_t m_nFirstTimeStamp = 0;
    bool m_bHaveFirst = false;
    int32_t m_nEncodeType;
    int32_t m_nChannels = 0;
};

class CRTPOthersContainer : public CRTPMediaContainer {
public:
    void InputPacket(const uint8_t* pPacket, int nLen) override;
    bool EndFrame() override;

private:
    bool m_bNewBuffer = true;
};

} // namespace StreamParser
} // namespace Kavro
