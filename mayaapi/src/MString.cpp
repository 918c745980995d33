// Text conversions of MString (UTF-8 inside, wide text on request).
#include "apiInternal.h"

#include <maya/MStringArray.h>

#include <cctype>
#include <cstdlib>

namespace {
// Decodes UTF-8; a malformed byte becomes U+FFFD so that no input is lost silently.
std::wstring decodeUtf8(const std::string& s) {
    // The position moves past a whole sequence only once all its bytes are verified. After a bad
    // one it moves a single byte, so the bytes behind it get their own chance: E2 41 yields U+FFFD
    // followed by 'A', not one mark that swallows the letter.
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits tell how many continuation bytes follow, and -1 marks a byte that
        // cannot start a sequence. E2 shifted right by 4 is 14, so two more bytes are expected.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        // The mask drops the length bits of the lead byte. For E2 82 AC it is 0x0f, leaving 2;
        // appending 0x02 and 0x2C, six bits each, gives 0x20AC.
        unsigned int cp = extra == 0 ? c : (c & (0x3f >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (d & 0x3f);
        }
        if (!ok) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Needs a non-null, zero-terminated text; the constructor turns null into an empty string before
// calling. The branch on cp picks one to four bytes.
std::string encodeUtf8(const wchar_t* w) {
    std::string out;
    for (; *w; ++w) {
        unsigned int cp = static_cast<unsigned int>(*w);
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    return out;
}
} // namespace

MString::MString(const wchar_t* s) : fText(s ? encodeUtf8(s) : std::string()) {}

const wchar_t* MString::asWChar() const {
    // The decoded text is kept in the object so that the returned pointer outlives the call. The
    // next asWChar() on the same string replaces it, so callers should not hold the pointer across
    // calls.
    fWide = decodeUtf8(fText);
    return fWide.c_str();
}

unsigned int MString::numChars() const { return static_cast<unsigned int>(decodeUtf8(fText).size()); }

// Positions are byte offsets into the UTF-8 text and end is inclusive: substring(1, 3) of "abcdef"
// is "bcd". Out-of-range bounds are clamped, and a range left empty gives an empty string.
MString MString::substring(int start, int end) const {
    if (start < 0) start = 0;
    if (end >= static_cast<int>(fText.size())) end = static_cast<int>(fText.size()) - 1;
    if (end < start) return MString();
    return MString(fText.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1)));
}

MString MString::toLowerCase() const {
    std::string r = fText;
    // The cast to unsigned char is required, since tolower is undefined for negative values other
    // than EOF, and bytes above 0x7f may be negative as char.
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return MString(r);
}

MString MString::toUpperCase() const {
    std::string r = fText;
    for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return MString(r);
}

void MString::split(char sep, MStringArray& parts) const {
    parts.clear();
    std::string cur;
    for (char c : fText) {
        if (c == sep) {
            // Empty pieces are dropped, so "a||b" split at '|' gives "a" and "b", and leading or
            // trailing separators add nothing.
            if (!cur.empty()) parts.append(MString(cur));
            cur.clear();
        } else
            cur += c;
    }
    if (!cur.empty()) parts.append(MString(cur));
}

bool MString::isInt() const {
    // Without this test an empty text would pass, because strtol leaves end at the terminator when
    // it reads nothing.
    if (fText.empty()) return false;
    char* end = nullptr;
    std::strtol(fText.c_str(), &end, 10);
    return end && *end == '\0';
}

bool MString::isDouble() const {
    if (fText.empty()) return false;
    char* end = nullptr;
    std::strtod(fText.c_str(), &end);
    return end && *end == '\0';
}

int MString::asInt() const { return static_cast<int>(std::strtol(fText.c_str(), nullptr, 10)); }
double MString::asDouble() const { return std::strtod(fText.c_str(), nullptr); }
