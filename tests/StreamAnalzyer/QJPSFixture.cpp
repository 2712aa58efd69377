/*
 * Builds program streams in memory byte by byte and runs them through the parser, in pieces or
 * through the C interface. Small builders nest: descriptors go into a PS map, payloads into PES
 * packets, and both behind a pack header, until BuildQJPSFile joins the packs and records what
 * each should yield. On the way back, CDeliveredSink copies what the parser reports, so tests can
 * compare it after parsing has ended. In file mode, ApiCollector stores callbacks in an
 * ApiFileResult under a mutex while the calling thread waits for the end signal.
 */
#include "QJPSFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/TestMedia.h"

using namespace Kavro::StreamParser;

namespace KavroTest {
namespace QJPS {

namespace {

// Keeps the low 16 bits and silently drops the rest, so range checks are up to the caller: 0x12345
// comes out as 23 45.
void PutBE16(Bytes* p, uint32_t v)
{
    p->push_back(static_cast<uint8_t>(v >> 8));
    p->push_back(static_cast<uint8_t>(v));
}

void PutBE32(Bytes* p, uint32_t v)
{
    PutBE16(p, v >> 16);
    PutBE16(p, v & 0xFFFF);
}

void PutLE32(Bytes* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Added to width, height, sample rate, bit depth and channel count before writing, so a reader has
// to subtract it: 320 is stored as 0x0140 + 0x1234 = 0x1374. Codes, frame rate and date-time go in
// without it.
const uint32_t kBias = 0x1234;

} // namespace

void Append(Bytes* pTo, const Bytes& more)
{
    pTo->insert(pTo->end(), more.begin(), more.end());
}

Bytes PackHeader(uint64_t nScr, int nStuffing)
{
    // The SCR base has 33 bits, so a value that went below zero wraps here. The shifts below split
    // it 3-2-8-5-2-8-5 around the marker bits; the extension stays 0.
    const uint64_t b = nScr & 0x1FFFFFFFFull;
    const uint32_t nMuxRate = 25000; // 50-byte units
    Bytes h = {0x00, 0x00, 0x01, 0xBA};
    h.push_back(static_cast<uint8_t>(0x44 | ((b >> 27) & 0x38) | ((b >> 28) & 0x03)));
    h.push_back(static_cast<uint8_t>(b >> 20));
    h.push_back(static_cast<uint8_t>(((b >> 12) & 0xF8) | 0x04 | ((b >> 13) & 0x03)));
    h.push_back(static_cast<uint8_t>(b >> 5));
    h.push_back(static_cast<uint8_t>(((b << 3) & 0xF8) | 0x04));
    h.push_back(0x01);
    h.push_back(static_cast<uint8_t>(nMuxRate >> 14));
    h.push_back(static_cast<uint8_t>(nMuxRate >> 6));
    h.push_back(static_cast<uint8_t>(((nMuxRate << 2) & 0xFC) | 0x03));
    // The low three bits announce the stuffing, and the same masked count is inserted next, so the
    // header is 14 to 21 bytes long.
    h.push_back(static_cast<uint8_t>(0xF8 | (nStuffing & 7)));
    h.insert(h.end(), static_cast<size_t>(nStuffing & 7), 0xFF);
    return h;
}

Bytes SystemHeader()
{
    const uint32_t nRateBound = 25000;
    // The length 12 counts the bytes behind it: three for the rate bound, three for bounds and
    // flags, and two stream entries of three bytes. Another stream entry would raise it by 3.
    Bytes h = {0x00, 0x00, 0x01, 0xBB, 0x00, 12};
    h.push_back(static_cast<uint8_t>(0x80 | ((nRateBound >> 15) & 0x7F)));
    h.push_back(static_cast<uint8_t>(nRateBound >> 7));
    h.push_back(static_cast<uint8_t>(((nRateBound << 1) & 0xFE) | 0x01));
    h.push_back(0x04); // audio_bound 1
    h.push_back(0xE1); // locks, marker, video_bound 1
    h.push_back(0x7F);
    Append(&h, {0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20});
    return h;
}

// Splits the 33 bits 3-8-7-8-7, with a marker bit closing the first, third and fifth byte. With
// prefix 2, 900000 becomes 21 00 37 77 41.
Bytes PTSField(uint64_t nPTS, int nPrefix)
{
    return {static_cast<uint8_t>((nPrefix << 4) | (((nPTS >> 30) & 7) << 1) | 1),
            static_cast<uint8_t>(nPTS >> 22),
            static_cast<uint8_t>((((nPTS >> 15) & 0x7F) << 1) | 1), static_cast<uint8_t>(nPTS >> 7),
            static_cast<uint8_t>(((nPTS & 0x7F) << 1) | 1)};
}

Bytes PESPacket(uint8_t byStreamId, const Bytes& payload, bool bHasPTS, uint64_t nPTS,
                int nStuffing)
{
    const size_t nHeaderData = (bHasPTS ? 5 : 0) + static_cast<size_t>(nStuffing);
    // The length counts from behind its own field: three fixed header bytes, the optional data and
    // the payload. A 4000-byte chunk with PTS gives 3 + 5 + 4000 = 4008. With a PTS and no
    // stuffing, 65527 payload bytes are the most that fit.
    const size_t nLen = 3 + nHeaderData + payload.size();
    EXPECT_LE(nLen, 0xFFFFu);
    Bytes p = {0x00, 0x00, 0x01, byStreamId};
    PutBE16(&p, static_cast<uint32_t>(nLen));
    p.push_back(0x80);
    p.push_back(bHasPTS ? 0x80 : 0x00);
    p.push_back(static_cast<uint8_t>(nHeaderData));
    if (bHasPTS)
        Append(&p, PTSField(nPTS));
    p.insert(p.end(), static_cast<size_t>(nStuffing), 0xFF);
    Append(&p, payload);
    return p;
}

// Tag, six 16-bit big-endian fields and the date-time make 20 bytes. The date-time alone is
// little-endian, so changing it to PutBE32 would scramble the parsed date.
Bytes QJESVideo(const VideoDescriptor& d)
{
    Bytes b = {'Q', 'J', 'E', 'S'};
    PutBE16(&b, 1);
    PutBE16(&b, static_cast<uint32_t>(d.nCode));
    PutBE16(&b, static_cast<uint32_t>(d.nWidth) + kBias);
    PutBE16(&b, static_cast<uint32_t>(d.nHeight) + kBias);
    PutBE16(&b, static_cast<uint32_t>(d.nRateNum));
    PutBE16(&b, static_cast<uint32_t>(d.nRateDen));
    PutLE32(&b, d.nDateTime);
    return b;
}

Bytes QJESAudio(const AudioDescriptor& d)
{
    Bytes b = {'Q', 'J', 'E', 'S'};
    PutBE16(&b, 1);
    PutBE16(&b, static_cast<uint32_t>(d.nEncodeType));
    PutBE32(&b, d.nSampleRate + kBias);
    PutBE16(&b, static_cast<uint32_t>(d.nBits) + kBias);
    PutBE16(&b, static_cast<uint32_t>(d.nChannels) + kBias);
    PutLE32(&b, d.nDateTime);
    return b;
}

Bytes PSMap(const std::vector<MapEntry>& entries, int nESMapLenDelta)
{
    Bytes es;
    for (const MapEntry& e : entries) {
        es.push_back(e.byStreamType);
        es.push_back(e.byStreamId);
        PutBE16(&es, static_cast<uint32_t>(e.descriptors.size()));
        Append(&es, e.descriptors);
    }
    Bytes body = {0xE0, 0xFF, 0x00, 0x00}; // current, version 0, marker, no program descriptors
    // The delta changes this inner length only; the outer map length below stays true to the bytes
    // written. Tests can thus make the two disagree while the map's end remains where it should
    // be.
    PutBE16(&body, static_cast<uint32_t>(static_cast<int>(es.size()) + nESMapLenDelta));
    Append(&body, es);
    Append(&body, {0, 0, 0, 0}); // CRC_32 as the maker writes it
    Bytes map = {0x00, 0x00, 0x01, 0xBC};
    PutBE16(&map, static_cast<uint32_t>(body.size()));
    Append(&map, body);
    return map;
}

Bytes MakerPSMap(const VideoDescriptor& video, const AudioDescriptor& audio, bool bAudio)
{
    std::vector<MapEntry> entries = {{0x1B, 0xE0, QJESVideo(video)}};
    if (bAudio)
        entries.push_back({0x90, 0xC0, QJESAudio(audio)});
    return PSMap(entries);
}

uint32_t KeyDateTime(int nSeconds)
{
    return PackDateTime(2021, 6, 15, 10, 20, 30 + nSeconds);
}

QJPSFile BuildQJPSFile(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                       const FileOptions& options)
{
    QJPSFile file;
    for (size_t i = 0; i < video.size(); ++i) {
        // 3600 ticks of the 90 kHz clock are 40 ms, so picture 25 lies 90000 ticks behind the
        // first and a key frame there carries a date-time one second later.
        const uint64_t nPTS = options.nFirstPTS + 3600 * i;
        ExpectedFrame frame;
        frame.nOffset = file.bytes.size();
        frame.nType = FRAME_TYPE_VIDEO;
        frame.bKey = video[i].bKey;
        frame.nPTS = nPTS;
        frame.payload = video[i].bytes;

        Bytes pack = PackHeader(nPTS - 1800, static_cast<int>(i % 8));
        if (video[i].bKey) {
            VideoDescriptor vd;
            AudioDescriptor ad;
            vd.nDateTime = ad.nDateTime =
                KeyDateTime(static_cast<int>((nPTS - options.nFirstPTS) / 90000));
            if (options.bSystemHeader)
                Append(&pack, SystemHeader());
            Append(&pack, MakerPSMap(vd, ad, options.bAudio));
        }
        const Bytes& es = video[i].bytes;
        // Only the first chunk of a picture carries the PTS; the later ones continue it. nChunk
        // must be positive, or nAt would never advance. An empty access unit leaves a pack without
        // a video packet.
        for (size_t nAt = 0; nAt < es.size(); nAt += static_cast<size_t>(options.nChunk)) {
            const size_t nEnd = std::min(es.size(), nAt + static_cast<size_t>(options.nChunk));
            Append(&pack,
                   PESPacket(0xE0, Bytes(es.begin() + nAt, es.begin() + nEnd), nAt == 0, nPTS));
        }
        frame.nLen = pack.size();
        Append(&file.bytes, pack);
        file.frames.push_back(std::move(frame));

        // When the audio blocks run out before the pictures, the remaining pictures get no audio
        // pack. A block is not split, so it must fit one PES packet.
        if (options.bAudio && i < audio.size()) {
            ExpectedFrame sound;
            sound.nOffset = file.bytes.size();
            sound.nType = FRAME_TYPE_AUDIO;
            sound.nPTS = nPTS;
            sound.payload = audio[i];
            Bytes apack = PackHeader(nPTS - 900, static_cast<int>((i + 3) % 8));
            Append(&apack, PESPacket(0xC0, audio[i], true, nPTS));
            sound.nLen = apack.size();
            Append(&file.bytes, apack);
            file.frames.push_back(std::move(sound));
        }
    }
    return file;
}

std::vector<AccessUnit> SourceAccessUnits(std::string* pPath)
{
    const std::string path = MakeH264Source();
    if (pPath != nullptr)
        *pPath = path;
    if (path.empty())
        return {};
    return SplitH264AccessUnits(readFile(path));
}

std::vector<Bytes> SourceAudioBlocks()
{
    const std::string path = MakeAlawSource();
    return path.empty() ? std::vector<Bytes>() : SplitAudioBlocks(readFile(path));
}

// The copied info still holds the parser's own pointers, so the bytes are saved separately in
// whole and body. The two pointer checks are independent: a record failing both adds 2 to
// nBadPointers.
int CDeliveredSink::OnFrame(FrameInfo* pFrame)
{
    Delivered d;
    memcpy(static_cast<void*>(&d.info), pFrame, sizeof(FrameInfo));
    if (pFrame->pFrame == nullptr || pFrame->nFrameLen < 1)
        ++nBadPointers;
    else
        d.whole.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
    if (pFrame->nFrameBodyLen < 0 || (pFrame->nFrameBodyLen > 0) != (pFrame->pFrameBody != nullptr))
        ++nBadPointers;
    else if (pFrame->nFrameBodyLen > 0)
        d.body.assign(pFrame->pFrameBody, pFrame->pFrameBody + pFrame->nFrameBodyLen);
    if (m_pData != nullptr) {
        uint64_t nBody = 0;
        m_pData->GetFrameOffset(&nBody, &d.nFrameOffset);
    }
    frames.push_back(std::move(d));
    return 0;
}

std::vector<Delivered> ParsePieces(IStreamAnalzyer* pParser, const Bytes& bytes, size_t nPiece,
                                   bool bFlush, int* pnBadPointers)
{
    Bytes input = bytes;
    CLogicData data;
    EXPECT_EQ(0, data.Init());
    CDeliveredSink sink(&data);
    for (size_t nAt = 0; nAt < input.size(); nAt += nPiece) {
        const int nLen = static_cast<int>(std::min(nPiece, input.size() - nAt));
        // A refused piece ends the feeding without failing the test here; the flush below still
        // runs, and the caller notices through missing frames.
        if (data.SetData(input.data() + nAt, nLen) != 0)
            break;
        EXPECT_EQ(0, pParser->ParseData(&data, &sink));
    }
    if (bFlush) {
        EXPECT_EQ(0, pParser->Flush(&data, &sink));
    }
    // A caller that passes pnBadPointers judges the count itself; otherwise any mismatch fails the
    // test here.
    if (pnBadPointers != nullptr) {
        *pnBadPointers = sink.nBadPointers;
    } else {
        EXPECT_EQ(0, sink.nBadPointers);
    }
    // A member of a local object is not moved implicitly on return, so without std::move every
    // collected frame would be copied.
    return std::move(sink.frames);
}

struct ApiCollector {
    std::mutex lock;
    std::condition_variable cond;
    ApiFileResult* pResult = nullptr;

    static int OnIndex(void* /*pObject*/, FrameInfo* pFrame, IndexInfo* pIndex, int /*nProgress*/,
                       void* pUser)
    {
        ApiCollector* self = static_cast<ApiCollector*>(pUser);
        std::lock_guard<std::mutex> guard(self->lock);
        // A call lacking either record marks the end of indexing. The flag is set under the lock,
        // so the waiting thread cannot miss it between its check and its sleep.
        if (pFrame == nullptr || pIndex == nullptr) {
            self->pResult->bEnded = true;
            self->cond.notify_all();
            return 0;
        }
        ApiEntry entry;
        entry.index = *pIndex;
        memcpy(static_cast<void*>(&entry.info), pFrame, sizeof(FrameInfo));
        self->pResult->entries.push_back(entry);
        return 0;
    }
};

ApiFileResult::~ApiFileResult() = default;

void IndexThroughApi(const std::string& path, ApiFileResult* pResult)
{
    // The collector must be complete before the parser is created, because callbacks may arrive
    // before the create call returns. It points back with a plain pointer, so the two objects do
    // not keep each other alive.
    pResult->pCollector = std::make_shared<ApiCollector>();
    pResult->pCollector->pResult = pResult;
    pResult->hParser = ParserCreateFileByType(STREAM_TYPE_QJPS, path.c_str(),
                                              &ApiCollector::OnIndex, pResult->pCollector.get());
    if (pResult->hParser == 0)
        return;
    std::unique_lock<std::mutex> guard(pResult->pCollector->lock);
    // The predicate is tested before sleeping, so an end reported earlier is not lost. After a
    // timeout, as after a failed open, bEnded is still false; callers must check it before relying
    // on entries.
    pResult->pCollector->cond.wait_for(guard, std::chrono::seconds(60),
                                       [&] { return pResult->bEnded; });
}

} // namespace QJPS
} // namespace KavroTest
