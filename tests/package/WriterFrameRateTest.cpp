// Every writer on a stated frame rate that is missing or damaged: 0, one
// whose frame step is shorter than a 90 kHz tick or a millisecond, and 2^31
// as the 32-bit field holds it. Each finishes, and its pictures step at the
// usual 25 a second or by their own stamps, never all at one time; a
// stated rate of 1 still gives pictures a second apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Mp4TestUtil.h"
#include "PackageTestUtil.h"
#include "common/MatroskaBytes.h"

using namespace PackageTest;

namespace {

typedef std::vector<uint8_t> Bytes;

// The output as a file (blocks at their positions, or one after another)
// and every output call on its own.
struct Output {
    Bytes file;
    std::vector<Bytes> calls;
    static void Callback(PackageOutputData* pData, void* pUser)
    {
        Output* o = static_cast<Output*>(pUser);
        const uint8_t* p = pData->pData;
        o->calls.emplace_back(p, p + pData->nDataLen);
        size_t nAt = pData->nSeekOrigin == 1 ? o->file.size() : size_t(pData->nPosition64);
        if (o->file.size() < nAt + pData->nDataLen)
            o->file.resize(nAt + pData->nDataLen);
        if (pData->nDataLen)
            memcpy(o->file.data() + nAt, p, pData->nDataLen);
    }
};

uint32_t Le16(const Bytes& b, size_t i)
{
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8;
}
uint32_t Le32(const Bytes& b, size_t i)
{
    return Le16(b, i) | Le16(b, i + 2) << 16;
}
uint32_t Be24(const Bytes& b, size_t i)
{
    return uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
}

// Picture times in milliseconds as a reader of each format finds them, in
// the order the pictures are stored.
typedef std::vector<double> (*TimesOf)(const Output&);

std::vector<double> TsTimes(const Output& o)
{
    std::vector<TsPacketView> packets;
    EXPECT_TRUE(ReadTsPackets(o.file, &packets));
    std::set<uint16_t> pids;
    for (const TsPacketView& p : packets)
        pids.insert(p.nPid);
    std::vector<double> times;
    for (uint16_t nPid : pids)
        for (const Bytes& pes : TsPesOf(packets, nPid))
            if (pes.size() > 14 && pes[3] == 0xE0 && (pes[7] & 0x80))
                times.push_back(double(ReadTimeStamp(pes.data() + 9)) / 90);
    return times;
}

std::vector<double> PsTimes(const Output& o)
{
    std::vector<PesView> pes;
    EXPECT_TRUE(ReadPs(o.file, &pes, nullptr, nullptr));
    std::vector<double> times;
    for (const PesView& v : pes)
        if (v.nStreamId == 0xE0 && v.bHasPts)
            times.push_back(double(v.nPts) / 90);
    return times;
}

std::vector<double> Mp4Times(const Output& o)
{
    const Bytes mdhd = Payload(o.file, FindBox(o.file, "moov/trak/mdia/mdhd"));
    const Bytes stts = Payload(o.file, FindBox(o.file, "moov/trak/mdia/minf/stbl/stts"));
    std::vector<double> times;
    // The time scale follows two 32- or 64-bit dates.
    const size_t nScaleAt = !mdhd.empty() && mdhd[0] == 1 ? 20 : 12;
    if (mdhd.size() < nScaleAt + 4 || stts.size() < 8 || Be32(&mdhd[nScaleAt]) == 0)
        return times;
    const double dScale = Be32(&mdhd[nScaleAt]) / 1000.0;
    double dAt = 0;
    for (size_t i = 8; i + 8 <= stts.size() && i < 8 + 8 * size_t(Be32(&stts[4])); i += 8)
        for (uint32_t n = 0; n < Be32(&stts[i]) && times.size() < 1000; ++n) {
            times.push_back(dAt / dScale);
            dAt += Be32(&stts[i + 4]);
        }
    return times;
}

std::vector<double> FlvTimes(const Output& o)
{
    const Bytes& b = o.file;
    std::vector<double> times;
    for (size_t pos = 13; pos + 11 <= b.size();) {
        const uint32_t nSize = Be24(b, pos + 1);
        if (pos + 11 + nSize > b.size())
            break;
        // Pictures only, not the decoder configuration.
        if (b[pos] == 9 && nSize >= 2 && b[pos + 12] == 1)
            times.push_back(Be24(b, pos + 4) | uint32_t(b[pos + 7]) << 24);
        pos += 11 + nSize + 4;
    }
    return times;
}

// A movi chunk of the first RIFF each step of the stream's rate; empty ones
// keep a gap.
std::vector<double> AviTimes(const Output& o)
{
    const Bytes& b = o.file;
    std::vector<double> times;
    const std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 4116));
    const size_t vids = head.find("vids");
    if (vids == std::string::npos || b.size() < 4128 || Le32(b, vids + 24) == 0)
        return times;
    const double dStep = 1000.0 * Le32(b, vids + 20) / Le32(b, vids + 24);
    const size_t nEnd = std::min<size_t>(b.size(), 4124 + size_t(Le32(b, 4120)));
    size_t nChunk = 0;
    for (size_t pos = 4128; pos + 8 <= nEnd;) {
        const uint32_t nSize = Le32(b, pos + 4);
        if (memcmp(&b[pos], "00dc", 4) == 0) {
            if (nSize > 0)
                times.push_back(double(nChunk) * dStep);
            ++nChunk;
        }
        pos += 8 + nSize + (nSize & 1);
    }
    return times;
}

// One payload a data packet (818 bytes of header, 2076-byte packets); the
// replicated data holds its presentation time.
std::vector<double> AsfTimes(const Output& o)
{
    const Bytes& b = o.file;
    std::vector<double> times;
    for (size_t p = 818; p + 2076 <= b.size(); p += 2076)
        if ((b[p + 13] & 0x7F) == 1 && Le32(b, p + 15) == 0) // stream 1, object offset 0
            times.push_back(Le32(b, p + 24));
    return times;
}

std::vector<double> JqvTimes(const Output& o)
{
    const Bytes& b = o.file;
    std::vector<double> times;
    for (size_t pos = 0; pos + 32 <= b.size() && memcmp(&b[pos], "QJAV", 4) == 0;) {
        const uint32_t nTotal = Le32(b, pos + 12);
        if (nTotal < 32 || pos + nTotal > b.size())
            break;
        if (b[pos + 4] != 0xF0 && b[pos + 4] != 0xF1)
            times.push_back(Le16(b, pos + 20));
        pos += nTotal;
    }
    return times;
}

namespace Mkv = KavroTest::Mkv;

struct Element {
    uint64_t nId, nSize;
    size_t nData;
};
std::vector<Element> Elements(const Bytes& b, size_t nFrom, size_t nTo)
{
    std::vector<Element> out;
    for (size_t pos = nFrom; pos < nTo;) {
        Element e;
        if (!Mkv::ReadVint(b, &pos, &e.nId, true) || !Mkv::ReadVint(b, &pos, &e.nSize, false) ||
            e.nSize > nTo - pos)
            break;
        e.nData = pos;
        out.push_back(e);
        pos += size_t(e.nSize);
    }
    return out;
}

// Blocks of track 1: the cluster's time plus the block's own.
std::vector<double> MkvTimes(const Output& o)
{
    const Bytes& b = o.file;
    std::vector<double> times;
    for (const Element& top : Elements(b, 0, b.size())) {
        if (top.nId != Mkv::kSegment)
            continue;
        for (const Element& c : Elements(b, top.nData, top.nData + size_t(top.nSize))) {
            if (c.nId != Mkv::kCluster)
                continue;
            double dCluster = 0;
            for (const Element& k : Elements(b, c.nData, c.nData + size_t(c.nSize))) {
                if (k.nId == Mkv::kClusterTime) {
                    uint64_t v = 0;
                    for (size_t i = 0; i < k.nSize; ++i)
                        v = v << 8 | b[k.nData + i];
                    dCluster = double(v);
                }
                if (k.nId == Mkv::kSimpleBlock && k.nSize > 4 && (b[k.nData] & 0x7F) == 1)
                    times.push_back(dCluster +
                                    int16_t(uint16_t(b[k.nData + 1] << 8 | b[k.nData + 2])));
            }
        }
    }
    return times;
}

// The RTP time of each picture's last packet, the one with the marker bit
// (90 kHz).
std::vector<double> RtpTimes(const Output& o)
{
    std::vector<double> times;
    uint32_t nFirst = 0;
    for (const Bytes& c : o.calls) {
        // Packets carry a 2-byte length in front unless they start as RTP.
        const size_t nSkip = c.size() >= 2 && (c[0] & 0xC0) == 0x80 ? 0 : 2;
        if (c.size() < nSkip + 12 || !(c[nSkip + 1] & 0x80))
            continue;
        const uint32_t nTime = uint32_t(c[nSkip + 4]) << 24 | uint32_t(c[nSkip + 5]) << 16 |
                               uint32_t(c[nSkip + 6]) << 8 | c[nSkip + 7];
        if (times.empty())
            nFirst = nTime;
        times.push_back(double(nTime - nFirst) / 90);
    }
    return times;
}

// How a writer times pictures that carry no stamp when the stated rate is
// missing or damaged.
enum Fallback {
    kUsualRate,   // 25 a second
    kTheirStamps, // the stamps, as with no rate at all
    kStampsOnly   // the rate plays no part
};

struct WriterCase {
    const char* name;
    int nType;
    TimesOf times;
    Fallback fallback;
    size_t nFirstStep = 1; // RTP gives each picture the time of the one before it
};
const WriterCase kWriters[] = {
    {"TS", PACKAGE_TYPE_TS, TsTimes, kUsualRate},
    {"PS", PACKAGE_TYPE_PS, PsTimes, kUsualRate},
    {"QJPS", PACKAGE_TYPE_QJPS, PsTimes, kUsualRate},
    {"GAYSPS", PACKAGE_TYPE_GAYSPS, PsTimes, kUsualRate},
    {"GDPS", PACKAGE_TYPE_GDPS, PsTimes, kUsualRate},
    {"MP4", PACKAGE_TYPE_MP4, Mp4Times, kUsualRate},
    {"MOV", 6, Mp4Times, kUsualRate},
    {"MP4Fragments", 12, Mp4Times, kUsualRate},
    {"MP4Wide", 14, Mp4Times, kUsualRate},
    {"MOVWide", 15, Mp4Times, kUsualRate},
    {"AVI", PACKAGE_TYPE_AVI, AviTimes, kUsualRate},
    {"ASF", PACKAGE_TYPE_ASF, AsfTimes, kUsualRate},
    {"ASFStream", PACKAGE_TYPE_ASF_STREAM, AsfTimes, kUsualRate},
    {"MKV", PACKAGE_TYPE_MKV, MkvTimes, kUsualRate},
    {"FLV", PACKAGE_TYPE_FLV, FlvTimes, kTheirStamps},
    {"FLVStream", PACKAGE_TYPE_FLV_STREAM, FlvTimes, kTheirStamps},
    {"JQV", PACKAGE_TYPE_JQV, JqvTimes, kTheirStamps},
    {"JQV19", PACKAGE_TYPE_JQV_19, JqvTimes, kTheirStamps},
    {"RTP", PACKAGE_TYPE_RTP, RtpTimes, kStampsOnly, 2},
};

void PrintTo(const WriterCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

const int32_t kRates[] = {0, 1, 90001, 186392, static_cast<int32_t>(uint32_t(1) << 31)};

bool Usable(int32_t nRate)
{
    return nRate >= 1 && nRate <= 1000;
}

// SPS, PPS and IDR for the key frame, else a slice.
const Bytes kKey = {0, 0,    0,    1,    0x67, 0x64, 0x00, 0x1F, 0xAC, 0,    0,    0,
                    1, 0x68, 0xEE, 0x3C, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0x84};
const Bytes kSlice = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
const int kPictures = 6;

// The writer's output of kPictures pictures at the stated rate, with the
// same rate in the stream information; stamped pictures come nStepMs apart.
Output Write(int nType, int32_t nRate, bool bStamped, double nStepMs)
{
    Output out;
    PackageCreateParam param = {};
    param.pUserData = &out;
    param.pfnOutput = &Output::Callback;
    PackageHandle h = PackageCreate(nType, &param);
    EXPECT_NE(nullptr, h);
    if (!h)
        return out;
    PackageStreamInfo info = {};
    info.bHasVideo = 1;
    info.nVideoEncodeType = 4;
    info.nVideoWidth = 704;
    info.nVideoHeight = 576;
    info.nVideoFrameRate = nRate;
    EXPECT_EQ(0, PackageOpen(h, &info));
    for (int i = 0; i < kPictures; ++i) {
        PackageFrame f = VideoFrame(i == 0 ? kKey : kSlice, i == 0 ? 0 : 1,
                                    bStamped ? uint32_t(1000 + i * nStepMs) : 0);
        f.nFrameRate = nRate;
        EXPECT_EQ(0, PackageInputFrame(h, &f)) << "picture " << i;
    }
    // RTP sends each frame at once: it has nothing to finish.
    const int nFinished = PackageFinish(h, 0);
    if (nType != PACKAGE_TYPE_RTP)
        EXPECT_EQ(0, nFinished);
    PackageDestroy(h);
    return out;
}

class WriterFrameRate : public ::testing::TestWithParam<WriterCase> {};

} // namespace

TEST_P(WriterFrameRate, DamagedRateFallsBackToTheUsualOneOrTheStamps)
{
    const WriterCase& w = GetParam();
    for (int32_t nRate : kRates) {
        // Stamps that agree with a usable rate, and with the usual 25 a
        // second otherwise: whichever a writer follows, the step is one.
        const double nStepMs = Usable(nRate) ? 1000.0 / nRate : 40.0;
        for (bool bStamped : {false, true}) {
            SCOPED_TRACE(std::to_string(nRate) + (bStamped ? " with stamps" : " without stamps"));
            const Output out = Write(w.nType, nRate, bStamped, nStepMs);
            if (!bStamped && w.fallback != kUsualRate &&
                !(w.fallback == kTheirStamps && Usable(nRate)))
                continue; // nothing tells these pictures apart
            const std::vector<double> times = w.times(out);
            ASSERT_EQ(size_t(kPictures), times.size());
            for (size_t i = w.nFirstStep; i < times.size(); ++i)
                EXPECT_NEAR(nStepMs, times[i] - times[i - 1], 1.0) << "picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterFrameRate, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                             return std::string(info.param.name);
                         });
