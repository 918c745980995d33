// The frames of one simulation cache: those already stored in the file (found through its
// index, read in runs, one stored frame held in memory at a time) and those added since the
// last flush, kept in memory until flush() appends them. Frames are found by time with a
// tolerance of 1e-6 (timeLess / timeEqual) and by index: stored frames first, then unsaved.
//
// Ownership: owns its MappedFile. A MeshDataView of stored doubles points into the mapped file
// and stays valid only until the next call on the same CacheFile; one of unsaved doubles stays
// valid until the frame is flushed or the cache cleared.
// Threads: one thread at a time. Every failure throws a CacheFailure (a std::exception whose
// what() gives the cause, without the path: callers add it).
//
// Flush appends the new frames and a new index after the old index chunk, syncs, and only then
// points the header at the new index in one 40-byte write; so a writer killed at any moment
// leaves a file that reads as before the flush or as after it, never as fewer frames. The old
// index chunk stays behind as unused bytes. A flush that fails (disk full, file size limit)
// cuts the appended bytes and keeps every unsaved frame, leaving the file byte for byte as it
// was. A cache opened read-only is never written: its flush and close(1) touch nothing, and
// adding frames or data to it throws.
#pragma once

#include "CacheFileFormat.h"
#include "MappedFile.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

inline bool timeLess(double a, double b) { return std::fabs(a - b) > 1e-6 && a < b; }
inline bool timeEqual(double a, double b) { return std::fabs(a - b) <= 1e-6; }

// Doubles of one object as the cache hands them out. Stored doubles sit at any byte offset of
// the file (4 bytes off alignment is common), so they are read through memcpy, never a double*.
struct MeshDataView {
    const void* data = nullptr; // first double; null when count is 0
    uint64_t count = 0;         // number of doubles

    double at(uint64_t i) const {
        double value;
        std::memcpy(&value, static_cast<const unsigned char*>(data) + 8 * i, sizeof value);
        return value;
    }
    void copyTo(double* out) const {
        if (count) std::memcpy(out, data, 8 * count);
    }
};

class CacheFile {
public:
    struct ObjectData {
        MeshDataView view;
        bool found = false;
    };

    // Largest object a frame may hold: one view of at most 1 GiB.
    static constexpr uint32_t kMaxObjectDoubles = uint32_t(MappedFile::kMaxViewLength / 8);

    // writeViewBytes: smallest read-write view; indexViewBytes (>= 16): bytes of one index run.
    CacheFile(uint64_t writeViewBytes, uint64_t indexViewBytes);
    // Forgets unsaved frames and closes the file, leaving it on disk (no flush).
    ~CacheFile();
    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;

    // mode 0 creates a new cache file, 1 opens one read-write, 2 read-only. Refused when the
    // path is empty, a file is open or the cache is not empty. On failure nothing stays open,
    // a file created by mode 0 is deleted and an existing file is left unchanged.
    void open(const std::wstring& path, int mode);
    // 1: flush and close; 0: discard everything and delete the file (a read-only cache's file
    // is only closed, never deleted).
    void close(int mode);
    void flush(bool closeAfterwards);
    // Forgets all in-memory state and rereads header and index from the open file.
    void reload();
    // Forgets slots, unsaved frames and the stored index; closes the file when asked.
    void clear(bool closeFile);
    // close(0), open(path, 0), setNumMeshes(slotCount).
    void reset(uint32_t slotCount);

    bool isEmpty() const;
    bool isOpen() const { return file_.isOpen(); }
    bool isReadOnly() const { return readOnlyCache_; }
    // Grows the slot count of frames added from now on; never shrinks it. More than
    // kMaxCacheMeshCount throws.
    void setNumMeshes(uint32_t count);
    uint32_t numMeshes() const { return numMeshes_; }

    uint32_t numFrames() const;
    double firstTime();
    double lastTime();
    double prevTime(double t); // -DBL_MAX when no frame lies before t
    double nextTime(double t); // DBL_MAX when no frame lies after t
    bool hasFrame(double t);

    bool addFrame(double t);
    void setObjectData(double t, uint32_t slot, const double* doubles, uint32_t count);
    void linkObjectToPrevious(double t, uint32_t slot);
    ObjectData getObjectData(double t, uint32_t slot);
    double objectTime(double t, uint32_t slot);
    bool hasObject(double t, uint32_t slot);
    // Slots of the frame at t that hold an object (0 when there is no frame there); bounded by
    // what the frame holds, whatever its slot count.
    uint32_t objectCount(double t);

    double frameTime(uint32_t index);
    uint32_t frameObjectCount(uint32_t index);

    // Frames added since the last flush, and the times of the first and last of them (0 when
    // there is none): what a failed flush would lose were the cache dropped.
    uint32_t unsavedFrameCount() const { return static_cast<uint32_t>(unsaved_.size()); }
    double firstUnsavedTime() const { return unsaved_.empty() ? 0.0 : unsaved_.begin()->first; }
    double lastUnsavedTime() const { return unsaved_.empty() ? 0.0 : unsaved_.rbegin()->first; }
    // The header's scene stamp: what the frames were simulated from, as the writer's checksum
    // (0: none). A new stamp goes to the file with the next flush; a read-only cache keeps the
    // file's. Cleared with the frames.
    uint32_t sceneStamp() const { return sceneStamp_; }
    void setSceneStamp(uint32_t stamp);

    // Bytes the unsaved frames will take in the file (saturates at 0xffffffff).
    uint32_t unsavedBytes() const;
    const std::wstring& path() const { return path_; }

private:
    // One slot of a frame that holds an object.
    struct ObjectCache {
        double holderTime = 0.0;           // frame whose data holds the doubles; own time if own
        uint64_t fileOffset = 0;           // offset of stored doubles; 0 when not stored
        std::shared_ptr<double[]> doubles; // own doubles while unsaved
        uint32_t count = 0;                // doubles; 0 for a link
    };
    struct FrameCache {
        double time = 0.0;
        uint64_t fileOffset = 0; // frame chunk offset; 0 while unsaved
        uint32_t slotCount = 0;  // slots of the frame; only filled slots have an entry below
        std::map<uint32_t, ObjectCache> objects;
    };
    struct TimeOrder {
        bool operator()(double a, double b) const { return timeLess(a, b); }
    };
    enum class Find { Exact, Before, After };
    static constexpr int64_t kNone = -1;

    // Stored frames, through the index.
    void readIndex(uint64_t indexOffset);
    void forgetStored();
    IndexEntry entry(uint64_t i);
    int64_t findEntry(double t, Find mode);
    bool storedContains(double t);
    std::shared_ptr<FrameCache> storedFrameAt(double t);
    std::shared_ptr<FrameCache> readFrame(uint64_t offset);
    double storedPrevTime(double t);
    double storedNextTime(double t);

    // A frame at t, unsaved first; null when there is none. keep holds a loaded stored frame.
    FrameCache* findFrame(double t, std::shared_ptr<FrameCache>& keep);
    FrameCache& frameAtIndex(uint32_t index, std::shared_ptr<FrameCache>& keep);
    FrameCache& unsavedFrame(double t);
    void requireFrames() const;
    void requireWritable() const;

    CacheFileHeader readHeader();
    void writeHeader(const CacheFileHeader& header);
    void readAndTestHeader(CacheFileHeader& header);
    void rereadStored();
    static uint64_t frameFileSize(const FrameCache& frame);
    void writeFrame(const FrameCache& frame);
    void writeIndexChunk(const std::vector<IndexEntry>& entries);
    void restoreAfterFailedFlush(const CacheFileHeader& before, uint64_t appendPosition);

    std::wstring path_;          // path of the last successful open; kept by close and clear
    bool readOnlyCache_ = false; // the last open was mode 2; kept by close and clear
    MappedFile file_;
    uint32_t numMeshes_ = 0;       // slots that new frames get, <= kMaxCacheMeshCount
    uint32_t storedMeshCount_ = 0; // the header's mesh count at the last read: no stored frame has more slots
    uint32_t sceneStamp_ = 0;      // the header's sceneStamp as read, or as set since (0: none)
    std::map<double, FrameCache, TimeOrder> unsaved_;
    uint64_t unsavedBytes_ = 0;

    // Stored frames.
    uint64_t entriesPerView_;    // index entries read per run, >= 1
    uint64_t entriesOffset_ = 0; // offset of the first index entry; 0 without index
    uint32_t storedCount_ = 0;
    double storedFirst_ = DBL_MAX;       // DBL_MAX when there is no stored frame
    double storedLast_ = -DBL_MAX;       // -DBL_MAX when there is no stored frame
    std::shared_ptr<FrameCache> loaded_; // the one stored frame held in memory, or null
};
