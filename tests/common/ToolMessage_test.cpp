// The tools' message buffer and log.
#include "ToolMessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Reads through a stream of its own, so while the log is open it sees only what the writer has
// flushed.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Named after the running test, so tests do not share a folder. It is emptied first, because
// leftovers of an aborted run could upset the comparisons.
std::filesystem::path scratchFolder() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("toolmessage_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace

TEST(ToolMessage, EverySaidTextIsOneFlushedLogLineAndSetTextsStayOutOfTheLog) {
    const auto dir = scratchFolder();
    ToolMessage m;
    EXPECT_STREQ(m.text(), "");
    m.say("before any log %d", 1); // no log yet: only the buffer
    EXPECT_STREQ(m.text(), "before any log 1");
    ASSERT_TRUE(m.openLog((dir / "tool.log").c_str(), "w"));
    m.say("ERROR: face #%d has %d vertices", 3, 2);
    // Replaces the buffer only, so the log goes straight from the ERROR line to the WARNING line.
    m.set("kept out of the log");
    EXPECT_STREQ(m.text(), "kept out of the log");
    m.say("%s", "WARNING: second");
    // Flushed at once: the file holds both lines while the log is still open.
    EXPECT_EQ(fileText(dir / "tool.log"), "ERROR: face #3 has 2 vertices\nWARNING: second\n");
    // The buffer still holds the last said text, hence the second WARNING line in the final
    // comparison.
    m.log(); // the buffer as it stands, once more
    m.clear();
    EXPECT_STREQ(m.text(), "");
    m.closeLog();
    EXPECT_FALSE(m.hasLog());
    EXPECT_EQ(fileText(dir / "tool.log"), "ERROR: face #3 has 2 vertices\nWARNING: second\nWARNING: second\n");
    std::filesystem::remove_all(dir);
}

TEST(ToolMessage, ALongTextIsCutAtTheBufferAndTheLogKeepsTheCutText) {
    const auto dir = scratchFolder();
    ToolMessage m;
    ASSERT_TRUE(m.openLog((dir / "long.log").c_str(), "w"));
    // Longer than the buffer, which keeps kCapacity - 1 characters and the terminating null. The
    // log line adds its newline after the cut text.
    const std::string longText(3000, 'x');
    m.say("%s", longText.c_str());
    EXPECT_EQ(std::string(m.text()), std::string(ToolMessage::kCapacity - 1, 'x'));
    m.closeLog();
    EXPECT_EQ(fileText(dir / "long.log"), std::string(ToolMessage::kCapacity - 1, 'x') + "\n");
    std::filesystem::remove_all(dir);
}

TEST(ToolMessage, ALogThatCannotBeOpenedKeepsTheOldOne) {
    const auto dir = scratchFolder();
    ToolMessage m;
    EXPECT_FALSE(m.openLog(nullptr, "w"));
    ASSERT_TRUE(m.openLog((dir / "first.log").c_str(), "w"));
    // The folder "missing" does not exist, so the open fails after a log is already in use.
    EXPECT_FALSE(m.openLog((dir / "missing" / "second.log").c_str(), "w"));
    EXPECT_TRUE(m.hasLog());
    // Said after the failed open: finding it in first.log at the end proves that the old log went
    // on receiving lines.
    m.say("still here");
    // Appending keeps what a file held.
    ASSERT_TRUE(m.openLog((dir / "first.log").c_str(), "a"));
    m.say("appended");
    m.closeLog();
    EXPECT_EQ(fileText(dir / "first.log"), "still here\nappended\n");
    std::filesystem::remove_all(dir);
}
