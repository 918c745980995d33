// The capture of the standard streams around netgen passes: nothing reaches the console, the
// text comes back as lines for the tool's log, and the streams work as before afterwards.
#include "StreamCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StreamCapture, KeepsBothStreamsFromTheConsoleAndHandsBackTheirLines) {
    // Opened before the StreamCapture, so anything that slips past it lands here and is seen at
    // the end.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> lines;
    {
        tetmesh::StreamCapture capture;
        std::cout << "BFGS update error2" << std::endl;
        std::cerr << "from the error stream\n";
        std::thread other([] { std::cout << "from another thread\n"; });
        // Joined before the next write, which fixes the order of the lines.
        other.join();
        // The empty line is dropped and the text without a line end still comes back as a line, as
        // the expected list shows.
        std::cout << "\n"
                  << "unfinished";
        lines = capture.takeLines();
        // Taking the lines empties the capture, so no line is logged twice.
        EXPECT_TRUE(capture.takeLines().empty());
    }
    // Written after the capture has ended, so it has to reach the outer stream again.
    std::cout << "after" << std::flush;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines, (std::vector<std::string>{"BFGS update error2", "from the error stream", "from another thread",
                                               "unfinished"}));
}

TEST(StreamCapture, LinesGoToTheLogWithTheirPrefix) {
    char path[] = "/tmp/streamCaptureLogXXXXXX";
    // mkstemp writes the chosen name into path, which is why path is an array and not a literal.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* log = std::fopen(path, "w");
    ASSERT_NE(log, nullptr);
    tetmesh::appendLinesToLog(log, tetmesh::kNetgenLogPrefix, {"one", "two"});
    // Without a log the lines are dropped, so callers need no check of their own.
    tetmesh::appendLinesToLog(nullptr, tetmesh::kNetgenLogPrefix, {"nowhere"});
    std::fclose(log);
    EXPECT_EQ(readAll(path), "netgen: one\nnetgen: two\n");
    std::remove(path);
}

} // namespace
