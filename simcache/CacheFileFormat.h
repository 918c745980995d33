// Byte layout of the simulation cache file: a 40-byte header, then frame chunks (each a frame
// header followed by object/data chunk pairs), then the index chunk the header names, which
// ends the file. Index chunks of earlier flushes stay between the frames as unused bytes (a
// flush never overwrites what the header still names, so a killed writer loses nothing).
//
// All fields are little-endian; records follow each other without alignment padding, so in a
// file they sit at any offset: copy them in and out with memcpy, never through a cast pointer.
// Writers value-initialise records, so every padding byte is written as 0. No state; any thread.
// Readers locate everything through the size fields, so sizes may exceed the ones written here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

inline constexpr char kCacheMagic[10] = "Zel Cache"; // nine characters and a NUL
inline constexpr uint32_t kCacheVersion = 100;       // readers accept this and later versions
// Largest mesh count (object slots) a cache may have; a file's header claiming more is damaged.
// chosen: a slot is one element of a scene node's driven-object array, and no scene drives a
// million objects; the bound keeps every walk over the slots short.
inline constexpr uint32_t kMaxCacheMeshCount = uint32_t(1) << 20;

enum CacheChunkType : uint32_t {
    kFrameChunk = 2,
    kObjectChunk = 3,
    kDataChunk = 4,
    kIndexChunk = 5,
};

struct CacheFileHeader {
    char magic[10]; // kCacheMagic
    uint8_t padding0[2];
    uint32_t version;         // kCacheVersion
    uint32_t headerSize;      // 40 as written; readers refuse less than 40 or past the file end
    uint32_t meshCount;       // object slots that new frames get, <= kMaxCacheMeshCount
    uint32_t indexEntryCount; // entries of the index chunk (readers use the chunk's own count)
    uint32_t sceneStamp;      // the writer's checksum of what the frames were simulated from; 0 = none
    uint64_t indexOffset;     // file offset of the index chunk; 0 = the file holds no frame
};

struct FrameChunkHeader {
    uint32_t type;         // kFrameChunk
    uint32_t size;         // this header only: 32
    uint32_t payloadBytes; // object and data chunks that follow
    uint32_t padding0;
    double time;        // frame time, seconds of scene time
    uint32_t slotCount; // object slots of the frame, <= the header's mesh count
    uint32_t padding1;
};

struct ObjectChunkHeader {
    uint32_t type; // kObjectChunk
    uint32_t size; // 24
    uint32_t slot; // object slot index, below the frame's slot count
    uint32_t padding;
    double holderTime; // time of the frame whose data chunk holds the doubles
};

// Followed by count doubles; count 0 for a link to an earlier frame.
struct DataChunkHeader {
    uint32_t type;  // kDataChunk
    uint32_t size;  // 12 + 8 count
    uint32_t count; // doubles that end the chunk
};

// Followed by count IndexEntry records sorted by time.
struct IndexChunkHeader {
    uint32_t type;  // kIndexChunk
    uint32_t size;  // 12 + 16 count
    uint32_t count; // entries that end the chunk
};

struct IndexEntry {
    double time;          // frame time
    uint64_t frameOffset; // file offset of the frame chunk
};

static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(double) == 8);
static_assert(sizeof(CacheFileHeader) == 40);
static_assert(offsetof(CacheFileHeader, version) == 12);
static_assert(offsetof(CacheFileHeader, headerSize) == 16);
static_assert(offsetof(CacheFileHeader, meshCount) == 20);
static_assert(offsetof(CacheFileHeader, indexEntryCount) == 24);
static_assert(offsetof(CacheFileHeader, indexOffset) == 32);
static_assert(sizeof(FrameChunkHeader) == 32);
static_assert(offsetof(FrameChunkHeader, payloadBytes) == 8);
static_assert(offsetof(FrameChunkHeader, time) == 16);
static_assert(offsetof(FrameChunkHeader, slotCount) == 24);
static_assert(sizeof(ObjectChunkHeader) == 24);
static_assert(offsetof(ObjectChunkHeader, slot) == 8);
static_assert(offsetof(ObjectChunkHeader, holderTime) == 16);
static_assert(sizeof(DataChunkHeader) == 12);
static_assert(offsetof(DataChunkHeader, count) == 8);
static_assert(sizeof(IndexChunkHeader) == 12);
static_assert(offsetof(IndexChunkHeader, count) == 8);
static_assert(sizeof(IndexEntry) == 16);
static_assert(offsetof(IndexEntry, frameOffset) == 8);
