/*
 * Checks the cache file from three sides: its bytes, its answers about frames and objects, and its
 * behaviour when the file or the writer is damaged. A cache is opened in mode 0 to create, 1 to
 * update or 2 to read; frames are added, filled with doubles or with links to the previous frame,
 * and stay unsaved until flush or close(1). Reads then find them in memory or in the file alike.
 * The worked example fixes the layout, and the damage tests overwrite its known offsets. Tests
 * that need resource limits or kills run in a child process and compare the file before and after.
 */
#include "CacheFile.h"

#include "tempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint64_t kWriteView = 0x100000;
// An index entry takes 16 bytes, a time and a file offset, so this view holds 12800 entries and
// reads the small indexes here in one go.
constexpr uint64_t kIndexView = 204800;

// Steps of 0.25 are exact in binary for these small values, so the tests can compare with == after
// a round trip. doublesFrom(1.0, 14) runs from 1.0 to 4.25.
std::vector<double> doublesFrom(double start, size_t n) {
    std::vector<double> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = start + 0.25 * static_cast<double>(i);
    return d;
}

// Copies the view into memory of its own, sized by the view's count, so a wrong length fails a
// comparison as surely as a wrong value.
std::vector<double> copyOut(const CacheFile::ObjectData& data) {
    std::vector<double> out(data.view.count);
    data.view.copyTo(out.data());
    return out;
}

template <typename T>
T field(const std::vector<uint8_t>& bytes, size_t offset) {
    // Copied with memcpy because fields need not be aligned for T: the index has a double at
    // offset 300. The caller keeps offset plus the size of T within the bytes.
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The worked example of the format: one slot, 14 doubles at 1.0, a link at 2.0.
void writeWorkedExample(const std::string& path) {
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(path), 0);
    c.setNumMeshes(1);
    const auto d = doublesFrom(1.0, 14);
    c.addFrame(1.0);
    c.setObjectData(1.0, 0, d.data(), 14);
    c.addFrame(2.0);
    c.linkObjectToPrevious(2.0, 0);
    // Unsaved bytes cover the frames alone, 180 + 68 = 248; the 40-byte header and the 44-byte
    // index are not counted.
    EXPECT_EQ(c.unsavedBytes(), 332u - 40 - 44);
    // close(1) stores the unsaved frames and keeps the file, while close(0) deletes it.
    c.close(1);
}

// The call throws, and says why: a cause of its own, not the bare exception's name.
template <typename Call>
::testing::AssertionResult saysWhy(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        const std::string what = e.what();
        // The second text is what a plain std::exception reports in the GNU library, so it counts
        // as no cause.
        if (what.empty() || what == "std::exception") return ::testing::AssertionFailure() << "no cause given";
        return ::testing::AssertionSuccess() << what;
    }
    return ::testing::AssertionFailure() << "did not throw";
}

// Opens a possibly damaged file and touches everything it offers; must never crash.
void exerciseFile(const std::string& path, int mode, uint64_t indexView) {
    // The cache is built outside the try blocks: a refused open ends the exercise, but a failing
    // frame does not stop the ones after it.
    CacheFile c(kWriteView, indexView);
    try {
        c.open(widePath(path), mode);
    } catch (const std::exception&) {
        return;
    }
    for (uint32_t i = 0; i < c.numFrames(); ++i) {
        try {
            const double t = c.frameTime(i);
            // A damaged frame may claim billions of slots, so at most four are tried.
            const uint32_t slots = std::min<uint32_t>(c.frameObjectCount(i), 4);
            c.prevTime(t);
            c.nextTime(t);
            for (uint32_t s = 0; s < slots; ++s) {
                const auto data = c.getObjectData(t, s);
                double sum = 0;
                // Each double is read, so a view reaching outside the file would show up here. The
                // sum is only there to use the values.
                for (uint64_t k = 0; k < data.view.count; ++k) sum += data.view.at(k);
                (void)sum;
            }
        } catch (const std::exception&) {}
    }
    try {
        c.close(1);
    } catch (const std::exception&) {}
}

} // namespace

// A difference of 5e-7 counts as the same time and 2e-6 does not. The extreme pair must still be
// ordered, although its difference overflows to infinity; those two values also stand for "no
// earlier" and "no later" frame.
TEST(CacheFile, TimeOrderHasAToleranceOfOneMicrosecond) {
    EXPECT_TRUE(timeEqual(1.0, 1.0 + 5e-7));
    EXPECT_FALSE(timeLess(1.0, 1.0 + 5e-7));
    EXPECT_TRUE(timeLess(1.0, 1.0 + 2e-6));
    EXPECT_TRUE(timeLess(-DBL_MAX, DBL_MAX));
}

TEST(CacheFile, WorkedExampleIsTheFileFieldForField) {
    TempFolder dir;
    const std::string path = dir.file("example.zel_cache");
    writeWorkedExample(path);
    const auto b = readBytes(path);
    // Header 40, first frame 180, second frame 68 and index 44 bytes add up to 332.
    ASSERT_EQ(b.size(), 332u);
    EXPECT_EQ(std::memcmp(b.data(), "Zel Cache\0", 10), 0);
    EXPECT_EQ(field<uint16_t>(b, 10), 0u);
    // The version, then the header's own size, then the number of slots. The damage tests below
    // overwrite these same offsets.
    EXPECT_EQ(field<uint32_t>(b, 12), 100u);
    EXPECT_EQ(field<uint32_t>(b, 16), 40u);
    EXPECT_EQ(field<uint32_t>(b, 20), 1u);
    EXPECT_EQ(field<uint32_t>(b, 24), 2u);
    EXPECT_EQ(field<uint32_t>(b, 28), 0u);
    // The offset of the index, which follows the last frame: 40 + 180 + 68 = 288.
    EXPECT_EQ(field<uint64_t>(b, 32), 288u);
    // Where a frame starts and the values that differ between the two. A 32-byte head comes before
    // the payload, so the first frame ends at 40 + 32 + 148 = 220, where the second begins.
    struct Frame {
        size_t at;
        uint32_t payload;
        double time;
        uint32_t dataSize, count;
    };
    for (const Frame& f : {Frame{40, 148, 1.0, 124, 14}, Frame{220, 36, 2.0, 12, 0}}) {
        EXPECT_EQ(field<uint32_t>(b, f.at), 2u);
        EXPECT_EQ(field<uint32_t>(b, f.at + 4), 32u);
        EXPECT_EQ(field<uint32_t>(b, f.at + 8), f.payload);
        EXPECT_EQ(field<uint32_t>(b, f.at + 12), 0u);
        EXPECT_EQ(field<double>(b, f.at + 16), f.time);
        EXPECT_EQ(field<uint32_t>(b, f.at + 24), 1u);
        EXPECT_EQ(field<uint32_t>(b, f.at + 28), 0u);
        // The payload is an object head of 24 bytes and a data chunk of 12 bytes plus 8 per
        // double: 24 + 12 + 8 * 14 = 148, or 24 + 12 = 36 for a link.
        EXPECT_EQ(field<uint32_t>(b, f.at + 32), 3u);
        EXPECT_EQ(field<uint32_t>(b, f.at + 36), 24u);
        EXPECT_EQ(field<uint32_t>(b, f.at + 40), 0u);
        EXPECT_EQ(field<uint32_t>(b, f.at + 44), 0u);
        // The object carries the time of the frame holding its doubles, so the link in frame 2.0
        // also says 1.0.
        EXPECT_EQ(field<double>(b, f.at + 48), 1.0);
        EXPECT_EQ(field<uint32_t>(b, f.at + 56), 4u);
        EXPECT_EQ(field<uint32_t>(b, f.at + 60), f.dataSize);
        EXPECT_EQ(field<uint32_t>(b, f.at + 64), f.count);
    }
    const auto d = doublesFrom(1.0, 14);
    // The first frame's doubles begin at 40 + 68 = 108, right after the count.
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(field<double>(b, 108 + 8 * i), d[i]);
    // The index chunk has a 12-byte head and one 16-byte entry for each frame: 12 + 2 * 16 = 44.
    // Each entry pairs a time with the offset of its frame.
    EXPECT_EQ(field<uint32_t>(b, 288), 5u);
    EXPECT_EQ(field<uint32_t>(b, 292), 44u);
    EXPECT_EQ(field<uint32_t>(b, 296), 2u);
    EXPECT_EQ(field<double>(b, 300), 1.0);
    EXPECT_EQ(field<uint64_t>(b, 308), 40u);
    EXPECT_EQ(field<double>(b, 316), 2.0);
    EXPECT_EQ(field<uint64_t>(b, 324), 220u);

    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(path), 2);
    EXPECT_EQ(c.numFrames(), 2u);
    EXPECT_EQ(c.numMeshes(), 1u);
    // Frame 2.0 holds just a link, so this read must follow it to the doubles of frame 1.0.
    const auto data = c.getObjectData(2.0, 0);
    ASSERT_TRUE(data.found);
    EXPECT_EQ(copyOut(data), d);
    EXPECT_EQ(data.view.at(13), d[13]);
    EXPECT_EQ(c.objectTime(2.0, 0), 1.0);
    EXPECT_EQ(c.frameTime(1), 2.0);
    EXPECT_EQ(c.frameObjectCount(1), 1u);
    // An unknown slot or time is an ordinary answer with found false, not an exception.
    EXPECT_FALSE(c.getObjectData(2.0, 1).found);
    EXPECT_FALSE(c.getObjectData(3.0, 0).found);
}

TEST(CacheFile, NewCacheIsAHeaderAloneAndReopensEmpty) {
    TempFolder dir;
    const std::string path = dir.file("new.zel_cache");
    {
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 0);
        EXPECT_TRUE(c.isEmpty());
        c.close(1);
        EXPECT_FALSE(c.isOpen());
    }
    EXPECT_EQ(readBytes(path).size(), 40u);
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(path), 1);
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(c.numFrames(), 0u);
    // An empty cache has no time to give, so these calls throw. Opening a cache that is already
    // open is refused as well.
    EXPECT_THROW(c.firstTime(), std::exception);
    EXPECT_THROW(c.prevTime(1.0), std::exception);
    EXPECT_THROW(c.open(widePath(path), 1), std::exception);
    // Eight bytes cannot hold one 16-byte index entry, so the constructor refuses the size.
    EXPECT_THROW(CacheFile(kWriteView, 8), std::exception);
}

// Frames at 1, 2 and 3 kept three ways: all unsaved, all stored, mixed; the index read one
// entry at a time or at once.
TEST(CacheFile, FramesAreFoundByFuzzyTimeWhereverTheyLive) {
    enum Where { Unsaved, Stored, Mixed };
    for (uint64_t indexView : {uint64_t(16), kIndexView}) {
        for (Where where : {Unsaved, Stored, Mixed}) {
            TempFolder dir;
            CacheFile c(kWriteView, indexView);
            c.open(widePath(dir.file("c")), 0);
            c.setNumMeshes(1);
            const auto d = doublesFrom(0, 3);
            // Added out of order, so first, last and neighbouring times cannot come from the order
            // of adding.
            for (double t : {1.0, 3.0, 2.0}) {
                // In the mixed case 1 and 3 are in the file and 2 is still in memory, so the
                // neighbours of 2 must be found across both.
                if (where == Mixed && t == 2.0) c.flush(false);
                c.addFrame(t);
                c.setObjectData(t, 0, d.data(), 3);
            }
            if (where == Stored) c.flush(false);
            const std::string what = "view " + std::to_string(indexView) + " where " + std::to_string(where);
            EXPECT_EQ(c.numFrames(), 3u) << what;
            EXPECT_EQ(c.firstTime(), 1.0) << what;
            EXPECT_EQ(c.lastTime(), 3.0) << what;
            struct Query {
                double t, prev, next;
                bool has;
            };
            // Neighbours lie beyond the tolerance: 2.0 - 5e-7 counts as frame 2.0, so its next
            // frame is 3.0 and not 2.0. The DBL_MAX values mean there is no such neighbour.
            const Query queries[] = {
                {0.5, -DBL_MAX, 1.0, false}, {1.0, -DBL_MAX, 2.0, true},   {1.0 + 5e-7, -DBL_MAX, 2.0, true},
                {1.5, 1.0, 2.0, false},      {2.0 - 5e-7, 1.0, 3.0, true}, {2.5, 2.0, 3.0, false},
                {3.0, 2.0, DBL_MAX, true},   {3.5, 3.0, DBL_MAX, false},
            };
            for (const auto& q : queries) {
                EXPECT_EQ(c.prevTime(q.t), q.prev) << what << " t " << q.t;
                EXPECT_EQ(c.nextTime(q.t), q.next) << what << " t " << q.t;
                EXPECT_EQ(c.hasFrame(q.t), q.has) << what << " t " << q.t;
            }
            // A new frame within the tolerance of an existing one is refused; 2e-6 away it is a
            // frame of its own.
            EXPECT_THROW(c.addFrame(2.0 + 5e-7), std::exception) << what;
            EXPECT_TRUE(c.addFrame(2.0 + 2e-6)) << what;
            EXPECT_THROW(c.addFrame(3.0 - 5e-7), std::exception) << what;
        }
    }
}

TEST(CacheFile, LinksNameTheFrameHoldingTheDoubles) {
    TempFolder dir;
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(dir.file("c")), 0);
    c.setNumMeshes(2);
    const auto d = doublesFrom(7, 28);
    c.addFrame(1.0);
    // The refused calls here and below must leave the frame usable, since it is filled and read
    // afterwards.
    EXPECT_THROW(c.linkObjectToPrevious(1.0, 0), std::exception); // no previous frame
    c.setObjectData(1.0, 0, d.data(), 28);
    EXPECT_THROW(c.setObjectData(1.0, 0, d.data(), 28), std::exception); // slot taken
    EXPECT_THROW(c.setObjectData(1.0, 2, d.data(), 28), std::exception); // beyond the slots
    EXPECT_THROW(c.setObjectData(1.0, 1, nullptr, 28), std::exception);
    EXPECT_THROW(c.setObjectData(1.0, 1, d.data(), 0), std::exception);
    c.addFrame(2.0);
    c.linkObjectToPrevious(2.0, 0);
    EXPECT_THROW(c.linkObjectToPrevious(2.0, 1), std::exception); // nothing in the previous slot
    c.addFrame(3.0);
    // A link to a link: slot 0 of frame 2.0 has no doubles itself, so the time recorded must be
    // 1.0, where they are.
    c.linkObjectToPrevious(3.0, 0);
    // The first pass reads the frames from memory, then the flush stores them and the second pass
    // reads the same answers from the file.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(c.objectTime(2.0, 0), 1.0);
        EXPECT_EQ(c.objectTime(3.0, 0), 1.0);
        EXPECT_TRUE(c.hasObject(3.0, 0));
        EXPECT_FALSE(c.hasObject(3.0, 1));
        EXPECT_EQ(copyOut(c.getObjectData(3.0, 0)), d);
        c.flush(false);
    }
    // Slot 1 of frame 2.0 is free, but a stored frame can no longer be changed.
    EXPECT_THROW(c.setObjectData(2.0, 1, d.data(), 1), std::exception); // stored frame
    EXPECT_THROW(c.linkObjectToPrevious(3.0, 1), std::exception);
}

TEST(CacheFile, EmptyFramesVanishAndNewFramesNumberAfterStoredOnes) {
    TempFolder dir;
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(dir.file("c")), 0);
    c.setNumMeshes(1);
    const auto d = doublesFrom(0, 2);
    c.addFrame(1.0);
    c.setObjectData(1.0, 0, d.data(), 2);
    c.addFrame(2.0); // holds nothing
    // Frame 1.0 alone: a head of 32, object and data heads of 36 and two doubles of 16 make 84
    // bytes. The empty frame adds nothing.
    EXPECT_EQ(c.unsavedBytes(), 32u + 36 + 16);
    c.addFrame(3.0);
    c.setObjectData(3.0, 0, d.data(), 2);
    c.flush(false);
    EXPECT_EQ(c.numFrames(), 2u);
    EXPECT_FALSE(c.hasFrame(2.0));
    EXPECT_EQ(c.unsavedBytes(), 0u);
    // Indexes follow storage and not time: the stored frames are 0 and 1, and this one gets 2
    // although it is the earliest. Callers that need time order use firstTime and nextTime.
    c.addFrame(0.5);
    EXPECT_EQ(c.numFrames(), 3u);
    EXPECT_EQ(c.frameTime(0), 1.0);
    EXPECT_EQ(c.frameTime(1), 3.0);
    EXPECT_EQ(c.frameTime(2), 0.5);
    EXPECT_EQ(c.firstTime(), 0.5);
    EXPECT_THROW(c.frameTime(3), std::exception);
    c.setNumMeshes(0);
    // A request for zero slots leaves the count as it was.
    EXPECT_EQ(c.numMeshes(), 1u);
}

TEST(CacheFile, ResetLeavesAHeaderAndTheRequestedSlots) {
    TempFolder dir;
    const std::string path = dir.file("c");
    writeWorkedExample(path);
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(path), 1);
    c.reset(3);
    // Read while the cache is still open, so reset itself must have cut the file to its header.
    EXPECT_EQ(readBytes(path).size(), 40u);
    EXPECT_EQ(c.numMeshes(), 3u);
    EXPECT_EQ(c.numFrames(), 0u);
    // The file is deleted here; the two checks after it confirm that nothing is left at the path.
    c.close(0);
    EXPECT_TRUE(readBytes(path).empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_THROW(c.close(2), std::exception);
}

TEST(CacheFile, FlushWithoutFramesWritesOnlyAChangedSlotCount) {
    TempFolder dir;
    const std::string path = dir.file("c");
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(path), 0);
    c.setNumMeshes(5);
    c.flush(false);
    // The slot count at offset 20 must reach the file even though no frame gives the flush other
    // work.
    EXPECT_EQ(field<uint32_t>(readBytes(path), 20), 5u);
    c.close(1);
    c.open(widePath(path), 1);
    EXPECT_EQ(c.numMeshes(), 5u);
}

// The scene stamp goes to the header (bytes 28..31) with the frames, comes back on opening,
// is kept by a read-only cache and goes with the frames.
TEST(CacheFile, SceneStampTravelsInTheHeader) {
    TempFolder dir;
    const std::string path = dir.file("stamp");
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(path), 0);
    c.setNumMeshes(1);
    c.setSceneStamp(0x5eed);
    const std::vector<double> values = doublesFrom(1, 14);
    c.addFrame(0.0);
    c.setObjectData(0.0, 0, values.data(), uint32_t(values.size()));
    c.close(1);
    EXPECT_EQ(field<uint32_t>(readBytes(path), 28), 0x5eedu);
    c.open(widePath(path), 2);
    EXPECT_EQ(c.sceneStamp(), 0x5eedu);
    // A read-only cache accepts the call without throwing, but closing must not carry the 7 into
    // the file.
    c.setSceneStamp(7);
    c.close(1);
    EXPECT_EQ(field<uint32_t>(readBytes(path), 28), 0x5eedu);
    c.open(widePath(path), 1);
    c.clear(false);
    EXPECT_EQ(c.sceneStamp(), 0u);
    c.close(1);
}

// Bytes to write over the worked example. They replace and do not insert, so offset plus length
// must stay within its 332 bytes.
struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
};

// The worked example with damage.bytes written over it at damage.offset; returns the bytes.
std::vector<uint8_t> writeDamagedExample(const std::string& path, const Damage& damage) {
    writeWorkedExample(path);
    auto bytes = readBytes(path);
    std::copy(damage.bytes.begin(), damage.bytes.end(), bytes.begin() + static_cast<long>(damage.offset));
    writeBytes(path, bytes);
    // Returned so that the caller can prove later that the cache did not touch the damaged file.
    return bytes;
}

// Damage to the header or index is refused by open. Damage inside a frame is found when that frame
// is read, so the second group opens normally first.
TEST(CacheFile, DamagedFilesAreRejectedAndLeftUnchanged) {
    const auto u32 = [](uint32_t v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    const auto u64 = [](uint64_t v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    // The wrapping offset is the subtle one: UINT64_MAX - 8 plus a 12-byte chunk head wraps round
    // to 3, which a plain comparison with the file size would accept. Three index entries would
    // need 60 bytes where the chunk has 44.
    const Damage atOpen[] = {
        {"other magic", 0, {'Z', 'e', 'l', ' ', 'C', 'a', 'c', 'h', 'x', 0}},
        {"version 99", 12, u32(99)},
        {"header size 8", 16, u32(8)},
        {"header size past the end", 16, u32(400)},
        {"index past the end", 32, u64(1000)},
        {"index offset wrapping", 32, u64(UINT64_MAX - 8)},
        {"index claims more entries", 296, u32(3)},
        {"index of another type", 288, u32(4)},
        {"mesh count beyond any scene", 20, u32(UINT32_MAX)},
        {"mesh count one past the largest", 20, u32(kMaxCacheMeshCount + 1)},
        {"index chunk with no entries", 296, u32(0)},
    };
    for (const auto& damage : atOpen) {
        TempFolder dir;
        const std::string path = dir.file("c");
        const auto bytes = writeDamagedExample(path, damage);
        for (int mode : {1, 2}) {
            CacheFile c(kWriteView, kIndexView);
            EXPECT_TRUE(saysWhy([&] { c.open(widePath(path), mode); })) << damage.what;
            // A refused open must leave the object closed and empty, without half-read frames.
            EXPECT_FALSE(c.isOpen()) << damage.what;
            EXPECT_TRUE(c.isEmpty()) << damage.what;
        }
        EXPECT_EQ(readBytes(path), bytes) << damage.what;
    }

    const Damage atRead[] = {
        {"data chunk n above its size", 104, u32(20)},
        {"data chunk size wrapping", 100, u32(UINT32_MAX)},
        {"slot beyond the frame's slots", 80, u32(1)},
        {"payload cutting a pair short", 48, u32(100)},
        {"object of another type", 72, u32(4)},
        {"frame with more slots than the header's mesh count", 64, u32(2)},
        {"frame with every slot there is", 64, u32(UINT32_MAX)},
    };
    // The claims contradict each other inside the frame: 20 doubles would need 12 + 160 = 172
    // bytes in a chunk of 124, and a payload of 100 is too short for its 24 + 124.
    for (const auto& damage : atRead) {
        TempFolder dir;
        const std::string path = dir.file("c");
        const auto bytes = writeDamagedExample(path, damage);
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 1);
        EXPECT_TRUE(saysWhy([&] { c.getObjectData(1.0, 0); })) << damage.what;
        // Opened for writing on purpose: closing with nothing new to store must leave even a
        // damaged file as it was.
        c.close(1);
        EXPECT_EQ(readBytes(path), bytes) << damage.what;
    }
}

TEST(CacheFile, MeshCountIsBoundedForWritersToo) {
    TempFolder dir;
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(dir.file("c")), 0);
    // The largest count itself is allowed. Readers refuse one more in a file, so writers must not
    // be able to store it, and the refused call leaves the old count.
    c.setNumMeshes(kMaxCacheMeshCount);
    EXPECT_TRUE(saysWhy([&] { c.setNumMeshes(kMaxCacheMeshCount + 1); }));
    EXPECT_EQ(c.numMeshes(), kMaxCacheMeshCount);
}

TEST(CacheFile, ReadOnlyCacheIsNeverWritten) {
    TempFolder dir;
    const std::string path = dir.file("c");
    writeWorkedExample(path);
    const auto bytes = readBytes(path);
    {
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 2);
        EXPECT_TRUE(c.isReadOnly());
        const auto d = doublesFrom(0, 14);
        EXPECT_THROW(c.addFrame(5.0), std::exception);
        EXPECT_THROW(c.setObjectData(1.0, 0, d.data(), 14), std::exception);
        EXPECT_THROW(c.linkObjectToPrevious(2.0, 0), std::exception);
        // Unlike the calls above, these two do not throw on a read-only cache; they simply leave
        // the file alone.
        c.setNumMeshes(4);
        c.flush(false);
        EXPECT_EQ(copyOut(c.getObjectData(2.0, 0)), doublesFrom(1.0, 14));
        EXPECT_THROW(c.reset(1), std::exception);
        c.close(1);
    }
    EXPECT_EQ(readBytes(path), bytes);
    {
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 2);
        // close(0) deletes a writable cache's file, but here it must not.
        c.close(0);
    }
    EXPECT_EQ(readBytes(path), bytes);
}

TEST(CacheFile, FailedOpenDeletesOnlyAFileItCreated) {
    TempFolder dir;
    // One object serves all the attempts, so each refused open must leave it ready for the next.
    CacheFile c(kWriteView, kIndexView);
    EXPECT_THROW(c.open(L"", 0), std::exception);
    // Modes 1 and 2 need an existing file and must not create one; mode 0 creates the file but not
    // its folder.
    EXPECT_THROW(c.open(widePath(dir.file("missing")), 1), std::exception);
    EXPECT_THROW(c.open(widePath(dir.file("missing")), 2), std::exception);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    EXPECT_THROW(c.open(widePath(dir.path + "/no/such/folder"), 0), std::exception);
}

TEST(CacheFile, TruncatedAndMutatedFilesNeverCrash) {
    TempFolder dir;
    const std::string source = dir.file("source");
    {
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(source), 0);
        c.setNumMeshes(3);
        const auto a = doublesFrom(1, 14), b = doublesFrom(2, 28);
        c.addFrame(1.0);
        c.setObjectData(1.0, 0, a.data(), 14);
        c.setObjectData(1.0, 2, b.data(), 28);
        c.addFrame(2.0);
        c.linkObjectToPrevious(2.0, 0);
        c.setObjectData(2.0, 1, a.data(), 14);
        c.linkObjectToPrevious(2.0, 2);
        c.flush(false);
        c.addFrame(3.0);
        c.linkObjectToPrevious(3.0, 1);
        // Slot 2 reaches its doubles through frame 2.0, itself a link, in frame 1.0.
        c.linkObjectToPrevious(3.0, 2);
        c.close(1);
    }
    const auto bytes = readBytes(source);
    const std::string path = dir.file("damaged");
    writeBytes(path, bytes);
    // Runs from one byte short of the whole file down to an empty one, so the cut falls at each
    // offset once.
    for (size_t n = bytes.size(); n-- > 0;) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(n)), 0);
        exerciseFile(path, 1, n % 2 ? 16 : kIndexView);
    }
    std::mt19937 rng(99);
    for (int round = 0; round < 1000; ++round) {
        auto damaged = bytes;
        // One to four bytes are hit, each replaced by a random byte or changed in a single bit; a
        // flipped bit keeps a value plausible and so gets past simple checks.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            const size_t at = rng() % damaged.size();
            damaged[at] =
                (rng() % 2) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(damaged[at] ^ (1u << (rng() % 8)));
        }
        writeBytes(path, damaged);
        // Four rounds cover both modes with both index views: 0 and 1 use the small view, 2 and 3
        // the large one, and the mode alternates.
        exerciseFile(path, round % 2 ? 1 : 2, round % 4 < 2 ? 16 : kIndexView);
    }
}

// Runs body in a child process and returns its exit code (the child's checks report through
// it), so that resource limits and kills stay out of the test runner.
template <typename Body>
int inChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 100;
        try {
            // A body's own result is kept below 100, so that 101 for an exception and 200 and
            // above for a signal stay distinct.
            code = body();
        } catch (...) {
            code = 101;
        }
        // _exit skips the exit handlers and the test runner's remaining code, which belong to the
        // parent; the parent's objects are not destroyed here either, so its temporary folder
        // survives.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so the signal is reported as 200 plus its
    // number: SIGKILL, 9, gives 209.
    if (WIFSIGNALED(status)) return 200 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

TEST(CacheFile, FlushFailingOnTheFileSizeLimitLosesNothing) {
    TempFolder dir;
    const std::string path = dir.file("c");
    const auto first = doublesFrom(1, 140), big = doublesFrom(2, 14000);
    const int code = inChild([&]() -> int {
        // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
        // process, so flush gets an error to handle.
        signal(SIGXFSZ, SIG_IGN);
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 0);
        c.setNumMeshes(1);
        c.addFrame(1.0);
        c.setObjectData(1.0, 0, first.data(), 140);
        c.flush(false);
        const auto before = readBytes(path);
        c.addFrame(2.0);
        c.setObjectData(2.0, 0, big.data(), 14000);
        c.addFrame(3.0);
        c.linkObjectToPrevious(3.0, 0);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit saved = limit;
        // The new doubles need 14000 * 8 = 112000 bytes, so with 4096 to spare the flush fails
        // after it has begun. Only the soft limit is lowered, which lets the test raise it again.
        limit.rlim_cur = before.size() + 4096;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        std::string cause;
        try {
            c.flush(false);
        } catch (const std::exception& e) {
            cause = e.what();
        }
        if (cause.empty()) return 2;
        if (cause.find(std::strerror(EFBIG)) == std::string::npos) return 7;
        // The failed flush must take back whatever it had appended, leaving the file byte for byte
        // as before.
        if (readBytes(path) != before) return 3;
        if (c.numFrames() != 3 || copyOut(c.getObjectData(1.0, 0)) != first) return 4;
        // The unsaved frames and the link between them must survive the failure, or the second
        // flush would have nothing to store.
        if (copyOut(c.getObjectData(2.0, 0)) != big || copyOut(c.getObjectData(3.0, 0)) != big) return 5;
        if (setrlimit(RLIMIT_FSIZE, &saved) != 0) return 6;
        c.flush(true);
        return 0;
    });
    ASSERT_EQ(code, 0);
    // Opened in the parent, so what is read comes from the file and not from the child's memory.
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(path), 2);
    EXPECT_EQ(c.numFrames(), 3u);
    EXPECT_EQ(copyOut(c.getObjectData(1.0, 0)), first);
    EXPECT_EQ(copyOut(c.getObjectData(3.0, 0)), big);
}

TEST(CacheFile, FailedFirstFlushLeavesTheNewFileAndTheFrames) {
    TempFolder dir;
    const std::string path = dir.file("c");
    const auto big = doublesFrom(2, 14000);
    const int code = inChild([&]() -> int {
        signal(SIGXFSZ, SIG_IGN);
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 0);
        c.setNumMeshes(1);
        const auto before = readBytes(path);
        c.addFrame(1.0);
        c.setObjectData(1.0, 0, big.data(), 14000);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Here nothing has been stored before, so the file to fall back to is the one with just a
        // header that open created.
        limit.rlim_cur = 4096;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        try {
            c.flush(false);
            return 2;
        } catch (const std::exception&) {}
        if (readBytes(path) != before) return 3;
        if (c.numFrames() != 1 || copyOut(c.getObjectData(1.0, 0)) != big) return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(CacheFile, KilledWriterLeavesFlushedFramesReadable) {
    TempFolder dir;
    const std::string path = dir.file("c");
    const auto a = doublesFrom(1, 14), b = doublesFrom(3, 14);
    const int code = inChild([&]() -> int {
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 0);
        c.setNumMeshes(1);
        c.addFrame(1.0);
        c.setObjectData(1.0, 0, a.data(), 14);
        c.addFrame(2.0);
        c.linkObjectToPrevious(2.0, 0);
        c.flush(false);
        c.addFrame(3.0);
        c.setObjectData(3.0, 0, b.data(), 14);
        c.addFrame(4.0);
        c.linkObjectToPrevious(4.0, 0);
        // SIGKILL cannot be caught, so no destructor runs and frames 3.0 and 4.0 are lost with the
        // process. The flush before it is all that counts.
        raise(SIGKILL);
        return 1;
    });
    EXPECT_EQ(code, 200 + SIGKILL);
    CacheFile c(kWriteView, kIndexView);
    c.open(widePath(path), 2);
    EXPECT_EQ(c.numFrames(), 2u);
    EXPECT_EQ(copyOut(c.getObjectData(2.0, 0)), a);
}

// A writer killed anywhere inside a flush. The file size limit kills the child with SIGXFSZ
// (its default action) the moment its writes reach the limit, so stepping the limit over every
// byte the flush appends stops the writer at each point in turn. Every frame stored before
// must stay readable, and the next flush must keep them.
TEST(CacheFile, WriterKilledAtAnyByteOfAFlushKeepsEveryFrameStoredBefore) {
    TempFolder dir;
    const std::string path = dir.file("c");
    const auto a = doublesFrom(1, 14), b = doublesFrom(3, 14), c = doublesFrom(5, 14), d = doublesFrom(7, 14);
    {
        CacheFile cache(kWriteView, kIndexView);
        cache.open(widePath(path), 0);
        cache.setNumMeshes(1);
        cache.addFrame(1.0);
        cache.setObjectData(1.0, 0, a.data(), 14);
        cache.addFrame(2.0);
        cache.linkObjectToPrevious(2.0, 0);
        cache.close(1);
    }
    const auto saved = readBytes(path);
    // Used for the complete flush and for each killed one, so both write the same bytes and the
    // complete file's length bounds the loop below.
    const auto flushTwoMore = [&](CacheFile& cache) {
        cache.addFrame(3.0);
        cache.setObjectData(3.0, 0, b.data(), 14);
        cache.addFrame(4.0);
        cache.setObjectData(4.0, 0, c.data(), 14);
        cache.flush(false);
    };
    std::vector<uint8_t> complete;
    {
        CacheFile cache(kWriteView, kIndexView);
        cache.open(widePath(path), 1);
        flushTwoMore(cache);
        cache.close(1);
        complete = readBytes(path);
    }
    // Without growth the loop over the limits would have no steps and the test would pass without
    // testing anything.
    ASSERT_GT(complete.size(), saved.size());

    // Checks a file left by a killed writer, first read-only, so that the check itself repairs
    // nothing, and then by adding to it. An ASSERT failing inside leaves just this lambda, not the
    // test.
    const auto expectOldFramesAndFlushAgain = [&](const std::string& point) {
        {
            CacheFile cache(kWriteView, kIndexView);
            ASSERT_NO_THROW(cache.open(widePath(path), 2)) << point;
            // At least two: the old frames must be there, while frames of the broken flush may or
            // may not count.
            EXPECT_GE(cache.numFrames(), 2u) << point;
            EXPECT_EQ(copyOut(cache.getObjectData(1.0, 0)), a) << point;
            EXPECT_EQ(copyOut(cache.getObjectData(2.0, 0)), a) << point;
        }
        CacheFile cache(kWriteView, kIndexView);
        ASSERT_NO_THROW(cache.open(widePath(path), 1)) << point;
        // Time 5.0 cannot clash with 3.0 or 4.0, should the killed flush have left them visible.
        cache.addFrame(5.0);
        cache.setObjectData(5.0, 0, d.data(), 14);
        ASSERT_NO_THROW(cache.close(1)) << point;
        CacheFile reopened(kWriteView, kIndexView);
        ASSERT_NO_THROW(reopened.open(widePath(path), 2)) << point;
        EXPECT_EQ(copyOut(reopened.getObjectData(1.0, 0)), a) << point;
        EXPECT_EQ(copyOut(reopened.getObjectData(2.0, 0)), a) << point;
        EXPECT_EQ(copyOut(reopened.getObjectData(5.0, 0)), d) << point;
    };

    // Stops one short of the complete size, so at least one byte is refused and the child is
    // killed in each round.
    for (uint64_t limit = saved.size(); limit < complete.size(); ++limit) {
        writeBytes(path, saved);
        const int code = inChild([&]() -> int {
            CacheFile cache(kWriteView, kIndexView);
            cache.open(widePath(path), 1);
            rlimit fileSize{};
            getrlimit(RLIMIT_FSIZE, &fileSize);
            // Lowered after the open, so the flush is what meets the limit. SIGXFSZ keeps its
            // default action here, unlike in the tests that ignore it.
            fileSize.rlim_cur = limit;
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 1;
            flushTwoMore(cache);
            return 0;
        });
        ASSERT_EQ(code, 200 + SIGXFSZ) << limit;
        expectOldFramesAndFlushAgain("killed at byte " + std::to_string(limit));
    }

    // Killed after everything was appended, before the header named the new index.
    auto unnamed = complete;
    // Puts the old header over the complete file. It still names the old index, so the new frames
    // and index lie behind it unused, and the old frames must be found as before.
    std::copy(saved.begin(), saved.begin() + sizeof(CacheFileHeader), unnamed.begin());
    writeBytes(path, unnamed);
    expectOldFramesAndFlushAgain("killed before the header write");
}

// Another program cuts the file while a cache has it mapped (the lock is advisory): reading a
// frame whose doubles lay past the new end is refused with the cause instead of faulting. The
// reads run in a child, so that a fault fails the test instead of the run.
TEST(CacheFile, FileCutWhileOpenIsRefusedNotFaulted) {
    TempFolder dir;
    const std::string path = dir.file("c");
    const auto big = doublesFrom(2, 14000);
    {
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 0);
        c.setNumMeshes(1);
        c.addFrame(1.0);
        c.setObjectData(1.0, 0, big.data(), 14000);
        c.addFrame(2.0);
        c.setObjectData(2.0, 0, doublesFrom(3, 14000).data(), 14000);
        c.close(1);
    }
    for (int mode : {1, 2}) {
        const auto bytes = readBytes(path);
        const int code = inChild([&]() -> int {
            CacheFile c(kWriteView, kIndexView);
            c.open(widePath(path), mode);
            // Proves the file was whole and readable before the cut, and gives the cache reason to
            // have it mapped.
            if (copyOut(c.getObjectData(1.0, 0)) != big) return 1;
            // Frame 1.0 alone takes over 112000 bytes, so all of frame 2.0 lies past the new end.
            // Touching mapped pages there would raise SIGBUS, which inChild reports as 200 plus
            // the signal.
            if (truncate(path.c_str(), 4096) != 0) return 2;
            std::string cause;
            try {
                copyOut(c.getObjectData(2.0, 0));
            } catch (const std::exception& e) {
                cause = e.what();
            }
            return cause.find("cut") != std::string::npos ? 0 : 3;
        });
        EXPECT_EQ(code, 0) << "mode " << mode;
        // The child cut the real file, so it is restored for the next mode.
        writeBytes(path, bytes);
    }
}

// Another program deletes the file while a cache has it open, or puts another file at its path:
// writing on would go to a file nobody can find, lost when the cache closes. The flush is
// refused with the cause, which names the frames stored in the lost file, and the new frames
// stay unsaved.
TEST(CacheFile, FileDeletedOrReplacedWhileOpenFailsTheFlush) {
    struct Removal {
        const char* what;
        void (*apply)(const std::string& path);
    };
    const Removal removals[] = {
        {"deleted", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }},
        {"replaced",
         [](const std::string& path) {
             const std::string other = path + ".other";
             writeBytes(other, {1, 2, 3});
             // The path still exists after this but leads to another file, so a check that
             // something is there would not notice; the file itself has to be compared.
             ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
         }},
    };
    for (const Removal& r : removals) {
        TempFolder dir;
        const std::string path = dir.file("c");
        CacheFile c(kWriteView, kIndexView);
        c.open(widePath(path), 0);
        c.setNumMeshes(1);
        for (double t : {1.0, 2.0}) {
            c.addFrame(t);
            c.setObjectData(t, 0, doublesFrom(t, 14).data(), 14);
        }
        // Stores frames 1.0 and 2.0, which makes them the ones lost with the file and named in the
        // cause below.
        c.flush(false);
        r.apply(path);
        c.addFrame(3.0);
        c.setObjectData(3.0, 0, doublesFrom(3.0, 14).data(), 14);
        std::string cause;
        try {
            c.flush(false);
        } catch (const std::exception& e) {
            cause = e.what();
        }
        EXPECT_NE(cause.find("deleted or replaced while open"), std::string::npos) << r.what << ": " << cause;
        EXPECT_NE(cause.find("the 2 frames stored in it (1 to 2 s)"), std::string::npos) << r.what << ": " << cause;
        // Frame 3.0 was not stored, so it must still count as unsaved and not be dropped by the
        // refused flush.
        EXPECT_EQ(c.unsavedFrameCount(), 1u) << r.what;
    }
}
