// Output helpers of the convertor: the growable buffer, the list of kept
// copies, the output file, folder making and the lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "convertor/PathFolders.h"
#include "convertor/SCBuffer.h"
#include "convertor/SCFile.h"
#include "convertor/SCMutex.h"
#include "convertor/StreamConvertorData.h"

using namespace Kavro::StreamConvertor;

namespace {
bool IsDir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

TEST(SCBufferTest, GrowsByDoubling)
{
    CSCBuffer b;
    std::vector<uint8_t> data(400000, 0x5A);
    ASSERT_EQ(b.append(data.data(), 20000), 0);
    EXPECT_EQ(b.getCapacity(), 32768);
    EXPECT_EQ(b.getLength(), 20000);
    const struct {
        int nAppend, nCapacity;
    } steps[] = {{40000, 65536},   {70000, 131072}, {1, 131072},
                 {100000, 262144}, {70000, 524288}, {65536, 524288}};
    int nTotal = 20000;
    for (const auto& s : steps) {
        ASSERT_EQ(b.append(data.data(), s.nAppend), 0);
        nTotal += s.nAppend;
        EXPECT_EQ(b.getCapacity(), s.nCapacity) << nTotal;
        EXPECT_EQ(b.getLength(), nTotal);
    }
    EXPECT_EQ(b.getData()[nTotal - 1], 0x5A);
    b.clear();
    EXPECT_EQ(b.getLength(), 0);
    EXPECT_EQ(b.getCapacity(), 524288);
}

// One input's whole output collects in the buffer (a block of key pictures
// each with large parameter sets in front): the blocks it takes on the way
// are new memory the content is copied into, so together they must stay in
// proportion to the bytes appended, whether they come in packets or at once.
TEST(SCBufferTest, CollectingALargeOutputCostsInProportionToIt)
{
    const int kTotal = 8 * 1024 * 1024;
    const std::vector<uint8_t> packet(188 * 7, 0x47);
    const struct {
        const char* name;
        int nPiece;
    } runs[] = {{"TS packets", 188}, {"PES-sized pieces", 188 * 7}, {"one piece", kTotal}};
    std::vector<uint8_t> whole(kTotal, 0x47);
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        CSCBuffer b;
        int64_t nBlockBytes = 0; // bytes of every block the buffer took
        int nBlocks = 0;
        for (int nIn = 0; nIn < kTotal; nIn += r.nPiece) {
            const uint8_t* p = r.nPiece == kTotal ? whole.data() : packet.data();
            const int nCapacity = b.getCapacity();
            ASSERT_EQ(b.append(p, std::min(r.nPiece, kTotal - nIn)), 0);
            if (b.getCapacity() != nCapacity) {
                nBlockBytes += b.getCapacity();
                ++nBlocks;
            }
        }
        ASSERT_EQ(b.getLength(), kTotal);
        EXPECT_EQ(b.getData()[kTotal - 1], 0x47);
        // Doubling: the blocks add up to under twice the last, which is
        // under twice the content.
        EXPECT_LE(nBlockBytes, 4LL * kTotal) << nBlocks << " blocks";
        EXPECT_LE(b.getCapacity(), 2 * kTotal);
    }
}

TEST(SCBufferTest, RefusalsChangeNothing)
{
    CSCBuffer b;
    uint8_t x = 1;
    EXPECT_EQ(b.append(nullptr, 5), 1);
    EXPECT_EQ(b.append(&x, 0), 0);
    EXPECT_EQ(b.getData(), nullptr);
    EXPECT_EQ(b.getCapacity(), 0);
    EXPECT_EQ(b.tryAppend(&x, 1), 10); // no block yet
    EXPECT_EQ(b.append(&x, -1), 10);
    ASSERT_EQ(b.allocate(4), 0);
    EXPECT_EQ(b.getData()[3], 0);
    uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(b.tryAppend(abc, 3), 0);
    EXPECT_EQ(b.tryAppend(abc, 2), 10);
    EXPECT_EQ(b.tryAppend(nullptr, 1), 1);
    EXPECT_EQ(b.getLength(), 3);
    // Growing keeps the content.
    ASSERT_EQ(b.grow(), 0);
    EXPECT_EQ(b.getCapacity(), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.getData()), 3), "abc");
    EXPECT_EQ(b.allocate(0), 10);
    EXPECT_EQ(b.getData(), nullptr);
}

// The room at the buffer's end: grown as append grows it, and bytes written
// there count once appended from there, without a copy; bytes from elsewhere
// are copied as before.
TEST(SCBufferTest, RoomTakesBytesWrittenInPlace)
{
    CSCBuffer b;
    int nRoom = 0;
    EXPECT_EQ(b.room(-1, &nRoom), nullptr);
    EXPECT_EQ(b.room(5, nullptr), nullptr);
    uint8_t* p = b.room(20000, &nRoom);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.getCapacity(), 32768);
    EXPECT_EQ(nRoom, 32768);
    EXPECT_EQ(b.getLength(), 0); // nothing counts before it is appended
    memset(p, 0x11, 20000);
    ASSERT_EQ(b.append(p, 20000), 0);
    EXPECT_EQ(b.getLength(), 20000);
    // Past the capacity: the content moves with the grown block.
    p = b.room(20000, &nRoom);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.getCapacity(), 65536);
    EXPECT_EQ(nRoom, 65536 - 20000);
    EXPECT_EQ(p, b.getData() + 20000);
    memset(p, 0x22, 100);
    ASSERT_EQ(b.append(p, 100), 0);
    // Bytes from elsewhere are copied; a room left unused changes nothing.
    const std::vector<uint8_t> other(50, 0x33);
    ASSERT_NE(b.room(1000, &nRoom), nullptr);
    ASSERT_EQ(b.append(other.data(), 50), 0);
    ASSERT_EQ(b.getLength(), 20150);
    std::vector<uint8_t> want(20000, 0x11);
    want.insert(want.end(), 100, 0x22);
    want.insert(want.end(), 50, 0x33);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), b.getData()));
    // The room never reaches past what an int holds.
    EXPECT_EQ(b.room(0x7FFFFFFF, &nRoom), nullptr);
    EXPECT_EQ(b.getLength(), 20150);
}

TEST(SCDataListTest, KeepsOwnedCopies)
{
    CSCDataList list;
    uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(list.copyAndKeep(nullptr, 3), nullptr);
    EXPECT_EQ(list.copyAndKeep(data, 0), nullptr);
    uint8_t* p = list.copyAndKeep(data, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, data);
    data[0] = 9;
    EXPECT_EQ(p[0], 1);
    list.copyAndKeep(data, 1);
    EXPECT_EQ(list.count(), 2u);
    list.freeAll();
    EXPECT_EQ(list.count(), 0u);

    CStreamConvertorDataImpl none;
    EXPECT_EQ(none.getData(), nullptr);
    EXPECT_EQ(none.getSize(), 0);
    CStreamConvertorDataImpl view(data, 3);
    IStreamConvertorData* pData = &view;
    EXPECT_EQ(pData->getData(), data);
    EXPECT_EQ(pData->getSize(), 3);
}

TEST(SCFileTest, ModesAndClosedFile)
{
    KavroTest::TempDir dir("scfile");
    std::string path = dir.file("out.bin");
    CSCFile f;
    uint8_t buf[8] = {};
    EXPECT_EQ(f.write("x", 1), 0);
    EXPECT_EQ(f.read(buf, 1), 0);
    EXPECT_EQ(f.getLength(), 0);
    EXPECT_FALSE(f.seek(0, 0));
    EXPECT_FALSE(f.open(path.c_str(), 2)); // read and write an existing file
    EXPECT_FALSE(f.open(path.c_str(), 0));
    ASSERT_TRUE(f.open(path.c_str(), 3));
    EXPECT_EQ(f.getPath(), path);
    EXPECT_EQ(f.write("abcdef", 6), 6);
    EXPECT_EQ(f.getLength(), 6);
    ASSERT_TRUE(f.seek(2, 0));
    EXPECT_EQ(f.read(buf, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "cd");
    EXPECT_TRUE(f.seek(-1, 2));
    EXPECT_EQ(f.getPosition(), 5);
    EXPECT_TRUE(f.seek(3, 5)); // unknown origin: true, nothing moves
    EXPECT_EQ(f.getPosition(), 5);
    // A mode outside 0 to 4 opens nothing and closes what was open.
    EXPECT_FALSE(f.open(path.c_str(), 7));
    EXPECT_FALSE(f.isOpen());
    for (int nMode : {1, 4}) {
        ASSERT_TRUE(f.open(path.c_str(), nMode)) << nMode;
        EXPECT_EQ(f.getLength(), 0) << nMode; // truncated
        f.write("z", 1);
    }
    ASSERT_TRUE(f.open(path.c_str(), 2));
    EXPECT_EQ(f.getLength(), 1);
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.getPath().empty());
    EXPECT_FALSE(f.isOpen());

    // Mode 5 makes a file or nothing.
    EXPECT_FALSE(f.open(path.c_str(), 5));
    ASSERT_TRUE(f.open(dir.file("new.bin").c_str(), 5));
    EXPECT_EQ(f.write("q", 1), 1);
    f.close();
}

TEST(SCFileTest, ClaimTakesOnlyWhatHoldsNoData)
{
    KavroTest::TempDir dir("scfile");
    std::string full = dir.file("full.bin"), empty = dir.file("empty.bin");
    CSCFile f;
    ASSERT_TRUE(f.open(full.c_str(), 3));
    f.write("data", 4);
    ASSERT_TRUE(f.open(empty.c_str(), 3));
    f.close();

    CSCFile claim, second;
    // A disk is never an output (opening it writes nothing).
    for (const char* disk : {"/dev/loop0", "/dev/sda", "/dev/vda"}) {
        struct stat st;
        if (::stat(disk, &st) == 0 && S_ISBLK(st.st_mode))
            EXPECT_FALSE(claim.claim(disk)) << disk;
    }
    EXPECT_FALSE(claim.claim(full.c_str()));
    EXPECT_FALSE(claim.claim(dir.path().c_str()));
    EXPECT_FALSE(claim.claim(""));
    ASSERT_TRUE(claim.claim(empty.c_str()));
    EXPECT_FALSE(claim.madeByClaim());
    EXPECT_FALSE(second.claim(empty.c_str())); // held by the first
    EXPECT_EQ(claim.write("ab", 2), 2);
    EXPECT_TRUE(claim.removeIfSame());
    EXPECT_FALSE(claim.removeIfSame()); // gone already
    ASSERT_TRUE(second.claim(dir.file("made.bin").c_str()));
    EXPECT_TRUE(second.madeByClaim());
    ASSERT_TRUE(f.open(full.c_str(), 2));
    EXPECT_EQ(f.getLength(), 4); // never truncated
    // A path that names another file by now is left alone.
    ASSERT_EQ(0, rename(full.c_str(), dir.file("made.bin").c_str()));
    EXPECT_FALSE(second.removeIfSame());
    ASSERT_TRUE(f.open(dir.file("made.bin").c_str(), 2));
    EXPECT_EQ(f.getLength(), 4);
}

namespace {
std::string ReadAll(const std::string& path)
{
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        data.append(buf, n);
    fclose(f);
    return data;
}
} // namespace

// Writes through the buffer land where the seeks before them put them, as
// unbuffered writes do: checked against a model of the file over writes of
// every size around the buffer's, patches inside and before the collected
// bytes, holes beyond the end, reads and lengths in between.
TEST(SCFileTest, BufferedWritesLandWhereSeeksPutThem)
{
    KavroTest::TempDir dir("scfile");
    for (size_t nBuffer : {1, 7, 64, 4096}) {
        SCOPED_TRACE(nBuffer);
        std::string path = dir.file("buffered.bin");
        CSCFile f;
        ASSERT_TRUE(f.open(path.c_str(), CSCFile::ModeReadWriteCreate));
        f.setWriteBuffer(nBuffer);
        std::string model;
        int64_t nPos = 0;
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        for (int i = 0; i < 600; ++i) {
            switch (next(8)) {
            case 0: { // from the start, up to a little past the end
                int64_t nTo = int64_t(next(uint32_t(model.size() + 20)));
                ASSERT_TRUE(f.seek(nTo, 0));
                nPos = nTo;
                break;
            }
            case 1: { // back from here
                int64_t nBack = nPos > 0 ? int64_t(next(uint32_t(nPos + 1))) : 0;
                ASSERT_TRUE(f.seek(-nBack, 1));
                nPos -= nBack;
                break;
            }
            case 2:
                ASSERT_TRUE(f.seek(0, 2));
                nPos = int64_t(model.size());
                break;
            case 3: {
                EXPECT_EQ(int64_t(model.size()), f.getLength());
                char c = 0;
                int64_t nGot = f.read(&c, 1);
                if (nPos < int64_t(model.size())) {
                    ASSERT_EQ(1, nGot);
                    EXPECT_EQ(model[size_t(nPos)], c) << "at " << nPos;
                    ++nPos;
                } else {
                    EXPECT_EQ(0, nGot);
                }
                break;
            }
            default: {
                std::string piece(1 + next(nBuffer * 3), '\0');
                for (char& c : piece)
                    c = char('a' + next(26));
                ASSERT_EQ(int64_t(piece.size()), f.write(piece.data(), int64_t(piece.size())));
                if (model.size() < size_t(nPos) + piece.size())
                    model.resize(size_t(nPos) + piece.size(), '\0');
                model.replace(size_t(nPos), piece.size(), piece);
                nPos += int64_t(piece.size());
                break;
            }
            }
            ASSERT_EQ(nPos, f.getPosition()) << "step " << i;
        }
        EXPECT_TRUE(f.close());
        EXPECT_EQ(model, ReadAll(path));

        // A seek before the start makes every later write fail, as unbuffered.
        ASSERT_TRUE(f.open(path.c_str(), CSCFile::ModeReadWriteCreate));
        f.setWriteBuffer(nBuffer);
        EXPECT_EQ(2, f.write("ab", 2));
        EXPECT_TRUE(f.seek(-5, 1));
        EXPECT_EQ(0, f.write("c", 1));
        EXPECT_TRUE(f.seek(0, 0));
        EXPECT_EQ(0, f.write("c", 1));
        EXPECT_TRUE(f.close());
        EXPECT_EQ("ab", ReadAll(path));
    }
}

// The collecting block grows with the output up to its bound: bytes and
// patches of collected ones (a box size written back, as MP4 does) land
// right while it grows through every step, at the bound and past it.
TEST(SCFileTest, BufferGrowsWithTheOutputAndKeepsPatches)
{
    KavroTest::TempDir dir("scfile");
    const std::string path = dir.file("grown.bin");
    CSCFile f;
    ASSERT_TRUE(f.claim(path.c_str()));
    f.setWriteBuffer(size_t(1) << 20);
    std::string model;
    uint32_t seed = 4242;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    size_t nBoxStart = 0;
    while (model.size() < (size_t(3) << 20)) {
        std::string piece(1 + next(40000), '\0');
        for (char& c : piece)
            c = char('a' + next(26));
        ASSERT_EQ(int64_t(piece.size()), f.write(piece.data(), int64_t(piece.size())));
        model += piece;
        if (next(16) == 0) {
            // The size of the box begun before goes back to its start.
            const std::string size = std::to_string(model.size() - nBoxStart);
            ASSERT_TRUE(f.seek(int64_t(nBoxStart), 0));
            ASSERT_EQ(int64_t(size.size()), f.write(size.data(), int64_t(size.size())));
            model.replace(nBoxStart, size.size(), size);
            ASSERT_TRUE(f.seek(int64_t(model.size()), 0));
            nBoxStart = model.size();
        }
    }
    EXPECT_TRUE(f.close());
    EXPECT_EQ(model, ReadAll(path));
}

// Bytes written into the collecting block through room() are taken where
// they lie, across the hand-on of full pieces, beside plain writes and
// patches of collected bytes; a room left unused changes nothing, and one
// written back at another place (after a seek) lands there from a copy.
TEST(SCFileTest, RoomTakesBytesInPlaceAcrossPieces)
{
    for (size_t nCap : {64, 4096}) {
        SCOPED_TRACE(nCap);
        KavroTest::TempDir dir("scfile");
        const std::string path = dir.file("room.bin");
        CSCFile f;
        size_t nRoom = 0;
        EXPECT_EQ(nullptr, f.room(1, &nRoom)); // closed
        ASSERT_TRUE(f.claim(path.c_str()));
        EXPECT_EQ(nullptr, f.room(1, &nRoom)); // writes not collected
        f.setWriteBuffer(nCap);
        EXPECT_EQ(nullptr, f.room(nCap, &nRoom)); // never a whole piece
        EXPECT_EQ(nullptr, f.room(1, nullptr));
        std::string model;
        uint32_t seed = 777;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        auto fill = [&next](uint8_t* p, size_t n) {
            for (size_t i = 0; i < n; ++i)
                p[i] = uint8_t('a' + next(26));
        };
        int nInPlace = 0;
        for (int i = 0; i < 800; ++i) {
            const size_t nNeed = 1 + next(uint32_t(nCap - 1));
            switch (next(5)) {
            case 0:
            case 1: { // a block converted into the room, handed on whole or less
                uint8_t* p = f.room(nNeed, &nRoom);
                ASSERT_NE(nullptr, p);
                ASSERT_GE(nRoom, nNeed);
                const size_t n = 1 + next(uint32_t(nNeed));
                fill(p, n);
                model.append(reinterpret_cast<const char*>(p), n);
                ASSERT_EQ(int64_t(n), f.write(p, int64_t(n)));
                // Taken in place: the room goes on right behind it.
                if (nRoom > n) {
                    size_t nAfter = 0;
                    EXPECT_EQ(p + n, f.room(1, &nAfter));
                    EXPECT_EQ(nRoom - n, nAfter);
                    ++nInPlace;
                }
                break;
            }
            case 2: { // plain bytes
                std::vector<uint8_t> piece(1 + next(uint32_t(2 * nCap)));
                fill(piece.data(), piece.size());
                ASSERT_EQ(int64_t(piece.size()), f.write(piece.data(), int64_t(piece.size())));
                model.append(piece.begin(), piece.end());
                break;
            }
            case 3: { // a patch of bytes written before, then on at the end
                if (model.empty())
                    break;
                const size_t nAt = next(uint32_t(model.size()));
                const std::string patch(std::min<size_t>(1 + next(8), model.size() - nAt), '#');
                ASSERT_TRUE(f.seek(int64_t(nAt), 0));
                ASSERT_EQ(int64_t(patch.size()), f.write(patch.data(), int64_t(patch.size())));
                model.replace(nAt, patch.size(), patch);
                ASSERT_TRUE(f.seek(int64_t(model.size()), 0));
                break;
            }
            case 4: { // a room left unused, or its bytes written elsewhere
                uint8_t* p = f.room(nNeed, &nRoom);
                ASSERT_NE(nullptr, p);
                fill(p, nNeed);
                if (model.empty() || next(2) == 0)
                    break;
                const size_t nAt = next(uint32_t(model.size()));
                const size_t n = std::min(nNeed, model.size() - nAt);
                const std::string bytes(reinterpret_cast<const char*>(p), n);
                ASSERT_TRUE(f.seek(int64_t(nAt), 0));
                ASSERT_EQ(int64_t(n), f.write(p, int64_t(n)));
                model.replace(nAt, n, bytes);
                ASSERT_TRUE(f.seek(int64_t(model.size()), 0));
                break;
            }
            }
        }
        EXPECT_GT(nInPlace, 50);
        EXPECT_EQ(int64_t(model.size()), f.getLength());
        EXPECT_TRUE(f.close());
        EXPECT_EQ(model, ReadAll(path));
    }
}

// A buffered write the file system refuses is reported at the write that
// hands it on, at flush or at close, never taken for success; and a device
// (which the buffer leaves alone) still fails at the write itself.
TEST(SCFileTest, BufferedWriteFailureIsReported)
{
    // The size limit holds for the whole process: a new one takes it.
    const KavroTest::TestPart& part = KavroTest::currentTestPart();
    if (part.name == "limited") {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        if (part.args.size() != 1 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(10);
        const std::string& path = part.args[0];
        for (int nClose = 0; nClose < 2; ++nClose) {
            CSCFile f;
            if (!f.open(path.c_str(), CSCFile::ModeReadWriteCreate))
                _exit(11);
            f.setWriteBuffer(1000);
            char piece[100] = {};
            for (int i = 0; i < 30; ++i) {
                if (f.write(piece, sizeof(piece)) != int64_t(sizeof(piece)))
                    _exit(12); // 3000 bytes fit
            }
            // 5000 do not: some write may say so, the end must.
            for (int i = 0; i < 20; ++i) {
                if (f.write(piece, sizeof(piece)) < int64_t(sizeof(piece)))
                    break;
            }
            if (nClose == 0 ? f.flush() : f.close())
                _exit(13); // the lost bytes were reported as written
            if (f.write(piece, 1) != 0)
                _exit(14); // a later write is taken after the loss
        }
        // Writes of less than the buffer that pass the limit only at the end.
        CSCFile f;
        if (!f.open(path.c_str(), CSCFile::ModeReadWriteCreate))
            _exit(11);
        f.setWriteBuffer(8192);
        std::string bytes(5000, 'x');
        if (f.write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
            _exit(15);
        if (f.close())
            _exit(16);
        _exit(0);
    }
    KavroTest::TempDir dir("scfile");
    const KavroTest::ProcessResult run = KavroTest::runTestPart("limited", {dir.file("limited.bin")});
    EXPECT_EQ(0, run.exitCode) << run.out;

    const char* kFull = "/dev/full";
    struct stat st;
    if (::stat(kFull, &st) == 0 && S_ISCHR(st.st_mode)) {
        CSCFile f;
        ASSERT_TRUE(f.open(kFull, CSCFile::ModeWrite));
        f.setWriteBuffer(1 << 20);
        EXPECT_EQ(0, f.write("x", 1));
    }
}

// An output given up (its file was moved or replaced) takes nothing more: not
// the bytes a share of it collected before, nor any written after; kept, it
// gets them at its close. Its identity is that of the file it holds.
TEST(SCFileTest, DroppedOutputTakesNothingMoreThroughAnyShare)
{
    for (bool bDrop : {false, true}) {
        SCOPED_TRACE(bDrop ? "dropped" : "kept");
        KavroTest::TempDir dir("scfile");
        const std::string path = dir.file("out.bin");
        CSCFile claimed, writer;
        ASSERT_TRUE(claimed.claim(path.c_str()));
        ASSERT_TRUE(writer.share(claimed));
        writer.setWriteBuffer(4096);
        ASSERT_EQ(3, writer.write("abc", 3)); // collected, not yet in the file
        uint64_t nDevice = 0, nInode = 0;
        ASSERT_TRUE(claimed.identity(nDevice, nInode));
        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        EXPECT_EQ(uint64_t(st.st_dev), nDevice);
        EXPECT_EQ(uint64_t(st.st_ino), nInode);
        if (bDrop) {
            claimed.drop();
            EXPECT_EQ(0, writer.write("def", 3));
        }
        writer.close();
        claimed.close();
        EXPECT_EQ(bDrop ? "" : "abc", ReadAll(path));
        EXPECT_FALSE(claimed.identity(nDevice, nInode));
    }
}

TEST(PathFoldersTest, MakesEveryMissingFolder)
{
    KavroTest::TempDir dir("folders");
    CreatePathFolders((dir.path() + "/a/b/c").c_str());
    EXPECT_TRUE(IsDir(dir.path() + "/a/b/c"));
    CreatePathFolders((dir.path() + "/d/e/").c_str());
    EXPECT_TRUE(IsDir(dir.path() + "/d/e"));
    // Stops at the first folder that cannot be made: a file stands in the way.
    FILE* f = fopen((dir.path() + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    CreatePathFolders((dir.path() + "/file/x/y").c_str());
    EXPECT_FALSE(IsDir(dir.path() + "/file/x"));
    // A path longer than the working text is left alone.
    std::string longPath = dir.path() + "/" + std::string(300, 'q') + "/r";
    CreatePathFolders(longPath.c_str());
    EXPECT_FALSE(IsDir(dir.path() + "/" + std::string(300, 'q')));

    // The string form makes the folders before each separator and goes on after a failure.
    CreatePathFoldersStr(dir.path() + "/s/t/name.mp4");
    EXPECT_TRUE(IsDir(dir.path() + "/s/t"));
    EXPECT_FALSE(IsDir(dir.path() + "/s/t/name.mp4"));
    CreatePathFoldersStr(dir.path() + "/file/u/v/w");
    EXPECT_FALSE(IsDir(dir.path() + "/file/u"));
}

TEST(SCMutexTest, ScopedLockLeavesOnceAndTheLockIsRecursive)
{
    CSCMutex m;
    {
        CSCAutoMutexLock outer(&m);
        CSCAutoMutexLock inner(&m); // the same thread enters again
        inner.unlock();
    }
    // Had the early unlock been repeated by the destructor, the lock would be
    // left unbalanced and another thread could not take it (or it would be UB).
    std::atomic<bool> bTaken(false);
    {
        CSCAutoMutexLock held(&m);
        held.unlock();
        std::thread t([&] {
            CSCAutoMutexLock other(&m);
            bTaken = true;
        });
        t.join();
    }
    EXPECT_TRUE(bTaken);
    CSCAutoMutexLock none(nullptr);
    none.unlock();
}
