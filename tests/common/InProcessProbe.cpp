/*
 * Reads a media file through libavformat and libavcodec and writes what it finds as ffprobe-style
 * text, compact or csv. Both entry points take the same path: they silence the library log, open
 * the file in a ProbeReader and let its reading loop call back for packets and frames; stream
 * sections, where the output has them, come after the reading. Open must succeed before anything
 * else is asked of the reader, since the format context and the decoders come from it. A file that
 * cannot be opened gives exit code 1.
 */
#include "InProcessProbe.h"
#include "TestProcess.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace KavroTest {

namespace {

// ffprobe's quiet log level for the length of a probe: what it reads is the
// result, its messages are not.
class QuietLog {
public:
    // The log level is one setting for the whole process, so the mutex is held for the object's
    // life: overlapping probes could otherwise save each other's quiet level and leave the log
    // silenced. Members initialise in declaration order, which puts the lock before the reading of
    // the old level.
    QuietLog() : m_lock(s_mutex), m_nLevel(av_log_get_level()) { av_log_set_level(AV_LOG_QUIET); }
    // The level goes back while m_lock is still held; members are destroyed only after this body
    // has run.
    ~QuietLog() { av_log_set_level(m_nLevel); }

private:
    static std::mutex s_mutex;
    std::lock_guard<std::mutex> m_lock;
    int m_nLevel;
};
std::mutex QuietLog::s_mutex;

// A time as ffprobe prints it: "%f" seconds, or N/A without one.
std::string TimeText(int64_t ts, AVRational tb)
{
    if (ts == AV_NOPTS_VALUE)
        return "N/A";
    char text[64];
    // With a time base of 1/90000, a ts of 45045 is 0.5005 seconds and prints as "0.500500".
    snprintf(text, sizeof text, "%f", double(ts) * av_q2d(tb));
    return text;
}

std::string TsText(int64_t ts)
{
    if (ts == AV_NOPTS_VALUE)
        return "N/A";
    return std::to_string(ts);
}

// The libav free functions take the address of a pointer and null it. Here that is the by-value
// parameter, so the owning unique_ptr is not touched; the closers below work alike.
struct FormatCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecCloser {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};

// ffprobe's reading loop: the file opened as ffprobe opens it (every program
// of a transport stream scanned, decoders single-threaded and told the stream's
// time base), each packet of a selected stream shown and then decoded, and the
// decoders drained at the end. False where ffprobe exits with an error.
class ProbeReader {
public:
    using PacketSink = std::function<void(const AVStream&, const AVPacket&)>;
    using FrameSink = std::function<void(const AVStream&, const AVFrame&)>;

    bool Open(const std::string& path)
    {
        AVDictionary* pFormatOptions = nullptr;
        av_dict_set(&pFormatOptions, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        AVFormatContext* pFormat = nullptr;
        const int nOpen = avformat_open_input(&pFormat, path.c_str(), nullptr, &pFormatOptions);
        // avformat_open_input takes out the options it used and hands back the rest, so the
        // dictionary is freed whatever the result.
        av_dict_free(&pFormatOptions);
        if (nOpen < 0)
            return false;
        m_pFormat.reset(pFormat);
        // The option array needs one entry for each stream known before the call.
        // avformat_find_stream_info can add streams, so the dictionaries are freed by the array's
        // own length, not by the later nb_streams.
        const unsigned nStreams = pFormat->nb_streams;
        std::vector<AVDictionary*> infoOptions(nStreams, nullptr);
        for (unsigned i = 0; i < nStreams; ++i)
            av_dict_set(&infoOptions[i], "threads", "1", 0);
        const int nInfo =
            avformat_find_stream_info(pFormat, nStreams ? infoOptions.data() : nullptr);
        for (AVDictionary*& p : infoOptions)
            av_dict_free(&p);
        if (nInfo < 0)
            return false;
        // Sized after the stream info is read, so streams found by then count. The size stays
        // fixed from here on and is the bound that tells them from streams turning up during
        // reading.
        m_decoders.resize(pFormat->nb_streams);
        for (unsigned i = 0; i < pFormat->nb_streams; ++i) {
            const AVStream* pStream = pFormat->streams[i];
            if (pStream->codecpar->codec_id == AV_CODEC_ID_PROBE)
                continue;
            // Without a decoder the entry stays null: the stream's packets are still reported, but
            // Decode returns 0 for them and gives no frames.
            const AVCodec* pCodec = avcodec_find_decoder(pStream->codecpar->codec_id);
            if (!pCodec)
                continue;
            std::unique_ptr<AVCodecContext, CodecCloser> pDecoder(avcodec_alloc_context3(pCodec));
            if (!pDecoder || avcodec_parameters_to_context(pDecoder.get(), pStream->codecpar) < 0)
                return false;
            pDecoder->pkt_timebase = pStream->time_base;
            AVDictionary* pOptions = nullptr;
            // Frame threading holds output back, which would change where frame lines fall among
            // the packet lines; one thread avoids that.
            av_dict_set(&pOptions, "threads", "1", 0);
            const int nOpened = avcodec_open2(pDecoder.get(), pCodec, &pOptions);
            av_dict_free(&pOptions);
            if (nOpened < 0)
                return false;
            m_decoders[i] = std::move(pDecoder);
        }
        return true;
    }

    const AVFormatContext& Format() const { return *m_pFormat; }
    // The streams ffprobe shows: those known when the file was opened.
    unsigned Streams() const { return unsigned(m_decoders.size()); }

    // The index of the first stream of the type ("v:0", "a:0"), -1 when none.
    int FirstOf(AVMediaType type) const
    {
        for (unsigned i = 0; i < Streams(); ++i)
            if (m_pFormat->streams[i]->codecpar->codec_type == type)
                return int(i);
        return -1;
    }

    // nOnly: the one stream read, or -1 for all.
    void Read(int nOnly, bool bDecode, const PacketSink& onPacket, const FrameSink& onFrame)
    {
        std::unique_ptr<AVPacket, PacketFree> pPacket(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameFree> pFrame(av_frame_alloc());
        if (!pPacket || !pFrame)
            return;
        while (av_read_frame(m_pFormat.get(), pPacket.get()) == 0) {
            // A stream found while reading is neither shown nor read: ffprobe
            // selects its streams when it opens the file.
            const int nStream = pPacket->stream_index;
            if (nStream < int(m_decoders.size()) && (nOnly < 0 || nStream == nOnly)) {
                if (onPacket)
                    onPacket(*m_pFormat->streams[nStream], *pPacket);
                if (bDecode) {
                    bool bNew = true;
                    // One packet can give none, one or several frames. If it gives two, the first
                    // call sends it and gets a frame, the second gets the other, and the third
                    // finds none and returns 0. bNew lives outside the loop so that an accepted
                    // packet is not sent again.
                    while (Decode(*pPacket, *pFrame, bNew, onFrame) > 0) {
                    }
                }
            }
            av_packet_unref(pPacket.get());
        }
        // An unreferenced packet has null data and size 0, which avcodec_send_packet takes as the
        // order to drain. The loop below relies on that state and sets only stream_index.
        av_packet_unref(pPacket.get());
        for (unsigned i = 0; bDecode && i < m_decoders.size(); ++i) {
            pPacket->stream_index = int(i);
            if (nOnly >= 0 && int(i) != nOnly)
                continue;
            for (;;) {
                // Set anew each round, so the empty packet is sent again; a decoder already
                // draining answers AVERROR_EOF, which Decode accepts before it asks for the next
                // held-back frame. The round that finds none returns 0 and ends the stream.
                bool bNew = true;
                if (Decode(*pPacket, *pFrame, bNew, onFrame) <= 0)
                    break;
            }
            // A drained decoder takes no further packets until it is flushed.
            if (m_decoders[i])
                avcodec_flush_buffers(m_decoders[i].get());
        }
    }

private:
    // One step of ffprobe's decode: > 0 while there may be more frames.
    int Decode(const AVPacket& packet, AVFrame& frame, bool& bNew, const FrameSink& onFrame)
    {
        AVCodecContext* pDecoder = m_decoders[packet.stream_index].get();
        const AVStream& stream = *m_pFormat->streams[packet.stream_index];
        const AVMediaType type = stream.codecpar->codec_type;
        if (!pDecoder || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO))
            return 0;
        int nResult = 0;
        bool bGot = false;
        if (bNew) {
            nResult = avcodec_send_packet(pDecoder, &packet);
            // EAGAIN means that the decoder wants its output taken first. bNew stays true, so the
            // packet is offered again on the next call, after a frame was received below.
            if (nResult == AVERROR(EAGAIN)) {
                nResult = 0;
            } else if (nResult >= 0 || nResult == AVERROR_EOF) {
                nResult = 0;
                bNew = false;
            }
        }
        if (nResult >= 0) {
            // No frame ready (EAGAIN) and fully drained (EOF) are ordinary outcomes and become 0.
            // Other errors go back negative and end the caller's loop for this packet or stream.
            nResult = avcodec_receive_frame(pDecoder, &frame);
            if (nResult >= 0)
                bGot = true;
            else if (nResult == AVERROR(EAGAIN) || nResult == AVERROR_EOF)
                nResult = 0;
        }
        if (nResult < 0)
            return nResult;
        if (bGot) {
            if (onFrame)
                onFrame(stream, frame);
            av_frame_unref(&frame);
        }
        return bGot || bNew;
    }

    std::unique_ptr<AVFormatContext, FormatCloser> m_pFormat;
    std::vector<std::unique_ptr<AVCodecContext, CodecCloser>> m_decoders;
};

const char* CodecName(const AVCodecParameters& par)
{
    const AVCodecDescriptor* pDescriptor = avcodec_descriptor_get(par.codec_id);
    return pDescriptor ? pDescriptor->name : "unknown";
}

const char* TypeName(AVMediaType type)
{
    const char* sz = av_get_media_type_string(type);
    return sz ? sz : "unknown";
}

// What ffprobe writes after a section's own fields when the packet, frame or
// stream carries side data: an empty element for each (no field of it asked
// for), and the end of the line. sep: '|' in compact output, ',' in csv.
std::string LineEnd(int nSideData, char sep, bool bCompact)
{
    if (nSideData <= 0)
        return "\n";
    // Two side data in compact form give "|side_data|\nside_data|\n\n"; one in csv gives ",\n\n".
    // The last newline makes an empty line, which readers of the text must expect.
    std::string text(1, sep);
    for (int i = 0; i < nSideData; ++i)
        text += bCompact ? "side_data|\n" : "\n";
    return text + "\n";
}

// The stream sections as ffprobe writes them after the reading: first each
// program with its selected streams (a program's own line ends after its
// streams), then every selected stream. nOnly: the one stream selected, -1 for
// all, kNoStream for none.
const int kNoStream = -2;
std::string StreamSections(const ProbeReader& reader, int nOnly, char sep,
                           const std::function<std::string(const AVStream&)>& line)
{
    const AVFormatContext& format = reader.Format();
    // A program may list streams added after opening; the first test keeps them out. kNoStream is
    // -2, so it matches neither the -1 for all nor an index.
    auto selected = [&](unsigned nStream) {
        return nStream < reader.Streams() && (nOnly == -1 || int(nStream) == nOnly);
    };
    auto stream = [&](unsigned nStream) {
        const AVStream& s = *format.streams[nStream];
        return line(s) + LineEnd(s.nb_side_data, sep, sep == '|');
    };
    std::string text;
    for (unsigned i = 0; i < format.nb_programs; ++i) {
        const AVProgram* pProgram = format.programs[i];
        if (!pProgram)
            continue;
        // No newline follows, so the program's first stream continues the line, as in
        // "program|stream|index=0". A selected stream of a program is written again in the final
        // list.
        text += sep == '|' ? "program|" : "";
        for (unsigned j = 0; j < pProgram->nb_stream_indexes; ++j)
            if (selected(pProgram->stream_index[j]))
                text += stream(pProgram->stream_index[j]);
        text += "\n";
    }
    for (unsigned i = 0; i < reader.Streams(); ++i)
        if (selected(i))
            text += stream(i);
    return text;
}

ProcessResult Failed()
{
    ProcessResult r;
    r.exitCode = 1;
    return r;
}

} // namespace

ProcessResult probeCompactInProcess(const std::string& path)
{
    QuietLog quiet;
    ProbeReader reader;
    if (!reader.Open(path))
        return Failed();
    ProcessResult r;
    std::string& out = r.out;
    reader.Read(
        -1, true,
        [&](const AVStream& stream, const AVPacket& packet) {
            out += "packet|stream_index=" + std::to_string(stream.index) +
                   "|pts_time=" + TimeText(packet.pts, stream.time_base) +
                   "|dts_time=" + TimeText(packet.dts, stream.time_base) +
                   LineEnd(packet.side_data_elems, '|', true);
        },
        [&](const AVStream& stream, const AVFrame& frame) {
            out += "frame|stream_index=" + std::to_string(stream.index) +
                   "|best_effort_timestamp_time=" +
                   TimeText(frame.best_effort_timestamp, stream.time_base);
            if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                out += "|nb_samples=" + std::to_string(frame.nb_samples);
            out += LineEnd(frame.nb_side_data, '|', true);
        });
    out += StreamSections(reader, -1, '|', [&](const AVStream& stream) {
        const AVCodecParameters& par = *stream.codecpar;
        std::string line = "stream|index=" + std::to_string(stream.index) +
                           "|codec_name=" + CodecName(par) + "|codec_type=" + TypeName(par.codec_type);
        if (par.codec_type == AVMEDIA_TYPE_AUDIO)
            line += "|sample_rate=" + std::to_string(par.sample_rate);
        return line;
    });
    r.exitCode = 0;
    return r;
}

bool probeCsvInProcess(const std::vector<std::string>& args, const std::string& path,
                       ProcessResult& result)
{
    using Args = std::vector<std::string>;
    enum Shape { kPacketTypePtsSize, kCountVideoFrames, kVideoFramePts };
    Shape shape;
    // The arguments must match word for word and in order; the same options in another order end
    // in the false below.
    if (args == Args{"-show_entries", "packet=codec_type,pts,size"})
        shape = kPacketTypePtsSize;
    else if (args == Args{"-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames"})
        shape = kCountVideoFrames;
    else if (args == Args{"-select_streams", "v:0", "-show_entries", "frame=pts_time"})
        shape = kVideoFramePts;
    else
        return false;

    QuietLog quiet;
    ProbeReader reader;
    // Returning true says that the probe was handled, not that it succeeded: the caller learns of
    // the failure from exitCode.
    if (!reader.Open(path)) {
        result = Failed();
        return true;
    }
    ProcessResult r;
    std::string& out = r.out;
    switch (shape) {
    case kPacketTypePtsSize:
        reader.Read(-1, false,
                    [&](const AVStream& stream, const AVPacket& packet) {
                        out += std::string(TypeName(stream.codecpar->codec_type)) + "," +
                               TsText(packet.pts) + "," + std::to_string(packet.size) +
                               LineEnd(packet.side_data_elems, ',', false);
                    },
                    nullptr);
        break;
    case kCountVideoFrames: {
        // No video: nothing is read, and the programs show no stream.
        const int nVideo = reader.FirstOf(AVMEDIA_TYPE_VIDEO);
        uint64_t nFrames = 0;
        if (nVideo >= 0)
            reader.Read(nVideo, true, nullptr, [&](const AVStream&, const AVFrame&) { ++nFrames; });
        // FirstOf's -1 means no video, but as a selection -1 means all streams, hence the swap for
        // kNoStream. A count of zero is written as N/A.
        out += StreamSections(reader, nVideo < 0 ? kNoStream : nVideo, ',', [&](const AVStream&) {
            return nFrames ? std::to_string(nFrames) : std::string("N/A");
        });
        break;
    }
    case kVideoFramePts: {
        const int nVideo = reader.FirstOf(AVMEDIA_TYPE_VIDEO);
        if (nVideo < 0)
            break;
        // Takes frame.pts, not the best-effort time of the compact probe, so a frame without a pts
        // of its own gives N/A.
        reader.Read(nVideo, true, nullptr, [&](const AVStream& stream, const AVFrame& frame) {
            out += TimeText(frame.pts, stream.time_base) + LineEnd(frame.nb_side_data, ',', false);
        });
        break;
    }
    }
    r.exitCode = 0;
    result = r;
    return true;
}

} // namespace KavroTest
