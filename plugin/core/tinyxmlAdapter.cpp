// The one place that includes TinyXML: parses element texts and reads the records of
// xmlRecords.h from parsed elements.
//
// Three things TinyXML does not do for us. It recurses once per nesting level while parsing
// and deleting, so a hostile text could exhaust the stack: texts nesting deeper than
// kMaxXmlDepth are refused before TinyXML sees them. And its numeric attribute queries use
// sscanf, which follows the process locale (a decimal comma would misread "0.001") and has
// undefined behaviour on int overflow: numbers are read here with from_chars instead, with
// sscanf's leniency kept (leading white space, a '+', trailing text ignored). And on a few
// malformed texts it aborts or reads past the terminator: parseElement screens and pads them.
// chosen: hexadecimal floats, which sscanf would accept, read as their leading "0".
#include "xmlRecords.h"

#include <tinyxml.h>

#include <charconv>
#include <cstring>

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Start of the number sscanf would convert, or null when a sign follows a '+'.
const char* numberStart(const char* s) {
    while (isSpace(*s)) ++s;
    if (*s == '+') {
        ++s;
        if (*s == '+' || *s == '-') return nullptr;
    }
    return s;
}

template <typename T>
bool readNumber(const char* text, T& out) {
    if (!text) return false;
    const char* s = numberStart(text);
    if (!s) return false;
    T value{};
    auto res = std::from_chars(s, s + std::strlen(s), value);
    if (res.ec != std::errc()) return false;
    out = value;
    return true;
}

// Upper bound of the nesting TinyXML would reach on the text: every element opening counts,
// closings and self-closed elements give the level back. Where this scan and TinyXML could
// disagree, the scan only counts more (quotes are honoured only right after '=', where
// TinyXML reads a quoted value).
bool nestsWithin(const char* s, size_t n, int maxDepth) {
    int depth = 0;
    size_t i = 0;
    auto skipPast = [&](const char* end, size_t from) {
        const char* hit = std::strstr(s + from, end);
        return hit ? static_cast<size_t>(hit - s) + std::strlen(end) : n;
    };
    while (i < n) {
        if (s[i] != '<') {
            ++i;
            continue;
        }
        if (i + 1 < n && s[i + 1] == '/') {
            if (depth > 0) --depth;
            i = skipPast(">", i);
        } else if (std::strncmp(s + i, "<!--", 4) == 0) {
            i = skipPast("-->", i + 4);
        } else if (std::strncmp(s + i, "<![CDATA[", 9) == 0) {
            i = skipPast("]]>", i + 9);
        } else if (i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
            i = skipPast(">", i);
        } else {
            if (++depth > maxDepth) return false;
            size_t j = i + 1;
            while (j < n && s[j] != '>') {
                if (s[j] == '=') {
                    ++j;
                    while (j < n && isSpace(s[j])) ++j;
                    if (j < n && (s[j] == '"' || s[j] == '\'')) {
                        const char* close = std::strchr(s + j + 1, s[j]);
                        if (!close) return true; // cut short: TinyXML stops here
                        j = static_cast<size_t>(close - s) + 1;
                    }
                    continue;
                }
                ++j;
            }
            if (j >= n) return true;
            if (s[j - 1] == '/') --depth;
            i = j + 1;
        }
    }
    return true;
}

// A multi-byte lead byte just before the end makes TinyXML step over the terminator; trailing
// zero bytes (at least the longest sequence) keep its reads inside the copy.
std::string paddedForTinyXml(const char* s, size_t length) {
    std::string padded(s, length);
    padded.append(8, '\0');
    return padded;
}

XmlElementPtr parseElement(const std::string& text, TiXmlEncoding encoding) {
    const size_t length = std::strlen(text.c_str());
    const char* s = text.c_str();
    if (!nestsWithin(s, length, kMaxXmlDepth)) return nullptr;
    // TinyXML asserts (aborts) on a text whose first '<' ends it, after leading white space.
    const char* open = std::strchr(s, '<');
    if (open && open[1] == '\0') return nullptr;
    const std::string padded = paddedForTinyXml(s, length);
    XmlElementPtr element(new TiXmlElement("noName"));
    // A text cut short leaves TinyXML with a partial tree and a null result: refuse it whole.
    if (!element->Parse(padded.c_str(), nullptr, encoding)) return nullptr;
    return element;
}

void readId(const TiXmlElement& element, int& id) {
    int value = 0;
    if (readNumber(element.Attribute("id"), value)) id = value;
}

// Children matched by name to a parameter; later readable duplicates win.
template <size_t N>
void readParams(const TiXmlElement& element, const std::array<const char*, N>& names, std::array<double, N>& values,
                std::array<bool, N>* seen = nullptr) {
    for (const TiXmlNode* node = element.FirstChild(); node; node = node->NextSibling()) {
        const TiXmlElement* child = node->ToElement();
        if (!child || child->ValueStr().empty()) continue;
        for (size_t k = 0; k < N; ++k) {
            if (child->ValueStr() != names[k]) continue;
            double value = 0.0;
            if (readNumber(child->Attribute("value"), value)) {
                values[k] = value;
                if (seen) (*seen)[k] = true;
            }
            break;
        }
    }
}

void appendGroupIds(const TiXmlElement& group, std::vector<int>& out) {
    for (const TiXmlNode* node = group.FirstChild(); node; node = node->NextSibling()) {
        const TiXmlElement* child = node->ToElement();
        if (!child || child->ValueStr() != "groupId") continue;
        int value = 0;
        if (readNumber(child->Attribute("value"), value)) out.push_back(value);
    }
}

} // namespace

void XmlElementDeleter::operator()(TiXmlElement* element) const noexcept { delete element; }

XmlElementPtr parseXmlElement(const std::string& text) { return parseElement(text, TIXML_ENCODING_UTF8); }

bool readMaterialXml(MaterialRecord& record, const TiXmlElement& element) {
    const int keptId = record.id;
    record = MaterialRecord();
    record.id = keptId;
    if (element.ValueStr() != "material") return false;
    const char* name = element.Attribute("name");
    if (!name) return false;
    record.name = name;
    readId(element, record.id);
    std::array<double, kMaterialParamCount> values{};
    std::array<bool, kMaterialParamCount> seen{};
    readParams(element, materialParamNames(), values, &seen);
    setMaterialParamValues(record, values);
    for (int k = 0; k < kMaterialParamCount; ++k)
        if (!seen[k]) record.missing |= 1u << k;
    return true;
}

bool readFlagsXml(ObjectFlags& flags, const TiXmlElement& element) {
    const int keptId = flags.id;
    flags = ObjectFlags();
    flags.id = keptId;
    if (element.ValueStr() != "flagList") return false;
    readId(element, flags.id);
    std::array<double, kFlagCount> values{};
    std::array<bool, kFlagCount> seen{};
    readParams(element, flagNames(), values, &seen);
    bool* targets[kFlagCount] = {&flags.disabled, &flags.kickStand, &flags.selfCollision, &flags.internalCollision};
    for (int k = 0; k < kFlagCount; ++k)
        if (seen[k]) *targets[k] = values[k] > 0.0;
    return true;
}

bool readMaterialList(std::vector<MaterialRecord>& records, const std::string& text) {
    XmlElementPtr list = parseElement(text, TIXML_ENCODING_UTF8);
    if (!list || list->ValueStr() != "materialList") return true;
    bool allRead = true;
    for (const TiXmlNode* node = list->FirstChild(); node; node = node->NextSibling()) {
        const TiXmlElement* child = node->ToElement();
        if (!child || child->ValueStr() != "material") continue;
        MaterialRecord record;
        if (!readMaterialXml(record, *child)) allRead = false;
        records.push_back(std::move(record));
    }
    return allRead;
}

bool readObjectState(const std::string& text, ObjectFlags* flags, std::vector<int>* glueGroups,
                     std::vector<int>* forceGroups) {
    XmlElementPtr root = parseElement(text, TIXML_ENCODING_LEGACY);
    if (!root || root->ValueStr() != "zelObjectState") return false;
    for (const TiXmlNode* node = root->FirstChild(); node; node = node->NextSibling()) {
        const TiXmlElement* child = node->ToElement();
        if (!child) continue;
        const std::string& name = child->ValueStr();
        if (name == "flagList") {
            if (flags) readFlagsXml(*flags, *child);
        } else if (name == "glueRegionGroups") {
            if (glueGroups) appendGroupIds(*child, *glueGroups);
        } else if (name == "forceFieldGroups") {
            if (forceGroups) appendGroupIds(*child, *forceGroups);
        }
    }
    return true;
}

XmlElementPtr parseXmlDocument(const std::string& text) {
    const size_t length = std::strlen(text.c_str());
    if (length != text.size() || !nestsWithin(text.c_str(), length, kMaxXmlDepth)) return nullptr;
    const std::string padded = paddedForTinyXml(text.c_str(), length);
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return nullptr;
    const TiXmlElement* root = nullptr;
    for (const TiXmlNode* node = document.FirstChild(); node; node = node->NextSibling()) {
        if (node->ToText()) return nullptr;
        if (const TiXmlElement* element = node->ToElement()) {
            if (root) return nullptr;
            root = element;
        }
    }
    if (!root) return nullptr;
    TiXmlNode* copy = root->Clone();
    return XmlElementPtr(copy ? copy->ToElement() : nullptr);
}

namespace {
void collectElements(const TiXmlElement& element, const std::string& name, std::vector<const TiXmlElement*>& out) {
    if (element.ValueStr() == name) out.push_back(&element);
    for (const TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
        collectElements(*child, name, out);
}
} // namespace

std::vector<const TiXmlElement*> findXmlElements(const TiXmlElement& root, const std::string& name) {
    std::vector<const TiXmlElement*> out;
    collectElements(root, name, out);
    return out;
}

std::string xmlAttribute(const TiXmlElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value ? value : "";
}

std::string xmlText(const TiXmlElement& element) {
    const char* text = element.GetText();
    return text ? text : "";
}
