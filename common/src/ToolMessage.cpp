/*
 * Formats a tool's text into one buffer and copies it to the log: the variadic calls wrap their
 * va_list forms, and sayV fills the buffer before logging it.
 */
#include "ToolMessage.h"

bool ToolMessage::openLog(const char* path, const char* mode) {
    if (!path) return false;
    FILE* file = std::fopen(path, mode);
    if (!file) return false;
    closeLog();
    log_ = file;
    return true;
}

void ToolMessage::closeLog() {
    if (log_) std::fclose(log_);
    log_ = nullptr;
}

void ToolMessage::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    sayV(format, args);
    va_end(args);
}

void ToolMessage::sayV(const char* format, va_list args) {
    setV(format, args);
    log();
}

void ToolMessage::set(const char* format, ...) {
    va_list args;
    va_start(args, format);
    setV(format, args);
    va_end(args);
}

void ToolMessage::setV(const char* format, va_list args) { std::vsnprintf(text_, sizeof text_, format, args); }

void ToolMessage::log() const {
    // With no log open the text still stands in the buffer for text().
    if (!log_) return;
    std::fputs(text_, log_);
    std::fputc('\n', log_);
    std::fflush(log_);
}
