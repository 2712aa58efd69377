// The "ts_new" / "ps_new" path through outside parser and packager
// components: without them the stream component has no context; with test
// components registered under "StreamParser" and "StreamPackage" frames pass
// through, audio other than AAC and MPEG audio through the converter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "Infra3/Error.h"
#include "convertor/SCComponentPath.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamToStream.h"

using namespace ComponentsTest;
using Text = Kavro::Infra::flex_string;
using Kavro::Memory::CPacket;
using Kavro::Memory::TSharedPtr;

namespace {

// Owns its copy of the frame bytes, so the pointer from getData stays good for as long as the
// frame lives, whatever the parser does to its own buffer afterwards.
class CTestFrame : public IStreamFrame {
public:
    explicit CTestFrame(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint8_t* getData() override { return m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
};

// Records: frame type, encode type, header length, body length (a byte each),
// then the header and the body.
std::vector<uint8_t> Record(int frameType, int encodeType, const std::string& header,
                            const std::string& body)
{
    // Each length is stored in one byte, so a header or body must stay at or below 255 bytes.
    // Record(65, 33, "H", "aac-body") gives 65, 33, 1, 8 and then nine bytes, 13 in all.
    std::vector<uint8_t> r = {uint8_t(frameType), uint8_t(encodeType), uint8_t(header.size()),
                              uint8_t(body.size())};
    r.insert(r.end(), header.begin(), header.end());
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// What one package call received. A number is -1 if the frame's properties lacked that key.
struct Packaged {
    std::string bytes;
    int64_t encodeType, headerLen, frameDataLen, sampleRate;
};

// What the test components saw, shared with the test.
struct Log {
    size_t parserBytes = 0;
    std::vector<Packaged> packaged;
    std::string packageClass;
};
// The components are created through the registry, out of the test's reach, so they report through
// this global. It keeps its content between tests until it is assigned anew.
Log g_log;

int64_t Get(const StreamFrameProperties& p, const char* key)
{
    // A missing key reads as -1 and not 0, because 0 is a real value here, such as the header
    // length of a frame without header.
    auto it = p.find(Text(key));
    return it == p.end() ? -1 : it->second;
}

// Cuts the fed bytes back into the records that Record builds. Bytes are collected over any number
// of input calls, and each getFrame call takes at most one whole record off the front.
class CTestParser : public IStreamParser {
public:
    // The factory makes the object with new, so it ends itself here and must not be touched
    // afterwards.
    void destroy() override { delete this; }
    Kavro::Infra::CModuleVersion getVersion() override { return StreamConvertorVersion(); }

    void input(const uint8_t* data, int32_t length) override
    {
        g_log.parserBytes += size_t(length);
        m_pending.insert(m_pending.end(), data, data + length);
    }
    bool getFrame(StreamFrameProperties& p, TSharedPtr<IStreamFrame>& frame) override
    {
        if (m_pending.size() < 4)
            return false;
        // Reading the two lengths needs the check above for four bytes. A record that is not yet
        // complete stays in m_pending untouched, and a later call tries it again once more input
        // has come.
        size_t headerLen = m_pending[2], bodyLen = m_pending[3];
        if (m_pending.size() < 4 + headerLen + bodyLen)
            return false;
        p[Text("frametype")] = m_pending[0];
        p[Text("encodetype")] = m_pending[1];
        p[Text("headerlen")] = int64_t(headerLen);
        p[Text("framebodylen")] = int64_t(bodyLen);
        p[Text("framesubtype")] = 0;
        p[Text("samplespersec")] = 8000;
        p[Text("bitspersample")] = 16;
        p[Text("channels")] = 1;
        // The frame holds header and body without the four leading bytes; "headerlen" tells the
        // reader where the body starts. For "HDR" and "video-body" that is 13 bytes with the body
        // at offset 3. The copy must be made before the erase below.
        frame.reset(new CTestFrame(std::vector<uint8_t>(
            m_pending.begin() + 4, m_pending.begin() + 4 + long(headerLen + bodyLen))));
        m_pending.erase(m_pending.begin(), m_pending.begin() + 4 + long(headerLen + bodyLen));
        return true;
    }

private:
    std::vector<uint8_t> m_pending;
};

// Only records what it is given and never touches the packet, so the test checks the input of the
// packager and not a finished stream.
class CTestPackager : public IStreamPackage {
public:
    void destroy() override { delete this; }
    Kavro::Infra::CModuleVersion getVersion() override { return StreamConvertorVersion(); }

    void package(const uint8_t* data, int32_t length, const StreamFrameProperties& p,
                 CPacket&) override
    {
        // The bytes are copied, since the caller's buffer need not outlive the call. The parser
        // sets "framebodylen" but not "framedatalen", so a value found under the latter was put
        // there by the code between the two components.
        g_log.packaged.push_back({std::string(reinterpret_cast<const char*>(data), size_t(length)),
                                  Get(p, "encodetype"), Get(p, "headerlen"), Get(p, "framedatalen"),
                                  Get(p, "samplespersec")});
    }
};

// Registered for exactly as long as the object lives. The destructor matters: a factory left
// behind would break the test that expects no outside components.
class CParserFactory : public IStreamParser::IFactory {
public:
    CParserFactory() { addToRegistry(IStreamParser::iid()); }
    ~CParserFactory() override { removeFromRegistry(IStreamParser::iid()); }
    const char* className() override { return "Local"; }
    Kavro::Component::IUnknown* create(const Text& name) override
    {
        // Any other name gets null, which stands for a parser that cannot be made.
        return name == "UNKNOWN" ? new CTestParser : nullptr;
    }
};

class CPackagerFactory : public IStreamPackage::IFactory {
public:
    CPackagerFactory() { addToRegistry(IStreamPackage::iid()); }
    ~CPackagerFactory() override { removeFromRegistry(IStreamPackage::iid()); }
    const char* className() override { return "Local"; }
    Kavro::Component::IUnknown* create(const Text& name) override
    {
        // Keeps the requested name, so a test can check that the "ts" or the "ps" packager was
        // asked for. Unlike the parser factory, this one accepts every name.
        g_log.packageClass = std::string(name.c_str());
        return new CTestPackager;
    }
};

TEST(ComponentPath, WithoutOutsideComponentsNothingWorks)
{
    for (const char* dest : {"ts_new", "PS_NEW"}) {
        SCOPED_TRACE(dest);
        auto s2s = Make<IStreamToStream>("UNKNOWN", dest);
        ASSERT_TRUE(s2s);
        // The component object itself is made even so; what it lacks is the handle, and each call
        // below must then fail.
        EXPECT_FALSE(dynamic_cast<CStreamToStream*>(s2s.operator->())->hasHandle());
        uint8_t data[16] = {};
        CPacket packet(64);
        TSharedPtr<IStreamConvertorData> out;
        int64_t value = 0;
        EXPECT_FALSE(s2s->feedData(data, sizeof(data)));
        EXPECT_FALSE(s2s->getFrameInfo(packet));
        EXPECT_FALSE(s2s->input(data, sizeof(data)));
        EXPECT_FALSE(s2s->getPacket(out));
        EXPECT_FALSE(s2s->flush());
        EXPECT_FALSE(s2s->setOption("x", 1));
        EXPECT_FALSE(s2s->getOption("x", value));
        EXPECT_FALSE(s2s->setOptionData("encryptkey_aes", data, 16));
    }
    CSCComponentContext* context = nullptr;
    EXPECT_EQ(4, CSCComponentPath::CreateComponentHandle(SC_TYPE_TS_NEW, &context));
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ(4, CSCComponentPath::CreateComponentHandle(SC_TYPE_TS_NEW, nullptr));
}

TEST(ComponentPath, ArgumentsOfTheContextOperations)
{
    CPacket packet(16);
    uint8_t byte = 0;
    EXPECT_EQ(4, CSCComponentPath::FeedData(nullptr, &byte, 1));
    EXPECT_EQ(4, CSCComponentPath::GetFrameInfo(nullptr, packet));
    // Releasing null gives 1, not the 4 that the other two calls return for a null context.
    EXPECT_EQ(1, CSCComponentPath::ReleaseComponentHandle(nullptr));

    CParserFactory parsers;
    CPackagerFactory packagers;
    CSCComponentContext* context = nullptr;
    ASSERT_EQ(0, CSCComponentPath::CreateComponentHandle(SC_TYPE_PS_NEW, &context));
    ASSERT_NE(nullptr, context);
    EXPECT_EQ("ps", g_log.packageClass);
    EXPECT_EQ(4, CSCComponentPath::FeedData(context, &byte, 0));
    EXPECT_EQ(4, CSCComponentPath::FeedData(context, nullptr, 1));
    // The state is set by hand to reach the refusal with otherwise valid arguments: 13 from both
    // calls, where bad arguments give 4. Releasing must still succeed in this state.
    context->nState = CSCComponentContext::StateBuilding;
    EXPECT_EQ(13, CSCComponentPath::FeedData(context, &byte, 1));
    EXPECT_EQ(13, CSCComponentPath::GetFrameInfo(context, packet));
    EXPECT_EQ(0, CSCComponentPath::ReleaseComponentHandle(context));

    // A converter code without converter, a packager that cannot be made.
    EXPECT_EQ(4, CSCComponentPath::CreateComponentHandle(SC_TYPE_COUNT, &context));
}

TEST(ComponentPath, EncodeTypesOfTheParserComponent)
{
    // The two arrays are read in pairs, so they must stay equally long: 21 becomes 7 and 33
    // becomes 26. The last six inputs have no mapping and give 0, among them a negative number and
    // one too large for 32 bits.
    const int64_t in[] = {1, 2, 3, 21, 27, 28, 30, 31, 33, 38, 39, 40, 0, 4, 29, 41, -1, 1LL << 33};
    const int32_t out[] = {1, 2, 3, 7, 13, 14, 16, 22, 26, 31, 32, 33, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < sizeof(in) / sizeof(in[0]); ++i)
        EXPECT_EQ(out[i], CSCComponentPath::MapEncodeType(in[i])) << in[i];
}

TEST(ComponentPath, FramesPassToThePackagerAudioThroughTheConverter)
{
    CParserFactory parsers;
    CPackagerFactory packagers;
    for (const char* dest : {"ts_new", "ps_new"}) {
        SCOPED_TRACE(dest);
        // Without this reset the second destination would add to the first one's counts, and the
        // checks for four frames and for the bytes fed would fail.
        g_log = Log();
        auto s2s = Make<IStreamToStream>("UNKNOWN", dest);
        ASSERT_TRUE(s2s);
        ASSERT_TRUE(dynamic_cast<CStreamToStream*>(s2s.operator->())->hasHandle());
        EXPECT_EQ(dest[0] == 't' ? "ts" : "ps", g_log.packageClass);

        std::vector<uint8_t> bytes;
        for (const auto& r : {Record(1, 4, "HDR", "video-body"), Record(65, 33, "H", "aac-body"),
                              Record(65, 38, "", "mpeg-audio"), Record(65, 28, "HH", "alaw")})
            bytes.insert(bytes.end(), r.begin(), r.end());
        // Fed in two pieces with a pump between: the first frame is cut in two.
        size_t half = 10;
        // The first record takes 4 + 3 + 10 = 17 bytes, so ten bytes hold its lengths and header
        // but only three bytes of its body.
        ASSERT_TRUE(s2s->feedData(bytes.data(), int32_t(half)));
        CPacket packet(256);
        // This size returns below as the length of the converted frame, 32; the 256 is just the
        // packet's room.
        ASSERT_TRUE(packet.setSize(32));
        ASSERT_TRUE(s2s->getFrameInfo(packet));
        // A pump that finds no whole frame still succeeds; it just packages nothing.
        EXPECT_TRUE(g_log.packaged.empty());
        ASSERT_TRUE(s2s->feedData(bytes.data() + half, int32_t(bytes.size() - half)));
        ASSERT_TRUE(s2s->getFrameInfo(packet));
        EXPECT_EQ(bytes.size(), g_log.parserBytes); // each byte once

        // A single pump hands on every complete frame, in the order fed.
        ASSERT_EQ(4u, g_log.packaged.size());
        // Video, AAC and MPEG audio unchanged, without their headers.
        EXPECT_EQ("video-body", g_log.packaged[0].bytes);
        EXPECT_EQ("aac-body", g_log.packaged[1].bytes);
        // The packager sees the parser's own code 33, not the 26 that MapEncodeType makes of it.
        EXPECT_EQ(33, g_log.packaged[1].encodeType);
        EXPECT_EQ("mpeg-audio", g_log.packaged[2].bytes);
        EXPECT_EQ(38, g_log.packaged[2].encodeType);
        // The A-law frame went through the converter and comes out announced
        // as MPEG audio at 16 kHz in a work buffer of the packet's size; this
        // converter writes through its own packer, so the buffer stays zero.
        const Packaged& converted = g_log.packaged[3];
        EXPECT_EQ(38, converted.encodeType);
        // The A-law record came with a two-byte header and 8000 samples per second, so 0 here and
        // 16000 below show that the properties were rewritten for the converted frame.
        EXPECT_EQ(0, converted.headerLen);
        EXPECT_EQ(16000, converted.sampleRate);
        EXPECT_EQ(32, converted.frameDataLen);
        EXPECT_EQ(std::string(32, '\0'), converted.bytes);
        // Nothing converted is kept for a second pump.
        ASSERT_TRUE(s2s->getFrameInfo(packet));
        EXPECT_EQ(4u, g_log.packaged.size());
    }
}

} // namespace
