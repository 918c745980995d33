/*
 * Collects whatever is written to both standard streams in one locked string and hands it back as
 * lines. The buffer sets up no put area, so single characters arrive through overflow and runs
 * through xsputn, each appending under the lock. takeLines swaps the text out first and splits its
 * own copy, so writers wait only for the swap.
 */
#include "StreamCapture.h"

#include "toolLog.h"

#include <cstdio>
#include <iostream>

namespace tetmesh {

StreamCapture::StreamCapture() {
    // Flushed before the swap so that earlier text leaves through the original buffers.
    std::cout.flush();
    std::cerr.flush();
    savedOut_ = std::cout.rdbuf(&buffer_);
    savedErr_ = std::cerr.rdbuf(&buffer_);
}

StreamCapture::~StreamCapture() {
    // rdbuf(buf) also clears any error state a write left on the streams.
    std::cerr.rdbuf(savedErr_);
    std::cout.rdbuf(savedOut_);
}

std::vector<std::string> StreamCapture::takeLines() {
    const std::string text = buffer_.take();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // With "a\n\nb" the passes find "a", an empty span that is skipped, then "b" ending at the
        // text's size.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string StreamCapture::Buffer::take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    out.swap(text_);
    return out;
}

StreamCapture::Buffer::int_type StreamCapture::Buffer::overflow(int_type c) {
    // An eof argument carries no character; any value other than eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> guard(lock_);
    text_.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize StreamCapture::Buffer::xsputn(const char* s, std::streamsize n) {
    std::lock_guard<std::mutex> guard(lock_);
    text_.append(s, static_cast<size_t>(n));
    return n;
}

void appendLinesToLog(FILE* log, const char* prefix, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) appendToLog(log, (prefix + line).c_str());
}

} // namespace tetmesh
