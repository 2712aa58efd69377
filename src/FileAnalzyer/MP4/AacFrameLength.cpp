#include "FileAnalzyer/MP4/AacFrameLength.h"

#include <cstring>

#ifdef KAVRO_PARSER_HAS_AV
extern "C" {
#include <libavcodec/avcodec.h>
}
#include "vendor/AvLibrary.h"
#endif

namespace Kavro {
namespace StreamParser {

CAacFrameLength::CAacFrameLength() : m_pContext(nullptr), m_pPacket(nullptr), m_pFrame(nullptr) {}

CAacFrameLength::~CAacFrameLength()
{
#ifdef KAVRO_PARSER_HAS_AV
    AVCodecContext* pContext = static_cast<AVCodecContext*>(m_pContext);
    AVPacket* pPacket = static_cast<AVPacket*>(m_pPacket);
    AVFrame* pFrame = static_cast<AVFrame*>(m_pFrame);
    avcodec_free_context(&pContext);
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
#endif
}

bool CAacFrameLength::Init(const uint8_t* pConfig, int nConfigLen)
{
#ifdef KAVRO_PARSER_HAS_AV
    if (m_pContext != nullptr || pConfig == nullptr || nConfigLen < 2 || nConfigLen > 64)
        return m_pContext != nullptr;
    const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (pCodec == nullptr)
        return false;
    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    if (pContext == nullptr)
        return false;
    pContext->extradata = static_cast<uint8_t*>(
        av_mallocz(static_cast<size_t>(nConfigLen) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (pContext->extradata == nullptr) {
        avcodec_free_context(&pContext);
        return false;
    }
    memcpy(pContext->extradata, pConfig, static_cast<size_t>(nConfigLen));
    pContext->extradata_size = nConfigLen;
    // The probes that run out are expected: the decoder's reports of them
    // sink below every log level (the global level is not touched).
    pContext->log_level_offset = 64;
    if (avcodec_open2(pContext, pCodec, nullptr) < 0) {
        avcodec_free_context(&pContext);
        return false;
    }
    m_pContext = pContext;
    m_pPacket = av_packet_alloc();
    m_pFrame = av_frame_alloc();
    m_buffer.resize(kMaxRun + AV_INPUT_BUFFER_PADDING_SIZE);
    return m_pPacket != nullptr && m_pFrame != nullptr;
#else
    (void)pConfig;
    (void)nConfigLen;
    return false;
#endif
}

bool CAacFrameLength::SendProbe(const uint8_t* pData, int nLen)
{
#ifdef KAVRO_PARSER_HAS_AV
    AVCodecContext* pContext = static_cast<AVCodecContext*>(m_pContext);
    AVPacket* pPacket = static_cast<AVPacket*>(m_pPacket);
    memcpy(m_buffer.data(), pData, static_cast<size_t>(nLen));
    memset(m_buffer.data() + nLen, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // Each probe starts the decoder afresh.
    avcodec_flush_buffers(pContext);
    av_packet_unref(pPacket);
    pPacket->data = m_buffer.data();
    pPacket->size = nLen;
    return avcodec_send_packet(pContext, pPacket) >= 0;
#else
    (void)pData;
    (void)nLen;
    return false;
#endif
}

bool CAacFrameLength::Decodes(const uint8_t* pData, int nLen)
{
    ++m_nDecodes;
#ifdef KAVRO_PARSER_HAS_AV
    AVCodecContext* pContext = static_cast<AVCodecContext*>(m_pContext);
    AVPacket* pPacket = static_cast<AVPacket*>(m_pPacket);
    AVFrame* pFrame = static_cast<AVFrame*>(m_pFrame);
    // Only the first frame counts: bytes behind it are the next frame's.
    const bool bOk = SendProbe(pData, nLen) && avcodec_receive_frame(pContext, pFrame) >= 0 &&
                     pFrame->nb_samples > 0;
    av_frame_unref(pFrame);
    pPacket->data = nullptr;
    pPacket->size = 0;
    return bOk;
#else
    (void)pData;
    (void)nLen;
    return false;
#endif
}

bool CAacFrameLength::Pass(const uint8_t* pData, int nLen, int* anRemaining, int* pnFrames,
                           bool* pbWhole)
{
    *pnFrames = 0;
    if (pbWhole != nullptr)
        *pbWhole = false;
#ifdef KAVRO_PARSER_HAS_AV
    AVCodecContext* pContext = static_cast<AVCodecContext*>(m_pContext);
    AVPacket* pPacket = static_cast<AVPacket*>(m_pPacket);
    AVFrame* pFrame = static_cast<AVFrame*>(m_pFrame);
    if (SendProbe(pData, nLen)) {
        // The decoder reads the packet's frames one after another; the
        // first that fails (bytes that are not sound) ends the pass, and
        // a packet taken to its end asks for the next.
        while (*pnFrames < kMaxPass) {
            const int nGot = avcodec_receive_frame(pContext, pFrame);
            if (nGot == AVERROR(EAGAIN)) {
                if (pbWhole != nullptr)
                    *pbWhole = true;
                break;
            }
            ++m_nDecodes;
            const bool bOk = nGot >= 0 && pFrame->nb_samples > 0;
            const int nRemaining = bOk ? pFrame->pkt_size : 0;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
            const int nChannels = bOk ? pFrame->ch_layout.nb_channels : 0;
#else
            const int nChannels = bOk ? pFrame->channels : 0;
#endif
            if (nChannels > m_nChannels)
                m_nChannels = nChannels;
            av_frame_unref(pFrame);
            if (!bOk)
                break;
            anRemaining[(*pnFrames)++] = nRemaining;
        }
    }
    pPacket->data = nullptr;
    pPacket->size = 0;
    return *pnFrames > 0;
#else
    (void)pData;
    (void)nLen;
    (void)anRemaining;
    return false;
#endif
}

int CAacFrameLength::Halve(const uint8_t* pData, int nLow, int nHigh)
{
    while (nHigh - nLow > 1) {
        const int nMid = nLow + (nHigh - nLow) / 2;
        if (Decodes(pData, nMid))
            nHigh = nMid;
        else
            nLow = nMid;
    }
    return nHigh;
}

bool CAacFrameLength::RemainingTold(const uint8_t* pData, int nFirst)
{
    if (m_nRemainingTold == 0)
        m_nRemainingTold =
            Decodes(pData, nFirst) && (nFirst == 1 || !Decodes(pData, nFirst - 1)) ? 1 : -1;
    return m_nRemainingTold > 0;
}

void CAacFrameLength::NoteLastOfPass(uint64_t nOffset, int nPacket, int nLast, int nFrames)
{
    // What failed behind the last frame had the bytes of the longest
    // frame there can be (a channel's 6144 bits): it is no sound.
    if (nFrames < kMaxPass && m_nChannels > 0 && nLast >= 2 * 768 * m_nChannels) {
        m_nLastOffset = nOffset + static_cast<uint64_t>(nPacket - nLast);
        m_nLastDecodes = nLast;
    }
}

bool CAacFrameLength::PassToRunEnd(uint64_t nOffset, const uint8_t* pData, int nLen, int nHigh,
                                   const MayEndFn& fnMayEnd, int* pnFirst)
{
    if (m_nRemainingTold < 0)
        return false;
    // (A frame's last byte holds the end of its END element: never zero.)
    int nEnd = 0;
    for (int nAt = 1; nAt <= nLen && nEnd == 0; ++nAt) {
        if (pData[nAt - 1] != 0 && fnMayEnd(nAt))
            nEnd = nAt;
    }
    int anRemaining[kMaxPass];
    int nFrames = 0;
    bool bWhole = false;
    if (nEnd == 0 || !Pass(pData, nEnd, anRemaining, &nFrames, &bWhole))
        return false;
    // Each frame took what remained before it less what remained behind
    // it. Where the decoder took the packet to its end, the last one took
    // what remained: the run ends there (unless zero bytes behind a frame
    // were taken with it: its END element is never in a zero byte).
    bWhole = bWhole && pData[nEnd - 1] != 0;
    const int nKnown = bWhole ? nFrames : nFrames - 1;
    if (nKnown < 1 || anRemaining[0] != nEnd)
        return false;
    int anLen[kMaxPass];
    for (int i = 0; i < nKnown; ++i) {
        const int nBehind = i + 1 < nFrames ? anRemaining[i + 1] : 0;
        anLen[i] = anRemaining[i] - nBehind;
        if (anLen[i] < 1 || anLen[i] > kMaxFrame || (i + 1 < nFrames && nBehind <= 0))
            return false;
    }
    if (anLen[0] > nHigh || !RemainingTold(pData, anLen[0]))
        return false;
    uint64_t nAt = nOffset;
    for (int i = 0; i < nKnown; ++i) {
        m_known.push_back({nAt, anLen[i]});
        nAt += static_cast<uint64_t>(anLen[i]);
    }
    if (!bWhole)
        NoteLastOfPass(nOffset, nEnd, anRemaining[nFrames - 1], nFrames);
    *pnFirst = anLen[0];
    return true;
}

int CAacFrameLength::FrameLength(uint64_t nOffset, const uint8_t* pData, int nLen,
                                 const MayEndFn& fnMayEnd)
{
    if (m_pContext == nullptr || pData == nullptr || nLen < 1)
        return -1;
    if (nLen > kMaxRun)
        nLen = kMaxRun;
    const int nHigh = nLen < kMaxFrame ? nLen : static_cast<int>(kMaxFrame);
    // A frame the last pass read (or the last search found).
    for (const Known& known : m_known) {
        if (known.nOffset == nOffset && known.nLen <= nHigh)
            return known.nLen;
    }
    m_known.clear();
    int anRemaining[kMaxPass];
    int nFrames = 0;
    int nFound = -1;
    // The last frame of the last pass, nothing decoding behind it: a pass
    // from it would only find that again.
    if (nOffset == m_nLastOffset && m_nLastDecodes <= nHigh) {
        m_nLastOffset = UINT64_MAX;
        nFound = Search(pData, m_nLastDecodes, fnMayEnd);
        m_known.push_back({nOffset, nFound});
        return nFound;
    }
    m_nLastOffset = UINT64_MAX;
    // The whole run in one pass where it ends as fnMayEnd says.
    if (fnMayEnd && PassToRunEnd(nOffset, pData, nLen, nHigh, fnMayEnd, &nFound))
        return nFound;
    m_known.clear();
    m_nLastOffset = UINT64_MAX;
    if (!Pass(pData, nHigh, anRemaining, &nFrames))
        return -1;
    // Where another frame decoded behind it, the decoder told how many bytes
    // it took: what remained before it less what remained behind it. That
    // is checked once against the shortest prefix that decodes (a decoder
    // that does not tell what remains is then asked prefix by prefix).
    bool bTold = m_nRemainingTold >= 0 && nFrames >= 2 && anRemaining[0] == nHigh;
    for (int i = 1; bTold && i < nFrames; ++i)
        bTold = anRemaining[i] > 0 && anRemaining[i] < anRemaining[i - 1];
    if (bTold)
        bTold = RemainingTold(pData, anRemaining[0] - anRemaining[1]);
    if (bTold) {
        for (int i = 0; i + 1 < nFrames; ++i)
            m_known.push_back({nOffset + static_cast<uint64_t>(nHigh - anRemaining[i]),
                               anRemaining[i] - anRemaining[i + 1]});
        NoteLastOfPass(nOffset, nHigh, anRemaining[nFrames - 1], nFrames);
        return anRemaining[0] - anRemaining[1];
    }
    nFound = Search(pData, nHigh, fnMayEnd);
    m_known.push_back({nOffset, nFound});
    return nFound;
}

int CAacFrameLength::Search(const uint8_t* pData, int nHigh, const MayEndFn& fnMayEnd)
{
    // The last frame of a run: the places where what follows may begin are
    // tried first, in order; each that does not decode raises the low end.
    int nLow = 0; // does not decode
    int nTries = 0;
    if (fnMayEnd) {
        for (int nAt = 1; nAt < nHigh && nTries < kMaxEndTries; ++nAt) {
            if (!fnMayEnd(nAt))
                continue;
            ++nTries;
            if (!Decodes(pData, nAt)) {
                nLow = nAt;
                continue;
            }
            return nAt == nLow + 1 || !Decodes(pData, nAt - 1) ? nAt : Halve(pData, nLow, nAt - 1);
        }
    }
    return Halve(pData, nLow, nHigh);
}

} // namespace StreamParser
} // namespace Kavro
