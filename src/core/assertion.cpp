#include "core/assertion.h"

#include "platformReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The handler and its user data change together; readers on worker threads take the pair
// under the same lock so they never see a handler with another handler's data.
std::mutex& handlerLock() {
    static auto* m = new std::mutex; // never destroyed: assertions may fire during exit
    return *m;
}
AssertHandler gHandler = defaultAssertHandler;
void* gUserData = nullptr;

// The platform layer's reports (platformReport.h) reach the host as engine assertions of a
// condition that failed.
void reportPlatformFault(const char* file, int32_t line, const char* message) {
    reportAssert(file, line, "( false )", formatAssertMessage(false, "%s", message));
}
[[maybe_unused]] const bool gPlatformReportsBound = (setPlatformReportHook(reportPlatformFault), true);

} // namespace

void defaultAssertHandler(const char* file, int32_t line, const char* expression, const char* message, void*) {
    std::printf("ASSERT %s:%d (%s) %s\n", file ? file : "", static_cast<int>(line), expression ? expression : "",
                message ? message : "");
    std::fflush(stdout);
}

void setAssertHandler(AssertHandler handler, void* userData, AssertHandler* oldHandler, void** oldUserData) {
    std::lock_guard<std::mutex> lock(handlerLock());
    if (oldHandler) *oldHandler = gHandler;
    if (oldUserData) *oldUserData = gUserData;
    // chosen: a null handler would crash the next failing assertion, so it means the default.
    gHandler = handler ? handler : defaultAssertHandler;
    gUserData = userData;
}

char* formatAssertMessage(bool condition, const char* format, ...) {
    if (condition) return nullptr;
    char text[256];
    text[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    text[255] = '\0';
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    else
        copy = static_cast<char*>(std::calloc(1, 1)); // still signals failure when possible
    return copy;
}

void reportAssert(const char* file, int32_t line, const char* expression, char* message) {
    if (!message) return;
    // Drop the opening bracket, then either the message arguments (from the first comma) or
    // the closing bracket. Expressions shorter than two characters have nothing to cut.
    char cut[1024];
    cut[0] = '\0';
    if (expression && expression[0] != '\0') {
        std::snprintf(cut, sizeof cut, "%s", expression + 1);
        if (char* comma = std::strchr(cut, ','))
            *comma = '\0';
        else if (size_t n = std::strlen(cut); n > 0)
            cut[n - 1] = '\0';
    }
    AssertHandler handler;
    void* userData;
    {
        std::lock_guard<std::mutex> lock(handlerLock());
        handler = gHandler;
        userData = gUserData;
    }
    handler(file, line, cut, message, userData);
    std::free(message);
}
