/*
 * Keeps frames of doubles by time and slot: new frames wait in unsaved_, and flush() appends them
 * to a file with a fresh index behind them. Queries such as findFrame(), prevTime() and
 * numFrames() join both halves; stored frames are found by binary search in the mapped index and
 * read one at a time, the last one kept in loaded_. A slot holds doubles or a link to the time of
 * the frame that has them, which getObjectData() follows. open() must precede flush(), and
 * destruction drops what is still unsaved.
 */
#include "CacheFile.h"

#include "cacheFailure.h"
#include "fileSystem.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

// Copies a record out of raw bytes. Chunks follow one another without padding (a 12-byte data
// header after a 24-byte object chunk), so a record may start at an address unsuited to its type;
// memcpy works at any alignment.
template <typename Record>
Record loadRecord(const void* at) {
    Record record;
    std::memcpy(&record, at, sizeof record);
    return record;
}

// Frame size in the file per object: object chunk (24) + data chunk header (12) + doubles.
constexpr uint64_t kObjectOverhead = sizeof(ObjectChunkHeader) + sizeof(DataChunkHeader);
// The largest count whose index chunk, header included, still fits a 32-bit chunk size.
constexpr uint64_t kMaxIndexEntries = (UINT32_MAX - sizeof(IndexChunkHeader)) / sizeof(IndexEntry);

} // namespace

CacheFile::CacheFile(uint64_t writeViewBytes, uint64_t indexViewBytes)
    : file_(writeViewBytes, 0), entriesPerView_(indexViewBytes / sizeof(IndexEntry)) {
    // A shorter view would make entriesPerView_ 0, and the loops in findEntry() and flush() that
    // advance by it would never end.
    if (indexViewBytes < sizeof(IndexEntry)) failCacheOperation("index views shorter than one entry");
}

CacheFile::~CacheFile() {
    // Writes nothing: to keep unsaved frames, the owner has to call flush() or close(1) first.
    unsaved_.clear();
    file_.close();
}

// ---------------------------------------------------------------------------------------------
// Header

CacheFileHeader CacheFile::readHeader() {
    // Reads through the mapping, so the file must be mapped; readAndTestHeader() is for the
    // unmapped state.
    return loadRecord<CacheFileHeader>(file_.viewReadWrite(0, sizeof(CacheFileHeader)));
}

void CacheFile::writeHeader(const CacheFileHeader& header) {
    std::memcpy(file_.viewReadWrite(0, sizeof header), &header, sizeof header);
}

// Reads the header with the file pointer (the file is unmapped) and tests it. A header size
// below 40 would let a flush append over the header; one past the end cannot be real.
void CacheFile::readAndTestHeader(CacheFileHeader& header) {
    file_.rewind();
    file_.read(&header, sizeof header);
    // The magic is tested first, so a foreign file is named as one instead of failing on a
    // meaningless field. Newer versions and headers longer than 40 bytes pass.
    if (std::memcmp(header.magic, kCacheMagic, sizeof kCacheMagic) != 0)
        failCacheOperation("not a cache file (no \"Zel Cache\" at its start)");
    if (header.version < kCacheVersion) failCacheOperation("the file was written by an older version (below 100)");
    if (header.headerSize < sizeof(CacheFileHeader) || header.headerSize > file_.fileSize())
        failCacheOperation("the header size is below 40 or past the end of the file");
    if (header.meshCount > kMaxCacheMeshCount) {
        throw CacheFailure("the header's mesh count " + std::to_string(header.meshCount) + " is beyond " +
                           std::to_string(kMaxCacheMeshCount) + " (damaged file)");
    }
}

// ---------------------------------------------------------------------------------------------
// Stored frames

void CacheFile::forgetStored() {
    // Empties just the stored half; unsaved frames, slot count and stamp stay. loaded_ has to go
    // too, because its offsets refer to the file as it was.
    storedMeshCount_ = 0;
    entriesOffset_ = 0;
    storedCount_ = 0;
    storedFirst_ = DBL_MAX;
    storedLast_ = -DBL_MAX;
    loaded_.reset();
}

// Notes where the entries lie and the first and last time, without loading the index. It needs a
// mapped file and forgetStored() before it; offset 0 means that no frame is stored.
void CacheFile::readIndex(uint64_t indexOffset) {
    if (storedCount_ != 0 || entriesOffset_ != 0) failCacheOperation("the index is already read");
    if (indexOffset == 0) return;
    const auto chunk = loadRecord<IndexChunkHeader>(file_.viewReadOnly(indexOffset, sizeof(IndexChunkHeader)));
    const uint64_t entryBytes = uint64_t(sizeof(IndexEntry)) * chunk.count;
    if (chunk.type != kIndexChunk || chunk.size < sizeof(IndexChunkHeader) + entryBytes)
        failCacheOperation("the index chunk is damaged (wrong type or too small for its entries)");
    // The difference is taken only once chunk.size <= size is known, so it cannot wrap. In a file
    // of 1000 bytes a chunk of 200 passes at offset 800 and fails at 801.
    const uint64_t size = file_.fileSize();
    if (chunk.size > size || indexOffset > size - chunk.size)
        failCacheOperation("the index chunk runs past the end of the file");
    // A writer names an index only when the file holds a frame (offset 0 otherwise): one
    // without entries would read as an empty cache and be recorded over.
    if (chunk.count == 0) failCacheOperation("the index chunk holds no entries (damaged file)");
    // Counted back from the chunk's end, so a chunk header longer than the known one is passed
    // over.
    entriesOffset_ = indexOffset + chunk.size - entryBytes;
    storedCount_ = chunk.count;
    if (storedCount_ != 0) {
        // These are the earliest and latest times because flush() sorts the entries before writing
        // them.
        storedFirst_ = entry(0).time;
        storedLast_ = entry(storedCount_ - 1).time;
    }
}

// Makes no range test; callers must pass i < storedCount_.
IndexEntry CacheFile::entry(uint64_t i) {
    return loadRecord<IndexEntry>(file_.viewReadOnly(entriesOffset_ + sizeof(IndexEntry) * i, sizeof(IndexEntry)));
}

// The index is never loaded whole: each run of entriesPerView_ entries is searched for its
// first entry not before t (lower bound in fuzzy time order).
int64_t CacheFile::findEntry(double t, Find mode) {
    // With 250 entries and 100 per view the runs start at 0, 100 and 200. e counts from the start
    // of the whole index, so Before and After can step into a neighbouring run.
    for (uint64_t start = 0; start < storedCount_; start += entriesPerView_) {
        const uint64_t n = std::min<uint64_t>(entriesPerView_, storedCount_ - start);
        const auto* run = static_cast<const unsigned char*>(
            file_.viewReadOnly(entriesOffset_ + sizeof(IndexEntry) * start, sizeof(IndexEntry) * n));
        const auto timeOf = [run](uint64_t i) { return loadRecord<IndexEntry>(run + sizeof(IndexEntry) * i).time; };
        uint64_t lo = 0, hi = n;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (timeLess(timeOf(mid), t))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == n) continue;
        const int64_t e = static_cast<int64_t>(start + lo);
        const bool equal = timeEqual(timeOf(lo), t);
        // For times 1, 2, 3 and t = 2, e is 1: Exact gives 1, Before 0, After 2. For t = 2.5, e is
        // 2: Exact gives kNone, Before 1, After 2.
        switch (mode) {
        case Find::Exact:
            return equal ? e : kNone;
        case Find::Before:
            return e > 0 ? e - 1 : kNone;
        case Find::After:
            if (!equal) return e;
            return e + 1 < static_cast<int64_t>(storedCount_) ? e + 1 : kNone;
        }
    }
    // All entries are before t. Find::Before ends here as well, which is why storedPrevTime()
    // deals with a t past the last entry before it searches.
    return kNone;
}

bool CacheFile::storedContains(double t) {
    // The range, both ends and the loaded frame are answered from memory; the index in the file is
    // searched only when they leave the question open.
    if (storedCount_ == 0 || timeLess(t, storedFirst_) || timeLess(storedLast_, t)) return false;
    if (timeEqual(t, storedFirst_) || timeEqual(t, storedLast_)) return true;
    if (loaded_ && timeEqual(t, loaded_->time)) return true;
    return findEntry(t, Find::Exact) != kNone;
}

// Reads the frame unless it is the one in loaded_. Shared ownership keeps a caller's frame alive
// when a later call puts another into loaded_.
std::shared_ptr<CacheFile::FrameCache> CacheFile::storedFrameAt(double t) {
    if (storedCount_ == 0) failCacheOperation("the cache holds no stored frame");
    if (loaded_ && timeEqual(loaded_->time, t)) return loaded_;
    const int64_t e = findEntry(t, Find::Exact);
    if (e == kNone) failCacheOperation("no stored frame at that time");
    std::shared_ptr<FrameCache> frame = readFrame(entry(static_cast<uint64_t>(e)).frameOffset);
    loaded_ = frame;
    return frame;
}

// Reads and tests one frame chunk with its object and data chunks. Only the slots its chunks
// fill get an entry. A frame gets the slot count the cache had when it was made, and the header
// is written at every flush with the cache's count, which never shrinks: a frame claiming more
// slots than the header is damaged.
std::shared_ptr<CacheFile::FrameCache> CacheFile::readFrame(uint64_t offset) {
    const uint64_t fileSize = file_.fileSize();
    const auto header = loadRecord<FrameChunkHeader>(file_.viewReadWrite(offset, sizeof(FrameChunkHeader)));
    if (header.type != kFrameChunk || header.size < sizeof(FrameChunkHeader))
        failCacheOperation("a frame chunk is damaged (wrong type or size)");
    if (header.slotCount > storedMeshCount_) {
        throw CacheFailure("a frame has " + std::to_string(header.slotCount) +
                           " object slots, the header's mesh count " + std::to_string(storedMeshCount_) +
                           " (damaged file)");
    }
    auto frame = std::make_shared<FrameCache>();
    frame->time = header.time;
    frame->fileOffset = offset;
    frame->slotCount = header.slotCount;
    // Payload bytes walked so far. Each pass adds at least two chunk headers, since smaller sizes
    // are refused, so the loop ends on damaged data too.
    uint64_t consumed = 0;
    while (consumed < header.payloadBytes) {
        const uint64_t objectOffset = offset + header.size + consumed;
        const auto object = loadRecord<ObjectChunkHeader>(file_.viewReadWrite(objectOffset, sizeof(ObjectChunkHeader)));
        if (object.type != kObjectChunk || object.size < sizeof(ObjectChunkHeader))
            failCacheOperation("an object chunk is damaged (wrong type or size)");
        if (object.slot >= header.slotCount || frame->objects.count(object.slot))
            failCacheOperation("an object chunk names a slot beyond its frame or twice");
        // Steps by the size stored in the chunk, not by sizeof, so extra header bytes are passed
        // over.
        const uint64_t dataOffset = objectOffset + object.size;
        const auto data = loadRecord<DataChunkHeader>(file_.viewReadWrite(dataOffset, sizeof(DataChunkHeader)));
        const uint64_t doubleBytes = uint64_t(8) * data.count;
        if (data.type != kDataChunk || data.size < sizeof(DataChunkHeader) + doubleBytes)
            failCacheOperation("a data chunk is damaged (wrong type or too small for its doubles)");
        if (data.size > fileSize || dataOffset > fileSize - data.size)
            failCacheOperation("a data chunk runs past the end of the file");
        // The doubles stay in the file and just their position is noted. They end the data chunk:
        // 3 doubles in a chunk of 36 bytes at 1000 start at 1000 + 36 - 24 = 1012. A link has
        // count 0 and gets offset 0.
        ObjectCache& slot = frame->objects[object.slot];
        slot.holderTime = object.holderTime;
        slot.count = data.count;
        slot.fileOffset = data.count ? dataOffset + data.size - doubleBytes : 0;
        consumed += uint64_t(object.size) + data.size;
        if (consumed > header.payloadBytes) failCacheOperation("a frame's chunks run past its payload");
    }
    return frame;
}

// Latest stored time before t, or -DBL_MAX. A t equal to the first time reaches findEntry(), which
// finds e = 0 and gives kNone.
double CacheFile::storedPrevTime(double t) {
    if (storedCount_ == 0) failCacheOperation("the cache holds no stored frame");
    if (timeLess(storedLast_, t)) return storedLast_;
    if (timeLess(t, storedFirst_)) return -DBL_MAX;
    const int64_t e = findEntry(t, Find::Before);
    return e == kNone ? -DBL_MAX : entry(static_cast<uint64_t>(e)).time;
}

// Mirror of storedPrevTime(): the earliest stored time after t, or DBL_MAX.
double CacheFile::storedNextTime(double t) {
    if (storedCount_ == 0) failCacheOperation("the cache holds no stored frame");
    if (timeLess(t, storedFirst_)) return storedFirst_;
    if (timeLess(storedLast_, t)) return DBL_MAX;
    const int64_t e = findEntry(t, Find::After);
    return e == kNone ? DBL_MAX : entry(static_cast<uint64_t>(e)).time;
}

// ---------------------------------------------------------------------------------------------
// Frames by time and index

CacheFile::FrameCache* CacheFile::findFrame(double t, std::shared_ptr<FrameCache>& keep) {
    // unsaved_ comes first as it needs no file access; addFrame() refuses a time already stored,
    // so the order cannot change the answer. A stored frame's pointer is valid while keep holds
    // the frame; for an unsaved one keep is left alone, and the pointer leads into the map.
    auto it = unsaved_.find(t);
    if (it != unsaved_.end()) return &it->second;
    if (!storedContains(t)) return nullptr;
    keep = storedFrameAt(t);
    return keep.get();
}

CacheFile::FrameCache& CacheFile::frameAtIndex(uint32_t index, std::shared_ptr<FrameCache>& keep) {
    // Stored frames take the first indices and unsaved ones follow, each group in time order, but
    // not the whole: with 1, 2, 3 stored and 0.5 unsaved, index 3 is time 0.5. A flush can
    // therefore renumber frames.
    if (index < storedCount_) {
        keep = storedFrameAt(entry(index).time);
        return *keep;
    }
    const uint64_t k = uint64_t(index) - storedCount_;
    if (k >= unsaved_.size()) failCacheOperation("no frame with that index");
    return std::next(unsaved_.begin(), static_cast<long>(k))->second;
}

// The way to a frame that may still change. Stored frames are not edited, so their times fail here
// as well.
CacheFile::FrameCache& CacheFile::unsavedFrame(double t) {
    auto it = unsaved_.find(t);
    if (it == unsaved_.end()) failCacheOperation("no unsaved frame at that time");
    return it->second;
}

void CacheFile::requireFrames() const {
    if (unsaved_.empty() && storedCount_ == 0) failCacheOperation("the cache holds no frame");
}

// A cache whose file was closed by a failed clear or move still takes frames in memory; only
// a read-only one refuses them.
void CacheFile::requireWritable() const {
    if (readOnlyCache_) failCacheOperation("the cache is open read-only");
}

// Slots without a frame count as content too, and open() refuses such a cache.
bool CacheFile::isEmpty() const { return numMeshes_ == 0 && unsaved_.empty() && storedCount_ == 0; }

void CacheFile::setNumMeshes(uint32_t count) {
    if (count > kMaxCacheMeshCount) failCacheOperation("more object slots than a cache may have");
    // The count only grows, so slots in use stay valid. Frames added earlier keep their own
    // slotCount.
    numMeshes_ = std::max(numMeshes_, count);
}

void CacheFile::setSceneStamp(uint32_t stamp) {
    // Ignored without a failure when read-only, unlike the calls that go through
    // requireWritable().
    if (!readOnlyCache_) sceneStamp_ = stamp;
}

uint32_t CacheFile::numFrames() const { return storedCount_ + static_cast<uint32_t>(unsaved_.size()); }

double CacheFile::firstTime() {
    requireFrames();
    // A half without frames gives DBL_MAX, which cannot win the minimum; lastTime() does the same
    // with -DBL_MAX and the maximum.
    const double unsaved = unsaved_.empty() ? DBL_MAX : unsaved_.begin()->first;
    return std::min(unsaved, storedCount_ ? storedFirst_ : DBL_MAX);
}

double CacheFile::lastTime() {
    requireFrames();
    const double unsaved = unsaved_.empty() ? -DBL_MAX : unsaved_.rbegin()->first;
    return std::max(unsaved, storedCount_ ? storedLast_ : -DBL_MAX);
}

// Latest time before t in either half, or -DBL_MAX when there is none; t need not be a frame's
// time. With 1 and 3 stored and 2 unsaved, prevTime(3) is max(2, 1) = 2.
double CacheFile::prevTime(double t) {
    requireFrames();
    double unsaved = -DBL_MAX;
    auto it = unsaved_.lower_bound(t); // first not before t
    if (it != unsaved_.begin()) unsaved = std::prev(it)->first;
    return std::max(unsaved, storedCount_ ? storedPrevTime(t) : -DBL_MAX);
}

// Counterpart of prevTime(), with DBL_MAX when no frame follows t.
double CacheFile::nextTime(double t) {
    requireFrames();
    double unsaved = DBL_MAX;
    auto it = unsaved_.upper_bound(t); // first after t
    if (it != unsaved_.end()) unsaved = it->first;
    return std::min(unsaved, storedCount_ ? storedNextTime(t) : DBL_MAX);
}

bool CacheFile::hasFrame(double t) { return unsaved_.count(t) != 0 || storedContains(t); }

// ---------------------------------------------------------------------------------------------
// Adding frames and objects

bool CacheFile::addFrame(double t) {
    requireWritable();
    // Times stay unique through two tests: this one against the file, and the result of emplace()
    // against unsaved_. The frame's slot count is fixed below, so setNumMeshes() has to come
    // before addFrame().
    if (storedContains(t)) failCacheOperation("a stored frame has that time");
    FrameCache frame;
    frame.time = t;
    frame.slotCount = numMeshes_;
    if (!unsaved_.emplace(t, std::move(frame)).second) failCacheOperation("a frame has that time already");
    return true;
}

void CacheFile::setObjectData(double t, uint32_t slot, const double* doubles, uint32_t count) {
    // The tests all come before the first change, so a refused object leaves the frame and
    // unsavedBytes_ as they were.
    requireWritable();
    FrameCache& frame = unsavedFrame(t);
    if (slot >= frame.slotCount) failCacheOperation("the slot is beyond the frame's slots");
    if (frame.objects.count(slot)) failCacheOperation("the slot holds an object already");
    if (!doubles || count == 0) failCacheOperation("no doubles given");
    // A frame's payload and a data chunk's size are 32-bit fields, and stored doubles must be
    // reachable through one view.
    if (count > kMaxObjectDoubles) failCacheOperation("the object is larger than a frame may hold");
    // Bytes the object adds to the file. The first object also brings the frame header: three
    // doubles cost 24 + 12 + 24 = 60 bytes plus that header, a second such object just 60.
    const uint64_t added =
        kObjectOverhead + 8 * uint64_t(count) + (frame.objects.empty() ? sizeof(FrameChunkHeader) : 0);
    if (frameFileSize(frame) + added > UINT32_MAX) failCacheOperation("the frame would be larger than 4 GiB");
    ObjectCache object;
    // A holder time equal to the frame's own marks an object that has its own doubles.
    object.holderTime = frame.time;
    object.count = count;
    object.doubles.reset(new double[count]);
    std::memcpy(object.doubles.get(), doubles, 8 * uint64_t(count));
    frame.objects.emplace(slot, std::move(object));
    unsavedBytes_ += added;
}

// Fills the slot with a reference to the doubles the previous frame uses, so unchanged data is
// stored once.
void CacheFile::linkObjectToPrevious(double t, uint32_t slot) {
    requireWritable();
    const double previous = prevTime(t);
    // objectTime() gives the holder, not the previous frame, so links do not chain: if 1 has the
    // doubles and 2 links to it, a link made at 3 names 1. Without an earlier frame, previous is
    // -DBL_MAX and this call fails.
    const double holder = objectTime(previous, slot);
    FrameCache& frame = unsavedFrame(t);
    if (!timeLess(holder, t)) failCacheOperation("the linked frame is not earlier");
    if (slot >= frame.slotCount) failCacheOperation("the slot is beyond the frame's slots");
    if (frame.objects.count(slot)) failCacheOperation("the slot holds an object already");
    // A link has no doubles but still takes both chunk headers, 36 bytes.
    const uint64_t added = kObjectOverhead + (frame.objects.empty() ? sizeof(FrameChunkHeader) : 0);
    if (frameFileSize(frame) + added > UINT32_MAX) failCacheOperation("the frame would be larger than 4 GiB");
    ObjectCache link;
    link.holderTime = holder;
    frame.objects.emplace(slot, std::move(link));
    unsavedBytes_ += added;
}

// Time of the frame whose doubles the slot uses: the frame's own, or an earlier one for a link.
double CacheFile::objectTime(double t, uint32_t slot) {
    std::shared_ptr<FrameCache> keep;
    FrameCache* frame = findFrame(t, keep);
    if (!frame) failCacheOperation("no frame at that time");
    auto it = frame->objects.find(slot);
    if (it == frame->objects.end()) failCacheOperation("the frame holds no object in that slot");
    return it->second.holderTime;
}

bool CacheFile::hasObject(double t, uint32_t slot) {
    std::shared_ptr<FrameCache> keep;
    FrameCache* frame = findFrame(t, keep);
    return frame && slot < frame->slotCount && frame->objects.count(slot);
}

// Counts filled slots, links included, and gives 0 for an unknown time; frameObjectCount() gives
// the number of slots, filled or not.
uint32_t CacheFile::objectCount(double t) {
    std::shared_ptr<FrameCache> keep;
    FrameCache* frame = findFrame(t, keep);
    return frame ? static_cast<uint32_t>(frame->objects.size()) : 0;
}

CacheFile::ObjectData CacheFile::getObjectData(double t, uint32_t slot) {
    // The first lookup finds out who has the doubles. A frame or slot missing here is an ordinary
    // miss and gives an empty result; a holder missing in the second lookup means broken data and
    // fails.
    double holder;
    {
        std::shared_ptr<FrameCache> keep;
        FrameCache* frame = findFrame(t, keep);
        if (!frame) return {};
        auto it = frame->objects.find(slot);
        if (it == frame->objects.end()) return {};
        holder = it->second.holderTime;
    }
    std::shared_ptr<FrameCache> keep;
    FrameCache* frame = findFrame(holder, keep);
    if (!frame) failCacheOperation("the frame an object links to is missing (damaged file)");
    auto it = frame->objects.find(slot);
    if (it == frame->objects.end()) failCacheOperation("the frame an object links to does not hold it (damaged file)");
    const ObjectCache& object = it->second;
    ObjectData result;
    result.found = true;
    result.view.count = object.count;
    // The result does not own its doubles: they lie in the unsaved frame or in a view of the file,
    // so use them before flush(), clear() or close() drops either.
    if (object.doubles)
        result.view.data = object.doubles.get();
    else if (object.count)
        result.view.data = file_.viewReadWrite(object.fileOffset, 8 * uint64_t(object.count));
    return result;
}

double CacheFile::frameTime(uint32_t index) {
    std::shared_ptr<FrameCache> keep;
    return frameAtIndex(index, keep).time;
}

uint32_t CacheFile::frameObjectCount(uint32_t index) {
    std::shared_ptr<FrameCache> keep;
    return frameAtIndex(index, keep).slotCount;
}

uint32_t CacheFile::unsavedBytes() const {
    // The total is kept in 64 bits and may pass 4 GiB over several frames; the result then stays
    // at UINT32_MAX instead of wrapping.
    return static_cast<uint32_t>(std::min<uint64_t>(unsavedBytes_, UINT32_MAX));
}

// ---------------------------------------------------------------------------------------------
// Opening, closing, flushing

void CacheFile::open(const std::wstring& path, int mode) {
    if (path.empty()) failCacheOperation("no path given");
    if (file_.isOpen() || !isEmpty()) failCacheOperation("the cache is open or holds frames");
    // Stands outside the try block, so a failure to open does not reach the handler, which in mode
    // 0 deletes the file at path.
    file_.open(path, mode);
    path_ = path;
    readOnlyCache_ = mode == 2;
    try {
        if (mode == 0) {
            // Mode 0 starts a file of just a header; its index offset of 0 tells readIndex() that
            // there are no frames. Other modes read what the file holds.
            CacheFileHeader header{};
            std::memcpy(header.magic, kCacheMagic, sizeof kCacheMagic);
            header.version = kCacheVersion;
            header.headerSize = sizeof(CacheFileHeader);
            file_.write(&header, sizeof header);
            file_.map();
        } else {
            reload();
        }
    } catch (...) {
        // Closes the file before it is deleted. In mode 0 it is this call's own unfinished file;
        // in other modes it stays on the disk.
        clear(true);
        if (mode == 0) deleteFile(wideToUtf8(path));
        throw;
    }
}

// Mode 1 saves and closes; mode 0 drops the frames and deletes the file. path_ survives both, and
// reset() uses it to open the file again.
void CacheFile::close(int mode) {
    if (mode == 1) {
        flush(true);
    } else if (mode == 0) {
        // Discarding a cache opened read-only would destroy a file it promised not to write.
        clear(true);
        if (!readOnlyCache_ && !path_.empty()) deleteFile(wideToUtf8(path_));
    } else {
        failCacheOperation("unknown close mode");
    }
}

void CacheFile::reset(uint32_t slotCount) {
    if (readOnlyCache_) failCacheOperation("the cache is open read-only");
    // close(0) empties slots and frames, without which open() would refuse. setNumMeshes() comes
    // last because close() sets the count back to 0.
    close(0);
    open(path_, 0);
    setNumMeshes(slotCount);
}

// Leaves path_ and readOnlyCache_ alone, because close() reads them after this call.
void CacheFile::clear(bool closeFile) {
    numMeshes_ = 0;
    sceneStamp_ = 0;
    unsaved_.clear();
    unsavedBytes_ = 0;
    forgetStored();
    if (closeFile) file_.close();
}

void CacheFile::reload() {
    // Unsaved frames go as well, so flush() calls reload() only once they are in the file.
    // Clearing also resets the index state, without which readIndex() would refuse.
    clear(false);
    file_.unmap();
    CacheFileHeader header;
    readAndTestHeader(header);
    file_.map();
    numMeshes_ = header.meshCount;
    // The limit readFrame() holds frames to. numMeshes_ may grow past it until the next flush
    // writes the new count.
    storedMeshCount_ = header.meshCount;
    sceneStamp_ = header.sceneStamp;
    readIndex(header.indexOffset);
}

// Rereads header and index after a failed flush, keeping slots and unsaved frames.
void CacheFile::rereadStored() {
    forgetStored();
    file_.unmap();
    CacheFileHeader header;
    readAndTestHeader(header);
    file_.map();
    storedMeshCount_ = header.meshCount;
    readIndex(header.indexOffset);
}

// Bytes an unsaved frame takes in the file, 0 without objects. It must match what writeFrame()
// writes exactly, since flush() computes offsets from it. An object of 3 doubles and a link make
// 60 + 36 = 96 bytes plus the frame header.
uint64_t CacheFile::frameFileSize(const FrameCache& frame) {
    uint64_t size = 0;
    for (const auto& [slot, object] : frame.objects)
        if (object.fileOffset == 0) size += kObjectOverhead + 8 * uint64_t(object.count);
    return size ? size + sizeof(FrameChunkHeader) : 0;
}

void CacheFile::writeFrame(const FrameCache& frame) {
    // Needs at least one object: with a size of 0 the payload below would wrap. flush() skips such
    // frames.
    const uint64_t size = frameFileSize(frame);
    FrameChunkHeader header{};
    header.type = kFrameChunk;
    header.size = sizeof header;
    header.payloadBytes = static_cast<uint32_t>(size - sizeof header);
    header.time = frame.time;
    header.slotCount = frame.slotCount;
    file_.write(&header, sizeof header);
    for (const auto& [slot, object] : frame.objects) {
        ObjectChunkHeader objectChunk{};
        objectChunk.type = kObjectChunk;
        objectChunk.size = sizeof objectChunk;
        objectChunk.slot = slot;
        objectChunk.holderTime = object.holderTime;
        DataChunkHeader dataChunk{};
        dataChunk.type = kDataChunk;
        dataChunk.size = static_cast<uint32_t>(sizeof dataChunk + 8 * uint64_t(object.count));
        dataChunk.count = object.count;
        // Both headers go out in one write, then the doubles; a link ends after its headers.
        unsigned char chunks[kObjectOverhead];
        std::memcpy(chunks, &objectChunk, sizeof objectChunk);
        std::memcpy(chunks + sizeof objectChunk, &dataChunk, sizeof dataChunk);
        file_.write(chunks, sizeof chunks);
        if (object.count) file_.write(object.doubles.get(), 8 * object.count);
    }
}

void CacheFile::writeIndexChunk(const std::vector<IndexEntry>& entries) {
    IndexChunkHeader header{};
    header.type = kIndexChunk;
    // The casts lose nothing because flush() first tests the number of entries against
    // kMaxIndexEntries.
    header.size = static_cast<uint32_t>(sizeof header + sizeof(IndexEntry) * entries.size());
    header.count = static_cast<uint32_t>(entries.size());
    file_.write(&header, sizeof header);
    if (!entries.empty()) file_.write(entries.data(), static_cast<uint32_t>(sizeof(IndexEntry) * entries.size()));
}

void CacheFile::flush(bool closeAfterwards) {
    if (!file_.isOpen()) failCacheOperation("the file is not open");
    if (readOnlyCache_) {
        if (closeAfterwards) clear(true);
        return;
    }
    // Without new frames just the slot count and the stamp can differ. They are changed in place
    // in the mapped header, frames and index stay as they are, and equal values cause no write.
    if (unsaved_.empty()) {
        CacheFileHeader header = readHeader();
        if (header.meshCount != numMeshes_ || header.sceneStamp != sceneStamp_) {
            header.meshCount = numMeshes_;
            header.sceneStamp = sceneStamp_;
            writeHeader(header);
            file_.unmap();
            if (!closeAfterwards) file_.map();
        }
        if (closeAfterwards) clear(true);
        return;
    }

    // Writes to a file another program deleted (or replaced) succeed and vanish when it is
    // closed: the new frames stay unsaved, and the cause names the stored frames gone with it.
    if (!file_.isAt(path_)) {
        std::string cause = "the file was deleted or replaced while open (by another program)";
        if (storedCount_ != 0) {
            char span[128];
            std::snprintf(span, sizeof span, ", and the %u frame%s stored in it (%g to %g s) with it", storedCount_,
                          storedCount_ == 1 ? "" : "s", storedFirst_, storedLast_);
            cause += span;
        }
        throw CacheFailure(cause);
    }
    // The old header, the old entries and the append position must be taken before forgetStored()
    // and unmap() below. This copy is also what a failed flush puts back.
    const CacheFileHeader before = readHeader();
    std::vector<IndexEntry> oldEntries;
    oldEntries.reserve(storedCount_);
    for (uint64_t start = 0; start < storedCount_; start += entriesPerView_) {
        const uint64_t n = std::min<uint64_t>(entriesPerView_, storedCount_ - start);
        const auto* run = static_cast<const unsigned char*>(
            file_.viewReadOnly(entriesOffset_ + sizeof(IndexEntry) * start, sizeof(IndexEntry) * n));
        for (uint64_t i = 0; i < n; ++i) oldEntries.push_back(loadRecord<IndexEntry>(run + sizeof(IndexEntry) * i));
    }
    // Tested before the file is changed, so this failure needs no restoring.
    if (oldEntries.size() + unsaved_.size() > kMaxIndexEntries)
        failCacheOperation("more frames than one index can hold");

    // The new frames and the new index go after everything the header reaches (the live index
    // chunk ends there; bytes past it are leftovers of a writer that was stopped). Until the
    // header is rewritten it still names the old index, so a writer killed at any point before
    // leaves every frame stored before readable; the old index chunk becomes unused bytes.
    const uint64_t appendPosition = entriesOffset_ != 0 ? entriesOffset_ + sizeof(IndexEntry) * uint64_t(storedCount_)
                                                        : std::max<uint64_t>(before.headerSize, sizeof before);
    // Starts from the old header, so fields not set here, such as the header size, carry over.
    CacheFileHeader header = before;
    header.meshCount = numMeshes_;
    header.sceneStamp = sceneStamp_;
    try {
        forgetStored();
        file_.unmap();
        file_.seek(appendPosition);
        std::vector<IndexEntry> entries = oldEntries;
        // Follows the file pointer by adding sizes: appending at 1000, frames of 200 and 300 bytes
        // get offsets 1000 and 1200, and the index lands at 1500. A frame without objects takes no
        // bytes and gets no entry.
        uint64_t position = appendPosition;
        for (const auto& [time, frame] : unsaved_) {
            const uint64_t size = frameFileSize(frame);
            if (size == 0) continue;
            writeFrame(frame);
            entries.push_back({frame.time, position});
            position += size;
        }
        if (!entries.empty()) {
            // New frames may fall before or between stored ones, while findEntry() and readIndex()
            // need the entries in time order.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const IndexEntry& a, const IndexEntry& b) { return timeLess(a.time, b.time); });
            writeIndexChunk(entries);
            header.indexEntryCount = static_cast<uint32_t>(entries.size());
            header.indexOffset = position;
        }
        // Cuts the file at the current position, right behind the last write, so older leftovers
        // do not trail the new index.
        file_.truncate();
        // Frames and index are on the disk before the header names them; the header then
        // changes in one write of 40 bytes at offset 0.
        file_.sync();
        file_.rewind();
        file_.write(&header, sizeof header);
        file_.sync();
    } catch (...) {
        // The cause is saved before the restoring starts file work of its own. The loop above only
        // read unsaved_, so a later flush can try the same frames again.
        const std::string cause = currentFailureCause();
        restoreAfterFailedFlush(before, appendPosition);
        throw CacheFailure(cause);
    }
    // The unsaved frames are in the file now; their doubles go with them.
    if (closeAfterwards)
        clear(true);
    else
        reload();
}

// Puts back the file as it was before the flush: cut where the appended bytes began (the old
// index chunk ends there and was never touched), the old header byte for byte; then the stored
// frames are read again. Unsaved frames and slots are kept. Should this fail too, the file
// still holds every frame stored before, since the old header and index are only replaced by
// the final header write.
void CacheFile::restoreAfterFailedFlush(const CacheFileHeader& before, uint64_t appendPosition) {
    try {
        file_.unmap();
        file_.seek(appendPosition);
        file_.truncate();
        file_.rewind();
        file_.write(&before, sizeof before);
        rereadStored();
    } catch (...) {
        // The stored state may be half read, so it is emptied and the cache shows just its unsaved
        // frames. The failure stops here, and flush() reports the first cause.
        forgetStored();
    }
}
