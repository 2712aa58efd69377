// CAacFrameLength: where one raw AAC frame (no ADTS header) ends, found by
// decoding: a raw_data_block states no length of its own, and only a decoder
// can tell how many bytes its elements take. Used by the recovery of MP4
// samples written without an index.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Kavro {
namespace StreamParser {

class CAacFrameLength {
public:
    // The longest raw frame looked for (8 channels at the format's cap of
    // 6144 bits each).
    enum { kMaxFrame = 6144 };
    // Frames one pass of the decoder reads at most.
    enum { kMaxPass = 64 };
    // Decodes tried at the places a frame may end before the search halves.
    enum { kMaxEndTries = 8 };
    // The most bytes one pass up to where a run may end takes.
    enum { kMaxRun = 64 * 1024 };

    // Whether the frame may end nAt bytes into the data: where whatever
    // follows sound could begin. It only orders the search; the answer is
    // the same without it. The first such place is where a pass of the
    // whole run is tried to end: named strictly, each frame of a run is
    // decoded once.
    using MayEndFn = std::function<bool(int nAt)>;

    CAacFrameLength();
    ~CAacFrameLength();
    CAacFrameLength(const CAacFrameLength&) = delete;
    CAacFrameLength& operator=(const CAacFrameLength&) = delete;

    // False when no decoder is built in or it refuses the AudioSpecificConfig.
    bool Init(const uint8_t* pConfig, int nConfigLen);
    bool IsReady() const { return m_pContext != nullptr; }
    // The bytes of the frame at pData (nLen available, kMaxRun at most
    // looked at; nOffset: where they lie in the file, the same bytes at the
    // same offset on every call), or -1 when no frame decodes there. The
    // shortest prefix that decodes whole is the frame: a shorter one runs
    // out before its END element. The frames one pass found are remembered:
    // asked again, even for the first, it does not decode them again.
    int FrameLength(uint64_t nOffset, const uint8_t* pData, int nLen,
                    const MayEndFn& fnMayEnd = MayEndFn());

    // Decoder runs so far (each decodes about one frame, or fails).
    int64_t GetDecodes() const { return m_nDecodes; }

private:
    // Hands the bytes to a flushed decoder as one packet (with its padding).
    bool SendProbe(const uint8_t* pData, int nLen);
    bool Decodes(const uint8_t* pData, int nLen);
    // Decodes the frames at pData as one packet: *pnFrames of them, and
    // anRemaining[i] the bytes from frame i to the end, as the decoder tells
    // them; *pbWhole: the decoder took the packet to its last byte. False
    // when not even the first frame decodes.
    bool Pass(const uint8_t* pData, int nLen, int* anRemaining, int* pnFrames,
              bool* pbWhole = nullptr);
    // One pass up to the first place fnMayEnd names: where the run ends
    // there, every frame of it is known from that one decode (the last one's
    // length is what remained of the packet). *pnFirst: the first frame's
    // length; false when the pass did not tell it.
    bool PassToRunEnd(uint64_t nOffset, const uint8_t* pData, int nLen, int nHigh,
                      const MayEndFn& fnMayEnd, int* pnFirst);
    // Whether the decoder's remaining counts are the frames' own lengths
    // (checked once, against the shortest prefix of the first).
    bool RemainingTold(const uint8_t* pData, int nFirst);
    // The last frame of a pass of nPacket bytes (nLast of them from it on)
    // when what failed behind it had room for any frame: the next search
    // from it needs no pass.
    void NoteLastOfPass(uint64_t nOffset, int nPacket, int nLast, int nFrames);
    // The shortest prefix of a frame with nothing decoding behind it,
    // knowing nHigh bytes decode: the places fnMayEnd names first.
    int Search(const uint8_t* pData, int nHigh, const MayEndFn& fnMayEnd);
    // The shortest prefix that decodes, knowing nLow does not and nHigh does.
    int Halve(const uint8_t* pData, int nLow, int nHigh);

    void* m_pContext;              // AVCodecContext
    void* m_pPacket;               // AVPacket
    void* m_pFrame;                // AVFrame
    std::vector<uint8_t> m_buffer; // the probe with the decoder's padding
    // The frames behind the first one of the last pass, each followed by
    // another that decoded: file offset and length.
    struct Known {
        uint64_t nOffset;
        int nLen;
    };
    std::vector<Known> m_known;
    // The last frame of the last pass when what followed it failed with
    // room for any frame: its offset and the bytes it decoded with.
    uint64_t m_nLastOffset = UINT64_MAX;
    int m_nLastDecodes = 0;
    int m_nChannels = 0; // the most a decoded frame had
    // Whether the decoder tells what remains of a packet behind each frame:
    // 0 not yet seen, 1 checked against the shortest prefix, -1 it does not.
    int m_nRemainingTold = 0;
    int64_t m_nDecodes = 0;
};

} // namespace StreamParser
} // namespace Kavro
