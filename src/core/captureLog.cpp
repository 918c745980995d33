/*
 * Appends framed records to one process-wide file and drops them while no file is open. The free
 * functions take the state's lock and hand over to the helpers named Locked, which expect it held,
 * so a record's header and payload are never split by another thread's record. CapturePayload
 * collects longer payloads in the shared buffer without the lock and takes it only to write them
 * out. Scene records also compare their scene with the last one logged and put a switch record in
 * front when it differs.
 */
#include "core/captureLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "core/assertion.h"

namespace {

struct CaptureState {
    std::recursive_mutex lock; // one record at a time; recursive for the scene-scoped writer
    FILE* file = nullptr;
    // Independent of file: after a failed open the mode is set while file stays null, and the
    // writers test only file.
    int32_t mode = 0;
    int32_t lastLoggedSceneId = 0;
    std::string path;
    uint8_t buffer[kCaptureBufferSize];
    bool payloadInUse = false;
};

// Never destroyed: worker tasks may still journal while the process exits.
CaptureState& state() {
    static auto* s = new CaptureState;
    return *s;
}

void writeLocked(CaptureState& s, uint16_t type, uint32_t payloadSize, const void* payload, bool flush) {
    if (!s.file) return;
    // 65531 + 4 = 65535, the most a 16-bit size can hold. A framed record's size is at least 4, so
    // 0 is free to mark the long form.
    if (payloadSize <= kCaptureMaxFramedPayload) {
        uint16_t header[2] = {static_cast<uint16_t>(payloadSize + 4), type};
        // Written straight from memory, so the file's byte order is the machine's own.
        std::fwrite(header, 1, 4, s.file);
    } else {
        // Escape for payloads the 16-bit size cannot hold: size 0, type, u32 payload length.
        uint16_t header[2] = {0, type};
        std::fwrite(header, 1, 4, s.file);
        std::fwrite(&payloadSize, 1, 4, s.file);
    }
    if (payloadSize > 0) std::fwrite(payload, 1, payloadSize, s.file);
    if (flush || s.mode == 2) std::fflush(s.file);
}

void textLocked(CaptureState& s, bool flush, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    writeLocked(s, kCaptureText, static_cast<uint32_t>(std::strlen(text) + 1), text, flush);
}

} // namespace

int32_t captureMode() {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.mode;
}

void captureSetMode(int32_t mode) {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Neither opens nor closes the file: with mode 0 and a file still open, records keep being
    // written.
    s.mode = mode;
}

bool captureFileOpen() {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.file != nullptr;
}

void captureFileName(const char* prefix, char* out, uint32_t outSize) {
    if (outSize == 0) return;
    // Emptied first, so a name that turns out too long leaves an empty string.
    out[0] = '\0';
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[kCaptureNameMax + 1];
    int n =
        std::snprintf(name, sizeof name, "%szz-%04d%02d%02d-%02d%02d%02d.zel", prefix ? prefix : "",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // snprintf returns the length the full name would have had, which exposes a cut. The part
    // after the prefix takes 22 characters, so a prefix of up to 233 fits.
    if (n < 0 || static_cast<uint32_t>(n) > kCaptureNameMax) return; // a cut name is no name
    std::snprintf(out, outSize, "%s", name);
}

void captureOpen(int32_t mode, const char* prefix) {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
        s.path.clear();
    }
    char name[kCaptureNameMax + 1];
    captureFileName(prefix, name, sizeof name);
    // Set before the header record is written, because writeLocked reads the mode to decide
    // whether to flush it.
    s.mode = mode;
    if (name[0] != '\0') s.file = std::fopen(name, "wb");
    if (!s.file) return;
    s.path = name;
    // A new file names the scene of its first scene record again (131), whatever the last file did.
    s.lastLoggedSceneId = 0;
    const uint8_t header[8] = {0x00, 0x31, 0x03, 0x00, 'W', 'I', 'N', ' '};
    writeLocked(s, kCaptureHeader, sizeof header, header, false);
}

void captureClose() {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (!s.file) return;
    std::fflush(s.file);
    std::fclose(s.file);
    s.file = nullptr;
    s.path.clear();
}

void captureFlush() {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.file) std::fflush(s.file);
}

const char* captureFilePath() {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Points into the shared state and outlives the lock, so it holds only until the next
    // captureOpen or captureClose.
    return s.path.c_str();
}

void captureRecord(uint16_t type, uint32_t payloadSize, const void* payload, bool flush) {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    writeLocked(s, type, payloadSize, payload, flush);
}

namespace {
void captureTextV(bool flush, const char* format, va_list args) {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // Without a file the text is not even formatted.
    if (s.file) textLocked(s, flush, format, args);
}
} // namespace

void captureText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    captureTextV(false, format, args);
    va_end(args);
}

void captureTextFlush(const char* format, ...) {
    va_list args;
    va_start(args, format);
    captureTextV(true, format, args);
    va_end(args);
}

namespace {
// The scene-switch record when the log's last scene was another one; the lock is held.
void switchSceneLocked(CaptureState& s, int32_t sceneId) {
    // In a new file, records for scenes 1, 1 and 2 come out as switch, record, record, switch,
    // record.
    if (s.lastLoggedSceneId != sceneId) {
        uint32_t current[2] = {static_cast<uint32_t>(sceneId), 0};
        writeLocked(s, kCaptureSceneSwitch, sizeof current, current, false);
    }
    // Updated even without an open file; captureOpen sets it back to 0 so that no new file relies
    // on a switch it does not contain.
    s.lastLoggedSceneId = sceneId;
}
} // namespace

void captureSceneRecord(int32_t sceneId, uint16_t type, uint32_t payloadSize, const void* payload, bool flush) {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    switchSceneLocked(s, sceneId);
    writeLocked(s, type, payloadSize, payload, flush);
}

int32_t captureLastLoggedSceneId() {
    CaptureState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.lastLoggedSceneId;
}

CapturePayload::CapturePayload() {
    // The assertion reports and carries on. Every payload starts at offset 0 of the same buffer,
    // so two alive at once would overwrite each other.
    ZEL_ASSERT(!state().payloadInUse, "one capture payload at a time");
    state().payloadInUse = true;
}

CapturePayload::~CapturePayload() { state().payloadInUse = false; }

const uint8_t* CapturePayload::data() const { return state().buffer; }

CapturePayload& CapturePayload::vec(const Vec3& v) {
    // Copied out one by one, which keeps the record independent of how Vec3 lies in memory: three
    // doubles and 8 zero bytes, 32 in all.
    const double xyz[3] = {v.x, v.y, v.z};
    bytes(xyz, 24);
    return pad(8);
}

CapturePayload& CapturePayload::pad(uint32_t n) {
    static const uint8_t zeros[32] = {};
    while (n > 0) {
        // Goes in pieces of the zero block's size: pad(70) appends 32, 32 and 6 bytes.
        uint32_t k = n < 32 ? n : 32;
        bytes(zeros, k);
        n -= k;
    }
    return *this;
}

CapturePayload& CapturePayload::bytes(const void* data, uint64_t n) {
    uint64_t numBytes = size_ + n;
    // The payload must stay below the buffer size of 524288 bytes: at 524280, 7 more bytes fit and
    // 8 overflow.
    if (!overflowed_ && numBytes >= kCaptureBufferSize) {
        overflowed_ = true;
        reportAssert(__FILE_NAME__, __LINE__, "( numBytes < (int32)CZEL::CAPTURE_BUFFER_SIZE )",
                     formatAssertMessage(false));
    }
    if (!overflowed_ && n > 0) std::memcpy(state().buffer + size_, data, n);
    // Keeps counting after an overflow, when nothing is copied any more, so that write can report
    // the full size wanted.
    size_ = numBytes;
    return *this;
}

void CapturePayload::write(uint16_t type, bool flush) {
    if (overflowed_) {
        // chosen: a truncated payload would mislead a replay; say what was left out instead.
        CaptureState& s = state();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        char text[128];
        std::snprintf(text, sizeof text, "record %u not journalled: payload of %llu bytes too large\n",
                      static_cast<unsigned>(type), static_cast<unsigned long long>(size_));
        writeLocked(s, kCaptureText, static_cast<uint32_t>(std::strlen(text) + 1), text, flush);
        return;
    }
    // The narrowing loses nothing, as a payload that has not overflowed is smaller than the
    // buffer.
    captureRecord(type, static_cast<uint32_t>(size_), state().buffer, flush);
}

void CapturePayload::writeForScene(int32_t sceneId, uint16_t type, bool flush) {
    if (overflowed_) {
        CaptureState& s = state();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        switchSceneLocked(s, sceneId);
        // Takes the lock a second time on this thread, which is why it is recursive. Holding it
        // here keeps the switch record and the replacement text together.
        write(type, flush);
        return;
    }
    captureSceneRecord(sceneId, type, static_cast<uint32_t>(size_), state().buffer, flush);
}
