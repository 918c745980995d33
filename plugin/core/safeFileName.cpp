/*
 * Replaces characters one for one in a single pass, with one template serving both narrow and wide
 * paths; only the separator constants depend on the platform.
 */
#include "safeFileName.h"

#include <type_traits>

namespace {

#ifdef _WIN32
constexpr char kForeignSeparator = '/';
constexpr char kNativeSeparator = '\\';
#else
// Turning '/' into '\' here would make an absolute path one odd name in the current folder.
constexpr char kForeignSeparator = '\\';
constexpr char kNativeSeparator = '/';
#endif

constexpr char kReplacement = '_';
constexpr char kUnsafe[] = {'"', '<', '>', '|', '*', '?'};

bool isAsciiLetter(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <typename Char>
std::basic_string<Char> makeSafe(const std::basic_string<Char>& path) {
    using U = std::make_unsigned_t<Char>;
    std::basic_string<Char> out = path;
    for (size_t i = 0; i < out.size(); ++i) {
        // Read as unsigned, a UTF-8 byte such as 0xC3 is 195, above the control range, and stays.
        const unsigned c = static_cast<U>(out[i]);
        if (c == ':') {
            // "C:/a" keeps its colon, while "ab:c" becomes "ab_c" and a leading colon is replaced
            // too.
            if (!(i == 1 && isAsciiLetter(static_cast<U>(out[0])))) out[i] = Char(kReplacement);
            continue;
        }
        // Outside Windows "a\b" becomes "a/b".
        if (c == static_cast<unsigned char>(kForeignSeparator)) {
            out[i] = Char(kNativeSeparator);
            continue;
        }
        bool unsafe = c < 32;
        for (char u : kUnsafe) unsafe = unsafe || c == static_cast<unsigned char>(u);
        if (unsafe) out[i] = Char(kReplacement);
    }
    return out;
}

} // namespace

std::string makeSafeFileName(const std::string& path) { return makeSafe(path); }

std::wstring makeSafeFileNameW(const std::wstring& path) { return makeSafe(path); }
