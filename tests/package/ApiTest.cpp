// The plain-function interface: the type table, argument checks, memory
// functions, output positions, and that the header compiles as C.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "PackageTestUtil.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "package/StreamPackage.h"

using PackageTest::Sink;

namespace {

// Stream information naming video as the only stream: the TS packer then
// sends each frame on as it comes instead of holding the output until it
// has seen every stream.
const PackageStreamInfo* VideoOnly()
{
    // Built once, on the first call, so the pointer returned stays valid for the rest of the run.
    // The memset leaves the fields not set here at zero, audio included. Codec 4 is the first
    // entry that TypeTable expects in the video lists.
    static PackageStreamInfo info = [] {
        PackageStreamInfo i;
        memset(&i, 0, sizeof(i));
        i.bHasVideo = 1;
        i.nVideoEncodeType = 4;
        return i;
    }();
    return &info;
}

std::vector<uint8_t> KeyFrame()
{
    // The low five bits of an H.264 NAL header byte give its type: 0x67 is 7 (SPS), 0x68 is 8
    // (PPS) and 0x65 is 5 (IDR slice), so the frame carries its own parameter sets.
    return PackageTest::NalFrame({0x67, 0x68, 0x65}, 40);
}

// Source folder of this build.
std::string SourceDir()
{
    return KAVRO_SOURCE_DIR;
}

// Bookkeeping for the two memory callbacks: live maps a block still held to the size asked for,
// nAllocs counts requests, and nBadFrees counts frees of an unknown pointer or with a size that
// differs from the request.
struct AllocLog {
    std::map<void*, size_t> live;
    int nBadFrees = 0;
    int nAllocs = 0;
};
// The callbacks get no user pointer, so they reach the log through this global. It must point at a
// live log from before PackageCreate until after PackageDestroy, as both functions use it
// unchecked.
AllocLog* g_pLog = nullptr;

void* LoggedAlloc(size_t n)
{
    void* p = ::operator new(n);
    g_pLog->live[p] = n;
    ++g_pLog->nAllocs;
    return p;
}

// A wrong size is counted, but the block still leaves the map and is deleted, so a size mismatch
// and a leak show up as separate failures. A null pointer would count as a bad free, since it is
// never in the map.
void LoggedFree(void* p, size_t n)
{
    auto it = g_pLog->live.find(p);
    if (it == g_pLog->live.end() || it->second != n)
        ++g_pLog->nBadFrees;
    if (it != g_pLog->live.end())
        g_pLog->live.erase(it);
    ::operator delete(p);
}

} // namespace

TEST(PackageApiTest, TypeTable)
{
    // Numbers outside the type table give a null handle instead of a packer of some default type.
    for (int nType : {-1, 7, 21, 100})
        EXPECT_EQ(PackageCreate(nType, nullptr), nullptr) << nType;

    // The PS types share one packer whose inner writer differs: its codec lists tell them apart;
    // the MP4 types share one list.
    const struct {
        int nType, nVideoCodecs, nAudioCodecs, nFirstAudio;
    } cases[] = {{10, 4, 4, 14}, {11, 4, 2, 26}, {17, 5, 2, 26}, {18, 3, 3, 14}, {20, 2, 2, 14},
                 {0, 4, 2, 26},  {6, 4, 2, 26},  {12, 4, 2, 26}, {14, 4, 2, 26}, {15, 4, 2, 26}};
    for (const auto& c : cases) {
        PackageHandle h = PackageCreate(c.nType, nullptr);
        ASSERT_NE(h, nullptr) << c.nType;
        ASSERT_EQ(PackageOpen(h, nullptr), 0);
        const PackageCodecEntry* pList = nullptr;
        int nCount = 0;
        EXPECT_EQ(PackageGetCodecList(h, PACKAGE_CODEC_VIDEO, &pList, &nCount), 0);
        EXPECT_EQ(nCount, c.nVideoCodecs) << c.nType;
        EXPECT_EQ(pList[0].nCodec, 4) << c.nType;
        EXPECT_EQ(PackageGetCodecList(h, PACKAGE_CODEC_AUDIO, &pList, &nCount), 0);
        EXPECT_EQ(nCount, c.nAudioCodecs) << c.nType;
        EXPECT_EQ(pList[0].nCodec, c.nFirstAudio) << c.nType;
        // An unknown list kind and a null output pointer both give 3, the code for a bad argument
        // on a live handle; a null handle gives 1, as ArgumentChecks shows.
        EXPECT_EQ(PackageGetCodecList(h, 2, &pList, &nCount), 3);
        EXPECT_EQ(PackageGetCodecList(h, 0, nullptr, &nCount), 3);
        EXPECT_EQ(PackageFinish(h, 0), 0);
        EXPECT_EQ(PackageDestroy(h), 0);
    }
    // Only the GAYS audio entries require a sample rate and channel count.
    PackageHandle h = PackageCreate(PACKAGE_TYPE_GAYSPS, nullptr);
    const PackageCodecEntry* pList = nullptr;
    int nCount = 0;
    // The list is read here without PackageOpen, so it has to be available as soon as the handle
    // exists.
    ASSERT_EQ(PackageGetCodecList(h, PACKAGE_CODEC_AUDIO, &pList, &nCount), 0);
    EXPECT_EQ(pList[1].nCodec, 25);
    EXPECT_EQ(pList[1].nSamplesPerSec, 8000);
    EXPECT_EQ(pList[1].nChannels, 1);
    PackageDestroy(h);
    EXPECT_NE(PackageGetVersion(), nullptr);
}

// Null handles come first, then one packer of type 10 and one of type 11 go through the same
// refusals: 3 for a malformed call, 5 for a well-formed frame that the packer does not take. The
// refused frames must leave the packer able to accept the key frame that follows.
TEST(PackageApiTest, ArgumentChecks)
{
    PackageFrame f = {};
    PackageIndexBlock block = {};
    PackageRtpParam rtp = {};
    int nSize = sizeof(rtp);
    const PackageCodecEntry* pList = nullptr;
    EXPECT_EQ(PackageDestroy(nullptr), 1);
    EXPECT_EQ(PackageOpen(nullptr, nullptr), 1);
    EXPECT_EQ(PackageInputFrame(nullptr, &f), 1);
    EXPECT_EQ(PackageFinish(nullptr, 0), 1);
    EXPECT_EQ(PackageGetIndexBlock(nullptr, &block), 1);
    EXPECT_EQ(PackageSetRtpParam(nullptr, 0, &rtp, nSize), 1);
    EXPECT_EQ(PackageGetRtpParam(nullptr, 0, &rtp, &nSize), 1);
    EXPECT_EQ(PackageSetEncrypt(nullptr, 1, nullptr, 0), 1);
    EXPECT_EQ(PackageGetCodecList(nullptr, 0, &pList, &nSize), 1);

    for (int nType : {10, 11}) {
        Sink sink;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(nType, &param);
        ASSERT_NE(h, nullptr);
        std::vector<uint8_t> key = KeyFrame();
        PackageFrame frame = PackageTest::VideoFrame(key, 0, 0);
        if (nType == 10) {
            EXPECT_EQ(PackageInputFrame(h, &frame), 3) << "TS before open";
        }
        ASSERT_EQ(PackageOpen(h, nType == 10 ? VideoOnly() : nullptr), 0);
        // Sizes on both sides are tried, so a check that merely asked for a minimum or a maximum
        // would let one of them through.
        for (int nStructSize : {255, 257}) {
            frame.nStructSize = nStructSize;
            EXPECT_EQ(PackageInputFrame(h, &frame), 3);
        }
        EXPECT_EQ(PackageInputFrame(h, nullptr), 3);
        // The right size has to be back before the next checks, or they would be refused for the
        // size and prove nothing about the field they change.
        frame.nStructSize = PACKAGE_FRAME_SIZE;
        PackageFrame empty = frame;
        empty.nDataLen = 0;
        EXPECT_EQ(PackageInputFrame(h, &empty), 3);
        empty = frame;
        empty.pData = nullptr;
        EXPECT_EQ(PackageInputFrame(h, &empty), 3);
        PackageFrame data = frame;
        data.nFrameType = PACKAGE_FRAME_DATA;
        EXPECT_EQ(PackageInputFrame(h, &data), 5);
        PackageFrame mjpeg = frame;
        mjpeg.nEncodeType = 3;
        EXPECT_EQ(PackageInputFrame(h, &mjpeg), 5);
        // This has to run before the key frame below is accepted, because the refusal depends on
        // no key frame having been taken yet.
        PackageFrame p = frame;
        p.nFrameSubType = 1;
        EXPECT_EQ(PackageInputFrame(h, &p), 5) << "P frame before the first key frame";
        EXPECT_TRUE(sink.calls.empty()) << nType;
        EXPECT_EQ(PackageInputFrame(h, &frame), 0);
        // Type 10 was opened with video as its sole stream and has sent the frame already; type 11
        // needs the finish. After that both stand at one output call.
        if (nType == 11) {
            EXPECT_EQ(PackageFinish(h, 0), 0) << "PS holds frames until their order is known";
        }
        EXPECT_EQ(sink.calls.size(), 1u);

        // RTP parameters belong to the RTP packer only.
        EXPECT_EQ(PackageSetRtpParam(h, 0, &rtp, sizeof(rtp)), 0);
        EXPECT_EQ(PackageSetRtpParam(h, 0, nullptr, sizeof(rtp)), 3);
        // The call below sets the size to 0, so without this reset the second pass of the loop
        // would hand in 0.
        nSize = sizeof(rtp);
        EXPECT_EQ(PackageGetRtpParam(h, 0, &rtp, &nSize), 0);
        EXPECT_EQ(nSize, 0);
        EXPECT_EQ(PackageGetRtpParam(h, 0, &rtp, nullptr), 3);
        EXPECT_EQ(PackageSetEncrypt(h, 1, nullptr, 0), 0);
        EXPECT_EQ(PackageGetIndexBlock(h, nullptr), 3);
        PackageDestroy(h);
    }
}

TEST(PackageApiTest, IndexBlockOfTsIsClearedAndOfPsUntouched)
{
    // Its address serves as a recognisable non-null pointer; the value is not looked at.
    static const uint8_t kMarker = 0;
    for (int nType : {10, 11}) {
        PackageHandle h = PackageCreate(nType, nullptr);
        PackageIndexBlock block;
        // Non-zero values go in so that clearing is visible. The struct size must survive for both
        // types, as it belongs to the caller.
        block.nStructSize = 77;
        block.pData = &kMarker;
        block.nDataLen = 5;
        block.nSeekOrigin = 1;
        block.nPosition = 9;
        ASSERT_EQ(PackageGetIndexBlock(h, &block), 0);
        EXPECT_EQ(block.nStructSize, 77);
        if (nType == 10) {
            EXPECT_EQ(block.pData, nullptr);
            EXPECT_EQ(block.nDataLen, 0u);
            EXPECT_EQ(block.nSeekOrigin, 0);
            EXPECT_EQ(block.nPosition, 0u);
        } else {
            EXPECT_EQ(block.pData, &kMarker);
            EXPECT_EQ(block.nDataLen, 5u);
            EXPECT_EQ(block.nPosition, 9u);
        }
        PackageDestroy(h);
    }
}

// The running position advances by what the callback leaves in nDataLen.
TEST(PackageApiTest, CallbackThatTakesFewerBytesMovesThePosition)
{
    for (int nType : {10, 11}) {
        Sink sink;
        // The sink cuts the length it reports back to 100, whatever the packer handed over. The
        // second call must then start at 0 + 100 = 100, in both position fields.
        sink.nLowerTo = 100;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(nType, &param);
        ASSERT_EQ(PackageOpen(h, nType == 10 ? VideoOnly() : nullptr), 0);
        std::vector<uint8_t> key = KeyFrame();
        PackageFrame f = PackageTest::VideoFrame(key, 0, 0);
        ASSERT_EQ(PackageInputFrame(h, &f), 0);
        f.nTimeStamp = 40;
        ASSERT_EQ(PackageInputFrame(h, &f), 0);
        // Type 11 may still hold frames here, so the calls are counted after the finish.
        ASSERT_EQ(PackageFinish(h, 0), 0);
        ASSERT_EQ(sink.calls.size(), 2u);
        EXPECT_EQ(sink.calls[0].nStructSize, PACKAGE_OUTPUT_DATA_SIZE);
        EXPECT_EQ(sink.calls[0].nSeekOrigin, 0);
        EXPECT_EQ(sink.calls[0].nPosition64, 0u);
        EXPECT_EQ(sink.calls[1].nPosition64, 100u);
        EXPECT_EQ(sink.calls[1].nPosition, 100u);
        PackageDestroy(h);
    }
}

// Buffers come from the caller's functions and go back with the size that was
// allocated, also after a frame made the buffer grow.
TEST(PackageApiTest, CallerMemoryFunctionsGetMatchingSizes)
{
    for (int nType : {10, 17, 0}) {
        AllocLog log;
        g_pLog = &log;
        Sink sink;
        PackageCreateParam param = sink.Param();
        param.pfnAlloc = LoggedAlloc;
        param.pfnFree = LoggedFree;
        PackageHandle h = PackageCreate(nType, &param);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(log.live.size(), 1u);
        // One buffer of 3 * 1024 * 1024 = 3145728 bytes is taken at creation, before any frame
        // arrives.
        EXPECT_EQ(log.live.begin()->second, 3145728u);
        ASSERT_EQ(PackageOpen(h, nType == 10 ? VideoOnly() : nullptr), 0);
        // At 4 MiB the frame cannot fit the 3 MiB buffer and forces it to grow.
        std::vector<uint8_t> big = PackageTest::NalFrame({0x65}, 4 * 1024 * 1024);
        PackageFrame f = PackageTest::VideoFrame(big, 0, 0);
        ASSERT_EQ(PackageInputFrame(h, &f), 0);
        ASSERT_EQ(PackageFinish(h, 0), 0); // PS writes the held frame now
        // The buffer from creation plus a single larger one: growth must reach the needed size in
        // one step, not by repeated doubling or small additions.
        EXPECT_EQ(log.nAllocs, 2);
        PackageDestroy(h);
        // Checked after the destroy, which is what returns the last buffer.
        EXPECT_TRUE(log.live.empty());
        EXPECT_EQ(log.nBadFrees, 0);
        // The log is local to this pass of the loop, so the global must not outlive it.
        g_pLog = nullptr;
    }
    // Only the output callback given: the default memory functions stay.
    Sink sink;
    // Zeroed, so both memory function pointers are null while the output callback is set.
    PackageCreateParam only = {};
    only.pfnOutput = &Sink::Callback;
    only.pUserData = &sink;
    PackageHandle h = PackageCreate(10, &only);
    ASSERT_EQ(PackageOpen(h, VideoOnly()), 0);
    std::vector<uint8_t> key = KeyFrame();
    PackageFrame f = PackageTest::VideoFrame(key, 0, 0);
    EXPECT_EQ(PackageInputFrame(h, &f), 0);
    EXPECT_EQ(sink.calls.size(), 1u);
    PackageDestroy(h);
}

TEST(PackageApiTest, HeaderCompilesAsC)
{
    if (!KavroTest::haveProgram("gcc"))
        GTEST_SKIP() << "gcc not found";
    std::string src = SourceDir();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("pkgc");
    std::string file = dir.file("use.c");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before gcc reads it.
    std::ofstream(file) << "#include \"package/StreamPackage.h\"\n"
                           "static void out(PackageOutputData* d, void* u) { (void)d; (void)u; }\n"
                           "int use(void) {\n"
                           "    PackageFrame f = {0};\n"
                           "    PackageCreateParam p = {0};\n"
                           "    PackageHandle h;\n"
                           "    int r;\n"
                           "    p.pfnOutput = out;\n"
                           "    h = PackageCreate(PACKAGE_TYPE_TS, &p);\n"
                           "    f.nStructSize = PACKAGE_FRAME_SIZE;\n"
                           "    r = PackageInputFrame(h, &f);\n"
                           "    PackageDestroy(h);\n"
                           "    return r + (int)sizeof(PackageStreamInfo);\n"
                           "}\n";
    // With -Werror and -pedantic a mere warning about the header fails the test, and -fsyntax-only
    // stops before code generation, so nothing needs linking.
    auto r = KavroTest::runProcess({"gcc", "-x", "c", "-std=c11", "-Wall", "-Wextra", "-pedantic",
                                    "-Werror", "-fsyntax-only", "-I", src + "/src", file},
                                   {}, true);
    EXPECT_EQ(r.exitCode, 0) << r.out;
}
