/*
 * Writes cached tetrahedron frames as lines of text and parses them back one line at a time. The
 * reader's state selects what the next line may be: 0 the opening, 1 to 3 the names, 4 a frame
 * start or the closing element, 5 to 10 one object, 11 the frame end, 12 finished. An object's
 * values collect in buffers until its flags element closes, and then storeSlot passes it to the
 * sink. The writer checks no order, so its caller must make the calls in this same sequence.
 */
#include "animationXml.h"

#include "TetNodesData.h"

#include <algorithm>
#include <cstring>
#include <new>

void AnimationXmlWriter::begin(int slotCount) {
    std::fprintf(f_, "<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"%d\">\n", slotCount);
}

void AnimationXmlWriter::objectName(unsigned slot, const char* name) {
    std::fprintf(f_, "<OBJECT_NAME index=\"%u\" name=\"%s\"/>\n", slot, name ? name : "<disconnected>");
}

void AnimationXmlWriter::endNames() { std::fprintf(f_, "</OBJECT_NAMES>\n"); }

void AnimationXmlWriter::beginFrame(int index, double time) {
    std::fprintf(f_, "<FRAME index=\"%d\" time=\"%.18g\">\n", index, time);
}

// A negative count is written as 0. The two count attributes give coordinates and corners, not
// lines: two tetrahedra print count 24 over eight coordinate lines, then count 8 over two record
// lines.
void AnimationXmlWriter::object(unsigned slot, const double* data, int tetCount) {
    const unsigned t = tetCount > 0 ? unsigned(tetCount) : 0u;
    std::fprintf(f_, "<OBJECT_NODES index=\"%u\" count=\"%u\">\n", slot, unsigned(tetCornerDoubleCount(t)));
    for (unsigned c = 0; c < 4 * t; ++c)
        std::fprintf(f_, "%.18g %.18g %.18g\n", data[3 * c], data[3 * c + 1], data[3 * c + 2]);
    std::fprintf(f_, "</OBJECT_NODES>\n<OBJECT_FLAGS index=\"%u\" count=\"%u\">\n", slot, 4 * t);
    for (unsigned n = 0; n < t; ++n) {
        const TetStateRecord r = readTetState(data, int(t), int(n));
        // Nine significant digits are enough for a float to read back unchanged. The closing 0
        // stands in the reserved word's place.
        std::fprintf(f_, "%d %d %.9g 0\n", int(r.faceFlags), r.islandId, double(r.value));
    }
    std::fprintf(f_, "</OBJECT_FLAGS>\n");
}

void AnimationXmlWriter::endFrame() { std::fprintf(f_, "</FRAME>\n"); }

void AnimationXmlWriter::end() { std::fprintf(f_, "</ZEL_ANIMATION>\n"); }

// Returns false so that a state can report and stop in one statement; failed_ then keeps read from
// fetching another line.
bool AnimationXmlReader::fail(const char* what) {
    char text[1024];
    std::snprintf(text, sizeof text, "File %s line %d: %s", path_.c_str(), lineNumber_, what);
    sink_.error(text);
    failed_ = true;
    return false;
}

// The format must hold exactly one %ld, matching the long that is passed.
bool AnimationXmlReader::failFormat(const char* format, long value) {
    char what[256];
    std::snprintf(what, sizeof what, format, value);
    return fail(what);
}

namespace {
// An exact line: the body followed by a line feed, or by a carriage return and a line feed
// (a file that passed through a Windows tool). A line with no line ending does not match.
bool isLine(const char* text, const char* body) {
    const size_t n = std::strlen(body);
    if (std::strncmp(text, body, n) != 0) return false;
    return std::strcmp(text + n, "\n") == 0 || std::strcmp(text + n, "\r\n") == 0;
}
} // namespace

bool AnimationXmlReader::read(std::FILE* file) {
    char buffer[kLineBuffer];
    // The flags are tested before fgets, so no further line is consumed once reading has stopped.
    // fgets keeps the line ending, which isLine needs.
    while (!failed_ && !stopped_ && std::fgets(buffer, sizeof buffer, file))
        if (!line(buffer)) break;
    // A file that ends before its closing line was cut short (or is empty): its last frame may
    // be partial, and nothing says how much is missing.
    if (!failed_ && !stopped_ && state_ != 12 && !std::ferror(file)) {
        char text[1024];
        if (lineNumber_ == 0)
            std::snprintf(text, sizeof text, "File %s is empty", path_.c_str());
        else
            std::snprintf(text, sizeof text, "File %s ends at line %d, before </ZEL_ANIMATION> (cut short)",
                          path_.c_str(), lineNumber_);
        sink_.error(text);
        failed_ = true;
    }
    return !failed_;
}

// k_ counts finished frames, so it is 0 throughout the first one. A slot with tetrahedra in frame
// 0 and none in frame 1 sends an empty mesh for frame 1; a slot empty in both sends nothing.
void AnimationXmlReader::storeSlot() {
    const size_t i = size_t(slot_);
    if (tetCount_ > 0) {
        const int t = int(tetCount_);
        // Must come before addMesh: it fills the records behind the coordinates, and the sink
        // receives both as one block.
        fillAnimFlags(doubles_.data(), t, faceFlags_.data(), islandIds_.data(), values_.data());
        sink_.addMesh(time_, uint32_t(i), doubles_.data(), uint64_t(tetNodesDoubleCount(tetCount_)));
    } else if (k_ == 0 || !named_[i]) {
        // An object empty in the first frame, or dropped since, stays absent.
        named_[i] = false;
    } else {
        sink_.addEmptyMesh(time_, uint32_t(i));
    }
}

// Turns a refused allocation into an ordinary read failure instead of letting the exception leave
// line. The size shown is that of the whole object, 14 doubles or 112 bytes per tetrahedron, not
// of the step that failed.
template <class Append>
bool AnimationXmlReader::grown(Append&& append) {
    try {
        append();
        return true;
    } catch (const std::bad_alloc&) {
        char what[128];
        std::snprintf(what, sizeof what, "realloc(%p, %u) failed", static_cast<void*>(nullptr),
                      unsigned(tetNodesDoubleCount(tetCount_) * sizeof(double)));
        sink_.error(what);
        failed_ = true;
        return false;
    }
}

// The line is counted first, so messages number lines from 1. A state moves on only after its line
// has passed the checks.
bool AnimationXmlReader::line(const char* text) {
    ++lineNumber_;
    int a = 0, b = 0;
    switch (state_) {
    case 0:
        if (!isLine(text, "<ZEL_ANIMATION>")) return fail("Parse error (expected <ZEL_ANIMATION>)");
        state_ = 1;
        return true;
    case 1:
        if (std::sscanf(text, "<OBJECT_NAMES count=\"%d\">", &a) != 1 || a < 0) return fail("Parse error");
        slotCount_ = a;
        named_.clear();
        slot_ = 0;
        if (a == 0) {
            sink_.info("Warning: loading animation file with zero objects");
            // With no slots there are no name lines to wait for, so the closing element is
            // expected next; frames later skip from state 4 to 11 in the same way.
            state_ = 3;
        } else {
            sink_.setNumMeshes(uint32_t(a));
            state_ = 2;
        }
        return true;
    case 2: {
        // The name is only a presence mark; the line is no longer than the buffer, nor the name.
        char name[kLineBuffer];
        // %s stops at white space, so name also takes in the closing quote and whatever follows it
        // up to there. The width 4095 leaves room for the terminator.
        if (std::sscanf(text, "<OBJECT_NAME index=\"%d\" name=\"%4095s\">", &a, name) != 2) return fail("Parse error");
        if (a != slot_) return failFormat("Bad object index (expected %ld)", slot_);
        // Grows with the name lines actually read, not to the count the file announces.
        named_.push_back(true);
        if (++slot_ == slotCount_) state_ = 3;
        return true;
    }
    case 3:
        if (!isLine(text, "</OBJECT_NAMES>")) return fail("Parse error (expected </OBJECT_NAMES>)");
        k_ = 0;
        state_ = 4;
        return true;
    case 4:
        // The second character tells a frame start from the closing element. Testing the first one
        // keeps an empty string from being read past its end.
        if (text[0] != '\0' && text[1] == 'F') {
            if (std::sscanf(text, "<FRAME index=\"%d\" time=\"%lf\">", &a, &time_) != 2) return fail("Parse error");
            if (a != k_) return failFormat("Bad frame index (expected %ld)", k_);
            slot_ = 0;
            state_ = slotCount_ > 0 ? 5 : 11;
            return true;
        }
        if (!isLine(text, "</ZEL_ANIMATION>")) return fail("Parse error");
        state_ = 12;
        return true;
    case 5:
        if (std::sscanf(text, "<OBJECT_NODES index=\"%d\" count=\"%d\">", &a, &b) != 2) return fail("Parse error");
        // Objects come in slot order; an index naming another slot is damage, not a jump.
        if (a != slot_) return failFormat("Bad object index (expected %ld)", slot_);
        // A negative count is no count at all; the writer never prints one.
        if (b < 0) return fail("Parse error");
        // The sign was checked above, so the cast keeps the value: 24 gives two tetrahedra, 30 is
        // refused.
        if (unsigned(b) % kTetNodesCornerDoubles != 0) return fail("node coordinate count is not a multiple of 12");
        // A count beyond what one cached object may hold cannot be stored.
        if (tetNodesDoubleCount(uint64_t(b) / kTetNodesCornerDoubles) > kMaxObjectDoubles)
            return fail("node coordinate count out of range");
        nodeCount_ = uint64_t(b);
        tetCount_ = nodeCount_ / kTetNodesCornerDoubles;
        // The buffers grow as values are read, so a count the file does not hold costs nothing.
        doubles_.clear();
        faceFlags_.clear();
        islandIds_.clear();
        values_.clear();
        position_ = 0;
        state_ = nodeCount_ > 0 ? 6 : 7;
        return true;
    case 6: {
        double x = 0, y = 0, z = 0;
        if (std::sscanf(text, "%lf %lf %lf", &x, &y, &z) != 3) return fail("Parse error");
        // Advanced before the append, which compares it with nodeCount_ to spot the last line.
        // Steps of 3 land exactly on a multiple of 12; for 24, the eighth line resizes the buffer
        // to 28.
        position_ += 3;
        if (!grown([&] {
                doubles_.push_back(x);
                doubles_.push_back(y);
                doubles_.push_back(z);
                // Room for the records behind the coordinates, which fillAnimFlags writes.
                if (position_ == nodeCount_) doubles_.resize(size_t(tetNodesDoubleCount(tetCount_)));
            }))
            return false;
        if (position_ == nodeCount_) state_ = 7;
        return true;
    }
    case 7:
        if (!isLine(text, "</OBJECT_NODES>")) return fail("Parse error (expected </OBJECT_NODES>)");
        state_ = 8;
        return true;
    case 8:
        if (std::sscanf(text, "<OBJECT_FLAGS index=\"%d\" count=\"%d\">", &a, &b) != 2) return fail("Parse error");
        if (a != slot_) return failFormat("Bad object index (expected %ld)", slot_);
        // Multiplying in 64 bits cannot overflow. As nodeCount_ is a multiple of 12, an accepted
        // count is a multiple of 4.
        if (b < 0 || 3 * uint64_t(b) != nodeCount_) return fail("flag count is not 1/3 of the node coordinate count");
        flagCount_ = uint64_t(b);
        position_ = 0;
        state_ = flagCount_ > 0 ? 9 : 10;
        return true;
    case 9: {
        int island = 0;
        float value = 0;
        if (std::sscanf(text, "%d %d %f 0", &a, &island, &value) != 3) return fail("Parse error");
        if (!grown([&] {
                // The writer prints the flags as a signed int; the cast wraps a negative number
                // back, so -1 becomes 0xFFFFFFFF.
                faceFlags_.push_back(uint32_t(a));
                islandIds_.push_back(island);
                values_.push_back(value);
            }))
            return false;
        // Here position_ counts records, one for every four flags: a count of 8 ends after two
        // lines.
        if (++position_ == flagCount_ / 4) state_ = 10;
        return true;
    }
    case 10:
        if (!isLine(text, "</OBJECT_FLAGS>")) return fail("Parse error (expected </OBJECT_FLAGS>)");
        // Runs before slot_ advances, because storeSlot files the object under the current slot.
        storeSlot();
        state_ = ++slot_ < slotCount_ ? 5 : 11;
        return true;
    case 11:
        if (!isLine(text, "</FRAME>")) return fail("Parse error (expected </FRAME>)");
        // Counted only at the closing line, so framesRead leaves out a frame that was cut short.
        // The new value is also the index the next frame must carry.
        ++k_;
        state_ = 4;
        return true;
    // Reached by the first line after the closing element. Setting stopped_ without failed_ lets
    // read still return true.
    default: {
        char info[1024];
        std::snprintf(info, sizeof info, "File %s line %d: extra lines ignored", path_.c_str(), lineNumber_);
        sink_.info(info);
        stopped_ = true;
        return false;
    }
    }
}
