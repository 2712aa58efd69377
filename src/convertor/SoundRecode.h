// CSoundRecode: sound that changed codec or rate midway, coded anew in the
// configuration the output already declared for the sound (AAC-LC, MPEG
// audio layer II, 16-bit PCM or G.711 at the first half's rate and channel
// count): each frame is
// decoded (AAC, MPEG audio, G.711, PCM), its channels folded, its rate
// brought to the first half's by the resampler, and the samples encoded in
// the first half's codec, so the output keeps one sound stream that every
// player decodes whole.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "convertor/AACEncoder.h"
#include "convertor/AudioDecode.h"
#include "convertor/MP2Encoder.h"

namespace Kavro {
namespace StreamConvertor {

class CAacDecode;
class CMpegAudioDecode;

class CSoundRecode {
public:
    // Takes one frame made here; its result, when not 0, stops the input.
    using Sink = std::function<int(FrameInfo*)>;

    CSoundRecode();
    ~CSoundRecode();
    CSoundRecode(const CSoundRecode&) = delete;
    CSoundRecode& operator=(const CSoundRecode&) = delete;

    // Whether sound of this format can be the target: one or two channels of
    // AAC-LC (ADTS object type 1 in the frame's header) at a rate ADTS names,
    // of MPEG audio layer II (the header's layer), of 16-bit PCM or G.711.
    static bool IsTarget(const FrameInfo& format);
    // Sets the encoder up for the format of the frames the output holds
    // (rate, channels, bit rate; the other fields are copied into every
    // frame made). The sound made starts at nNotBefore (90 kHz) at the
    // earliest, where the sound already written ends: stamps that reach back
    // over it would lay two sounds at one time, which a player cuts. False
    // when the encoder cannot be had.
    bool Start(const FrameInfo& format, int64_t nNotBefore);
    // Decodes the frame and hands the frames its samples complete to the
    // sink, stamped from the frame's time on. The first frame, and the first
    // of each later coding (a segment), stands at its stamp: its head where
    // it laps over the sound already laid (its coder's priming) is cut. A
    // frame no decoder takes gives nothing. The first sink result not 0.
    int Input(const FrameInfo& frame, const Sink& sink);
    // End of the sound: the samples the encoder still holds (a last layer II
    // frame filled up with silence).
    int Flush(const Sink& sink);

private:
    // Decoded samples of the frame at the target's channel count into
    // m_decoded; their rate in *pnRate. False for none.
    bool Decode(const FrameInfo& frame, int* pnRate, int* pnLen);
    // m_decoded (nLen bytes at nRate) at the target rate into m_resampled.
    bool Resample(int nRate, int nLen, int* pnOutLen);
    // Hands the ADTS frames in m_encoded to the sink.
    int EmitAdts(int nLen, const Sink& sink);
    // Stamps one encoded frame and hands it to the sink.
    int EmitOne(const uint8_t* p, int n, const Sink& sink);
    // m_resampled's nLen bytes as one frame of PCM or G.711.
    int EmitLinear(int nLen, const Sink& sink);
    // One frame of the target's format over the bytes, at nAt.
    int Deliver(const uint8_t* p, int n, int64_t nAt, const Sink& sink);
    // Encodes m_resampled's nLen bytes into layer II frames of their own.
    int EncodeMp2(int nLen, const Sink& sink);

    FrameInfo m_format; // of the frames made, no payload
    int m_nRate = 0;
    int m_nChannels = 0;
    AACEncoderContext* m_pEncoder = nullptr;
    MP2EncoderContext* m_pMp2 = nullptr;
    int m_nFrameSamples = 1024;
    int m_nLinear = 0; // 16-bit PCM or a G.711 law made again without encoder, else 0
    std::vector<uint8_t> m_mp2Waiting; // samples short of a layer II frame
    bool m_bFlushed = false;
    std::unique_ptr<CAacDecode> m_pAac;
    std::unique_ptr<CMpegAudioDecode> m_pMpeg;
    struct ResamplerContext* m_apResampler[2] = {nullptr, nullptr};
    std::vector<uint8_t> m_decoded, m_resampled, m_channel, m_channelOut, m_encoded;

    bool m_bAnchored = false;
    int64_t m_nAnchor = 0;     // 90 kHz time of the first sample counted
    int64_t m_nNotBefore = 0;  // the anchor's floor
    int64_t m_nMsOffset = 0;   // the source's ms clock less its 90 kHz one, in ticks
    int64_t m_nLastSource = 0; // the last stamp checked
    int64_t m_nSinceStamp = 0; // samples at the target rate since that stamp
    // The coding of the last frame taken; a frame of another starts a
    // segment, placed by its stamp until some of it is kept.
    int m_nLastEncodeType = 0;
    int m_nLastSampleRate = 0;
    bool m_bPlacing = false;
    int64_t m_nSamplesIn = 0;  // per channel, given to the encoder
    int64_t m_nPacketsOut = 0; // frames the encoder gave, priming included
    uint32_t m_nSequence = 0;
};

} // namespace StreamConvertor
} // namespace Kavro
