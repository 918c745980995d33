/*
 * Turns material and flag records into XML text and supplies the name tables that writing and
 * reading share. A record is first flattened into an array of doubles, then one template prints
 * that array beside the names at the same positions, so names and values must keep the same order.
 * Writing changes the record too: it draws a number from a process-wide counter and stores it as
 * the record's id.
 */
#include "xmlRecords.h"

#include "materialParams.h"

#include <atomic>
#include <charconv>

namespace {

// Built at compile time from the same table rows that hold the field pointers, so a parameter's
// name and its field cannot end up at different indices.
constexpr std::array<const char*, kMaterialParamCount> kMaterialParamNames = [] {
    std::array<const char*, kMaterialParamCount> names{};
    for (size_t k = 0; k < names.size(); ++k) names[k] = kMaterialParams[k].name;
    return names;
}();

// The order must match flagValues below and the target list in readFlagsXml. Swapping two entries
// here alone would still compile but exchange the two flags.
constexpr std::array<const char*, kFlagCount> kFlagNames = {"disabled", "kickStand", "selfCollision",
                                                            "internalCollision"};

// Wraps instead of overflowing after 2^31 elements; ids are written unsigned.
std::atomic<unsigned> g_xmlId{0};

// Names are host node names in practice, which never hold these characters; escaping keeps a
// hand-made name from breaking the element or injecting attributes.
void appendEscaped(std::string& out, const std::string& text) {
    // Works on single characters and does not recognise text that is already escaped: "a<b"
    // becomes "a&lt;b", while "&lt;" becomes "&amp;lt;".
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
}

// N is deduced from both arrays, so names and values of different lengths do not compile.
template <size_t N>
std::string writeElement(const char* elementName, const std::array<const char*, N>& names,
                         const std::array<double, N>& values, const std::string* name, int& id) {
    id = nextXmlId();
    std::string out;
    out.reserve(64 + 32 * N);
    out += '<';
    out += elementName;
    // An empty name leaves the attribute out, and readMaterialXml refuses a material without one.
    if (name && !name->empty()) {
        out += " name=\"";
        appendEscaped(out, *name);
        out += '"';
    }
    out += " id=\"";
    out += std::to_string(static_cast<unsigned>(id));
    out += "\">";
    for (size_t i = 0; i < N; ++i) {
        out += '<';
        out += names[i];
        out += " value=\"";
        out += formatXmlNumber(values[i]);
        out += "\"/>";
    }
    out += "</";
    out += elementName;
    out += '>';
    return out;
}

// An empty list writes no element and draws no id, so ids depend on which lists are filled.
void appendGroups(std::string& out, const char* elementName, const std::vector<int>& groups) {
    if (groups.empty()) return;
    out += '<';
    out += elementName;
    out += " id=\"";
    out += std::to_string(static_cast<unsigned>(nextXmlId()));
    out += "\">";
    for (int g : groups) {
        out += "<groupId value=\"";
        out += std::to_string(g);
        out += "\"/>";
    }
    out += "</";
    out += elementName;
    out += '>';
}

} // namespace

const std::array<const char*, kMaterialParamCount>& materialParamNames() { return kMaterialParamNames; }

std::array<double, kMaterialParamCount> materialParamValues(const MaterialRecord& r) {
    std::array<double, kMaterialParamCount> values{};
    // The table's field entries are pointers to members, so this loop and the setter below follow
    // the table when a parameter is added.
    for (size_t k = 0; k < values.size(); ++k) values[k] = r.*kMaterialParams[k].field;
    return values;
}

void setMaterialParamValues(MaterialRecord& r, const std::array<double, kMaterialParamCount>& v) {
    for (size_t k = 0; k < v.size(); ++k) r.*kMaterialParams[k].field = v[k];
}

const std::array<const char*, kFlagCount>& flagNames() { return kFlagNames; }

std::array<double, kFlagCount> flagValues(const ObjectFlags& f) {
    return {f.disabled ? 1.0 : 0.0, f.kickStand ? 1.0 : 0.0, f.selfCollision ? 1.0 : 0.0,
            f.internalCollision ? 1.0 : 0.0};
}

// fetch_add returns the count before the increment, hence the + 1. Relaxed order is enough because
// nothing but the number itself is shared.
int nextXmlId() { return static_cast<int>(g_xmlId.fetch_add(1, std::memory_order_relaxed) + 1); }

void resetXmlIdForTests() { g_xmlId.store(0, std::memory_order_relaxed); }

std::string formatXmlNumber(double value) {
    // to_chars with general format and a precision is printf "%.6g" in the "C" locale:
    // scientific below 1e-4 or from 1e6 on, trailing zeros dropped, two exponent digits.
    char buffer[64];
    // Six digits make 1234567 come out as "1.23457e+06", so reading a text back can lose
    // precision. The longest results stay far below 64 characters.
    auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, res.ptr);
}

std::string writeMaterialXml(MaterialRecord& record) {
    return writeElement("material", kMaterialParamNames, materialParamValues(record), &record.name, record.id);
}

std::string writeFlagsXml(ObjectFlags& flags) {
    return writeElement("flagList", kFlagNames, flagValues(flags), nullptr, flags.id);
}

std::string writeObjectStateXml(ObjectFlags& flags, const std::vector<int>& glueGroups,
                                const std::vector<int>& forceGroups) {
    std::string out = "<zelObjectState>";
    // Written first, so with both lists filled after id 4 the flags get 5, glue 6 and force fields
    // 7; without glue groups the force fields get 6.
    out += writeFlagsXml(flags);
    appendGroups(out, "glueRegionGroups", glueGroups);
    appendGroups(out, "forceFieldGroups", forceGroups);
    out += "</zelObjectState>";
    return out;
}
