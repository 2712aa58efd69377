// The file component over damaged whole-file sources (MP4, fragmented MP4,
// Matroska, ASF: sizes and counts past what the file holds, zero durations,
// absurd edits and time scales, a movie box never written): each run ends,
// in bounded time and memory, with a reason or with what the index holds;
// and reaching the end of a source is never logged as a read failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "Infra3/Error.h"
#include "Infra3/Print.h"
#include "common/MatroskaBytes.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "convertor/StreamConvManager.h"

namespace {

using namespace Kavro::StreamConvertor;

// One second of H.264 and AAC in MP4, the movie box at the end.
std::string SmallMp4()
{
    // Without faststart ffmpeg writes the movie box behind the media data.
    // MovieBoxNeverWrittenIsNamed needs that order: it drops the tail from the moov on and still
    // expects the mdat in front of it.
    return KavroTest::makeMedia(
        "wf_damage_src.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=8000:duration=1", "-c:v", "libx264", "-preset",
         "ultrafast", "-bf", "2", "-g", "5", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"});
}

// The result is the offset of the four type letters, not of the box: the size field lies at the
// result - 4, the version and flags of a full box at + 4, its first field at + 8. The first match
// in the bytes wins; the box tree is not walked.
size_t FindType(const std::vector<uint8_t>& b, const char* type)
{
    // Starting at 4 leaves room for the size field in front of the letters, so that the result - 4
    // is a valid offset.
    for (size_t i = 4; i + 4 <= b.size(); ++i)
        if (memcmp(&b[i], type, 4) == 0)
            return i;
    return std::string::npos;
}

// MP4 fields are big-endian. A write that would pass the end is dropped whole; a row whose only
// write was dropped is then caught by the "the damage was applied" check of
// WfExpectEachDamageEnds.
void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (at + 4 > b.size())
        return;
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// The defaults describe a run that could not even be opened: bEnded stays false, which the tests
// take as a failure. bStopped is what stop() answered and nError the last error right after it.
struct Result {
    bool bEnded = false;
    bool bStopped = false;
    int nError = 0;
    size_t nLargestAlloc = 0; // 0 where the build cannot tell
};

// The largest single allocation while a conversion runs, as the sanitizer
// build reports each one.
std::atomic<bool> g_bWfWatchAllocs{false};
// Atomic because the allocation hook runs on whichever thread allocates, while ConvertDamaged
// resets and reads the value on the test's thread.
std::atomic<size_t> g_nWfLargestAlloc{0};

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of AddressSanitizer through __has_feature. The two conditions are nested because a
// preprocessor without __has_feature could not parse its call in the same line as the defined()
// test.
#define KAVRO_WF_ALLOC_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro instead. Where both tests hold, the two definitions
// are identical, which the preprocessor accepts.
#define KAVRO_WF_ALLOC_HOOK 1
#endif

#ifdef KAVRO_WF_ALLOC_HOOK
// The sanitizer runtime finds this function by its C name, so it must stand outside the anonymous
// namespace, which is closed above and opened again below. It must not allocate, or it would call
// itself.
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t nSize)
{
    // Outside a watched conversion the hook leaves the peak alone, so the tests' own buffers and
    // ffmpeg's helpers do not count towards it.
    if (!g_bWfWatchAllocs.load(std::memory_order_relaxed))
        return;
    size_t nLargest = g_nWfLargestAlloc.load(std::memory_order_relaxed);
    // A lock-free maximum: a failed exchange loads the current value into nLargest and the size is
    // compared again. With 100 read, 500 to store and 800 stored meanwhile by another thread, the
    // exchange fails, 500 > 800 is false and the loop ends with 800 kept.
    while (nSize > nLargest && !g_nWfLargestAlloc.compare_exchange_weak(nLargest, nSize)) {
    }
}
#endif

namespace {

// Runs one conversion from start to stop: polls the progress until the run says it is over or a
// minute has passed, then stops it and takes the reason from the last error. It asserts nothing
// itself; the callers judge the Result.
Result ConvertDamaged(const char* dest, const std::string& src, const std::string& out)
{
    Result r;
    auto f2f = ComponentsTest::Make<IFileToFile>("UNKNOWN", dest);
    // A source that does not open returns with bEnded false, and the tests expect true. So opening
    // even a damaged file has to succeed, with the reason coming out of the run.
    if (!f2f || !f2f->openToFile(src.c_str(), out.c_str()))
        return r;
    // The peak is cleared before the watch is switched on, so that an earlier run's largest block
    // is not charged to this one. What Make and openToFile allocate lies before the watch and is
    // not counted.
    g_nWfLargestAlloc = 0;
    g_bWfWatchAllocs = true;
    f2f->start(ConvertStatusProc());
    // The steady clock is not moved by changes of the system time. When the minute runs out,
    // bEnded stays false, but stop() below is still called, so the component is not left running.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        int32_t percent = 0;
        // A false answer counts as the end just as 100 percent does: a run that gives up on its
        // source need not reach 100. Whether it went well is asked from stop().
        if (!f2f->getProgress(percent) || percent == 100) {
            r.bEnded = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Cleared just before stop(), so that nError is a code set from here on. A code left by an
    // earlier call would otherwise pass for this run's reason and hide a failure without one.
    Kavro::Infra::setLastError(0);
    r.bStopped = f2f->stop();
    r.nError = Kavro::Infra::getLastError();
    // The watch ends after stop(), so blocks allocated while the output is being finished count as
    // well.
    g_bWfWatchAllocs = false;
#ifdef KAVRO_WF_ALLOC_HOOK
    // Without the hook the field keeps its 0, which passes the limit check; the bound on memory is
    // tested in sanitizer builds and the other checks in all builds.
    r.nLargestAlloc = g_nWfLargestAlloc;
#endif
    return r;
}

// A row of the MP4, fragmented MP4 and ASF tables. apply is a plain function pointer, so the rows'
// lambdas cannot capture; each changes the bytes it is handed in place, and the caller hands it a
// fresh copy of the fixture.
struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>& b);
    // What the run may answer: success with what the index holds, or a reason.
    bool bMayConvert;
};

// Offsets count from the type letters, as FindType returns them. In the stsz, for instance,
// version and flags lie at + 4, the common sample size at + 8 and the sample count at + 12.
const Damage kDamages[] = {
    {"sample count of 2^32-1",
     [](std::vector<uint8_t>& b) { PutBE32(b, FindType(b, "stsz") + 12, 0xFFFFFFFF); }, true},
    {"time entries of 2^32-1 samples lasting 0",
     [](std::vector<uint8_t>& b) {
         // The stts holds its entry count at + 8, then pairs of sample count and duration. The
         // first pair becomes 2^32-1 samples of duration 0, so adding up durations makes no
         // progress however long a reader counts.
         const size_t at = FindType(b, "stts");
         PutBE32(b, at + 12, 0xFFFFFFFF);
         PutBE32(b, at + 16, 0);
     },
     true},
    {"an empty edit of 2^32-1",
     [](std::vector<uint8_t>& b) {
         // The first edit of a version 0 elst has its duration at + 12 and its media time at + 16.
         // A media time of 0xFFFFFFFF reads as -1, which marks an empty edit, here of the longest
         // duration 32 bits can state.
         const size_t at = FindType(b, "elst");
         PutBE32(b, at + 12, 0xFFFFFFFF);
         PutBE32(b, at + 16, 0xFFFFFFFF);
     },
     true},
    {"chunk offsets past the end",
     [](std::vector<uint8_t>& b) {
         // The chunk count lies at + 8 and the first chunk's offset at + 12; 0x7FFFFFF0 is just
         // below 2 GB, still positive for a reader that keeps offsets in signed 32 bits.
         const size_t at = FindType(b, "stco");
         PutBE32(b, at + 12, 0x7FFFFFF0);
     },
     true},
    {"a movie box larger than the file",
     [](std::vector<uint8_t>& b) { PutBE32(b, FindType(b, "moov") - 4, 0xFFFFFFF0); }, true},
};

// Above the readers' own windows (at most a few megabytes).
const size_t kWfAllocLimit = size_t(8) << 20;

// Each damaged copy of `whole` converts into AVI and TS: the run ends within
// the limit, a run that does not finish names its reason, and no single
// allocation grows past kWfAllocLimit. The clean copy converts, so that a
// row fails on its damage and not on its fixture.
template <typename Row>
void WfExpectEachDamageEnds(const std::vector<uint8_t>& whole, const Row* pRows, size_t nRows,
                            const char* ext,
                            const std::function<std::vector<uint8_t>(const Row&)>& damaged)
{
    KavroTest::TempDir dir("wholedamage");
    const std::string clean = dir.file(std::string("clean.") + ext);
    ASSERT_TRUE(ConvTest::WriteFile(clean, whole));
    // The assertions on this run leave the function, not just the row: if the clean copy does not
    // convert, a failing row would say nothing about its damage.
    const Result base = ConvertDamaged("ts", clean, dir.file("clean.ts"));
    ASSERT_TRUE(base.bEnded);
    ASSERT_TRUE(base.bStopped) << "the clean source converts: " << base.nError;
    for (size_t i = 0; i < nRows; ++i) {
        const Row& d = pRows[i];
        SCOPED_TRACE(d.name);
        const std::vector<uint8_t> bytes = damaged(d);
        // Catches a row that changed nothing, such as one that wrote a value the fixture already
        // had. Such a row would pass while testing only the clean file.
        ASSERT_NE(bytes, whole) << "the damage was applied";
        const std::string path = dir.file(std::string("damaged.") + ext);
        ASSERT_TRUE(ConvTest::WriteFile(path, bytes));
        for (const char* dest : {"avi", "ts"}) {
            SCOPED_TRACE(dest);
            const std::string out = dir.file(std::string("out.") + dest);
            // The rows share one output name, so the file of the run before is removed first and
            // cannot be mistaken for this run's.
            remove(out.c_str());
            const Result r = ConvertDamaged(dest, path, out);
            EXPECT_TRUE(r.bEnded);
            // Either outcome is accepted, but a run that does not finish must leave a code other
            // than 0. What a successful run wrote is not looked at here.
            if (!r.bStopped)
                EXPECT_NE(0, r.nError);
            EXPECT_TRUE(r.bStopped || !d.bMayConvert || r.nError != 0);
            // The fixtures hold a few kilobytes: no size or count from them
            // may make a block of many megabytes before it is checked
            // against the file.
            EXPECT_GT(kWfAllocLimit, r.nLargestAlloc);
        }
    }
}

TEST(WholeFileDamage, EndsInBoundedTimeWithAReasonOrWhatTheIndexHolds)
{
    const std::string src = SmallMp4();
    ASSERT_FALSE(src.empty());
    const std::vector<uint8_t> whole = KavroTest::readFile(src);
    WfExpectEachDamageEnds<Damage>(whole, kDamages, sizeof(kDamages) / sizeof(kDamages[0]), "mp4",
                                   [&whole](const Damage& d) {
                                       // The lambda captures the fixture by reference and copies
                                       // it for every row, so damages do not pile up from one row
                                       // to the next.
                                       std::vector<uint8_t> bytes = whole;
                                       d.apply(bytes);
                                       return bytes;
                                   });
}

// The movie box never written: the pictures are looked for in the media
// data, but this stream holds no parameter sets of its own (and nothing lies
// beside it), which the run names; with no media data at all, the index is
// what it names as missing.
TEST(WholeFileDamage, MovieBoxNeverWrittenIsNamed)
{
    const std::string src = SmallMp4();
    ASSERT_FALSE(src.empty());
    const std::vector<uint8_t> whole = KavroTest::readFile(src);
    // Both values are offsets of type letters, and the cuts below are counted from them. They are
    // checked against npos before they serve as lengths in iterator arithmetic.
    const size_t moov = FindType(whole, "moov");
    const size_t mdat = FindType(whole, "mdat");
    ASSERT_NE(std::string::npos, moov);
    ASSERT_NE(std::string::npos, mdat);
    struct Case {
        const char* name;
        // The number of bytes kept from the start of the file.
        size_t nCut;
        int nError;
    };
    // moov - 4 is where the movie box's size field begins, so the first case keeps everything in
    // front of that box. mdat + 4 is the end of the mdat's eight-byte header: with the letters at
    // offset 44, 48 bytes stay, the last eight being the size and the name, and no media data
    // follows.
    const Case cases[] = {
        // cut where the recorder would have written it
        {"the media data whole", moov - 4, SC_ERR_SOURCE_NO_PARAMETER_SETS},
        {"the media data's header alone", mdat + 4, SC_ERR_SOURCE_NO_INDEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + long(c.nCut));
        // A new directory for each case: nothing beside the cut copy can supply parameter sets,
        // and a cut.avi left by the other case cannot upset the check that no output exists.
        KavroTest::TempDir dir("wholedamage");
        const std::string path = dir.file("cut.mp4");
        ASSERT_TRUE(ConvTest::WriteFile(path, bytes));
        const Result r = ConvertDamaged("avi", path, dir.file("cut.avi"));
        EXPECT_TRUE(r.bEnded);
        EXPECT_FALSE(r.bStopped);
        EXPECT_EQ(c.nError, r.nError);
        // A run that fails for its source must not leave an output file behind, not even an empty
        // one.
        EXPECT_FALSE(ComponentsTest::Exists(dir.file("cut.avi")));
    }
}

// --- Matroska -------------------------------------------------------------

// One element of a Matroska file held as a tree, so that a row can change
// an element and the file is written again with every size recomputed.
struct WfEbmlNode {
    // The ID with its length marker bits kept, the way it stands in the file (0x6D80, for
    // example), so that WfEbmlWrite can put it back as it is.
    uint32_t nId = 0;
    std::vector<uint8_t> data; // content of an element that is not a master
    // Written only when bMaster is set; WfEbmlWrite takes the content from data otherwise. A node
    // made by hand therefore has to set bMaster before its kids count.
    std::vector<WfEbmlNode> kids;
    bool bMaster = false;
    bool bForcedSize = false; // nSize is written instead of the content's size
    // Read only while bForcedSize is set. WfForceSize sets the two together.
    uint64_t nSize = 0;
};

namespace WfMkv = KavroTest::Mkv;
// 2^40 bytes is far past any fixture and still fits the 56 value bits of an eight-byte EBML size.
const uint64_t kWfPastEnd = uint64_t(1) << 40;

bool WfIsMaster(uint32_t nId)
{
    // Only the elements listed are opened. The content of others, the EBML header among them,
    // stays one run of bytes and is written back unchanged, so a row that must reach inside an
    // element needs its ID in this list.
    switch (nId) {
    case WfMkv::kSegment:
    case WfMkv::kInfo:
    case WfMkv::kTracks:
    case WfMkv::kTrackEntry:
    case WfMkv::kVideo:
    case WfMkv::kAudio:
    case WfMkv::kCluster:
    case WfMkv::kBlockGroup:
        return true;
    default:
        return false;
    }
}

// Elements that name positions or check sums of the file as first written;
// the tree leaves them out, since its sizes differ.
bool WfIsDropped(uint32_t nId)
{
    return nId == WfMkv::kCrc32 || nId == WfMkv::kVoid || nId == WfMkv::kSeekHead ||
           nId == WfMkv::kCues || nId == WfMkv::kTags;
}

// Builds the tree in file order, going down into the master elements. It stops without an error at
// the first element that cannot be read or does not fit, and returns what came before; the
// Matroska test therefore checks that at least two Clusters were found.
std::vector<WfEbmlNode> WfEbmlParse(const uint8_t* p, size_t nLen)
{
    std::vector<WfEbmlNode> nodes;
    size_t nPos = 0;
    while (nPos < nLen) {
        WfMkv::Head head;
        // The size is compared with what is left behind the head instead of being added to nPos,
        // so a huge size cannot wrap around. With 100 bytes left and a head of 5, at most 95 bytes
        // of content are accepted.
        if (!WfMkv::ReadHead(p + nPos, nLen - nPos, &head) ||
            head.nSize > nLen - nPos - head.nHeadLen)
            break;
        const uint8_t* pContent = p + nPos + head.nHeadLen;
        // nPos moves on before the test for dropped elements, so that the continue goes to the
        // next element instead of reading the same one again.
        nPos += head.nHeadLen + size_t(head.nSize);
        if (WfIsDropped(head.nId))
            continue;
        WfEbmlNode node;
        node.nId = head.nId;
        node.bMaster = WfIsMaster(node.nId);
        if (node.bMaster)
            node.kids = WfEbmlParse(pContent, size_t(head.nSize));
        else
            node.data.assign(pContent, pContent + head.nSize);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// Writes depth first: a master's children are written into a buffer before its head, because the
// head states their size. A forced size changes just that number; the content still follows in
// full, so a reader that believes a size of 3 meets the rest of the block where it expects the
// next element.
void WfEbmlWrite(const std::vector<WfEbmlNode>& nodes, std::vector<uint8_t>& out)
{
    for (const WfEbmlNode& node : nodes) {
        std::vector<uint8_t> content = node.data;
        if (node.bMaster)
            WfEbmlWrite(node.kids, content);
        // Every size as an 8-byte vint, so that any size a row forces fits.
        WfMkv::PutHead(out, node.nId, node.bForcedSize ? node.nSize : content.size(),
                       WfMkv::Size::kEightBytes);
        out.insert(out.end(), content.begin(), content.end());
    }
}

// Finds at every depth, a parent before its children, hence in file order. The pointers lead into
// the tree's own vectors: adding or removing elements in one of those vectors can leave them
// dangling, so rows finish using them first or copy the node.
void WfEbmlFindAll(std::vector<WfEbmlNode>& nodes, uint32_t nId, std::vector<WfEbmlNode*>& found)
{
    for (WfEbmlNode& node : nodes) {
        if (node.nId == nId)
            found.push_back(&node);
        WfEbmlFindAll(node.kids, nId, found);
    }
}

// The nth element of the id in file order; the row's fixture has it.
WfEbmlNode& WfEbmlNth(std::vector<WfEbmlNode>& nodes, uint32_t nId, size_t n = 0)
{
    // A missing element throws, because a reference has to refer to something; GoogleTest reports
    // the exception as a failure of the test, so a changed fixture shows up at once.
    std::vector<WfEbmlNode*> found;
    WfEbmlFindAll(nodes, nId, found);
    if (n >= found.size())
        throw std::runtime_error("element missing from the fixture");
    return *found[n];
}

// The blocks of one track (its number is the block's first byte).
std::vector<WfEbmlNode*> WfTrackBlocks(std::vector<WfEbmlNode>& nodes, uint8_t nTrackByte)
{
    // In a one-byte track number the top bit marks the length, so 0x81 is track 1 and 0x82 is
    // track 2. SimpleBlocks alone are searched: blocks already turned into BlockGroups by
    // WfGroupBlocks are not found here.
    std::vector<WfEbmlNode*> blocks, all;
    WfEbmlFindAll(nodes, WfMkv::kSimpleBlock, all);
    for (WfEbmlNode* p : all)
        if (!p->data.empty() && p->data[0] == nTrackByte)
            blocks.push_back(p);
    if (blocks.empty())
        throw std::runtime_error("track without blocks in the fixture");
    return blocks;
}

// The content and the sizes of the elements around it stay as they are. The parent's size is still
// computed from the bytes really written, so the damage sits in this one field.
void WfForceSize(WfEbmlNode& node, uint64_t nSize)
{
    node.bForcedSize = true;
    node.nSize = nSize;
}

// The block's frame behind a lace head: lacing bits set in its flags, the
// frame count less one, and the lace sizes as given.
void WfLace(WfEbmlNode& block, uint8_t nLacing, uint8_t nCountLess1,
            const std::vector<uint8_t>& sizes)
{
    std::vector<uint8_t>& d = block.data; // track (one byte), time code, flags
    // Byte 3 is the flags byte, behind one byte of track number and two of time code. Its bits
    // 0x06 choose the lacing: 0x02 Xiph, 0x06 EBML, 0x04 frames of one fixed size. The other
    // flags, such as the key flag, are kept.
    d[3] = uint8_t((d[3] & ~0x06) | nLacing);
    // The lace head goes between the flags and the frame data, which now reads as several frames.
    // Count byte 2 with sizes 200 and 200 puts 02 C8 C8 in front of the old frame and announces
    // three frames, the last one without a stated size.
    std::vector<uint8_t> head{nCountLess1};
    head.insert(head.end(), sizes.begin(), sizes.end());
    d.insert(d.begin() + 4, head.begin(), head.end());
}

// The blocks of the first Cluster as BlockGroups holding a Block.
void WfGroupBlocks(std::vector<WfEbmlNode>& nodes)
{
    // Each block is replaced in its place, so the order in the Cluster and the number of its
    // children stay the same and the loop's references stay valid. Since the first Cluster alone
    // changes, BlockGroup number 1 is its second block.
    for (WfEbmlNode& child : WfEbmlNth(nodes, WfMkv::kCluster).kids) {
        if (child.nId != WfMkv::kSimpleBlock)
            continue;
        // Copied first, because child is overwritten below by the group that will hold the copy.
        WfEbmlNode block = child;
        block.nId = WfMkv::kBlock;
        block.data[3] &= 0x7F; // a Block has no key flag
        child = WfEbmlNode();
        child.nId = WfMkv::kBlockGroup;
        child.bMaster = true;
        child.kids.push_back(block);
    }
}

// One second of H.264 and AAC in Matroska, two Clusters.
std::string WfSmallMkv()
{
    // The limit of 500 ms makes ffmpeg start another Cluster within the second of media. The rows
    // need two: some damage the first and the last one differently, and one changes the second
    // Cluster's time.
    return KavroTest::makeMedia(
        "wf_damage_src.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=8000:duration=1", "-c:v", "libx264", "-preset",
         "ultrafast", "-bf", "2", "-g", "5", "-pix_fmt", "yuv420p", "-c:a", "aac",
         "-cluster_time_limit", "500", "-f", "matroska"});
}

// Like Damage, but apply changes the parsed tree instead of the bytes. The name and bMayConvert
// must keep these names, since the template WfExpectEachDamageEnds reads them from either type.
struct WfMkvDamage {
    const char* name;
    void (*apply)(std::vector<WfEbmlNode>& tree);
    bool bMayConvert;
};

const WfMkvDamage kWfMkvDamages[] = {
    {"a Segment size past the end",
     [](std::vector<WfEbmlNode>& t) { WfForceSize(WfEbmlNth(t, WfMkv::kSegment), kWfPastEnd); },
     true},
    {"a Cluster size past the end",
     [](std::vector<WfEbmlNode>& t) { WfForceSize(WfEbmlNth(t, WfMkv::kCluster), kWfPastEnd); },
     true},
    {"the last Cluster's size past the end",
     [](std::vector<WfEbmlNode>& t) {
         // FindAll returns file order, so back() is the last Cluster, the one with no other
         // Cluster behind it to go on with.
         std::vector<WfEbmlNode*> all;
         WfEbmlFindAll(t, WfMkv::kCluster, all);
         WfForceSize(*all.back(), kWfPastEnd);
     },
     true},
    {"a SimpleBlock size past the end",
     [](std::vector<WfEbmlNode>& t) { WfForceSize(*WfTrackBlocks(t, 0x81)[2], kWfPastEnd); }, true},
    {"a BlockGroup size past the end",
     [](std::vector<WfEbmlNode>& t) {
         // Grouping comes first: it creates the BlockGroup that the next line looks up by number.
         WfGroupBlocks(t);
         WfForceSize(WfEbmlNth(t, WfMkv::kBlockGroup, 1), kWfPastEnd);
     },
     true},
    {"a Block size past its BlockGroup",
     [](std::vector<WfEbmlNode>& t) {
         WfGroupBlocks(t);
         // The Block claims 1 MiB while its BlockGroup keeps its true size, so parent and child
         // contradict each other within one group.
         WfForceSize(WfEbmlNth(t, WfMkv::kBlock, 1), 0x100000);
     },
     true},
    {"a CodecPrivate size past the end",
     [](std::vector<WfEbmlNode>& t) {
         WfForceSize(WfEbmlNth(t, WfMkv::kCodecPrivate), kWfPastEnd);
     },
     true},
    {"a Tracks size past the end",
     [](std::vector<WfEbmlNode>& t) { WfForceSize(WfEbmlNth(t, WfMkv::kTracks), kWfPastEnd); },
     true},
    {"a Tracks size of 15 MB in a small file",
     [](std::vector<WfEbmlNode>& t) { WfForceSize(WfEbmlNth(t, WfMkv::kTracks), 15 << 20); }, true},
    {"a SimpleBlock of 48 MB in a Cluster and a Segment past the end",
     [](std::vector<WfEbmlNode>& t) {
         // The three sizes nest without contradiction: 48 MB fits in a Cluster of 2^40 bytes, and
         // that Cluster's claim is no larger than its Segment's. Only the real length of the file
         // shows that the block cannot be there, so checking against the parent is not enough.
         WfForceSize(WfEbmlNth(t, WfMkv::kSegment), kWfPastEnd);
         WfForceSize(WfEbmlNth(t, WfMkv::kCluster), kWfPastEnd);
         WfForceSize(*WfTrackBlocks(t, 0x81)[1], 48 << 20);
     },
     true},
    {"a TrackEntry size past its Tracks",
     [](std::vector<WfEbmlNode>& t) { WfForceSize(WfEbmlNth(t, WfMkv::kTrackEntry), 0x10000); },
     true},
    {"an unknown size on the EBML header",
     [](std::vector<WfEbmlNode>& t) {
         // Matroska allows an unknown size on a Segment and a Cluster. This row and the ones after
         // it, down to the Cluster time, put it on elements that must state their size.
         WfForceSize(WfEbmlNth(t, WfMkv::kEbml), WfMkv::kUnknownSize);
     },
     true},
    {"an unknown size on the Info",
     [](std::vector<WfEbmlNode>& t) {
         WfForceSize(WfEbmlNth(t, WfMkv::kInfo), WfMkv::kUnknownSize);
     },
     true},
    {"an unknown size on the Tracks",
     [](std::vector<WfEbmlNode>& t) {
         WfForceSize(WfEbmlNth(t, WfMkv::kTracks), WfMkv::kUnknownSize);
     },
     true},
    {"an unknown size on a TrackEntry",
     [](std::vector<WfEbmlNode>& t) {
         WfForceSize(WfEbmlNth(t, WfMkv::kTrackEntry), WfMkv::kUnknownSize);
     },
     true},
    {"an unknown size on a CodecPrivate",
     [](std::vector<WfEbmlNode>& t) {
         WfForceSize(WfEbmlNth(t, WfMkv::kCodecPrivate), WfMkv::kUnknownSize);
     },
     true},
    {"an unknown size on a SimpleBlock",
     [](std::vector<WfEbmlNode>& t) {
         WfForceSize(*WfTrackBlocks(t, 0x81)[1], WfMkv::kUnknownSize);
     },
     true},
    {"an unknown size on the Cluster time",
     [](std::vector<WfEbmlNode>& t) {
         WfForceSize(WfEbmlNth(t, WfMkv::kClusterTime), WfMkv::kUnknownSize);
     },
     true},
    {"Xiph lace sizes that sum past the block",
     [](std::vector<WfEbmlNode>& t) {
         // Count byte 2 means three frames, of which the first two state 200 bytes each. The last
         // one takes what is left, and that falls below zero when the block holds fewer than 400
         // bytes of frames.
         WfLace(*WfTrackBlocks(t, 0x82)[1], 0x02, 2, {200, 200});
     },
     true},
    {"a Xiph lace size of a thousand 255s",
     [](std::vector<WfEbmlNode>& t) {
         // A Xiph size is the sum of its bytes up to the first one below 255. A thousand bytes of
         // 255 add up to 255000 and still do not end the number, so the reader runs on into the
         // frame data for more of it.
         WfLace(*WfTrackBlocks(t, 0x82)[1], 0x02, 1, std::vector<uint8_t>(1000, 0xFF));
     },
     true},
    {"255 Xiph laced frames of no bytes",
     [](std::vector<WfEbmlNode>& t) {
         // Count byte 255 means 256 frames: 255 with a stated size of 0, and the last one, which
         // takes all the bytes.
         WfLace(*WfTrackBlocks(t, 0x82)[1], 0x02, 255, std::vector<uint8_t>(255, 0));
     },
     true},
    {"an EBML lace size of 2^56-2",
     [](std::vector<WfEbmlNode>& t) {
         // The leading 0x01 announces an eight-byte number, whose 56 value bits come to 2^56-2;
         // all bits set would mean an unknown size instead. The 0x81 behind it is the second
         // frame's size as a difference, 1 - 63 = -62.
         WfLace(*WfTrackBlocks(t, 0x82)[1], 0x06, 2,
                {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x81});
     },
     true},
    {"EBML lace differences that turn a size negative",
     [](std::vector<WfEbmlNode>& t) {
         // first size 1, then -63
         WfLace(*WfTrackBlocks(t, 0x82)[1], 0x06, 2, {0x81, 0x80});
     },
     true},
    {"EBML lace differences that grow past the block",
     [](std::vector<WfEbmlNode>& t) {
         // A one-byte difference is its value less 63, so 0xFE gives 126 - 63 = 63. The first size
         // is 1 and the sizes grow to 1 + 200 * 63 = 12601. Each step looks harmless, but together
         // the 201 sizes claim over 1.2 million bytes.
         std::vector<uint8_t> sizes{0x81};
         sizes.insert(sizes.end(), 200, 0xFE); // each +63
         WfLace(*WfTrackBlocks(t, 0x82)[1], 0x06, 201, sizes);
     },
     true},
    {"a lace count of 256 over a fixed-size lace of few bytes",
     [](std::vector<WfEbmlNode>& t) { WfLace(*WfTrackBlocks(t, 0x82)[0], 0x04, 255, {}); }, true},
    {"a lace head cut by the end of its block",
     [](std::vector<WfEbmlNode>& t) {
         WfEbmlNode& b = *WfTrackBlocks(t, 0x82)[1];
         // Four bytes keep the track, the time code and the flags. WfLace then appends a count
         // byte for four frames, and the block ends where their sizes should begin.
         b.data.resize(4);
         WfLace(b, 0x02, 3, {});
     },
     true},
    {"blocks for a track number never declared",
     [](std::vector<WfEbmlNode>& t) {
         // 0x85 is track 5 in one byte, so the blocks keep their length and nothing but the track
         // number differs.
         for (WfEbmlNode* b : WfTrackBlocks(t, 0x81))
             b->data[0] = 0x85;
     },
     true},
    {"a TimecodeScale of 0",
     [](std::vector<WfEbmlNode>& t) { WfEbmlNth(t, WfMkv::kTimecodeScale).data = {0}; }, true},
    {"a TimecodeScale of 2^64-1",
     [](std::vector<WfEbmlNode>& t) { WfEbmlNth(t, WfMkv::kTimecodeScale).data.assign(8, 0xFF); },
     true},
    {"a TimecodeScale of 2^64-1 and a Cluster time of 2^64-1",
     [](std::vector<WfEbmlNode>& t) {
         // A block's time is built from the Cluster time multiplied by the scale. With both at
         // 2^64-1 the product is far outside 64 bits, and because it is the second Cluster that
         // changes, the first one still has an ordinary Cluster time.
         WfEbmlNth(t, WfMkv::kTimecodeScale).data.assign(8, 0xFF);
         WfEbmlNth(t, WfMkv::kClusterTime, 1).data.assign(8, 0xFF);
     },
     true},
    {"a DefaultDuration of 0",
     [](std::vector<WfEbmlNode>& t) { WfEbmlNth(t, WfMkv::kDefaultDuration).data = {0}; }, true},
    {"an avcC whose parameter set lengths run past it",
     [](std::vector<WfEbmlNode>& t) {
         // Byte 5 of an avcC holds the number of sequence parameter sets in its low five bits, and
         // bytes 6 and 7 the length of the first set. The set now claims 0xFFF0 = 65520 bytes.
         std::vector<uint8_t>& c = WfEbmlNth(t, WfMkv::kCodecPrivate).data;
         c[5] = 0xFF; // 31 sequence parameter sets
         c[6] = 0xFF;
         c[7] = 0xF0;
     },
     true},
    {"an avcC whose picture parameter sets run past it",
     [](std::vector<WfEbmlNode>& t) {
         std::vector<uint8_t>& c = WfEbmlNth(t, WfMkv::kCodecPrivate).data;
         // Six header bytes and two length bytes come before the first sequence parameter set;
         // behind it stands the number of picture parameter sets. A set of 25 bytes puts that
         // number at offset 33. This counts on the fixture having one sequence parameter set.
         const size_t nPps = 8 + (size_t(c[6]) << 8 | c[7]);
         // Cut to the count and the two length bytes, so that the first picture parameter set
         // claims 0x7FFF = 32767 bytes and has none.
         c.resize(nPps + 3);
         c[nPps] = 0xFF; // 255 picture parameter sets
         c[nPps + 1] = 0x7F;
         c[nPps + 2] = 0xFF;
     },
     true},
    {"an avcC cut inside its header",
     [](std::vector<WfEbmlNode>& t) { WfEbmlNth(t, WfMkv::kCodecPrivate).data.resize(6); }, true},
    {"nested elements of unknown size",
     [](std::vector<WfEbmlNode>& t) {
         // Segment, Clusters, one BlockGroup and the Block in it all lose their sizes, so the end
         // of each can be told only from the IDs that follow. Grouping replaces children inside a
         // Cluster, not the Clusters, so the pointers collected before it stay valid.
         WfForceSize(WfEbmlNth(t, WfMkv::kSegment), WfMkv::kUnknownSize);
         std::vector<WfEbmlNode*> clusters;
         WfEbmlFindAll(t, WfMkv::kCluster, clusters);
         for (WfEbmlNode* c : clusters)
             WfForceSize(*c, WfMkv::kUnknownSize);
         WfGroupBlocks(t);
         WfForceSize(WfEbmlNth(t, WfMkv::kBlockGroup, 1), WfMkv::kUnknownSize);
         WfForceSize(WfEbmlNth(t, WfMkv::kBlock, 1), WfMkv::kUnknownSize);
     },
     true},
    // Damage inside a Cluster is passed over to the next Cluster.
    {"a SimpleBlock size of 3 inside a Cluster",
     [](std::vector<WfEbmlNode>& t) { WfForceSize(*WfTrackBlocks(t, 0x81)[1], 3); }, true},
    {"a Cluster size that runs over the next Cluster",
     [](std::vector<WfEbmlNode>& t) {
         std::vector<WfEbmlNode*> all;
         WfEbmlFindAll(t, WfMkv::kCluster, all);
         std::vector<uint8_t> first, second;
         WfEbmlWrite({*all[0]}, first);
         WfEbmlWrite({*all[1]}, second);
         // The 12 bytes taken off are the Cluster's own head, a four-byte ID and an eight-byte
         // size, which a stated size does not include. With 1012 and 800 bytes written, the first
         // Cluster claims 1000 + 400 = 1400 and ends in the middle of the second.
         WfForceSize(*all[0], first.size() - 12 + second.size() / 2);
     },
     true},
    // Frames stored with zlib that do not inflate (they were never
    // compressed), and a header stripping of a megabyte.
    {"a zlib compression over frames that are not compressed",
     [](std::vector<WfEbmlNode>& t) {
         // This ID is not in WfIsMaster and the node is no master, so its children are given as
         // ready-made bytes in data.
         WfEbmlNode encodings;
         encodings.nId = 0x6D80;
         // 0x62 0x40 is the ID and 0x80 a size of 0: the ContentEncoding is there but empty, which
         // leaves its settings to the defaults.
         encodings.data = {0x62, 0x40, 0x80}; // one ContentEncoding of defaults: zlib
         WfEbmlNth(t, WfMkv::kTrackEntry).kids.push_back(encodings);
     },
     true},
    {"a header stripping of a megabyte on every frame",
     [](std::vector<WfEbmlNode>& t) {
         WfEbmlNode encodings;
         encodings.nId = 0x6D80;
         // ContentEncoding { ContentCompression { ContentCompAlgo 3, ContentCompSettings } }
         std::vector<uint8_t> compression = {0x42, 0x54, 0x81, 0x03};
         // Header stripping has the reader put these bytes back in front of each frame of the
         // track, so frames of a few bytes would all grow by a megabyte. Unlike in most rows, the
         // bytes really are in the file, once.
         WfMkv::PutElement(compression, 0x4255, std::vector<uint8_t>(1 << 20, 0),
                           WfMkv::Size::kEightBytes);
         std::vector<uint8_t> encoding;
         // The nesting is built from the inside out, since an element's size can be written only
         // once its content is complete.
         WfMkv::PutElement(encoding, 0x5034, compression, WfMkv::Size::kEightBytes);
         WfMkv::PutElement(encodings.data, 0x6240, encoding, WfMkv::Size::kEightBytes);
         WfEbmlNth(t, WfMkv::kTrackEntry).kids.push_back(encodings);
     },
     true},
    {"a Cluster of unknown size inside a Cluster of unknown size",
     [](std::vector<WfEbmlNode>& t) {
         WfEbmlNode& segment = WfEbmlNth(t, WfMkv::kSegment);
         std::vector<WfEbmlNode*> clusters;
         WfEbmlFindAll(t, WfMkv::kCluster, clusters);
         // A copy, because the node it comes from is removed from the Segment below.
         WfEbmlNode inner = *clusters.back();
         WfForceSize(inner, WfMkv::kUnknownSize);
         WfEbmlNode& outer = *clusters.front();
         WfForceSize(outer, WfMkv::kUnknownSize);
         // Two children of the outer Cluster stay in front of the inner one and the rest follow
         // it, so blocks of the outer Cluster come after a Cluster that states no end.
         outer.kids.insert(outer.kids.begin() + 2, inner);
         // Dropping the last child works because WfEbmlParse left out the Cues, which ffmpeg
         // writes behind the Clusters by default. If an element behind the Clusters were kept,
         // this would remove that instead.
         segment.kids.pop_back(); // the inner one was the last Cluster
     },
     true},
};

TEST(WholeFileDamage, MatroskaEndsInBoundedTimeWithAReasonOrWhatTheIndexHolds)
{
    const std::string src = WfSmallMkv();
    ASSERT_FALSE(src.empty());
    const std::vector<uint8_t> file = KavroTest::readFile(src);
    const std::vector<WfEbmlNode> tree = WfEbmlParse(file.data(), file.size());
    // Rows take the first, the second and the last Cluster, so a fixture with fewer than two ends
    // the test here. The lambda works on a copy because WfEbmlFindAll hands out pointers for
    // changing.
    ASSERT_LE(2u, [&] {
        std::vector<WfEbmlNode> copy = tree;
        std::vector<WfEbmlNode*> clusters;
        WfEbmlFindAll(copy, WfMkv::kCluster, clusters);
        return clusters.size();
    }());
    std::vector<uint8_t> whole;
    // The clean source is the rewritten tree, not ffmpeg's own file. Both sides of the "the damage
    // was applied" comparison thus come from WfEbmlWrite and differ by the row's change alone.
    WfEbmlWrite(tree, whole);
    WfExpectEachDamageEnds<WfMkvDamage>(whole, kWfMkvDamages,
                                        sizeof(kWfMkvDamages) / sizeof(kWfMkvDamages[0]), "mkv",
                                        [&tree](const WfMkvDamage& d) {
                                            std::vector<WfEbmlNode> copy = tree;
                                            d.apply(copy);
                                            std::vector<uint8_t> bytes;
                                            WfEbmlWrite(copy, bytes);
                                            return bytes;
                                        });
}

// --- ASF --------------------------------------------------------------------

// One second of H.264 and AAC in ASF.
std::string WfSmallAsf()
{
    return KavroTest::makeMedia(
        "wf_damage_src.asf",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=8000:duration=1", "-c:v", "libx264", "-preset",
         "ultrafast", "-bf", "0", "-g", "5", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "asf"});
}

// ASF fields are little-endian. The value is cut to the field's width, so 0xFFFFFFFF becomes
// 0xFFFF in two bytes, and a width of 0 writes nothing. Unlike PutBE32, a field outside the file
// throws.
void WfPutLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int nBytes)
{
    if (at + size_t(nBytes) > b.size())
        throw std::runtime_error("field outside the fixture");
    for (int i = 0; i < nBytes; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Reads from the highest byte down: 34 12 gives 0x1234. A width of 0 gives 0, which suits the
// packet fields that may be absent.
uint64_t WfGetLE(const std::vector<uint8_t>& b, size_t at, int nBytes)
{
    if (at + size_t(nBytes) > b.size())
        throw std::runtime_error("field outside the fixture");
    uint64_t v = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

// The offset of the nth header child whose GUID begins with these bytes.
size_t WfAsfObject(const std::vector<uint8_t>& b, uint32_t nGuidHead, int n = 0)
{
    // The Header Object's size lies behind its 16-byte GUID. Its children begin at 30, behind the
    // size, a four-byte child count and two reserved bytes. The walk goes by the sizes in the
    // file, so rows look an object up before they change a size.
    const uint64_t nHeader = WfGetLE(b, 16, 8);
    for (size_t at = 30; at + 24 <= nHeader;) {
        // n goes down only when the GUID matches, because the right side of && is not evaluated
        // otherwise; n = 1 thus passes over the first match and returns the second.
        if (WfGetLE(b, at, 4) == nGuidHead && n-- == 0)
            return at;
        at += size_t(WfGetLE(b, at + 16, 8));
    }
    throw std::runtime_error("object missing from the fixture");
}
// The first field of a GUID is stored little-endian: the file holds A1 DC AB 8C, which WfGetLE
// reads as this number.
const uint32_t kWfAsfFileProperties = 0x8CABDCA1;
const uint32_t kWfAsfStreamProperties = 0xB7DC0791;

// Where the fields of one payload lie in the file.
struct WfAsfPayload {
    // Offsets are kept together with widths because a packet's flags choose how wide its fields
    // are. A width of 0 means that the field is absent.
    size_t nStream;     // stream number byte
    size_t nObject;     // media object number
    int nObjectLen;
    size_t nOffset;     // offset into the media object
    int nOffsetLen;
    size_t nReplicated; // replicated data length
    int nReplicatedLen;
    size_t nLength;     // payload length, 0 in a single-payload packet
    int nLengthLen;
};

int WfAsfLen(int nType)
{
    // The two-bit codes 0, 1, 2 and 3 stand for 0, 1, 2 and 4 bytes.
    return nType == 3 ? 4 : nType;
}

// Every payload of every packet, as the fixture's muxer writes them (error
// correction data, several payloads a packet).
std::vector<WfAsfPayload> WfAsfPayloads(const std::vector<uint8_t>& b)
{
    // The Data Object starts where the Header Object ends, so the header's size is also its
    // offset. Rows that change this size must take their offsets first.
    const size_t nData = size_t(WfGetLE(b, 16, 8));
    // The smallest packet size in the file properties; the largest follows at + 96. The fixture's
    // packets have one fixed size, so the kth packet is found by multiplication.
    const size_t nPacket = size_t(WfGetLE(b, WfAsfObject(b, kWfAsfFileProperties) + 92, 4));
    // In the Data Object the GUID, the size and the file ID take 40 bytes. The packet count
    // follows, then two reserved bytes, and at + 50 the first packet.
    const uint64_t nPackets = WfGetLE(b, nData + 40, 8);
    std::vector<WfAsfPayload> payloads;
    for (uint64_t k = 0; k < nPackets; ++k) {
        size_t at = nData + 50 + size_t(k) * nPacket;
        if (b.at(at) != 0x82)
            throw std::runtime_error("packet without error correction data");
        // 0x82 announces two bytes of error correction data, so three bytes are passed over with
        // the flag byte itself.
        at += 3;
        const uint8_t nFlags = b.at(at), nProperty = b.at(at + 1);
        // Passes over the two flag bytes, the packet length, sequence and padding length fields,
        // whose widths the flags give, and six bytes of send time and duration.
        at += 2 + size_t(WfAsfLen((nFlags >> 5) & 3) + WfAsfLen((nFlags >> 1) & 3) +
                         WfAsfLen((nFlags >> 3) & 3)) +
              6;
        if ((nFlags & 1) == 0)
            throw std::runtime_error("packet with a single payload");
        const uint8_t nPayloadFlags = b.at(at++);
        // The low six bits are the number of payloads and the top two the width code of their
        // length fields, used below.
        for (int i = 0; i < (nPayloadFlags & 0x3F); ++i) {
            WfAsfPayload p;
            p.nStream = at++;
            p.nObjectLen = WfAsfLen((nProperty >> 4) & 3);
            p.nObject = at;
            at += size_t(p.nObjectLen);
            p.nOffsetLen = WfAsfLen((nProperty >> 2) & 3);
            p.nOffset = at;
            at += size_t(p.nOffsetLen);
            p.nReplicatedLen = WfAsfLen(nProperty & 3);
            p.nReplicated = at;
            // Steps over the length field and the data it counts: a one-byte field holding 8 moves
            // on by 9. The payload's own data is passed in the same way below, which brings the
            // loop to the next payload.
            at += size_t(p.nReplicatedLen) + size_t(WfGetLE(b, p.nReplicated, p.nReplicatedLen));
            p.nLengthLen = WfAsfLen((nPayloadFlags >> 6) & 3);
            p.nLength = at;
            at += size_t(p.nLengthLen) + size_t(WfGetLE(b, p.nLength, p.nLengthLen));
            payloads.push_back(p);
        }
    }
    // Rows take payloads by number, the second among them, without looking at the count.
    if (payloads.size() < 4)
        throw std::runtime_error("too few payloads in the fixture");
    return payloads;
}

// The type-specific data of the nth stream properties object (0 video, 1 audio).
size_t WfAsfTypeData(const std::vector<uint8_t>& b, int n)
{
    // Up to here lie the GUID, the size, the two type GUIDs, the time offset, both data lengths
    // (at + 64 and + 68), the flags and a reserved field, 78 bytes in all.
    return WfAsfObject(b, kWfAsfStreamProperties, n) + 78;
}

// All values here are little-endian. In the Header Object itself the size lies at 16 and the child
// count at 24.
const Damage kWfAsfDamages[] = {
    {"a Header Object size past the end",
     [](std::vector<uint8_t>& b) { WfPutLE(b, 16, 0x7FFFFFFFFFFFFFFF, 8); }, true},
    {"a Header Object size of 2^64-1",
     [](std::vector<uint8_t>& b) { WfPutLE(b, 16, ~uint64_t(0), 8); }, true},
    {"a Header Object child count of 2^32-1",
     [](std::vector<uint8_t>& b) { WfPutLE(b, 24, 0xFFFFFFFF, 4); }, true},
    {"a stream properties object size past the header",
     [](std::vector<uint8_t>& b) {
         WfPutLE(b, WfAsfObject(b, kWfAsfStreamProperties) + 16, 0xFFFFFFFF, 8);
     },
     true},
    {"a header child of size 0",
     [](std::vector<uint8_t>& b) { WfPutLE(b, WfAsfObject(b, kWfAsfFileProperties) + 16, 0, 8); },
     true},
    {"type-specific data past its stream properties object",
     [](std::vector<uint8_t>& b) {
         WfPutLE(b, WfAsfObject(b, kWfAsfStreamProperties) + 64, 0xFFFFFFF0, 4);
     },
     true},
    {"error correction data past its stream properties object",
     [](std::vector<uint8_t>& b) {
         WfPutLE(b, WfAsfObject(b, kWfAsfStreamProperties, 1) + 68, 0xFFFFFFFF, 4);
     },
     true},
    {"a BITMAPINFOHEADER whose sizes run past its object",
     [](std::vector<uint8_t>& b) {
         // The video data starts with width, height and a reserved byte, nine bytes in all. The
         // size of the format data follows at + 9 and the BITMAPINFOHEADER itself at + 11.
         const size_t at = WfAsfTypeData(b, 0);
         WfPutLE(b, at + 9, 0xFFFF, 2);      // format data size
         WfPutLE(b, at + 11, 0xFFFFFFFF, 4); // biSize
     },
     true},
    {"a BITMAPINFOHEADER of 2^31-1 by -2^31 pixels",
     [](std::vector<uint8_t>& b) {
         // The picture's size is stored twice, in front of the BITMAPINFOHEADER and inside it (at
         // + 15 and + 19). Both copies are changed, so a reader gets the absurd size from either.
         // 0x80000000 reads as -2^31 in the signed height.
         const size_t at = WfAsfTypeData(b, 0);
         WfPutLE(b, at, 0x7FFFFFFF, 4);
         WfPutLE(b, at + 4, 0x80000000, 4);
         WfPutLE(b, at + 15, 0x7FFFFFFF, 4);
         WfPutLE(b, at + 19, 0x80000000, 4);
     },
     true},
    {"a WAVEFORMATEX extra size past its object",
     [](std::vector<uint8_t>& b) { WfPutLE(b, WfAsfTypeData(b, 1) + 16, 0xFFFF, 2); }, true},
    {"a WAVEFORMATEX of no channels at 2^32-1 samples a second",
     [](std::vector<uint8_t>& b) {
         // In a WAVEFORMATEX the channels lie at + 2, the samples a second at + 4 and the bytes a
         // second at + 8.
         const size_t at = WfAsfTypeData(b, 1);
         WfPutLE(b, at + 2, 0, 2);
         WfPutLE(b, at + 4, 0xFFFFFFFF, 4);
         WfPutLE(b, at + 8, 0xFFFFFFFF, 4);
     },
     true},
    {"a data packet size of 0",
     [](std::vector<uint8_t>& b) {
         // The smallest and the largest packet size are set together, so that they still agree and
         // the size itself has to be refused.
         const size_t at = WfAsfObject(b, kWfAsfFileProperties);
         WfPutLE(b, at + 92, 0, 4);
         WfPutLE(b, at + 96, 0, 4);
     },
     true},
    {"a data packet size of 2^32-1",
     [](std::vector<uint8_t>& b) {
         const size_t at = WfAsfObject(b, kWfAsfFileProperties);
         WfPutLE(b, at + 92, 0xFFFFFFFF, 4);
         WfPutLE(b, at + 96, 0xFFFFFFFF, 4);
     },
     true},
    {"a data packet count of 2^64-1",
     [](std::vector<uint8_t>& b) { WfPutLE(b, size_t(WfGetLE(b, 16, 8)) + 40, ~uint64_t(0), 8); },
     true},
    {"a data object size past the end",
     [](std::vector<uint8_t>& b) { WfPutLE(b, size_t(WfGetLE(b, 16, 8)) + 16, ~uint64_t(0), 8); },
     true},
    {"payload lengths past their packet",
     [](std::vector<uint8_t>& b) {
         for (const WfAsfPayload& p : WfAsfPayloads(b))
             WfPutLE(b, p.nLength, 0xFFFFFFFF, p.nLengthLen);
     },
     true},
    {"a payload length past its packet, within the file",
     [](std::vector<uint8_t>& b) {
         const WfAsfPayload p = WfAsfPayloads(b)[0];
         // ffmpeg's ASF packets are 3200 bytes by default, so 3300 reaches into the next packet
         // but not past the file; a check against the file's length alone would let it through.
         WfPutLE(b, p.nLength, 3300, p.nLengthLen);
     },
     true},
    {"one payload length past its packet",
     [](std::vector<uint8_t>& b) {
         const WfAsfPayload p = WfAsfPayloads(b)[1];
         WfPutLE(b, p.nLength, 0xFFFFFFFF, p.nLengthLen);
     },
     true},
    {"replicated data lengths past the payload",
     [](std::vector<uint8_t>& b) {
         for (const WfAsfPayload& p : WfAsfPayloads(b))
             WfPutLE(b, p.nReplicated, 0xFFFFFFFF, p.nReplicatedLen);
     },
     true},
    {"media objects that claim 2^32-1 bytes",
     [](std::vector<uint8_t>& b) {
         // The replicated data begins with the size of the whole media object, a number a reader
         // might allocate by before it has seen the bytes.
         for (const WfAsfPayload& p : WfAsfPayloads(b))
             WfPutLE(b, p.nReplicated + size_t(p.nReplicatedLen), 0xFFFFFFFF, 4);
     },
     true},
    {"fragments whose offsets into their media object disagree",
     [](std::vector<uint8_t>& b) {
         // Each payload gets an offset 0x1000 below the one before, starting with 0xFFFFEFF0 and
         // 0xFFFFDFF0, so no fragment continues another. The payloads are listed once before the
         // loop writes.
         uint32_t n = 0xFFFFFFF0;
         for (const WfAsfPayload& p : WfAsfPayloads(b))
             WfPutLE(b, p.nOffset, n -= 0x1000, p.nOffsetLen);
     },
     true},
    {"every fragment numbered as one media object",
     [](std::vector<uint8_t>& b) {
         for (const WfAsfPayload& p : WfAsfPayloads(b))
             WfPutLE(b, p.nObject, 7, p.nObjectLen);
     },
     true},
    {"payloads of a stream number never declared",
     [](std::vector<uint8_t>& b) {
         // The top bit, the key frame mark, is kept; only the stream number in the low seven bits
         // becomes 9.
         for (const WfAsfPayload& p : WfAsfPayloads(b))
             b[p.nStream] = uint8_t((b[p.nStream] & 0x80) | 9);
     },
     true},
    {"a padding length that overlaps the payloads",
     [](std::vector<uint8_t>& b) {
         // The fixture's packets state their padding in one byte, behind the
         // error correction data and the two flag bytes.
         const size_t nData = size_t(WfGetLE(b, 16, 8));
         // Changes the first packet alone: 50 bytes of Data Object head, three of error correction
         // and two of flags lie in front of the field.
         b.at(nData + 50 + 5) = 0xFF;
     },
     true},
};

TEST(WholeFileDamage, AsfEndsInBoundedTimeWithAReasonOrWhatTheIndexHolds)
{
    const std::string src = WfSmallAsf();
    ASSERT_FALSE(src.empty());
    const std::vector<uint8_t> whole = KavroTest::readFile(src);
    WfExpectEachDamageEnds<Damage>(whole, kWfAsfDamages,
                                   sizeof(kWfAsfDamages) / sizeof(kWfAsfDamages[0]), "asf",
                                   [&whole](const Damage& d) {
                                       std::vector<uint8_t> bytes = whole;
                                       d.apply(bytes);
                                       return bytes;
                                   });
}

// --- Fragmented MP4 -----------------------------------------------------------

// One second of H.264 and AAC in movie fragments, one fragment a key picture.
std::string WfSmallFragmentedMp4()
{
    // With a key picture at every fifth frame of ten a second, the file has more than one
    // fragment. default_base_moof makes the data offsets count from their moof and leaves no base
    // offset in the tfhd, which the field offsets of the rows below rely on.
    return KavroTest::makeMedia(
        "wf_damage_src_frag.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=8000:duration=1", "-c:v", "libx264", "-preset",
         "ultrafast", "-bf", "2", "-g", "5", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
         "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"});
}

// Every box of the type (its size field's offset), found by its name.
std::vector<size_t> WfFindAllTypes(const std::vector<uint8_t>& b, const char* type)
{
    // Unlike FindType this gives the start of the box, four bytes before its letters, so the same
    // field lies four bytes further from the result: flags end at + 11 and the first field is at +
    // 12.
    std::vector<size_t> found;
    for (size_t i = 4; i + 4 <= b.size(); ++i)
        if (memcmp(&b[i], type, 4) == 0)
            found.push_back(i - 4);
    if (found.empty())
        throw std::runtime_error("box missing from the fixture");
    return found;
}

// In a trun the sample count lies at + 12 and the data offset, where the flags announce one, at +
// 16.
const Damage kWfFragmentDamages[] = {
    {"a trun sample count of 2^32-1",
     [](std::vector<uint8_t>& b) { PutBE32(b, WfFindAllTypes(b, "trun")[0] + 12, 0xFFFFFFFF); },
     true},
    {"every trun sample count 2^32-1",
     [](std::vector<uint8_t>& b) {
         for (size_t at : WfFindAllTypes(b, "trun"))
             PutBE32(b, at + 12, 0xFFFFFFFF);
     },
     true},
    {"a trun data offset past the end",
     [](std::vector<uint8_t>& b) { PutBE32(b, WfFindAllTypes(b, "trun")[0] + 16, 0x7FFFFFF0); },
     true},
    {"a trun data offset before the file",
     [](std::vector<uint8_t>& b) { PutBE32(b, WfFindAllTypes(b, "trun")[1] + 16, 0x80000000); },
     true},
    {"a tfdt of 2^64-1",
     [](std::vector<uint8_t>& b) {
         const size_t at = WfFindAllTypes(b, "tfdt")[0];
         // Version 1 stores the time in 64 bits, at + 12 to + 19. In version 0 the second write
         // would fall outside the field.
         ASSERT_EQ(1, b[at + 8]) << "a 64-bit tfdt";
         PutBE32(b, at + 12, 0xFFFFFFFF);
         PutBE32(b, at + 16, 0xFFFFFFFF);
     },
     true},
    {"every tfdt 2^64-1",
     [](std::vector<uint8_t>& b) {
         for (size_t at : WfFindAllTypes(b, "tfdt")) {
             PutBE32(b, at + 12, 0xFFFFFFFF);
             PutBE32(b, at + 16, 0xFFFFFFFF);
         }
     },
     true},
    {"a tfhd default sample size of 2^32-1 for runs without sizes",
     [](std::vector<uint8_t>& b) {
         for (size_t at : WfFindAllTypes(b, "tfhd")) {
             // The three flags say that the default duration, size and sample flags are present.
             // With no optional field in front of them they follow the track ID at + 16, + 20 and
             // + 24.
             ASSERT_EQ(0x38u, b[at + 11] & 0x38u) << "tfhd with defaults";
             PutBE32(b, at + 20, 0xFFFFFFFF);
         }
         // Bit 0x02 of this byte is flag 0x000200, sizes stored per sample. Once it is cleared, a
         // reader has to take the size from the tfhd, where the huge value stands.
         for (size_t at : WfFindAllTypes(b, "trun"))
             b[at + 10] &= uint8_t(~0x02); // no sample sizes in the run
     },
     true},
    {"a tfhd default sample duration of 2^32-1 for runs without durations",
     [](std::vector<uint8_t>& b) {
         for (size_t at : WfFindAllTypes(b, "tfhd"))
             PutBE32(b, at + 16, 0xFFFFFFFF);
         // Flag 0x000100, durations stored per sample, is cleared so that the tfhd's default
         // duration applies.
         for (size_t at : WfFindAllTypes(b, "trun"))
             b[at + 10] &= uint8_t(~0x01);
     },
     true},
    {"a trex default sample size of 2^32-1 under tfhds without defaults",
     [](std::vector<uint8_t>& b) {
         for (size_t at : WfFindAllTypes(b, "trex"))
             PutBE32(b, at + 24, 0xFFFFFFFF);
         // A sample's size is looked for in the trun, then in the tfhd, then in the trex. Both
         // nearer places are switched off so that the trex value set above is the one used.
         for (size_t at : WfFindAllTypes(b, "tfhd"))
             b[at + 11] &= uint8_t(~0x38);
         for (size_t at : WfFindAllTypes(b, "trun"))
             b[at + 10] &= uint8_t(~0x02);
     },
     true},
    {"a moof larger than the file",
     [](std::vector<uint8_t>& b) { PutBE32(b, WfFindAllTypes(b, "moof")[0], 0xFFFFFFF0); }, true},
    {"a moof with a 64-bit size of 2^64-1",
     [](std::vector<uint8_t>& b) {
         // The mfhd's head takes the 64-bit size field's place.
         const size_t at = WfFindAllTypes(b, "moof")[0];
         // A 32-bit size of 1 says that the real size follows the type as a 64-bit number, at + 8.
         PutBE32(b, at, 1);
         PutBE32(b, at + 8, 0xFFFFFFFF);
         PutBE32(b, at + 12, 0xFFFFFFFF);
     },
     true},
    {"a traf larger than its moof",
     [](std::vector<uint8_t>& b) { PutBE32(b, WfFindAllTypes(b, "traf")[0], 0x7FFFFFFF); }, true},
    {"a traf for a track id never declared in the moov",
     [](std::vector<uint8_t>& b) { PutBE32(b, WfFindAllTypes(b, "tfhd")[0] + 12, 77); }, true},
    {"every traf for a track id never declared in the moov",
     [](std::vector<uint8_t>& b) {
         for (size_t at : WfFindAllTypes(b, "tfhd"))
             PutBE32(b, at + 12, 0xFFFFFFFF);
     },
     true},
    {"no trex for the tracks",
     [](std::vector<uint8_t>& b) {
         // Renamed to a box that readers skip, of the same length, so every size and offset around
         // it stays true and only the defaults for the tracks are gone.
         for (size_t at : WfFindAllTypes(b, "trex"))
             memcpy(&b[at + 4], "free", 4);
     },
     true},
};

TEST(WholeFileDamage, FragmentedMp4EndsInBoundedTimeWithAReasonOrWhatTheIndexHolds)
{
    const std::string src = WfSmallFragmentedMp4();
    ASSERT_FALSE(src.empty());
    const std::vector<uint8_t> whole = KavroTest::readFile(src);
    WfExpectEachDamageEnds<Damage>(whole, kWfFragmentDamages,
                                   sizeof(kWfFragmentDamages) / sizeof(kWfFragmentDamages[0]),
                                   "mp4", [&whole](const Damage& d) {
                                       std::vector<uint8_t> bytes = whole;
                                       d.apply(bytes);
                                       return bytes;
                                   });
}

// What the library prints while alive.
class PrintCapture {
public:
    // The text is cleared before the print function is set, so it holds what is printed from here
    // on. It is static because the callback carries no object, which allows one capture at a time.
    PrintCapture()
    {
        s_text.clear();
        Kavro::Infra::setPrintLevel(3);
        Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc(&PrintCapture::collect));
    }
    // An empty function takes the callback out again, so later tests do not print into this text.
    ~PrintCapture() { Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc()); }
    const std::string& text() const { return s_text; }

private:
    static void collect(const char* text) { s_text += text; }
    static std::string s_text;
};
std::string PrintCapture::s_text;

TEST(WholeFileDamage, ReachingTheEndOfASourceIsNoReadError)
{
    // The same end-of-file question is put to a transport stream and to an MP4, a source read
    // straight through and one read by its index.
    const std::string ts = KavroTest::makeSmallTs("wf_end_src.ts", "1");
    const std::string mp4 = SmallMp4();
    ASSERT_FALSE(ts.empty() || mp4.empty());
    KavroTest::TempDir dir("wholeend");
    for (const std::string& src : {ts, mp4}) {
        SCOPED_TRACE(src);
        // Made anew for each source and before the run starts, so the text belongs to this
        // conversion.
        PrintCapture capture;
        const std::string out = dir.file("out.avi");
        remove(out.c_str());
        const Result r = ConvertDamaged("avi", src, out);
        EXPECT_TRUE(r.bStopped) << r.nError;
        // The check rests on the wording of the library's message. If that wording changes, the
        // phrase here must change with it, or the search finds nothing whatever is logged.
        EXPECT_EQ(std::string::npos, capture.text().find("fread get error")) << capture.text();
    }
}

} // namespace
