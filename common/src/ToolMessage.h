// The last message of a tool (mesh preparation, the clippers, the surface triangulator, the
// tetrahedron-to-polygon converter) and the tool's optional log file.
//
// Every text is formatted into one 1024-byte buffer, cut at 1023 bytes as vsnprintf cuts it, and,
// while a log is open, appended to the log as one line and flushed at once, so that a log read
// after a crash holds every message up to it.
// Ownership: the object owns the log file it opened and closes it in closeLog() or its destructor.
// Threads: one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

class ToolMessage {
public:
    static constexpr size_t kCapacity = 1024;

    ToolMessage() = default;
    ~ToolMessage() { closeLog(); }
    ToolMessage(const ToolMessage&) = delete;
    ToolMessage& operator=(const ToolMessage&) = delete;

    // Opens path with the fopen mode and makes it the log; a log open before is closed only once
    // the new one is open. False (and the old log kept) when the file cannot be opened.
    bool openLog(const char* path, const char* mode);
    void closeLog();
    bool hasLog() const { return log_ != nullptr; }

    // Formats the text into the buffer and appends it to the log.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void sayV(const char* format, va_list args);
    // Formats the text into the buffer only.
    void set(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setV(const char* format, va_list args);
    // Appends the buffer as it stands to the log (after a helper wrote into buffer()).
    void log() const;
    void clear() { text_[0] = '\0'; }

    const char* text() const { return text_; }
    // The buffer itself, kCapacity bytes, for helpers that write their message directly.
    char* buffer() { return text_; }

private:
    char text_[kCapacity] = {};
    FILE* log_ = nullptr;
};
