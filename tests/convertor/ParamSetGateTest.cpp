// A conversion that ends well gives an output players decode: H.264 and
// H.265 pictures reach the packer only from a key frame on at which the
// stream's parameter sets are known (a source that never brings them leaves
// its video out, reported, and with nothing else the conversion fails and its
// output goes); a TS of a short sound is read as a TS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"
#include "convertor/FileComponentOps.h"
#include "convertor/StreamConvBase.h"
#include "package/NalUnits.h"
#include "package/Package.h"

using namespace Kavro::StreamConvertor;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the payload of every frame it is given, and whether it came as a
// key frame ('K') or not ('-').
class KeepingPacker : public Kavro::StreamPackage::CPackage {
public:
    KeepingPacker(const PackageCreateParam& param, std::vector<Bytes>* pFrames,
                  std::string* pKeys)
        : CPackage(99, &param), m_pFrames(pFrames), m_pKeys(pKeys)
    {
    }
    int Open() override { return 0; }
    int Close() override { return 0; }
    int Start(const PackageStreamInfo*, int) override { return 0; }
    int InputFrame(const PackageFrame* pFrame, int) override
    {
        m_pFrames->emplace_back(pFrame->pData, pFrame->pData + pFrame->nDataLen);
        *m_pKeys += pFrame->nFrameSubType == 0 ? 'K' : '-';
        return 0;
    }
    int Finish(int, int) override { return 0; }
    bool IsFrameSupported(const PackageFrame*) override { return true; }
    int GetCodecList(int, const PackageCodecEntry**, int*) override { return 0; }
    int GetEncodeTypeList(int, const PackageCodecEntry**, int*) override { return 0; }

private:
    std::vector<Bytes>* m_pFrames;
    std::string* m_pKeys;
};

class GateConv : public CStreamConvBase {
public:
    GateConv(std::vector<Bytes>* pFrames, std::string* pKeys)
        : CStreamConvBase(SC_TYPE_TS, OutputNone, false)
    {
        AdoptPacker(new KeepingPacker(MakeCreateParam(false), pFrames, pKeys));
    }
    int Convert(uint8_t*, int*, FrameInfo* pFrame) override
    {
        PackageFrame package;
        if (FillPackageFrame(*pFrame, &package))
            InputFrame(package);
        return SC_CONVERT_OK;
    }
};

// NAL units with 4-byte start codes; each unit is its header byte(s) and a
// few bytes of body.
Bytes Nals(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// H.264 units (first byte is the header) and H.265 ones (two header bytes):
// whole sets of id 0 naming id 0 (a baseline SPS, a main-profile VPS and SPS
// of 64x64), slices naming PPS 0.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x0A, 0x11, 0x90},
            kPps = {0x68, 0xCE, 0x3C, 0x80}, kIdr = {0x65, 0x88, 0x84}, kP = {0x41, 0x9A, 0x02},
            kAud = {0x09, 0xF0}, kSei = {0x06, 0x05, 0x10, 0xFF, 0xFF};
// The H.265 sets' profile, tier and level carry emulation prevention bytes.
const Bytes kVps5 = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                     0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D, 0xF0, 0x24},
            kSps5 = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                     0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D,
                     0xA0, 0x20, 0x81, 0x05, 0x96, 0xBA, 0xBC, 0x20, 0x80},
            kPps5 = {0x44, 0x01, 0xC0, 0x71, 0x80, 0x12}, kIdr5 = {0x26, 0x01, 0xAF},
            kTrail5 = {0x02, 0x01, 0xD0}, kSei5 = {0x4E, 0x01, 0x05, 0x10, 0xFF};
// Where decoding can start without an IDR: a non-IDR picture of I slices, a
// second slice that is P, a recovery point SEI (H.265: a prefix SEI); H.265
// CRA and BLA pictures, RASL pictures (leading a CRA, naming pictures before it).
const Bytes kI = {0x41, 0x88, 0x84}, kPSecondSlice = {0x41, 0x46, 0x80},
            kRecovery = {0x06, 0x06, 0x01, 0xC4, 0x80},
            kRecoveryAfterOther = {0x06, 0x05, 0x02, 0x11, 0x22, 0x06, 0x01, 0xC4, 0x80};
const Bytes kCra5 = {0x2A, 0x01, 0xAF}, kBla5 = {0x20, 0x01, 0xAF}, kRasl5 = {0x10, 0x01, 0xD0},
            kRecovery5 = {0x4E, 0x01, 0x06, 0x01, 0xC4, 0x80};
// Other ids: an SPS of id 1, a PPS of id 1 (naming SPS 0), a PPS naming
// SPS 1, slices naming PPS 1 (H.265: PPS 5 for the key frame); an H.265 SPS
// with a second sub-layer, whose profile and level come before its id.
const Bytes kSpsId1 = {0x67, 0x42, 0xC0, 0x0D, 0x56, 0x82, 0x84, 0x64},
            kPps1 = {0x68, 0x53, 0x8F, 0x20}, kPpsOfSps1 = {0x68, 0xA3, 0x8F, 0x20},
            kIdrPps1 = {0x65, 0x88, 0x5F}, kPPps1 = {0x41, 0x99, 0x7F};
const Bytes kIdr5Pps5 = {0x26, 0x01, 0x8D}, kTrail5Pps1 = {0x02, 0x01, 0xAF},
            kSps5SubLayers = {0x42, 0x01, 0x03, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                              0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D, 0xC0, 0x00, 0x11, 0x11,
                              0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xA0,
                              0x20, 0x81, 0x05, 0x96, 0xB5, 0xD5, 0xE1, 0x04};

struct In {
    Bytes payload;
    int nSubType; // 0 key frame, 1 P
};
struct GateCase {
    const char* name;
    int nEncodeType;
    std::vector<In> frames;
    std::vector<Bytes> written; // what the packer must get, in order
    Bytes codecData = {};       // beside every frame, as a container gives it
    const char* keys = nullptr; // when given, which written frames are key frames
};

// Decoder configuration records as containers carry them.
Bytes AvcRecord(const Bytes& sps, const Bytes& pps)
{
    Bytes r = {1, 0x42, 0xC0, 0x0D, 0xFF, 0xE1, 0, uint8_t(sps.size())};
    r.insert(r.end(), sps.begin(), sps.end());
    r.insert(r.end(), {1, 0, uint8_t(pps.size())});
    r.insert(r.end(), pps.begin(), pps.end());
    return r;
}
Bytes HvcRecord(std::initializer_list<Bytes> units)
{
    Bytes r(22, 0);
    r[0] = 1;
    r.push_back(uint8_t(units.size()));
    for (const Bytes& u : units) {
        r.insert(r.end(), {uint8_t((u[0] >> 1) & 0x3F), 0, 1, 0, uint8_t(u.size())});
        r.insert(r.end(), u.begin(), u.end());
    }
    return r;
}
Bytes Cut(Bytes b, size_t nDrop)
{
    b.resize(b.size() - nDrop);
    return b;
}

void PrintTo(const GateCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

const int kH264 = Kavro::StreamParser::ENCODE_VIDEO_H264;
const int kH265 = Kavro::StreamParser::ENCODE_VIDEO_H265;

class VideoGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(VideoGate, WritesFromTheFirstDecodableKeyFrame)
{
    const GateCase& c = GetParam();
    std::vector<Bytes> written;
    std::string keys;
    GateConv conv(&written, &keys);
    for (const In& in : c.frames) {
        Bytes body = in.payload;
        FrameInfo f;
        memset(&f, 0, sizeof(f));
        f.nFrameType = Kavro::StreamParser::FRAME_TYPE_VIDEO;
        f.nFrameSubType = in.nSubType;
        f.nEncodeType = c.nEncodeType;
        f.pFrameBody = body.data();
        f.nFrameBodyLen = int32_t(body.size());
        Bytes codec = c.codecData;
        f.pCodecData = codec.empty() ? nullptr : codec.data();
        f.nCodecDataLen = int32_t(codec.size());
        conv.LearnParamSets(f); // as the manager does before each conversion
        conv.Convert(nullptr, nullptr, &f);
    }
    EXPECT_EQ(written, c.written);
    if (c.keys) {
        EXPECT_EQ(keys, c.keys);
    }
    EXPECT_EQ(conv.WrittenFrames(PACKAGE_FRAME_VIDEO), int64_t(c.written.size()));
    if (c.nEncodeType == kH264 || c.nEncodeType == kH265) {
        EXPECT_EQ(conv.VideoGateOpen(), !c.written.empty());
    }
}

const GateCase kGateCases[] = {
    {"H264SetsInTheKeyFrame",
     kH264,
     {{Nals({kSps, kPps, kIdr}), 0}, {Nals({kP}), 1}},
     {Nals({kSps, kPps, kIdr}), Nals({kP})}},
    {"H264PicturesBeforeTheSetsAreDropped",
     kH264,
     {{Nals({kP}), 1}, {Nals({kIdr}), 0}, {Nals({kSps, kPps, kIdr}), 0}, {Nals({kP}), 1}},
     {Nals({kSps, kPps, kIdr}), Nals({kP})}},
    {"H264SetsSeenEarlierGoInFrontOfTheKeyFrame",
     kH264,
     {{Nals({kSps, kPps, kP}), 1}, {Nals({kP}), 1}, {Nals({kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    // Each set goes where a decoder needs it: after the ones it refers to.
    {"H264MissingPpsGoesAfterTheSps",
     kH264,
     {{Nals({kPps}), 1}, {Nals({kSps, kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    {"H264MissingSpsGoesBeforeThePps",
     kH264,
     {{Nals({kSps}), 1}, {Nals({kPps, kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    {"H264DelimiterStaysFirst",
     kH264,
     {{Nals({kSps, kPps}), 1}, {Nals({kAud, kIdr}), 0}},
     {Nals({kAud, kSps, kPps, kIdr})}},
    {"H264WithoutPpsNeverOpens",
     kH264,
     {{Nals({kSps, kIdr}), 0}, {Nals({kP}), 1}, {Nals({kSps, kIdr}), 0}},
     {}},
    {"H265WithoutPpsNeverOpens",
     kH265,
     {{Nals({kVps5, kSps5, kIdr5}), 0}, {Nals({kTrail5}), 1}, {Nals({kVps5, kSps5, kIdr5}), 0}},
     {}},
    {"H265NeedsItsVps",
     kH265,
     {{Nals({kSps5, kPps5, kIdr5}), 0}, {Nals({kVps5, kSps5, kPps5, kIdr5}), 0}},
     {Nals({kVps5, kSps5, kPps5, kIdr5})}},
    {"H265SetsSeenEarlierGoInFront",
     kH265,
     {{Nals({kVps5, kSps5, kPps5, kTrail5}), 1}, {Nals({kIdr5}), 0}, {Nals({kTrail5}), 1}},
     {Nals({kVps5, kSps5, kPps5, kIdr5}), Nals({kTrail5})}},
    {"H264SetsFromAnAvcRecord",
     kH264,
     {{Nals({kIdr}), 0}, {Nals({kP}), 1}},
     {Nals({kSps, kPps, kIdr}), Nals({kP})},
     AvcRecord(kSps, kPps)},
    {"H264SetsFromAnnexBCodecData",
     kH264,
     {{Nals({kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})},
     Nals({kSps, kPps})},
    {"H264RecordCutShortGivesOnlyWhatIsWhole",
     kH264,
     {{Nals({kIdr}), 0}, {Nals({kIdr}), 0}},
     {},
     Cut(AvcRecord(kSps, kPps), 1)},
    {"H265SetsFromAnHvcRecord",
     kH265,
     {{Nals({kTrail5}), 1}, {Nals({kIdr5}), 0}},
     {Nals({kVps5, kSps5, kPps5, kIdr5})},
     HvcRecord({kVps5, kSps5, kPps5})},
    {"H265RecordCutShortGivesOnlyWhatIsWhole",
     kH265,
     {{Nals({kIdr5}), 0}},
     {},
     Cut(HvcRecord({kVps5, kSps5, kPps5}), 2)},
    // The sets a slice names by id must have come; a picture naming one that
    // did not is refused, and the gate stays shut until the next key frame
    // that decodes (which gets the sets in front again).
    {"H264SliceNamingAnUnseenPps", kH264, {{Nals({kSps, kPps, kIdrPps1}), 0}, {Nals({kP}), 1}}, {}},
    {"H264SliceNamingASecondPps",
     kH264,
     {{Nals({kSps, kPps, kPps1, kIdrPps1}), 0}},
     {Nals({kSps, kPps, kPps1, kIdrPps1})}},
    {"H264PpsNamingAnUnseenSps", kH264, {{Nals({kSps, kPpsOfSps1, kIdr}), 0}}, {}},
    {"H264PictureNamingAnUnseenPpsShutsTheGate",
     kH264,
     {{Nals({kSps, kPps, kIdr}), 0},
      {Nals({kPPps1}), 1},
      {Nals({kP}), 1},
      {Nals({kIdr}), 0},
      {Nals({kP}), 1}},
     {Nals({kSps, kPps, kIdr}), Nals({kSps, kPps, kIdr}), Nals({kP})}},
    // The set in front of the key frame is the one its slice names, not the
    // last one seen.
    {"H264SetNamedByIdGoesInFront",
     kH264,
     {{Nals({kSps, kPps, kPps1, kP}), 1}, {Nals({kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    {"H265SliceNamingAnUnseenPps",
     kH265,
     {{Nals({kVps5, kSps5, kPps5, kIdr5Pps5}), 0}, {Nals({kTrail5}), 1}},
     {}},
    {"H265PictureNamingAnUnseenPpsShutsTheGate",
     kH265,
     {{Nals({kVps5, kSps5, kPps5, kIdr5}), 0},
      {Nals({kTrail5Pps1}), 1},
      {Nals({kTrail5}), 1},
      {Nals({kIdr5}), 0}},
     {Nals({kVps5, kSps5, kPps5, kIdr5}), Nals({kVps5, kSps5, kPps5, kIdr5})}},
    {"H265SpsWithSubLayers",
     kH265,
     {{Nals({kVps5, kSps5SubLayers, kPps5, kIdr5}), 0}},
     {Nals({kVps5, kSps5SubLayers, kPps5, kIdr5})}},
    // A unit without a slice is no picture, whatever its flag says: it opens
    // nothing and is not written, but its sets count.
    {"H264SlicelessKeyUnitIsNoPicture",
     kH264,
     {{Nals({kSps, kPps, kSei}), 0}, {Nals({kP}), 1}, {Nals({kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    {"H265SlicelessKeyUnitIsNoPicture",
     kH265,
     {{Nals({kVps5, kSps5, kPps5, kSei5}), 0}, {Nals({kTrail5}), 1}, {Nals({kIdr5}), 0}},
     {Nals({kVps5, kSps5, kPps5, kIdr5})}},
    {"H264SetsOfASlicelessUnitGoWithTheNextPicture",
     kH264,
     {{Nals({kSps, kPps, kIdr}), 0}, {Nals({kAud, kSps, kPps1}), 0}, {Nals({kPPps1}), 1}},
     {Nals({kSps, kPps, kIdr}), Nals({kSps, kPps1, kPPps1})}},
    // A set that runs out of bits before its last field counts as never
    // seen, and it forgets a whole one of its id that came before; it is
    // left out of what is written.
    {"H264SpsCutShort", kH264, {{Nals({Cut(kSps, 1), kPps, kIdr}), 0}}, {}},
    {"H264PpsCutShort", kH264, {{Nals({kSps, Cut(kPps, 1), kIdr}), 0}}, {}},
    {"H264CutSpsForgetsTheWholeOne",
     kH264,
     {{Nals({kSps, kPps, kIdr}), 0},
      {Nals({Cut(kSps, 1), kIdr}), 0},
      {Nals({kP}), 1},
      {Nals({kSps, kPps, kIdr}), 0}},
     {Nals({kSps, kPps, kIdr}), Nals({kSps, kPps, kIdr})}},
    {"H264CutSetOfAnotherIdIsLeftOut",
     kH264,
     {{Nals({Cut(kSpsId1, 1), kSps, kPps, kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    {"H265VpsCutShort", kH265, {{Nals({Cut(kVps5, 1), kSps5, kPps5, kIdr5}), 0}}, {}},
    {"H265SpsCutShort", kH265, {{Nals({kVps5, Cut(kSps5, 1), kPps5, kIdr5}), 0}}, {}},
    {"H265PpsCutShort", kH265, {{Nals({kVps5, kSps5, Cut(kPps5, 1), kIdr5}), 0}}, {}},
    // An SPS no PPS names, ahead of the one the pictures use, stays where it
    // came; a key frame without sets gets only the named ones in front.
    {"H264UnusedSpsBeforeTheRealOne",
     kH264,
     {{Nals({kSpsId1, kSps, kPps, kIdr}), 0},
      {Nals({kSpsId1, kSps, kPps, kP}), 1},
      {Nals({kIdr}), 0}},
     {Nals({kSpsId1, kSps, kPps, kIdr}), Nals({kSpsId1, kSps, kPps, kP}), Nals({kIdr})}},
    // Decoding starts at an IDR, a picture whose slices are all I, or a
    // recovery point, whatever the reader's subtype says; those pictures and
    // only those go to the packer as key frames.
    {"H264NonIdrIntraPictureOpens",
     kH264,
     {{Nals({kP}), 1}, {Nals({kSps, kPps, kI}), 1}, {Nals({kP}), 0}, {Nals({kI}), 1}},
     {Nals({kSps, kPps, kI}), Nals({kP}), Nals({kI})},
     {},
     "K-K"},
    {"H264PictureWithAPSliceDoesNotOpen",
     kH264,
     {{Nals({kSps, kPps, kI, kPSecondSlice}), 0}, {Nals({kIdr}), 1}},
     {Nals({kSps, kPps, kIdr})},
     {},
     "K"},
    {"H264RecoveryPointOpensAtAPPicture",
     kH264,
     {{Nals({kSps, kPps, kRecovery, kP}), 1}, {Nals({kP}), 1}, {Nals({kRecovery, kP}), 1}},
     {Nals({kSps, kPps, kRecovery, kP}), Nals({kP}), Nals({kRecovery, kP})},
     {},
     "K-K"},
    {"H264RecoveryPointBehindAnotherMessage",
     kH264,
     {{Nals({kSps, kPps, kRecoveryAfterOther, kP}), 1}},
     {Nals({kSps, kPps, kRecoveryAfterOther, kP})},
     {},
     "K"},
    // A recovery point without a picture does not go out: the picture after
    // it is no place to start.
    {"H264RecoveryPointInAUnitOfItsOwn",
     kH264,
     {{Nals({kSps, kPps, kRecovery}), 1}, {Nals({kP}), 1}, {Nals({kI}), 1}},
     {Nals({kSps, kPps, kI})},
     {},
     "K"},
    {"H264MessageCutShortIsNoRecoveryPoint",
     kH264,
     {{Nals({kSps, kPps, Cut(kRecovery, 2), kP}), 1}},
     {}},
    // The rule that shuts the gate holds for such pictures too.
    {"H264RecoveryPointNamingAnUnseenPps",
     kH264,
     {{Nals({kSps, kPps, kRecovery, kPPps1}), 1}, {Nals({kP}), 1}, {Nals({kI}), 1}},
     {Nals({kSps, kPps, kI})},
     {},
     "K"},
    {"H265CraOpensAndItsLeadingPicturesGo",
     kH265,
     {{Nals({kTrail5}), 0},
      {Nals({kVps5, kSps5, kPps5, kCra5}), 0},
      {Nals({kRasl5}), 2},
      {Nals({kTrail5}), 1},
      {Nals({kCra5}), 0},
      {Nals({kRasl5}), 2}},
     {Nals({kVps5, kSps5, kPps5, kCra5}), Nals({kTrail5}), Nals({kCra5}), Nals({kRasl5})},
     {},
     "K-K-"},
    {"H265BlaOpens",
     kH265,
     {{Nals({kVps5, kSps5, kPps5, kBla5}), 1}, {Nals({kRasl5}), 2}, {Nals({kTrail5}), 1}},
     {Nals({kVps5, kSps5, kPps5, kBla5}), Nals({kTrail5})},
     {},
     "K-"},
    {"H265RecoveryPointOpens",
     kH265,
     {{Nals({kVps5, kSps5, kPps5, kRecovery5, kTrail5}), 1}, {Nals({kTrail5}), 1}},
     {Nals({kVps5, kSps5, kPps5, kRecovery5, kTrail5}), Nals({kTrail5})},
     {},
     "K-"},
    {"OtherCodecsPassAsTheyCome",
     Kavro::StreamParser::ENCODE_VIDEO_MPEG4,
     {{Bytes{1, 2, 3}, 1}, {Bytes{4, 5}, 0}},
     {Bytes{1, 2, 3}, Bytes{4, 5}}},
};

INSTANTIATE_TEST_SUITE_P(Frames, VideoGate, ::testing::ValuesIn(kGateCases),
                         [](const ::testing::TestParamInfo<GateCase>& i) {
                             return std::string(i.param.name);
                         });

// Whole conversions of sources whose video never brings every parameter set.
struct SourceCase {
    const char* name;
    const char* file;
    std::vector<std::string> args; // ffmpeg arguments of the source
    int nResult;                   // of the conversion
    bool bOutputStays;
};

const std::vector<std::string> kPictures = {"-f", "lavfi", "-i",
                                            "testsrc=size=160x120:rate=25:duration=1"};
const std::vector<std::string> kTone = {"-f", "lavfi", "-i",
                                        "sine=frequency=1000:sample_rate=8000:duration=1"};
// H.265 with its PPS units taken out.
const std::vector<std::string> kH265NoPps = {
    "-c:v", "libx265", "-x265-params", "log-level=error", "-bsf:v", "filter_units=remove_types=34"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const SourceCase kSourceCases[] = {
    {"H265NoPpsWithSound", "gate_h265_nopps_aac.ts",
     Join({kPictures, kTone, kH265NoPps, {"-c:a", "aac", "-f", "mpegts"}}), SC_OK, true},
    {"H265NoPpsAlone", "gate_h265_nopps.ts", Join({kPictures, kH265NoPps, {"-f", "mpegts"}}),
     SC_ERR_NO_FRAME, false},
    // H.264 without its SPS and PPS units.
    {"H264NoSetsAlone", "gate_h264_nosets.ts",
     Join({kPictures,
           {"-c:v", "libx264", "-bsf:v", "filter_units=remove_types=7|8", "-f", "mpegts"}}),
     SC_ERR_NO_FRAME, false},
};

void PrintTo(const SourceCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

class UndecodableVideo : public ::testing::TestWithParam<SourceCase> {};

TEST_P(UndecodableVideo, IsLeftOutAndNeverPassesForAConversion)
{
    const SourceCase& c = GetParam();
    const std::string source = KavroTest::makeMedia(c.file, c.args);
    ASSERT_FALSE(source.empty());
    KavroTest::TempDir dir("gate");
    const std::string out = dir.file("out.ts");
    CStreamConvManager& m = CStreamConvManager::Instance();
    int32_t h = 0;
    ASSERT_EQ(m.CreateFileHandle(SC_TYPE_TS, out.c_str(), &h, 0), 0);
    ASSERT_EQ(ConvTest::Pump(h, source), 0);
    ConvertPropertyMap props;
    EXPECT_EQ(FileComponentOps::Finish(h, props), c.nResult);
    EXPECT_EQ(int64_t(props[Kavro::Infra::flex_string("leftout")]) & 1, 1);
    EXPECT_EQ(int64_t(props[Kavro::Infra::flex_string("videoframes")]), 0);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st) == 0, c.bOutputStays);
    if (c.bOutputStays) {
        // The sound is all there is, and it plays.
        EXPECT_EQ(ConvTest::DecodeErrors(out), "");
        EXPECT_TRUE(
            KavroTest::ffprobeLines(out, {"-select_streams", "v", "-show_entries", "stream=index"})
                .empty());
        EXPECT_FALSE(ConvTest::FrameTimes(out, "a").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, UndecodableVideo, ::testing::ValuesIn(kSourceCases),
                         [](const ::testing::TestParamInfo<SourceCase>& i) {
                             return std::string(i.param.name);
                         });

// H.265 whose slices name a PPS that never came: the PPS renumbered (id 0
// made 1, every slice still naming 0), or the slices of three pictures of the
// second group naming another id. Converted to MP4, TS and PS, either nothing
// decodable is left (the conversion fails and its output goes) or only the
// pictures that decode are written: those up to the damage and those from
// the next key frame on.
enum class IdDamage { PpsRenumbered, SlicesOfPictures13To15 };

struct IdDamageCase {
    const char* name;
    IdDamage damage;
    int nResult;
    int nPictures; // in a finished output
};

// The bits of a NAL unit's payload behind its two header bytes, emulation
// prevention undone.
std::vector<int> PayloadBits(const uint8_t* pNal, size_t nLen)
{
    std::vector<int> bits;
    int nZeros = 0;
    for (size_t i = 2; i < nLen; ++i) {
        if (nZeros >= 2 && pNal[i] == 3) {
            nZeros = 0;
            continue;
        }
        nZeros = pNal[i] == 0 ? nZeros + 1 : 0;
        for (int b = 7; b >= 0; --b)
            bits.push_back((pNal[i] >> b) & 1);
    }
    return bits;
}

// The unit's two header bytes and the bits (a whole number of bytes) with
// emulation prevention redone.
Bytes WithPayloadBits(const uint8_t* pNal, const std::vector<int>& bits)
{
    Bytes out(pNal, pNal + 2);
    int nZeros = 0;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t by = 0;
        for (size_t b = 0; b < 8; ++b)
            by = uint8_t(by << 1 | bits[i + b]);
        if (nZeros >= 2 && by <= 3) {
            out.push_back(3);
            nZeros = 0;
        }
        out.push_back(by);
        nZeros = by == 0 ? nZeros + 1 : 0;
    }
    return out;
}

// The NAL unit with the first Exp-Golomb code behind its two header bytes,
// "1" (id 0), made "010" (id 1); its other bits follow two places later, the
// stop bit ends the unit again and emulation prevention is redone.
Bytes RenumberFirstId(const uint8_t* pNal, size_t nLen)
{
    std::vector<int> bits = PayloadBits(pNal, nLen);
    while (!bits.empty() && bits.back() == 0)
        bits.pop_back();
    EXPECT_TRUE(!bits.empty() && bits[0] == 1);
    if (bits.empty())
        return Bytes(pNal, pNal + nLen);
    bits.erase(bits.begin());
    bits.insert(bits.begin(), {0, 1, 0});
    while (bits.size() % 8 != 0)
        bits.push_back(0);
    return WithPayloadBits(pNal, bits);
}

Bytes Damage(const Bytes& source, IdDamage damage)
{
    Bytes out;
    size_t nCopied = 0;
    int nPicture = -1;
    Kavro::StreamPackage::CNalUnitReader reader(source.data(), source.size());
    Kavro::StreamPackage::NalUnitSpan unit;
    while (reader.Next(&unit)) {
        const uint8_t* pNal = source.data() + unit.nPayload;
        const size_t nNal = unit.nEnd - unit.nPayload;
        const int nType = nNal > 2 ? (pNal[0] >> 1) & 0x3F : -1;
        Bytes nal(pNal, pNal + nNal);
        if (damage == IdDamage::PpsRenumbered && nType == 34) {
            nal = RenumberFirstId(pNal, nNal);
        } else if (nType >= 0 && (nType <= 9 || (nType >= 16 && nType <= 21))) {
            if (nal[2] & 0x80) // first slice segment of a picture
                ++nPicture;
            // The PPS id "1" behind the first-segment flag (and behind
            // no_output_of_prior_pics_flag in a key frame) made "0...".
            const uint8_t byBit = nType >= 16 ? 0x20 : 0x40;
            if (damage == IdDamage::SlicesOfPictures13To15 && nPicture >= 13 && nPicture <= 15) {
                EXPECT_TRUE(nal[2] & byBit);
                nal[2] = uint8_t(nal[2] & ~byBit);
            }
        }
        out.insert(out.end(), source.begin() + long(nCopied), source.begin() + long(unit.nPayload));
        out.insert(out.end(), nal.begin(), nal.end());
        nCopied = unit.nEnd;
    }
    out.insert(out.end(), source.begin() + long(nCopied), source.end());
    return out;
}

void PrintTo(const IdDamageCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

const IdDamageCase kIdDamageCases[] = {
    {"PpsRenumbered", IdDamage::PpsRenumbered, SC_ERR_NO_FRAME, 0},
    // Pictures 13 to 19 go: 13 to 15 name the unseen id, 16 to 19 refer to
    // them; the key frame of picture 20 opens the gate again.
    {"SlicesOfThreePictures", IdDamage::SlicesOfPictures13To15, SC_OK, 18},
};

class UnseenParamSetIds : public ::testing::TestWithParam<IdDamageCase> {};

// Converts the source into a file of the type through a file handle; the
// conversion must end with nResult; props gets what it reported.
void ConvertToFile(int nCode, const std::string& source, const std::string& out, int nResult,
                   ConvertPropertyMap& props)
{
    CStreamConvManager& m = CStreamConvManager::Instance();
    int32_t h = 0;
    ASSERT_EQ(m.CreateFileHandle(nCode, out.c_str(), &h, 0), 0);
    ASSERT_EQ(ConvTest::Pump(h, source), 0);
    EXPECT_EQ(FileComponentOps::Finish(h, props), nResult);
}

TEST_P(UnseenParamSetIds, NeverEndInAnOutputThatDoesNotDecode)
{
    const IdDamageCase& c = GetParam();
    // 25 pictures in closed groups of ten, without B-frames.
    const std::string raw = KavroTest::makeMedia(
        "gate_h265_ids.hevc",
        Join({kPictures,
              {"-c:v", "libx265", "-x265-params",
               "log-level=error:keyint=10:min-keyint=10:no-open-gop=1:scenecut=0:bframes=0", "-f",
               "hevc"}}));
    ASSERT_FALSE(raw.empty());
    KavroTest::TempDir dir("gateids");
    const std::string source = dir.file("damaged.hevc");
    ASSERT_TRUE(ConvTest::WriteFile(source, Damage(KavroTest::readFile(raw), c.damage)));
    const struct {
        const char* ext;
        int nCode;
    } formats[] = {{"mp4", SC_TYPE_MP4}, {"ts", SC_TYPE_TS}, {"mpg", SC_TYPE_PS}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string out = dir.file(std::string("out.") + f.ext);
        ConvertPropertyMap props;
        ASSERT_NO_FATAL_FAILURE(ConvertToFile(f.nCode, source, out, c.nResult, props));
        struct stat st;
        if (c.nResult != SC_OK) {
            EXPECT_EQ(int64_t(props[Kavro::Infra::flex_string("leftout")]) & 1, 1);
            EXPECT_NE(stat(out.c_str(), &st), 0);
            continue;
        }
        EXPECT_EQ(ConvTest::DecodeErrors(out), "");
        EXPECT_EQ(ConvTest::CountPictures(out), c.nPictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, UnseenParamSetIds, ::testing::ValuesIn(kIdDamageCases),
                         [](const ::testing::TestParamInfo<IdDamageCase>& i) {
                             return std::string(i.param.name);
                         });

// Recorded streams whose parameter sets mislead: an SPS of id 1 that no PPS
// names ahead of the real SPS 0 (a decoder configuration built from the first
// SPS seen names the wrong one), H.265 whose every SPS ends before its last
// fields (no decoder opens a picture of it: the conversion fails), and SPS
// whose VUI runs out, carried where decoders take them.
struct DamagedSetsCase {
    const char* name;
    const char* file; // under tests/convertor/data, or made by make
    std::vector<ConvTest::Format> formats;
    int nResult;
    std::string (*make)(const std::string& dir) = nullptr;
};

// Each H.265 SPS of the stream with the last nBits bits before its stop bit
// taken out (emulation prevention redone).
Bytes CutHevcSpsBits(const Bytes& source, size_t nBits)
{
    Bytes out;
    size_t nCopied = 0;
    Kavro::StreamPackage::CNalUnitReader reader(source.data(), source.size());
    Kavro::StreamPackage::NalUnitSpan unit;
    while (reader.Next(&unit)) {
        const uint8_t* pNal = source.data() + unit.nPayload;
        const size_t nNal = unit.nEnd - unit.nPayload;
        if (nNal < 3 || ((pNal[0] >> 1) & 0x3F) != 33)
            continue;
        std::vector<int> bits = PayloadBits(pNal, nNal);
        while (!bits.empty() && bits.back() == 0)
            bits.pop_back();
        EXPECT_GT(bits.size(), nBits + 1);
        bits.resize(bits.size() - 1 - nBits);
        bits.push_back(1);
        while (bits.size() % 8 != 0)
            bits.push_back(0);
        const Bytes nal = WithPayloadBits(pNal, bits);
        out.insert(out.end(), source.begin() + long(nCopied), source.begin() + long(unit.nPayload));
        out.insert(out.end(), nal.begin(), nal.end());
        nCopied = unit.nEnd;
    }
    out.insert(out.end(), source.begin() + long(nCopied), source.end());
    return out;
}

// x265's SPS, whose VUI ends with its timing (and with hypothetical
// reference decoder parameters), cut 8 bits short inside the VUI.
std::string MakeHevcVuiCut(const std::string& dir, const char* name, const char* params)
{
    const std::string raw = KavroTest::makeMedia(
        name, Join({kPictures, {"-c:v", "libx265", "-x265-params", params, "-f", "hevc"}}));
    if (raw.empty())
        return "";
    const std::string path = dir + "/" + name;
    return ConvTest::WriteFile(path, CutHevcSpsBits(KavroTest::readFile(raw), 8)) ? path : "";
}
std::string HevcVuiCut(const std::string& dir)
{
    return MakeHevcVuiCut(dir, "gate_h265_vui_timing.hevc", "log-level=error");
}
std::string HevcHrdVuiCut(const std::string& dir)
{
    return MakeHevcVuiCut(dir, "gate_h265_vui_hrd.hevc",
                          "log-level=error:hrd=1:vbv-bufsize=1000:vbv-maxrate=1000");
}

// The SPS whose VUI ends where bitstream_restriction_flag would begin, in an
// AVI as ffmpeg copies it: the sets in the stream format too, from where
// decoders take them.
std::string AviOfVuiEndsEarly(const std::string&)
{
    return KavroTest::makeMedia(
        "gate_h264_vui_ends_early.avi",
        {"-r", "25", "-i",
         std::string(KAVRO_SOURCE_DIR) +
             "/tests/convertor/data/h264_vui_ends_before_bitstream_restriction.h264",
         "-c", "copy", "-f", "avi"});
}

const std::vector<ConvTest::Format> kSixFormats = {
    {"mp4", SC_TYPE_MP4, false}, {"ts", SC_TYPE_TS, false},        {"mpg", SC_TYPE_PS, false},
    {"flv", SC_TYPE_FLV_FILE, false}, {"avi", SC_TYPE_AVI, false}, {"asf", SC_TYPE_ASF_FILE, false}};
const std::vector<ConvTest::Format> kHevcFormats = {{"mp4", SC_TYPE_MP4, false},
                                                    {"ts", SC_TYPE_TS, false},
                                                    {"mpg", SC_TYPE_PS, false},
                                                    {"avi", SC_TYPE_AVI, false}};

void PrintTo(const DamagedSetsCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

const DamagedSetsCase kDamagedSetsCases[] = {
    {"UnusedSpsBeforeTheRealOne",
     "h264_unused_sps1_before_sps0.h264",
     {{"mp4", SC_TYPE_MP4, false},
      {"ts", SC_TYPE_TS, false},
      {"mpg", SC_TYPE_PS, false},
      {"flv", SC_TYPE_FLV_FILE, false},
      {"avi", SC_TYPE_AVI, false},
      {"asf", SC_TYPE_ASF_FILE, false}},
     SC_OK},
    {"SpsEndsEarly", "h265_sps_ends_early_odd_rate.hevc", kHevcFormats, SC_ERR_NO_FRAME},
    // H.264 SPS whose VUI runs out: decoders take the fields before it.
    {"VuiEndsBeforeBitstreamRestriction", "h264_vui_ends_before_bitstream_restriction.h264",
     kSixFormats, SC_OK},
    {"SpsLastByteCut", "h264_sps_last_byte_cut.h264", kSixFormats, SC_OK},
    {"VuiCutByOneBit", "h264_vui_cut_by_one_bit.h264", kSixFormats, SC_OK},
    // Decoders that take such a set from a decoder configuration refuse its
    // copies in a stream: the outputs carry it with the VUI ended.
    {"VuiEndsEarlyInAviWithItsSets", "", kSixFormats, SC_OK, AviOfVuiEndsEarly},
    // H.265 SPS whose VUI runs out: decoders read it again without the
    // display window; with HRD parameters that reading ends within the set,
    // with the timing alone it does not.
    {"HevcVuiCutWithHrd", "", kHevcFormats, SC_OK, HevcHrdVuiCut},
    {"HevcVuiCutAfterTiming", "", kHevcFormats, SC_ERR_NO_FRAME, HevcVuiCut},
    // An SPS whose picture order cycle holds 16 offsets: the fields behind
    // them (frame_mbs_only_flag) decide how slice headers read.
    {"PocCycleOfSixteenOffsets", "h264_poc_type1_16_cycle_offsets.h264", kSixFormats, SC_OK},
};

// The kinds of lines a decoder printed: each without its "[name @ address] "
// prefix; the lines that count repeats are left out.
std::set<std::string> ErrorKinds(const std::string& text)
{
    std::set<std::string> kinds;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("Last message repeated") != std::string::npos)
            continue;
        const size_t nEnd = line[0] == '[' ? line.find("] ") : std::string::npos;
        kinds.insert(nEnd == std::string::npos ? line : line.substr(nEnd + 2));
    }
    return kinds;
}

class DamagedParamSetSources : public ::testing::TestWithParam<DamagedSetsCase> {};

TEST_P(DamagedParamSetSources, GiveOnlyPicturesThatDecode)
{
    const DamagedSetsCase& c = GetParam();
    KavroTest::TempDir dir("gatesets");
    const std::string source = c.make ? c.make(dir.path())
                                      : std::string(KAVRO_SOURCE_DIR) + "/tests/convertor/data/" + c.file;
    ASSERT_FALSE(source.empty());
    // Every picture the source holds decodes, or none does.
    const int nSourcePictures = ConvTest::CountPictures(source);
    ASSERT_EQ(nSourcePictures > 0, c.nResult == SC_OK);
    const std::set<std::string> sourceErrors = ErrorKinds(ConvTest::DecodeErrors(source));
    for (const ConvTest::Format& f : c.formats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ConvertPropertyMap props;
        ASSERT_NO_FATAL_FAILURE(ConvertToFile(f.nCode, source, out, c.nResult, props));
        struct stat st;
        if (c.nResult != SC_OK) {
            EXPECT_EQ(int64_t(props[Kavro::Infra::flex_string("videoframes")]), 0);
            EXPECT_NE(stat(out.c_str(), &st), 0);
            continue;
        }
        // The sets are written as they came (an SPS whose VUI runs out with
        // the VUI ended where its whole parts end): a decoder says of the
        // output what it says of the source, and nothing else.
        const std::set<std::string> errors = ErrorKinds(ConvTest::DecodeErrors(out));
        EXPECT_TRUE(std::includes(sourceErrors.begin(), sourceErrors.end(), errors.begin(),
                                  errors.end()))
            << ConvTest::DecodeErrors(out);
        EXPECT_EQ(ConvTest::CountPictures(out), nSourcePictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DamagedParamSetSources, ::testing::ValuesIn(kDamagedSetsCases),
                         [](const ::testing::TestParamInfo<DamagedSetsCase>& i) {
                             return std::string(i.param.name);
                         });

// Recordings that begin where decoding can start without an IDR: intra
// refresh (recovery points, no I picture), open groups of pictures cut at a
// non-IDR I picture, H.265 cut at a CRA whose leading pictures name pictures
// before it. Every format that takes the codec gives a clean output with as
// many pictures as ffmpeg decodes from the source, the first a key frame.
struct StartCase {
    const char* name;
    std::string (*make)();
    bool bHevc;
    bool bEveryPictureShown; // ffmpeg shows every picture written (no recovery period)
};

void PrintTo(const StartCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

const std::vector<std::string> kFourSeconds = {"-f", "lavfi", "-i",
                                               "testsrc=size=160x120:rate=25:duration=4"};

// The source made whole in a TS, then cut by ffmpeg at the first key frame
// after a second into the container given.
std::string CutAtSecond(const char* szWhole, const std::vector<std::string>& codec,
                        const char* szCut, const char* szFormat)
{
    const std::string whole =
        KavroTest::makeMedia(szWhole, Join({kFourSeconds, codec, {"-f", "mpegts"}}));
    if (whole.empty())
        return whole;
    return KavroTest::makeMedia(szCut, {"-ss", "1", "-i", whole, "-c", "copy", "-f", szFormat});
}

const std::vector<std::string> kIntraRefresh = {"-c:v", "libx264", "-x264-params",
                                                "intra-refresh=1:keyint=25"};
const std::vector<std::string> kOpenGop = {
    "-c:v", "libx264", "-x264-params",
    "open-gop=1:keyint=25:min-keyint=25:scenecut=0:bframes=2:b-adapt=0:b-pyramid=none"};
const std::vector<std::string> kCraLeading = {
    "-c:v", "libx265", "-x265-params",
    "log-level=error:open-gop=1:keyint=24:min-keyint=24:scenecut=0:bframes=3:b-adapt=0"};

const StartCase kStartCases[] = {
    {"IntraRefreshRaw",
     [] {
         return std::string(KAVRO_SOURCE_DIR) +
                "/tests/convertor/data/h264_intra_refresh_no_idr.h264";
     },
     false, false},
    {"IntraRefreshTs",
     [] { return CutAtSecond("start_ir.ts", kIntraRefresh, "start_ir_cut.ts", "mpegts"); },
     false, false},
    {"IntraRefreshPs",
     [] { return CutAtSecond("start_ir.ts", kIntraRefresh, "start_ir_cut.mpg", "mpeg"); },
     false, false},
    {"OpenGopTs",
     [] { return CutAtSecond("start_opengop.ts", kOpenGop, "start_opengop_cut.ts", "mpegts"); },
     false, true},
    {"OpenGopPs",
     [] { return CutAtSecond("start_opengop.ts", kOpenGop, "start_opengop_cut.mpg", "mpeg"); },
     false, true},
    {"CraWithLeadingPicturesTs",
     [] { return CutAtSecond("start_cra.ts", kCraLeading, "start_cra_cut.ts", "mpegts"); },
     true, true},
    {"CraWithLeadingPicturesPs",
     [] { return CutAtSecond("start_cra.ts", kCraLeading, "start_cra_cut.mpg", "mpeg"); },
     true, true},
    // AVI keeps no key frame flag the reader goes by: the pictures before
    // the first I picture are described by their own chunks.
    {"IntraRefreshAvi",
     [] { return CutAtSecond("start_ir.ts", kIntraRefresh, "start_ir_cut.avi", "avi"); },
     false, false},
    {"OpenGopAvi",
     [] { return CutAtSecond("start_opengop.ts", kOpenGop, "start_opengop_cut.avi", "avi"); },
     false, true},
    {"CraWithLeadingPicturesAvi",
     [] { return CutAtSecond("start_cra.ts", kCraLeading, "start_cra_cut.avi", "avi"); },
     true, true},
};

class DecodingStartSources : public ::testing::TestWithParam<StartCase> {};

TEST_P(DecodingStartSources, ConvertWithEveryPictureFfmpegShows)
{
    const StartCase& c = GetParam();
    const std::string source = c.make();
    ASSERT_FALSE(source.empty());
    const int nSourcePictures = ConvTest::CountPictures(source);
    ASSERT_GT(nSourcePictures, 0);
    KavroTest::TempDir dir("gatestart");
    for (const ConvTest::Format& f : ConvTest::kFormats) {
        // FLV and ASF take no H.265.
        if (c.bHevc && (f.nCode == SC_TYPE_FLV_FILE || f.nCode == SC_TYPE_ASF_FILE))
            continue;
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ASSERT_EQ(ConvTest::Convert(f, source, out), 0);
        EXPECT_EQ(ConvTest::DecodeErrors(out), "");
        EXPECT_EQ(ConvTest::CountPictures(out), nSourcePictures);
        // The container marks the first picture a key frame, and where no
        // recovery period hides pictures, every picture written is shown.
        const std::vector<std::string> flags = KavroTest::ffprobeLines(
            out, {"-select_streams", "v:0", "-show_entries", "packet=flags"});
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(flags[0].substr(0, 1), "K");
        if (c.bEveryPictureShown)
            EXPECT_EQ(int(flags.size()), nSourcePictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DecodingStartSources, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) {
                             return std::string(i.param.name);
                         });

// A-law WAV cut to 4,173 bytes: a few AAC frames, a TS of a few packets. Sent
// one frame per PES it was taken for a program stream by ffmpeg's probe.
TEST(ShortSoundTs, IsReadAsATransportStream)
{
    const std::string wav = KavroTest::makeMedia("short_alaw_16k_stereo.wav",
                                                 {"-f", "lavfi", "-i",
                                                  "sine=frequency=440:sample_rate=16000:duration=1",
                                                  "-ac", "2", "-bitexact", "-c:a", "pcm_alaw"});
    ASSERT_FALSE(wav.empty());
    KavroTest::TempDir dir("shortts");
    Bytes data = KavroTest::readFile(wav);
    ASSERT_GT(data.size(), 4173u);
    data.resize(4173);
    const std::string source = dir.file("cut.wav");
    ASSERT_TRUE(ConvTest::WriteFile(source, data));
    const std::string out = dir.file("cut.ts");
    ASSERT_EQ(ConvTest::Convert(ConvTest::kFormats[0], source, out), 0);
    EXPECT_EQ(ConvTest::DecodeErrors(out), "");
    EXPECT_EQ(KavroTest::ffprobeLines(out, {"-show_entries", "format=format_name"}),
              std::vector<std::string>{"mpegts"});
    const std::vector<std::string> audio = KavroTest::ffprobeLines(
        out, {"-select_streams", "a:0", "-show_entries", "stream=codec_name,sample_rate,channels"});
    ASSERT_FALSE(audio.empty()); // listed under its program too
    EXPECT_EQ(audio[0], "aac,16000,2");
}

} // namespace
