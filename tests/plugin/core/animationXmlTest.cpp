/*
 * Runs the animation XML writer and reader against each other and the reader against hand-made
 * texts. A sample animation is written to a string, read back from a temporary file, and delivered
 * to a sink that records each call, so the tests can compare calls, messages and doubles after the
 * reader is gone. Faulty texts are spliced from shared pieces whose line numbers the expected
 * messages rely on. The global operator new is replaced for the whole test program, which lets the
 * last test bound the largest block requested during one read.
 */
#include "animationXml.h"

#include "TetNodesData.h"
#include "writtenText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// The largest single request made through operator new while `watching` is set; the program's
// other allocations pass through unobserved.
namespace {
// Both variables are atomic because operator new can be called from any thread.
std::atomic<bool> watching{false};
std::atomic<size_t> largestRequest{0};
} // namespace

// This replaces the allocator for the entire program, libraries included. Nothing in its body may
// allocate through new, or it would call itself without end.
void* operator new(size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        size_t seen = largestRequest.load(std::memory_order_relaxed);
        // A failed exchange reloads `seen` with the current maximum, so the loop ends either when
        // this size is stored or when another thread has recorded one at least as large.
        while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {}
    }
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwarding makes array requests count towards the maximum too.
void* operator new[](size_t size) { return operator new(size); }
// The replacement new above takes its blocks from malloc, so free is their match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// free finds the block's size by itself, so the sized forms drop the argument.
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// One mesh call the sink received. `doubles` stays empty for an "empty" call.
struct Call {
    std::string kind; // "mesh" or "empty"
    double time;
    uint32_t slot;
    std::vector<double> doubles;
};

class RecordingSink : public AnimationSink {
public:
    void setNumMeshes(uint32_t count) override { slots = count; }
    void addMesh(double time, uint32_t slot, const double* d, uint64_t count) override {
        // The block is copied because the pointer belongs to the caller, while the tests compare
        // the values after readText has destroyed the reader.
        calls.push_back({"mesh", time, slot, std::vector<double>(d, d + count)});
    }
    void addEmptyMesh(double time, uint32_t slot) override { calls.push_back({"empty", time, slot, {}}); }
    void info(const std::string& text) override { infos.push_back(text); }
    void error(const std::string& text) override { errors.push_back(text); }

    // Stays 0 when the reader fails before it announces the number of meshes.
    uint32_t slots = 0;
    std::vector<Call> calls;
    std::vector<std::string> infos, errors;
};

// Two tetrahedra with distinct corners and records whose reserved word is not 0.
std::vector<double> nodesData(double shift) {
    // Two tetrahedra take 2 x 4 corners x 3 coordinates = 24 doubles. The last 4 doubles hold the
    // two state records, two doubles each.
    std::vector<double> d(28);
    for (int i = 0; i < 24; ++i) d[size_t(i)] = 0.1 * i + shift;
    // The values probe the text form: bit 31 of the second flag word must come out as a negative
    // int, the floats need 9 digits, and the reserved words 99 and 5 must be written as 0.
    writeTetState(d.data(), 2, 0, TetStateRecord{0x11u, 7, 0.1f, 99u});
    writeTetState(d.data(), 2, 1, TetStateRecord{0x80000000u, -1, 3.5e-9f, 5u});
    return d;
}

// Reads `text` as if it were a file and returns what the sink saw. The name "anim.xml" is never
// opened; it only shows up in the messages.
RecordingSink readText(const std::string& text, bool* ok = nullptr) {
    RecordingSink sink;
    AnimationXmlReader reader("anim.xml", sink);
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    // Writing leaves the position at the end, and a stream needs repositioning between writing and
    // reading.
    std::rewind(f);
    const bool result = reader.read(f);
    // Closing also deletes the temporary file.
    std::fclose(f);
    if (ok) *ok = result;
    return sink;
}

// Slot 0 "rock" with data in frames 0 and 2 and empty in 1, slot 1 disconnected.
std::string sample() {
    const std::vector<double> a = nodesData(0), b = nodesData(1);
    return writtenText([&](std::FILE* f) {
        AnimationXmlWriter w(f);
        w.begin(2);
        w.objectName(0, "rock");
        w.objectName(1, nullptr);
        w.endNames();
        // 1/24 has no exact binary form, so it shows whether the times keep enough digits.
        const double times[] = {1, 1.0 / 24, 2};
        for (int k = 0; k < 3; ++k) {
            w.beginFrame(k, times[k]);
            // Frame 0 gets `a`, frame 2 gets `b`, and frame 1 gets a null pointer with a count of
            // 0, the writer's form for an empty object.
            w.object(0, k == 1 ? nullptr : (k == 0 ? a : b).data(), k == 1 ? 0 : 2);
            w.object(1, nullptr, 0);
            w.endFrame();
        }
        w.end();
    });
}

TEST(AnimationXml, WrittenLines) {
    const std::string text = sample();
    // rfind with position 0 can only match at the very start, so a result of 0 means the text
    // begins with this string. The null name of slot 1 is written as <disconnected>.
    EXPECT_EQ(text.rfind("<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"2\">\n<OBJECT_NAME index=\"0\" name=\"rock\"/>\n"
                         "<OBJECT_NAME index=\"1\" name=\"<disconnected>\"/>\n",
                         0),
              0u);
    // Doubles carry 18 significant digits; 17 are enough to restore any double exactly.
    EXPECT_NE(text.find("</OBJECT_NAMES>\n<FRAME index=\"0\" time=\"1\">\n<OBJECT_NODES index=\"0\" count=\"24\">\n"
                        "0 0.100000000000000006 0.200000000000000011\n"),
              std::string::npos);
    // The count is 2 records x 4 words = 8. 0x11 prints as 17, 0x80000000 as -2147483648, and both
    // reserved words as 0.
    EXPECT_NE(text.find("<OBJECT_FLAGS index=\"0\" count=\"8\">\n17 7 0.100000001 0\n-2147483648 -1 3.50000007e-09 0\n"
                        "</OBJECT_FLAGS>\n"),
              std::string::npos);
    EXPECT_NE(text.find("<FRAME index=\"1\" time=\"0.0416666666666666644\">\n<OBJECT_NODES index=\"0\" count=\"0\">\n"
                        "</OBJECT_NODES>\n<OBJECT_FLAGS index=\"0\" count=\"0\">\n</OBJECT_FLAGS>\n"),
              std::string::npos);
    // The two closing tags with their line feeds are 9 + 17 = 26 characters, so nothing may follow
    // them.
    EXPECT_EQ(text.substr(text.size() - 26), "</FRAME>\n</ZEL_ANIMATION>\n");
}

TEST(AnimationXml, RoundTripKeepsEveryDoubleAndTheRecordsWithoutTheirReservedWord) {
    bool ok = false;
    const RecordingSink sink = readText(sample(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(sink.errors.empty());
    EXPECT_TRUE(sink.infos.empty());
    EXPECT_EQ(sink.slots, 2u);
    ASSERT_EQ(sink.calls.size(), 3u); // slot 1 is empty in the first frame and stays absent
    const double times[] = {1, 1.0 / 24, 2};
    for (int k = 0; k < 3; ++k) {
        // Exact equality is meant: the decimal text has to give back the same double.
        EXPECT_EQ(sink.calls[size_t(k)].time, times[k]);
        EXPECT_EQ(sink.calls[size_t(k)].slot, 0u);
    }
    EXPECT_EQ(sink.calls[1].kind, "empty");
    for (int k : {0, 2}) {
        std::vector<double> expected = nodesData(k == 0 ? 0 : 1);
        for (int n = 0; n < 2; ++n) {
            // The writer puts 0 for the reserved word, so the expected block is cleared there as
            // well before the comparison.
            TetStateRecord r = readTetState(expected.data(), 2, n);
            r.reserved = 0;
            writeTetState(expected.data(), 2, n, r);
        }
        const std::vector<double>& got = sink.calls[size_t(k)].doubles;
        ASSERT_EQ(got.size(), expected.size());
        // Bytes are compared because record bits seen as a double can be NaN, which is unequal
        // even to itself.
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), 8 * got.size()), 0);
    }
}

TEST(AnimationXml, ParseErrorsAndTolerances) {
    const std::string head =
        "<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"1\">\n<OBJECT_NAME index=\"0\" name=\"a\"/>\n"
        "</OBJECT_NAMES>\n<FRAME index=\"0\" time=\"0\">\n";
    const std::string node = "<OBJECT_NODES index=\"0\" count=\"12\">\n";
    const std::string corners = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n</OBJECT_NODES>\n";
    const std::string flags = "<OBJECT_FLAGS index=\"0\" count=\"4\">\n1 2 0.5 0\n</OBJECT_FLAGS>\n</FRAME>\n";
    struct Case {
        std::string text;
        bool ok;
        std::string message; // error (when not ok) or info; "" for none
        // Meshes delivered before the end or the failure. A complete frame stays delivered when a
        // later line fails, while coordinates without their flags deliver nothing.
        size_t calls;
    };
    // Counts are tested on both sides of each rule: 13 is no multiple of 12, and 5 flag words do
    // not match 12 / 3 = 4. A count of -12 would pass a plain multiple-of-12 test, so it has to be
    // refused as a parse error. The closing tag needs its line feed, and one carriage return
    // before that is tolerated, but not two.
    const Case cases[] = {
        {head + node + corners + flags + "</ZEL_ANIMATION>\n", true, "", 1},
        {head + node + corners + flags + "</ZEL_ANIMATION>", false, "File anim.xml line 16: Parse error", 1},
        {head + node + corners + flags + "<FRAME index=\"1\" time=\"1\">\n" + node, false,
         "File anim.xml ends at line 17, before </ZEL_ANIMATION> (cut short)", 1},
        {head + node + corners, false, "File anim.xml ends at line 11, before </ZEL_ANIMATION> (cut short)", 0},
        {"", false, "File anim.xml is empty", 0},
        {head + "<OBJECT_NODES index=\"4000000000\" count=\"12\">\n", false,
         "File anim.xml line 6: Bad object index (expected 0)", 0},
        {head + "<OBJECT_NODES index=\"1\" count=\"12\">\n", false,
         "File anim.xml line 6: Bad object index (expected 0)", 0},
        {head + node + corners + "<OBJECT_FLAGS index=\"3\" count=\"4\">\n", false,
         "File anim.xml line 12: Bad object index (expected 0)", 0},
        {head + node + corners + flags + "</ZEL_ANIMATION>\nmore\nmore\n", true,
         "File anim.xml line 17: extra lines ignored", 1},
        {"<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"0\">\n</OBJECT_NAMES>\n<FRAME index=\"0\" time=\"0\">\n</FRAME>\n"
         "</ZEL_ANIMATION>\n",
         true, "Warning: loading animation file with zero objects", 0},
        {head + "<OBJECT_NODES index=\"0\" count=\"13\">\n", false,
         "File anim.xml line 6: node coordinate count is not a multiple of 12", 0},
        {head + "<OBJECT_NODES index=\"0\" count=\"-4\">\n", false, "File anim.xml line 6: Parse error", 0},
        {head + "<OBJECT_NODES index=\"0\" count=\"-12\">\n", false, "File anim.xml line 6: Parse error", 0},
        {head + "<OBJECT_NODES index=\"0\" count=\"-2147483648\">\n", false, "File anim.xml line 6: Parse error", 0},
        {"<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"-1\">\n", false, "File anim.xml line 2: Parse error", 0},
        {head + node + corners + flags + "</ZEL_ANIMATION>\r", false, "File anim.xml line 16: Parse error", 1},
        {head + node + corners + flags + "</ZEL_ANIMATION>\r\r\n", false, "File anim.xml line 16: Parse error", 1},
        {head + node + corners + "<OBJECT_FLAGS index=\"0\" count=\"5\">\n", false,
         "File anim.xml line 12: flag count is not 1/3 of the node coordinate count", 0},
        {head + node + corners + flags + "<FRAME index=\"2\" time=\"1\">\n", false,
         "File anim.xml line 16: Bad frame index (expected 1)", 1},
        {"<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"1\">\n<OBJECT_NAME index=\"1\" name=\"a\"/>\n", false,
         "File anim.xml line 3: Bad object index (expected 0)", 0},
        {"<ZEL_ANIMATION >\n", false, "File anim.xml line 1: Parse error (expected <ZEL_ANIMATION>)", 0},
        {head + node + "0 0\n", false, "File anim.xml line 7: Parse error", 0},
        {head + node + corners +
             "<OBJECT_FLAGS index=\"0\" count=\"4\">\n1 2 0.5 1\n</OBJECT_FLAGS>\n</FRAME>\n"
             "</ZEL_ANIMATION>\n",
         true, "", 1},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const RecordingSink sink = readText(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        // A successful read may leave a note in `infos`; a failed one explains itself in `errors`.
        // The whole list is compared, so a second message fails the case too.
        const std::vector<std::string>& messages = c.ok ? sink.infos : sink.errors;
        if (c.message.empty())
            EXPECT_TRUE(messages.empty()) << c.text;
        else
            EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.text;
        EXPECT_EQ(sink.calls.size(), c.calls) << c.text;
    }
}

TEST(AnimationXml, CarriageReturnLineFeedEndingsReadAsLineFeeds) {
    const std::string lf = sample();
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    bool okLf = false, okCrlf = false;
    const RecordingSink a = readText(lf, &okLf), b = readText(crlf, &okCrlf);
    EXPECT_TRUE(okLf);
    EXPECT_TRUE(okCrlf);
    EXPECT_TRUE(b.errors.empty());
    EXPECT_TRUE(b.infos.empty());
    EXPECT_EQ(b.slots, a.slots);
    // This must stop the test on a mismatch, since the loop indexes `b` by the size of `a`.
    ASSERT_EQ(b.calls.size(), a.calls.size());
    for (size_t i = 0; i < a.calls.size(); ++i) {
        EXPECT_EQ(b.calls[i].kind, a.calls[i].kind);
        EXPECT_EQ(b.calls[i].time, a.calls[i].time);
        EXPECT_EQ(b.calls[i].slot, a.calls[i].slot);
        ASSERT_EQ(b.calls[i].doubles.size(), a.calls[i].doubles.size());
        if (!a.calls[i].doubles.empty()) { // bit patterns: the reserved words may read as NaN
            EXPECT_EQ(std::memcmp(b.calls[i].doubles.data(), a.calls[i].doubles.data(), 8 * a.calls[i].doubles.size()),
                      0);
        }
    }
    // Mixed endings read alike; the last line still needs its line feed.
    std::string mixed;
    size_t lines = 0;
    for (char c : lf) mixed += c == '\n' && ++lines % 2 ? std::string("\r\n") : std::string(1, c);
    bool okMixed = false;
    EXPECT_EQ(readText(mixed, &okMixed).calls.size(), a.calls.size());
    EXPECT_TRUE(okMixed);
    bool okCut = true;
    // Dropping the final line feed leaves a last line that ends in a bare carriage return, which
    // does not count as complete.
    readText(crlf.substr(0, crlf.size() - 1), &okCut);
    EXPECT_FALSE(okCut);
}

TEST(AnimationXml, LongLinesArriveInPiecesCountedAsLines) {
    const std::string text = "<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"1\">\n<OBJECT_NAME index=\"0\" name=\"" +
                             std::string(5000, 'n') + "\"/>\n";
    bool ok = true;
    const RecordingSink sink = readText(text, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sink.errors, std::vector<std::string>{"File anim.xml line 4: Parse error (expected </OBJECT_NAMES>)"});
}

// A count far beyond what the file holds: the reader fails at the first line that is not a
// coordinate, having taken memory only for what it read.
TEST(AnimationXml, ACountTheFileDoesNotHoldAllocatesNothingForIt) {
    const std::string text =
        "<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"1\">\n<OBJECT_NAME index=\"0\" name=\"a\"/>\n"
        "</OBJECT_NAMES>\n<FRAME index=\"0\" time=\"0\">\n"
        "<OBJECT_NODES index=\"0\" count=\"73741824\">\n0 0 0\n1 0 0\n</OBJECT_NODES>\n";
    // The maximum is cleared after `text` is built, and watching ends before the expectations run,
    // so that only allocations made during the read are measured.
    largestRequest = 0;
    watching = true;
    bool ok = true;
    const RecordingSink sink = readText(text, &ok);
    watching = false;
    EXPECT_FALSE(ok);
    EXPECT_EQ(sink.errors, std::vector<std::string>{"File anim.xml line 9: Parse error"});
    // The bound is 65536 bytes, ample for two coordinate lines and far below the declared size.
    EXPECT_LT(largestRequest.load(), size_t(1) << 16);
}

} // namespace
