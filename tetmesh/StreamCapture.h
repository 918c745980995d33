// Takes over the standard C++ output and error streams for as long as it lives, so that what a
// library writes there (netgen reports through std::cout and std::cerr, up to a line per
// optimisation step) never reaches the user's console but is kept for the tool's own log.
//
// Ownership: the object owns the captured text; the streams get their own buffers back when it
// is destroyed. Threads: any thread may write to the streams while it lives (the buffer locks);
// construction, destruction and takeLines belong to the thread that made it. Captures do not
// nest across threads: only one may be alive at a time.
#pragma once

#include <cstdio>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace tetmesh {

class StreamCapture {
public:
    StreamCapture();
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // The complete lines captured so far and a last unfinished one, in order; empty lines are
    // left out. The captured text is emptied.
    std::vector<std::string> takeLines();

private:
    class Buffer : public std::streambuf {
    public:
        std::string take();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        std::mutex lock_; // guards text_ against writers on several threads
        std::string text_;
    };

    Buffer buffer_;
    std::streambuf* savedOut_;
    std::streambuf* savedErr_;
};

// Prefix of netgen's lines in the mesh tools' logs.
inline constexpr const char* kNetgenLogPrefix = "netgen: ";

// Appends every captured line to the log (nothing without a log), each as "<prefix><line>".
void appendLinesToLog(FILE* log, const char* prefix, const std::vector<std::string>& lines);

} // namespace tetmesh
