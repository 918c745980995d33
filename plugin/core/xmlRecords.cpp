#include "xmlRecords.h"

#include <atomic>
#include <charconv>

namespace {

constexpr std::array<const char*, kMaterialParamCount> kMaterialParamNames = {
    "youngs", "poissons", "density", "toughness", "youngsDamp", "yield",        "maxYield",
    "creep",  "minIter",  "maxIter", "relError",  "splitLimit", "wakeUpRadius", "friction"};

constexpr std::array<const char*, kFlagCount> kFlagNames = {"disabled", "kickStand", "selfCollision",
                                                            "internalCollision"};

// Wraps instead of overflowing after 2^31 elements; ids are written unsigned.
std::atomic<unsigned> g_xmlId{0};

// Names are host node names in practice, which never hold these characters; escaping keeps a
// hand-made name from breaking the element or injecting attributes.
void appendEscaped(std::string& out, const std::string& text) {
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

template <size_t N>
std::string writeElement(const char* elementName, const std::array<const char*, N>& names,
                         const std::array<double, N>& values, const std::string* name, int& id) {
    id = nextXmlId();
    std::string out;
    out.reserve(64 + 32 * N);
    out += '<';
    out += elementName;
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
    return {r.youngs, r.poissons, r.density, r.toughness, r.youngsDamp, r.yield,        r.maxYield,
            r.creep,  r.minIter,  r.maxIter, r.relError,  r.splitLimit, r.wakeUpRadius, r.friction};
}

void setMaterialParamValues(MaterialRecord& r, const std::array<double, kMaterialParamCount>& v) {
    r.youngs = v[0];
    r.poissons = v[1];
    r.density = v[2];
    r.toughness = v[3];
    r.youngsDamp = v[4];
    r.yield = v[5];
    r.maxYield = v[6];
    r.creep = v[7];
    r.minIter = v[8];
    r.maxIter = v[9];
    r.relError = v[10];
    r.splitLimit = v[11];
    r.wakeUpRadius = v[12];
    r.friction = v[13];
}

const std::array<const char*, kFlagCount>& flagNames() { return kFlagNames; }

std::array<double, kFlagCount> flagValues(const ObjectFlags& f) {
    return {f.disabled ? 1.0 : 0.0, f.kickStand ? 1.0 : 0.0, f.selfCollision ? 1.0 : 0.0,
            f.internalCollision ? 1.0 : 0.0};
}

int nextXmlId() { return static_cast<int>(g_xmlId.fetch_add(1, std::memory_order_relaxed) + 1); }

void resetXmlIdForTests() { g_xmlId.store(0, std::memory_order_relaxed); }

std::string formatXmlNumber(double value) {
    // to_chars with general format and a precision is printf "%.6g" in the "C" locale:
    // scientific below 1e-4 or from 1e6 on, trailing zeros dropped, two exponent digits.
    char buffer[64];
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
    out += writeFlagsXml(flags);
    appendGroups(out, "glueRegionGroups", glueGroups);
    appendGroups(out, "forceFieldGroups", forceGroups);
    out += "</zelObjectState>";
    return out;
}
