// The animation file: a scene node's cached frames as XML-shaped text with exactly one element
// per line, written with formatted printing and read back line by line by a state machine
// that accepts exactly the line sequence written (the end of the file may come anywhere),
// each line ended by a line feed or by a carriage return and a line feed.
// Corner coordinates and times are written with 18 significant digits, so they read back to
// the same doubles; of each TetStateRecord the face flags, island id and strain are kept and
// the reserved word reads back as 0.
//
// Ownership: the writer and reader use the stream and sink they are given; the reader owns
// its buffers. Threads: one caller per object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class AnimationXmlWriter {
public:
    explicit AnimationXmlWriter(std::FILE* file) : f_(file) {}
    void begin(int slotCount);
    // A connected slot's name (the node before the first '.'), or null for a disconnected slot.
    void objectName(unsigned slot, const char* name);
    void endNames();
    void beginFrame(int index, double time);
    // The slot's TetNodesData (14 doubles per tetrahedron); tetCount 0 writes empty elements.
    void object(unsigned slot, const double* data, int tetCount);
    void endFrame();
    void end();

private:
    std::FILE* f_;
};

// Where a read file's objects go, and how its messages are shown.
class AnimationSink {
public:
    virtual ~AnimationSink() = default;
    virtual void setNumMeshes(uint32_t count) = 0;
    virtual void addMesh(double time, uint32_t slot, const double* doubles, uint64_t count) = 0;
    virtual void addEmptyMesh(double time, uint32_t slot) = 0;
    virtual void info(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0; // without the "ZEL: " prefix
};

class AnimationXmlReader {
public:
    // Longest line handled at once; a longer one arrives in pieces, each counted as a line.
    static constexpr int kLineBuffer = 4096;
    // Largest OBJECT_NODES count taken: the most doubles one cached object may hold.
    static constexpr uint64_t kMaxObjectDoubles = uint64_t(1) << 27;

    AnimationXmlReader(std::string path, AnimationSink& sink) : path_(std::move(path)), sink_(sink) {}

    // Reads lines until the end, an error or the lines after the closing element. False on a
    // parse error, and on a file that ends before its closing element (cut short, or empty),
    // each shown through the sink; a read error of the stream is left to the caller (ferror).
    bool read(std::FILE* file);
    // One line, line end included. False when reading must stop.
    bool line(const char* text);

    bool failed() const { return failed_; }
    int framesRead() const { return k_; }

private:
    bool fail(const char* what);
    bool failFormat(const char* format, long value);
    void storeSlot();
    // Runs append, which grows the current object's buffers; false (with the message shown)
    // when the memory for them was refused.
    template <class Append>
    bool grown(Append&& append);

    std::string path_;
    AnimationSink& sink_;
    int state_ = 0;
    int lineNumber_ = 0;
    int slotCount_ = 0;       // M
    std::vector<bool> named_; // per slot: present (a name was read and not dropped)
    int slot_ = 0;            // i
    int k_ = 0;               // complete frames read
    double time_ = 0.0;
    uint64_t nodeCount_ = 0;      // N, node coordinates of the current object
    uint64_t tetCount_ = 0;       // T = N / 12
    uint64_t position_ = 0;       // j
    uint64_t flagCount_ = 0;      // G
    std::vector<double> doubles_; // 14 per tetrahedron of the current object
    std::vector<uint32_t> faceFlags_;
    std::vector<int32_t> islandIds_;
    std::vector<float> values_;
    bool failed_ = false;
    bool stopped_ = false;
};
