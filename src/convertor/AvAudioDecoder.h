// CAvAudioDecoder: one libavcodec audio decoder turned into interleaved 16-bit
// samples; the part the sound decoders share once they have cut whole frames.
#pragma once
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace Kavro {
namespace StreamConvertor {

class CAvAudioDecoder {
public:
    CAvAudioDecoder() = default;
    ~CAvAudioDecoder();
    CAvAudioDecoder(const CAvAudioDecoder&) = delete;
    CAvAudioDecoder& operator=(const CAvAudioDecoder&) = delete;

    // Opens the decoder for nCodecId (an AVCodecID), closing any open one;
    // false when it cannot be had.
    bool Open(int nCodecId);
    void Close();
    bool IsOpen() const { return m_pCodec != nullptr; }

    // Decodes one whole frame and appends its samples with nChannels channels
    // (a channel the decoder does not have repeats its last one; more are
    // dropped). False when they would not fit (those that fit stay); a
    // damaged frame gives no samples and no failure.
    bool DecodeFrame(const uint8_t* p, int n, int nChannels, uint8_t* pOut, int nOutSize,
                     int* pnOutLen);
    // The rate of the last samples given, 0 before any.
    int LastRate() const { return m_nLastRate; }

private:
    bool Append(int nChannels, uint8_t* pOut, int nOutSize, int* pnOutLen);

    AVCodecContext* m_pCodec = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_nLastRate = 0;
};

} // namespace StreamConvertor
} // namespace Kavro
