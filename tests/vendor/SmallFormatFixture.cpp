#include "SmallFormatFixture.h"

#include <cstring>

using namespace Kavro::StreamParser;

namespace KavroTest {
namespace Vendor {

namespace {

void PutText(Bytes* p, const char* s)
{
    p->insert(p->end(), s, s + std::strlen(s));
}

void Zeros(Bytes* p, size_t n)
{
    p->insert(p->end(), n, 0);
}

}  // namespace

SmallFixture BuildSanli(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    int nSeq = 1;
    for (const AccessUnit& au : video) {
        Bytes h;
        PutBE32(&h, 0x000D5354);
        PutLE32(&h, static_cast<uint32_t>(au.bytes.size()));
        Zeros(&h, 7);
        h.push_back(1);
        Zeros(&h, 16);
        Append(&f.bytes, h);
        Append(&f.bytes, au.bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au.bytes});
    }
    return f;
}

SmallFixture BuildZwsj(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    int nSeq = 1;
    for (const AccessUnit& au : video) {
        PutText(&f.bytes, "JVS");
        f.bytes.push_back(static_cast<uint8_t>(nSeq));
        Zeros(&f.bytes, 4);
        Append(&f.bytes, au.bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au.bytes});
    }
    return f;
}

SmallFixture BuildDvr(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    int nSeq = 1;
    for (const AccessUnit& au : video) {
        PutBE32(&f.bytes, au.bKey ? 0x10000902 : 0x90000902);
        PutLE32(&f.bytes, static_cast<uint32_t>(au.bytes.size()));
        Zeros(&f.bytes, 8);
        Append(&f.bytes, au.bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq, au.bytes});
        if (nSeq++ == 2) {
            PutBE32(&f.bytes, 0x11000902);
            Zeros(&f.bytes, 28);
        }
    }
    return f;
}

SmallFixture BuildPu8000(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    auto block = [&](uint8_t byKind, const Bytes& payload) {
        PutLE32(&f.bytes, 1);
        PutLE32(&f.bytes, 1);
        Zeros(&f.bytes, 8);
        PutLE32(&f.bytes, static_cast<uint32_t>(payload.size()));
        f.bytes.push_back(0);
        f.bytes.push_back(byKind);
        Zeros(&f.bytes, 2);
        Append(&f.bytes, payload);
    };
    int nSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        block(i % 3 == 0 ? 5 : 23, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, video[i].bytes});
        if (i % 2 == 1 && i / 2 < audio.size()) {
            block(0, audio[i / 2]);
            f.records.push_back({FRAME_TYPE_AUDIO, 0, audio[i / 2]});
        }
    }
    return f;
}

SmallFixture BuildMdvrx(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    PutText(&f.bytes, "MDVRX");
    Zeros(&f.bytes, 11);
    int nSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        PutText(&f.bytes, video[i].bKey ? "00dc" : "01dc");
        PutText(&f.bytes, "H264");
        Zeros(&f.bytes, video[i].bKey ? 160 : 56);
        Append(&f.bytes, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, video[i].bytes});
        if (i % 2 == 1 && i / 2 < audio.size()) {
            PutText(&f.bytes, "03wb");
            Append(&f.bytes, audio[i / 2]);
        }
    }
    return f;
}

Bytes H3cPiece(uint8_t byKind, bool bLast, const Bytes& payload)
{
    Bytes b;
    PutBE32(&b, 0x57130000);
    Zeros(&b, 8);
    b.push_back(bLast ? 0x80 : 0x00);
    Zeros(&b, 4);
    b.push_back(byKind);
    PutLE16(&b, static_cast<uint32_t>(payload.size()));
    Zeros(&b, 4);
    Append(&b, payload);
    return b;
}

SmallFixture BuildH3c(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    int nSeq = 1;
    int nAudioSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes& au = video[i].bytes;
        const size_t nThird = au.size() / 3;
        Append(&f.bytes, H3cPiece(6, false, Bytes(au.begin(), au.begin() + nThird)));
        if (i % 2 == 1 && i / 2 < audio.size()) {
            Append(&f.bytes, H3cPiece(0, true, audio[i / 2]));
            f.records.push_back({FRAME_TYPE_AUDIO, nAudioSeq++, audio[i / 2]});
        }
        Append(&f.bytes, H3cPiece(6, false, Bytes(au.begin() + nThird, au.begin() + 2 * nThird)));
        Append(&f.bytes, H3cPiece(6, true, Bytes(au.begin() + 2 * nThird, au.end())));
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au});
    }
    return f;
}

SmallFixture BuildLvff(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    PutText(&f.bytes, "LVFF");
    Zeros(&f.bytes, 4);
    PutText(&f.bytes, "lvf ");
    Zeros(&f.bytes, 4);
    int nSeq = 1;
    for (const AccessUnit& au : video) {
        PutText(&f.bytes, "00dc");
        PutLE32(&f.bytes, static_cast<uint32_t>(au.bytes.size() + 8));
        PutLE32(&f.bytes, static_cast<uint32_t>(40 * nSeq));
        Zeros(&f.bytes, 2);
        PutLE16(&f.bytes, 25);
        Append(&f.bytes, au.bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au.bytes});
    }
    return f;
}

Bytes DaliH264Header(uint8_t byFlag, uint8_t byFraction, uint32_t nSeconds, uint32_t nLen)
{
    Bytes b;
    PutBE32(&b, 0x55AAAA55);
    Zeros(&b, 10);
    b.push_back(byFlag);
    b.push_back(byFraction);
    PutBE32(&b, nSeconds);
    PutBE32(&b, nLen);
    return b;
}

Bytes DaliMpeg4Header(uint8_t byFlag, uint16_t wLen)
{
    Bytes b;
    PutBE32(&b, 0x55AAAA55);
    Zeros(&b, 9);
    b.push_back(byFlag);
    PutBE16(&b, wLen);
    return b;
}

SmallFixture BuildDali(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    PutText(&f.bytes, "DALI264");
    int nSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        Append(&f.bytes, DaliH264Header(video[i].bKey ? 1 : 0, static_cast<uint8_t>(i),
                                        1623752430u + static_cast<uint32_t>(i),
                                        static_cast<uint32_t>(video[i].bytes.size())));
        Append(&f.bytes, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, video[i].bytes});
    }
    return f;
}

SmallFixture BuildTdwy(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    auto skip = [&]() {
        PutBE32(&f.bytes, 0x00011600);
        Zeros(&f.bytes, 44);
        f.records.push_back({FRAME_TYPE_NONE, 0, Bytes(44, 0)});
    };
    for (size_t i = 0; i < video.size(); ++i) {
        PutBE32(&f.bytes, 0x00000002);
        Zeros(&f.bytes, 8);
        PutLE32(&f.bytes, static_cast<uint32_t>(100 + i));
        PutLE32(&f.bytes, static_cast<uint32_t>(40 * i));
        PutLE32(&f.bytes, static_cast<uint32_t>(video[i].bytes.size()));
        Zeros(&f.bytes, 8);
        Append(&f.bytes, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, static_cast<int>(100 + i), video[i].bytes});
        if (i % 2 == 1 && i / 2 < audio.size() && audio[i / 2].size() == 320) {
            PutBE32(&f.bytes, 0x0001A000);
            Append(&f.bytes, audio[i / 2]);
            f.records.push_back({FRAME_TYPE_AUDIO, 0, audio[i / 2]});
        }
        skip();
    }
    return f;
}

SmallFixture BuildLangChi(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    int nSeq = 1;
    int nAudioSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes& au = video[i].bytes;
        PutBE32(&f.bytes, 0x000001B3);
        PutLE32(&f.bytes, static_cast<uint32_t>(40 * i));
        Zeros(&f.bytes, 4);
        PutLE32(&f.bytes, 0);
        Zeros(&f.bytes, 4);
        PutLE32(&f.bytes, static_cast<uint32_t>(au.size()));
        PutLE32(&f.bytes, 0);
        if (video[i].bKey) {
            PutText(&f.bytes, "LAUNCHDIGITAL");
            Zeros(&f.bytes, 7);
            PutText(&f.bytes, "H264");
            Zeros(&f.bytes, 4);
            PutLE16(&f.bytes, 320);
            PutLE16(&f.bytes, 240);
            Zeros(&f.bytes, 28);
        }
        Append(&f.bytes, au);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au});
        if (i / 2 < audio.size() && (i % 2 == 1 || i + 1 == video.size())) {
            PutBE32(&f.bytes, 0x000001B3);
            PutLE32(&f.bytes, static_cast<uint32_t>(40 * i));
            Zeros(&f.bytes, 4);
            PutLE32(&f.bytes, 16);
            Zeros(&f.bytes, 4);
            PutLE32(&f.bytes, 0);
            PutLE32(&f.bytes, static_cast<uint32_t>(audio[i / 2].size()));
            Append(&f.bytes, audio[i / 2]);
            f.records.push_back({FRAME_TYPE_AUDIO, nAudioSeq++, audio[i / 2]});
        }
    }
    return f;
}

SmallFixture BuildHuangHe(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    int nSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes& au = video[i].bytes;
        PutBE32(&f.bytes, i % 2 == 0 ? 0x0000010B : 0x0000010E);
        PutLE32(&f.bytes, static_cast<uint32_t>(au.size() + 32));
        Zeros(&f.bytes, 4);
        PutLE32(&f.bytes, 0x06070809);
        Zeros(&f.bytes, 6);
        PutLE16(&f.bytes, 352);
        PutLE16(&f.bytes, 288);
        Zeros(&f.bytes, 2);
        PutLE16(&f.bytes, 12);
        Zeros(&f.bytes, 6);
        PutLE32(&f.bytes, static_cast<uint32_t>(40 * i));
        PutLE32(&f.bytes, 0x0A0B0C0D);
        Append(&f.bytes, au);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au});
    }
    return f;
}

SmallFixture BuildHengYi(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio, bool bFileHeader)
{
    SmallFixture f;
    if (bFileHeader) {
        PutBE32(&f.bytes, 0x000001C6);
        Zeros(&f.bytes, 6);
        PutLE16(&f.bytes, 30);
        PutLE16(&f.bytes, 8000);
        Zeros(&f.bytes, 5);
    }
    auto frame = [&](uint8_t byKind, const Bytes& payload) {
        PutBE32(&f.bytes, 0x000001C7);
        f.bytes.push_back(byKind);
        Zeros(&f.bytes, 9);
        PutLE32(&f.bytes, static_cast<uint32_t>(payload.size() + 4));
        Zeros(&f.bytes, 4);
        Append(&f.bytes, payload);
    };
    int nSeq = 1;
    int nAudioSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        frame(video[i].bKey ? 1 : 2, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, video[i].bytes});
        if (i % 2 == 1 && i / 2 < audio.size()) {
            frame(8, audio[i / 2]);
            f.records.push_back({FRAME_TYPE_AUDIO, nAudioSeq++, audio[i / 2]});
        }
    }
    return f;
}

Bytes KaerPacket(uint16_t wFrameId, uint8_t byTick, uint8_t byKind, const Bytes& payload)
{
    Bytes b;
    PutLE16(&b, wFrameId);
    Zeros(&b, 6);
    b.push_back(byTick);
    b.push_back(byKind);
    PutLE16(&b, static_cast<uint32_t>(payload.size()));
    Append(&b, payload);
    return b;
}

SmallFixture BuildKaer(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    PutText(&f.bytes, "KAER");
    Zeros(&f.bytes, 12);
    uint16_t wId = 1;
    int nSeq = 1;
    int nAudioSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes& au = video[i].bytes;
        const uint8_t byTick = static_cast<uint8_t>((90 + 5 * i) % 100);
        const size_t nHalf = au.size() / 2;
        // The access unit starts with 00 00 00 01: the first packet's payload is it.
        Append(&f.bytes, KaerPacket(wId, byTick, 0x60, Bytes(au.begin(), au.begin() + nHalf)));
        Bytes second = {0, 0, 0, 1};
        second.insert(second.end(), au.begin() + nHalf, au.end());
        Append(&f.bytes, KaerPacket(wId, byTick, 0xE0, second));
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au});
        ++wId;
        if (i % 2 == 1 && i / 2 < audio.size()) {
            Bytes payload = {0, 0, 0, 1};
            Append(&payload, audio[i / 2]);
            Append(&f.bytes, KaerPacket(wId++, byTick, 0x50, payload));
            f.records.push_back({FRAME_TYPE_AUDIO, nAudioSeq++, audio[i / 2]});
        }
    }
    return f;
}

}  // namespace Vendor
}  // namespace KavroTest
