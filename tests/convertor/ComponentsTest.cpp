// The convertor's components through the registry: start-up, the type-name
// table, the reserved operations, and the argument and state rules of the
// stream and file components.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "Infra3/Error.h"
#include "common/TempDir.h"
#include "convertor/FileToFile.h"
#include "convertor/SCParserApi.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamConvNames.h"
#include "convertor/StreamToFile.h"
#include "convertor/StreamToStream.h"

using namespace ComponentsTest;
using Text = Kavro::Infra::flex_string;
using Kavro::Infra::getLastError;
using Kavro::Infra::setLastError;
using Kavro::Memory::TSharedPtr;

namespace {

// The last-error code expected from every reserved operation and from the bodies the interface
// supplies itself. It is a last-error value only: no message text is registered for it, so a
// lookup gives an empty string and not a null pointer.
const int kNotSupported = 0x10030010;

// Start-up must be repeatable, because Make runs it before each component it creates. The test
// compares the factory pointer taken after the first call with the one found after the second,
// which shows that the second call did not replace the factory.
TEST(ConvertorInit, RegistersOneFactoryPerInterfaceAndTheErrorTexts)
{
    StreamConvertorInit();
    // No client is asked for here, since only the factory's address matters and no object is
    // created from it.
    auto* first = Kavro::Component::getComponentFactory<IStreamToStream>(
        Kavro::Component::ClassID::local, Kavro::Component::ServerInfo::local, nullptr);
    StreamConvertorInit();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first,
              (Kavro::Component::getComponentFactory<IStreamToStream>(
                  Kavro::Component::ClassID::local, Kavro::Component::ServerInfo::local, nullptr)));
    // A second registration of the same class would show up as a list of two. The size is asserted
    // before the first entry is read, so an empty list ends the test instead of being indexed.
    for (const char* iid : {"StreamToStream", "StreamToFile", "FileToFile"}) {
        SCOPED_TRACE(iid);
        Kavro::Component::ClassIDList classes(iid);
        ASSERT_EQ(1u, classes.size());
        EXPECT_EQ(Text("Local"), classes[0]);
    }
    EXPECT_NE(nullptr,
              (Kavro::Component::getComponentFactory<IStreamToFile>(
                  Kavro::Component::ClassID::local, Kavro::Component::ServerInfo::local, nullptr)));
    EXPECT_NE(nullptr,
              (Kavro::Component::getComponentFactory<IFileToFile>(
                  Kavro::Component::ClassID::local, Kavro::Component::ServerInfo::local, nullptr)));

    // Typographic apostrophes (U+2019), stored as UTF-8.
    const struct {
        int code;
        // In these literals the escape \x99 stops at the letter t, which is no hex digit, so the
        // text can run on without splitting the string. A following letter from a to f would be
        // swallowed by the escape.
        const char* text;
    } texts[] = {{1, "Can\xE2\x80\x99t Create Handle, seriously"},
                 {5, "Can\xE2\x80\x99t Open File, seriously"},
                 {4, "Input Param Error, normal"},
                 {12, "Can\xE2\x80\x99t Get Packet, skip"},
                 {19, "Stream-Only Format, no file output"}};
    // The comparison is by characters, not by pointer, and the code is printed on failure to tell
    // the rows apart.
    for (const auto& t : texts)
        EXPECT_STREQ(t.text, Kavro::Infra::lookupErrorMessage(t.code)) << t.code;
    EXPECT_STREQ("", Kavro::Infra::lookupErrorMessage(kNotSupported));
}

TEST(ConvertorInit, EveryComponentReportsTheSameVersion)
{
    auto s2s = Make<IStreamToStream>("UNKNOWN", "ts");
    auto s2f = Make<IStreamToFile>("UNKNOWN", "avi");
    auto f2f = Make<IFileToFile>("UNKNOWN", "avi");
    ASSERT_TRUE(s2s && s2f && f2f);
    // The name and the version numbers are compared exactly, but the date only by range, so no
    // particular date is fixed by the test.
    for (Kavro::Infra::CModuleVersion v :
         {s2s->getVersion(), s2f->getVersion(), f2f->getVersion()}) {
        EXPECT_STREQ("Application", v.szName);
        EXPECT_EQ(1, v.nMajor);
        EXPECT_EQ(0, v.nMinor);
        EXPECT_EQ(0, v.nPatch);
        EXPECT_GE(v.nYear, 2020);
        EXPECT_GE(v.nMonth, 1);
        EXPECT_LE(v.nMonth, 12);
    }
}

// Each name is looked up in two columns, and -1 means that the column does not offer it. One
// format can have different codes in each: "flv" is 9 as a stream and 6 as a file. Only the listed
// spellings match, so "ts" and "TS" give 0 while "Ts" and "ts " with a trailing blank give -1.
TEST(ConvertorNames, DestinationCodesPerComponentColumn)
{
    const struct {
        const char* name;
        int stream, file;
    } cases[] = {
        {"ts", 0, -1},       {"TS", 0, -1},      {"Ts", -1, -1},    {"ps", 1, -1},
        {"PS", 1, -1},       {"rtp", 2, -1},     {"mp4", -1, 3},    {"MP4", -1, 3},
        {"Mp4", -1, -1},     {"gdps", 4, -1},    {"GAYSPS", 5, -1}, {"flv", 9, 6},
        {"FLV", 9, 6},       {"asf", 8, 7},      {"ASF", 8, 7},     {"mp4noseek", -1, 10},
        {"jqv", 12, 11},     {"JQV", 12, 11},    {"avi", -1, 13},   {"AVI", -1, 13},
        {"ts_new", 15, -1},  {"PS_NEW", 16, -1}, {"mov", -1, 17},   {"mp464", -1, 18},
        {"MP464", -1, 18},   {"Mp464", -1, -1},  {"mov64", -1, 19}, {"wav", -1, 20},
        {"qjps", 22, 21},    {"QJPS", 22, 21},   {"", -1, -1},      {"ts ", -1, -1},
        {"UNKNOWN", -1, -1},
    };
    for (const auto& c : cases) {
        // The quotes make the empty name and the trailing blank visible in a failure message.
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        EXPECT_EQ(c.stream, StreamDestCodeOf(Text(c.name)));
        EXPECT_EQ(c.file, FileDestCodeOf(Text(c.name)));
    }
    // Sources use another rule for a miss: an unknown name gives 0, not -1. "ps" is such a miss
    // here, although it is a valid stream destination.
    const struct {
        const char* name;
        int code;
    } sources[] = {{"ts", 12}, {"TS", 12},     {"rtp", 20}, {"RTP", 20},
                   {"Rtp", 0}, {"UNKNOWN", 0}, {"ps", 0}};
    for (const auto& s : sources)
        EXPECT_EQ(s.code, StreamSourceCodeOf(Text(s.name))) << s.name;
}

TEST(ConvertorNames, FactoriesApplyTheTableAtCreation)
{
    StreamConvertorInit();
    auto s2f = Make<IStreamToFile>("UNKNOWN", "MP464");
    ASSERT_TRUE(s2f);
    // The interface pointer is cast down to the implementing class to read the code that was
    // chosen at creation.
    EXPECT_EQ(18, dynamic_cast<CStreamToFile*>(s2f.operator->())->destCode());
    auto f2f = Make<IFileToFile>("UNKNOWN", "jqv");
    ASSERT_TRUE(f2f);
    EXPECT_EQ(11, dynamic_cast<CFileToFile*>(f2f.operator->())->destCode());

    for (const char* src : {"rtp", "RTP"}) {
        // The destination follows the case of the source, giving the pairs rtp/ts and RTP/TS. Both
        // must end in the same codes, 20 and 0.
        const char* dest = src[0] == 'r' ? "ts" : "TS";
        auto s2s = Make<IStreamToStream>(src, dest);
        ASSERT_TRUE(s2s);
        auto* impl = dynamic_cast<CStreamToStream*>(s2s.operator->());
        EXPECT_EQ(20, impl->sourceCode());
        EXPECT_EQ(0, impl->destCode());
        EXPECT_TRUE(impl->hasHandle());
    }
    // "asf" has a code in both columns, so 8 rather than 7 proves that this factory reads the
    // stream column.
    auto asfStream = Make<IStreamToStream>("UNKNOWN", "asf");
    EXPECT_EQ(8, dynamic_cast<CStreamToStream*>(asfStream.operator->())->destCode());

    // "Mp4" selects nothing: the component exists, its opens fail.
    KavroTest::TempDir dir("comp");
    auto bad = Make<IStreamToFile>("UNKNOWN", "Mp4");
    ASSERT_TRUE(bad);
    EXPECT_EQ(-1, dynamic_cast<CStreamToFile*>(bad.operator->())->destCode());
    EXPECT_FALSE(bad->openToFile(dir.file("bad.mp4").c_str()));
}

// Runs each operation on the component and requires both a false result and the not-supported
// code. The expected count is passed separately from the list, so a slot dropped from the list
// fails the test instead of going unchecked.
template <class I>
void ExpectAllFail(I* component, const std::vector<std::function<bool(I*)>>& ops, size_t expected)
{
    ASSERT_EQ(expected, ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        // Cleared before each call, as all slots set the same code: a slot that set nothing would
        // otherwise pass on the value its predecessor left.
        setLastError(0);
        EXPECT_FALSE(ops[i](component)) << I::iid() << " reserved " << i + 1;
        EXPECT_EQ(kNotSupported, getLastError()) << I::iid() << " reserved " << i + 1;
    }
}

TEST(ConvertorReserved, EveryReservedOperationFailsWithNotSupported)
{
    auto s2s = Make<IStreamToStream>("UNKNOWN", "ts");
    auto s2f = Make<IStreamToFile>("UNKNOWN", "avi");
    auto f2f = Make<IFileToFile>("UNKNOWN", "avi");
    ASSERT_TRUE(s2s && s2f && f2f);

    // Each interface's reserved slots, called through the interface.
#define KAVRO_RESERVED(I, n) [](I* p) { return p->reserved##n(); }
// Expands to 22 lambdas separated by commas, for slots 1 to 22 of the given interface, so it can
// only stand where a list is expected, such as inside braces.
#define KAVRO_RESERVED_22(I)                                                                       \
    KAVRO_RESERVED(I, 1), KAVRO_RESERVED(I, 2), KAVRO_RESERVED(I, 3), KAVRO_RESERVED(I, 4),        \
        KAVRO_RESERVED(I, 5), KAVRO_RESERVED(I, 6), KAVRO_RESERVED(I, 7), KAVRO_RESERVED(I, 8),    \
        KAVRO_RESERVED(I, 9), KAVRO_RESERVED(I, 10), KAVRO_RESERVED(I, 11), KAVRO_RESERVED(I, 12), \
        KAVRO_RESERVED(I, 13), KAVRO_RESERVED(I, 14), KAVRO_RESERVED(I, 15),                       \
        KAVRO_RESERVED(I, 16), KAVRO_RESERVED(I, 17), KAVRO_RESERVED(I, 18),                       \
        KAVRO_RESERVED(I, 19), KAVRO_RESERVED(I, 20), KAVRO_RESERVED(I, 21), KAVRO_RESERVED(I, 22)
    // The stream interface has one reserved slot more than the two file interfaces, so its 23rd is
    // added by hand after the shared 22.
    ExpectAllFail<IStreamToStream>(
        s2s.operator->(), {KAVRO_RESERVED_22(IStreamToStream), KAVRO_RESERVED(IStreamToStream, 23)},
        23);
    ExpectAllFail<IStreamToFile>(s2f.operator->(), {KAVRO_RESERVED_22(IStreamToFile)}, 22);
    ExpectAllFail<IFileToFile>(f2f.operator->(), {KAVRO_RESERVED_22(IFileToFile)}, 22);
#undef KAVRO_RESERVED_22
#undef KAVRO_RESERVED
}

// An implementation that provides nothing gets the interface's own bodies.
class CBareStream : public IStreamToStream {
public:
    // Fits only an object made with new. The test below keeps its object on the stack and
    // therefore must not call this.
    void destroy() override { delete this; }
    // Overriding destroy and getVersion is enough to make the class concrete, so every other
    // operation already has a body in the interface. Those bodies are what the next test calls.
    Kavro::Infra::CModuleVersion getVersion() override { return StreamConvertorVersion(); }
};

TEST(ConvertorReserved, OperationsAnImplementationLeavesOutFailAlike)
{
    CBareStream bare;
    uint8_t byte = 0;
    TSharedPtr<IStreamConvertorData> packet;
    setLastError(0);
    EXPECT_FALSE(bare.input(&byte, 1));
    EXPECT_EQ(kNotSupported, getLastError());
    setLastError(0);
    EXPECT_FALSE(bare.getPacket(packet));
    EXPECT_EQ(kNotSupported, getLastError());
    setLastError(0);
    EXPECT_FALSE(bare.flush());
    EXPECT_EQ(kNotSupported, getLastError());
}

// --- stream component ----------------------------------------------------

std::vector<uint8_t> Bytes(const TSharedPtr<IStreamConvertorData>& p)
{
    // Copies the bytes, so the result stays valid when the caller hands the same packet pointer to
    // the next getPacket call.
    return std::vector<uint8_t>(p->getData(), p->getData() + p->getSize());
}

TEST(StreamToStream, OneInputComesOutAsOnePacketOnce)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    // Ensures that the source is longer than one full 102400-byte block.
    ASSERT_GT(data.size(), 102400u);
    auto s2s = Make<IStreamToStream>("UNKNOWN", "ps");
    ASSERT_TRUE(s2s);
    TSharedPtr<IStreamConvertorData> packet;
    EXPECT_FALSE(s2s->getPacket(packet)); // nothing fed yet
    // Too little to find the stream type: nothing comes out.
    setLastError(0);
    // One transport stream packet is 188 bytes. The refusal sets error 4, the code whose
    // registered text is "Input Param Error, normal".
    EXPECT_FALSE(s2s->input(data.data(), 188));
    EXPECT_EQ(4, getLastError());
    EXPECT_FALSE(s2s->getPacket(packet));
    // PS holds its first frames until it has seen both streams: feed on until
    // the first packet; each input gives at most one.
    size_t nFed = 188;
    // The first 188 bytes count as fed although that call returned false: feeding resumes right
    // behind them and does not send them again.
    bool bFirst = false;
    while (!bFirst && nFed < data.size()) {
        // The last block is cut to what is left. A source of 200000 bytes would go in as 188, then
        // 102400, then 97412.
        const size_t n = std::min<size_t>(102400, data.size() - nFed);
        ASSERT_TRUE(s2s->input(data.data() + nFed, int(n)));
        nFed += n;
        bFirst = s2s->getPacket(packet);
        if (bFirst) {
            ASSERT_TRUE(packet.get());
            ASSERT_GT(packet->getSize(), 4);
            // A program stream pack header starts with the bytes 00 00 01 BA, so its identifying
            // byte is at index 3. The size check above keeps that index in range.
            EXPECT_EQ(0xBA, packet->getData()[3]); // a pack header first
        }
        // Asked again after every input, whether or not the first request gave a packet: one input
        // must never leave a second one waiting.
        EXPECT_FALSE(s2s->getPacket(packet));
    }
    // The loop also ends when the source runs out, so this check is needed to tell that from
    // success.
    EXPECT_TRUE(bFirst);
}

TEST(StreamToStream, RefusedArgumentsAndUnknownDestinations)
{
    auto ok = Make<IStreamToStream>("UNKNOWN", "ts");
    auto none = Make<IStreamToStream>("UNKNOWN", "mp4"); // a file format only
    ASSERT_TRUE(ok && none);
    // The component is still created for a destination that the stream column lacks, but without a
    // handle. The calls on it below fail for that reason.
    EXPECT_FALSE(dynamic_cast<CStreamToStream*>(none.operator->())->hasHandle());
    uint8_t data[188] = {0x47};
    // An arbitrary marker. A single check after the four refused calls shows that none of them
    // overwrote it.
    setLastError(12345);
    EXPECT_FALSE(ok->input(nullptr, 10));
    EXPECT_FALSE(ok->input(data, 0));
    EXPECT_FALSE(none->input(data, sizeof(data)));
    EXPECT_FALSE(none->flush());
    EXPECT_EQ(12345, getLastError()); // refusals leave the last error alone
    TSharedPtr<IStreamConvertorData> packet;
    EXPECT_FALSE(none->getPacket(packet));

    // The option calls answer what the manager answered: no handle, no option.
    int64_t value = 0;
    uint8_t buffer[16] = {};
    int32_t length = sizeof(buffer);
    EXPECT_FALSE(none->setOption("package_ts_timestamp_base", 1));
    EXPECT_FALSE(none->getOption("package_ts_timestamp_base", value));
    EXPECT_FALSE(none->setOptionData("encryptkey_aes", buffer, 16));
    EXPECT_FALSE(none->getOptionData("package_rtp_custom_data", buffer, &length));
    EXPECT_FALSE(ok->setOption(nullptr, 1));
    EXPECT_FALSE(ok->setOptionData("encryptkey_aes", nullptr, 16));
    // With a length of 0 the call fails even on the component that has a handle.
    length = 0;
    EXPECT_FALSE(ok->getOptionData("package_rtp_custom_data", buffer, &length));

    // A 16-byte key reaches the manager as the AES key.
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(ok->setOptionData("encryptkey_aes", key, 16));
    // Same name and same key pointer as the accepted call before it, so the length alone causes
    // the refusal.
    EXPECT_FALSE(ok->setOptionData("encryptkey_aes", key, 0)); // the manager refuses
    EXPECT_TRUE(ok->setOption("package_ts_timestamp_base", 90000));
    EXPECT_TRUE(ok->getOption("package_ts_timestamp_base", value));
    EXPECT_EQ(90000, value);

    // The outside-component calls belong to "ts_new" and "ps_new" only.
    Kavro::Memory::CPacket out(64);
    EXPECT_FALSE(ok->feedData(data, sizeof(data)));
    EXPECT_FALSE(ok->getFrameInfo(out));
}

// A single input of 102400 bytes fills the queue with many packets, and the loop then drains it
// until getPacket fails. This differs from the program stream case above, where one input gives at
// most one packet.
TEST(StreamToStream, RtpPacketsComeOutOneByOneInOrder)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    auto s2s = Make<IStreamToStream>("UNKNOWN", "rtp");
    ASSERT_TRUE(s2s);
    ASSERT_GT(data.size(), 102400u);
    ASSERT_TRUE(s2s->input(data.data(), 102400));
    TSharedPtr<IStreamConvertorData> packet;
    std::vector<std::vector<uint8_t>> packets;
    int lastSequence = -1;
    while (s2s->getPacket(packet)) {
        packets.push_back(Bytes(packet));
        // The minimum of 14 bytes is the 2-byte length prefix plus the 12-byte fixed RTP header,
        // so the header bytes read below are all present.
        const std::vector<uint8_t>& p = packets.back();
        // A 2-byte length of the RTP packet (version 2) that follows.
        ASSERT_GE(p.size(), 14u);
        // The prefix is big-endian and does not count itself. The bytes 05 78 mean 0x0578, or
        // 1400, in a packet of 1402 bytes.
        EXPECT_EQ(p.size() - 2, size_t((p[0] << 8) | p[1]));
        // The version is in the top two bits of the first header byte: 0x80 shifted right by 6
        // gives 2.
        EXPECT_EQ(2, p[2] >> 6);
        int sequence = (p[4] << 8) | p[5];
        // Only neighbours with the same payload type are compared; the mask 0x7F drops the marker
        // bit that shares the byte. The test on lastSequence must come first, because with one
        // packet stored the index size() - 2 would wrap around.
        if (lastSequence >= 0 && (p[3] & 0x7F) == (packets[packets.size() - 2][3] & 0x7F)) {
            // Sequence numbers have 16 bits, so 65535 is followed by 0: 65536 masked with 0xFFFF.
            EXPECT_EQ((lastSequence + 1) & 0xFFFF, sequence);
        }
        lastSequence = sequence;
        // An upper bound, so that a queue that never runs empty ends the test instead of looping
        // forever.
        ASSERT_LT(packets.size(), 100000u);
    }
    EXPECT_GT(packets.size(), 3u);
    EXPECT_FALSE(s2s->getPacket(packet)); // the queue stays empty until the next input
}

// --- file components: arguments, options, properties ---------------------

TEST(StreamToFile, CloseOptionsAndPropertiesWithoutAndWithAnOutput)
{
    KavroTest::TempDir dir("comp");
    auto s2f = Make<IStreamToFile>("UNKNOWN", "mp4");
    ASSERT_TRUE(s2f);
    // Starts at 7 so that the 0 expected from "filecount" must really have been written by the
    // call.
    int64_t value = 7;
    // Closing a component that was never opened succeeds. Closing one that was opened but
    // converted nothing fails, as the end of this test shows.
    EXPECT_TRUE(s2f->close()); // never opened
    EXPECT_TRUE(s2f->getProperty("filecount", value));
    EXPECT_EQ(0, value);
    EXPECT_FALSE(s2f->getProperty(nullptr, value));
    TSharedPtr<IStreamConvertorData> block;
    ConvertPropertyMap info;
    EXPECT_FALSE(s2f->getIndexBlock(block, info));
    EXPECT_FALSE(s2f->openToFile(nullptr));
    EXPECT_FALSE(s2f->openToCallback(ConvertDataProc()));
    EXPECT_FALSE(s2f->setStatusCallback(ConvertStatusProc()));
    uint8_t byte = 0;
    EXPECT_FALSE(s2f->input(&byte, 1)); // no handle

    // These calls run before any output is open. The "convertmode" values lie outside the 0 and 1
    // accepted later. 1LL << 32 is there because its low 32 bits are zero: cut down to 32 bits
    // before the range check, it would pass as mode 0.
    const struct {
        const char* name;
        int64_t value;
        bool ok;
    } options[] = {
        {"convertmode", 2, false},    {"convertmode", -1, false}, {"convertmode", 1LL << 32, false},
        {"preheaderlen", 4096, true}, {"other", 0, false},        {nullptr, 0, false}};
    for (const auto& o : options)
        EXPECT_EQ(o.ok, s2f->setOption(o.name, o.value)) << (o.name ? o.name : "(null)");

    ASSERT_TRUE(s2f->openToFile(dir.file("out.mp4").c_str()));
    EXPECT_TRUE(s2f->setOption("convertmode", 0));
    EXPECT_TRUE(s2f->setOption("convertmode", 1));
    const uint8_t key[16] = {1};
    EXPECT_TRUE(s2f->setOptionData("encryptkey_aes", key, 16));
    // Each of the four refusals from here on changes one thing in the accepted call above: the
    // length, the name, a null name, a null key.
    EXPECT_FALSE(s2f->setOptionData("encryptkey_aes", key, 0));
    EXPECT_FALSE(s2f->setOptionData("encryptkey", key, 16));
    EXPECT_FALSE(s2f->setOptionData(nullptr, key, 16));
    EXPECT_FALSE(s2f->setOptionData("encryptkey_aes", nullptr, 16));
    // Nothing was converted: no frame, no file.
    setLastError(0);
    EXPECT_FALSE(s2f->close());
    EXPECT_EQ(SC_ERR_NO_FRAME, getLastError());
    EXPECT_FALSE(Exists(dir.file("out.mp4")));
    // Properties can still be read after the close, even after one that failed.
    EXPECT_TRUE(s2f->getProperty("filecount", value));
}

// Conversions the manager holds.
int LiveHandles()
{
    // Walks the handle numbers from 1 up to, but not including, kMaxHandles and counts those with
    // a context. Callers compare the result with a count taken earlier, so conversions left open
    // elsewhere do not disturb them.
    int count = 0;
    for (int h = 1; h < CStreamConvManager::kMaxHandles; ++h)
        count += CStreamConvManager::Instance().GetContext(h) ? 1 : 0;
    return count;
}

TEST(FileComponents, OpeningAgainGivesTheEarlierConversionBack)
{
    KavroTest::TempDir dir("comp");
    std::string src = dir.file("src.ts");
    // An empty source is enough, since the test looks at handles and not at converted output.
    FILE* f = fopen(src.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fclose(f);
    int before = LiveHandles();
    {
        auto s2f = Make<IStreamToFile>("UNKNOWN", "avi");
        ASSERT_TRUE(s2f);
        ASSERT_TRUE(s2f->openToFile(dir.file("a.avi").c_str()));
        ASSERT_TRUE(s2f->openToFile(dir.file("b.avi").c_str()));
        // Two opens in a row add only one handle, so the second open must have released the first
        // conversion.
        EXPECT_EQ(before + 1, LiveHandles());
        // The close reports failure and yet gives the handle back, as the next count shows.
        EXPECT_FALSE(s2f->close()); // no frame went in
        EXPECT_EQ(before, LiveHandles());

        auto f2f = Make<IFileToFile>("UNKNOWN", "avi");
        ASSERT_TRUE(f2f);
        ASSERT_TRUE(f2f->openToFile(src.c_str(), dir.file("c.avi").c_str()));
        ASSERT_TRUE(f2f->start(ConvertStatusProc()));
        // Here the earlier conversion has already been started, so opening again must also end a
        // running one. This component is not closed by the test: the end of the block releases it.
        ASSERT_TRUE(f2f->openToFile(src.c_str(), dir.file("d.avi").c_str()));
        EXPECT_EQ(before + 1, LiveHandles());
        int32_t percent = -1;
        EXPECT_TRUE(f2f->getProgress(percent));
        EXPECT_EQ(0, percent); // a new conversion, not yet started
    }
    EXPECT_EQ(before, LiveHandles()); // released components give their handles back
}

// A parser stand-in: every input makes one video frame that carries a
// key-check word no key matches.
std::deque<Kavro::StreamParser::FrameInfo> g_checkedFrames;
// All queued frames point at this one buffer and own no bytes themselves, so it has to outlive the
// queue. Being global, it does.
uint8_t g_body[16] = {0, 0, 0, 1, 0x65, 0x88};
int StubCreate(int)
{
    return 1;
}
int StubCreateByType(int, int)
{
    return 1;
}
int StubDestroy(int)
{
    return 0;
}
int StubInput(int, uint8_t*, int)
{
    Kavro::StreamParser::FrameInfo f;
    // Zeroes the whole structure first, so the fields not set below have a known value.
    memset(&f, 0, sizeof(f));
    f.nFrameType = Kavro::StreamParser::FRAME_TYPE_VIDEO;
    f.nEncodeType = Kavro::StreamParser::ENCODE_VIDEO_H264;
    f.pFrameBody = g_body;
    f.nFrameBodyLen = sizeof(g_body);
    // The key-check word. Being set makes the code above the parser compare it with the key, and
    // that comparison fails.
    f.nExtB3Value = 1;
    g_checkedFrames.push_back(f);
    return 0;
}
int StubGetOneFrame(int, Kavro::StreamParser::FrameInfo* pFrame)
{
    // The empty-list code tells the caller that the frames of this input are used up. Frames leave
    // in the order they came.
    if (g_checkedFrames.empty())
        return Kavro::StreamParser::PARSER_ERR_LIST_EMPTY;
    *pFrame = g_checkedFrames.front();
    g_checkedFrames.pop_front();
    return 0;
}
int StubFlush(int)
{
    return 0;
}
// Takes any key without looking at it. The mismatch seen by the tests is therefore found by the
// code that uses the parser, not by the parser table.
int StubSetKey(int, int, const uint8_t*, int)
{
    return 0;
}
int StubSetRtp(int, int, const Kavro::StreamParser::RtpParserParam*, unsigned)
{
    return 0;
}
int StubGetRtp(int, int, Kavro::StreamParser::RtpParserParam*, unsigned*)
{
    return 0;
}
// The entries are matched by position, so their order must follow the members of SCParserApi.
const SCParserApi kKeyStub = {
    &StubCreate, &StubCreateByType, &StubDestroy, &StubInput,  &StubGetOneFrame,
    &StubFlush,  &StubSetKey,       &StubSetRtp,  &StubGetRtp, nullptr};

// Keeps each status code in order of arrival, so the tests can check how often the callback ran as
// well as with what.
struct StatusLog {
    std::vector<int> codes;
    void on(int code) { codes.push_back(code); }
};

// Gives openToCallback a bound callback, since an empty one is refused, and drops whatever data
// arrives.
struct NullSink {
    void on(const ConvertPropertyMap&, IStreamConvertorData&) {}
};

// Puts the stand-in in place for its life; declared before any component so
// that every handle is gone when the real parser comes back.
struct ParserStandIn {
    explicit ParserStandIn(const SCParserApi* api) { SCSetParserApi(api); }
    ~ParserStandIn() { SCSetParserApi(nullptr); }
};

TEST(StreamToFile, KeyMismatchReachesTheStatusCallbackOncePerInput)
{
    ParserStandIn standIn(&kKeyStub);
    // The queue is global, so frames left by an earlier test would otherwise be read here first.
    g_checkedFrames.clear();
    {
        auto s2f = Make<IStreamToFile>("UNKNOWN", "flv");
        ASSERT_TRUE(s2f);
        NullSink sink;
        ASSERT_TRUE(s2f->openToCallback(ConvertDataProc(&NullSink::on, &sink)));
        StatusLog log;
        ASSERT_TRUE(s2f->setStatusCallback(ConvertStatusProc(&StatusLog::on, &log)));
        const uint8_t key[] = "abc";
        // The array holds four bytes with its terminator; the length 3 passes only the letters. A
        // key shorter than 16 bytes is accepted.
        ASSERT_TRUE(s2f->setOptionData("encryptkey_aes", key, 3));
        uint8_t data[64] = {};
        setLastError(0);
        EXPECT_FALSE(s2f->input(data, sizeof(data)));
        // The mismatch code 14 arrives in two ways: as the last error of the failed input and as
        // the argument of the status callback.
        EXPECT_EQ(14, getLastError());
        EXPECT_EQ(std::vector<int>{14}, log.codes);
        EXPECT_FALSE(s2f->input(data, sizeof(data)));
        // The second input adds exactly one more entry, so the report is neither limited to once
        // per conversion nor repeated within one input.
        EXPECT_EQ((std::vector<int>{14, 14}), log.codes);
        EXPECT_FALSE(s2f->close()); // every frame was refused
        // The failing close shows only in its return value and adds no status call.
        EXPECT_EQ(2u, log.codes.size());
    }
}

// The reverse order of the test before: the callback is set while no output is open, so the
// component must keep it and apply it to the conversion opened afterwards.
TEST(StreamToFile, StatusCallbackSetBeforeTheOpenFires)
{
    ParserStandIn standIn(&kKeyStub);
    g_checkedFrames.clear();
    auto s2f = Make<IStreamToFile>("UNKNOWN", "flv");
    ASSERT_TRUE(s2f);
    StatusLog log;
    ASSERT_TRUE(s2f->setStatusCallback(ConvertStatusProc(&StatusLog::on, &log)));
    NullSink sink;
    ASSERT_TRUE(s2f->openToCallback(ConvertDataProc(&NullSink::on, &sink)));
    const uint8_t key[16] = {7};
    ASSERT_TRUE(s2f->setOptionData("encryptkey_aes", key, 16));
    uint8_t data[64] = {};
    EXPECT_FALSE(s2f->input(data, sizeof(data)));
    EXPECT_EQ(std::vector<int>{14}, log.codes);
    // The result is not checked, as the previous test already covers a close after every frame was
    // refused.
    s2f->close();
}

} // namespace
