// Material and object-flag records and the XML texts they travel in between nodes
// (material elements, material lists, flag lists and the object-state text).
//
// Ownership: records are plain values owned by their users; parseXmlElement hands out an
// element the caller owns (freed by the smart pointer).
// Threads: the host evaluates nodes on one thread; the id counter is atomic only so that a
// stray second caller cannot corrupt it, ids stay unique either way.
// Writing is plain text formatting; reading goes through TinyXML, which only
// tinyxmlAdapter.cpp includes (TiXmlElement is forward-declared here).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TiXmlElement;

inline constexpr int kMaterialParamCount = 14;
inline constexpr int kFlagCount = 4;

// One physical material, its 14 values moved unchanged. Their order, the node attributes that
// edit them and the range the engine is given are in materialParams.h. Units are the engine's,
// which are the host's (m, kg, s).
struct MaterialRecord {
    explicit MaterialRecord(std::string materialName = {}) : name(std::move(materialName)) {}

    std::string name;          // the material node's name; may be empty
    double youngs = 0.0;       // Young's modulus, Pa
    double poissons = 0.0;     // Poisson's ratio, dimensionless
    double density = 0.0;      // kg/m^3
    double toughness = 0.0;    // separation stress at which a node splits, Pa; 0 = unbreakable
    double youngsDamp = 0.0;   // stiffness-proportional damping, Pa*s
    double yield = 0.0;        // strain norm where plastic flow starts
    double maxYield = 0.0;     // cap on the plastic strain's norm
    double creep = 0.0;        // share of the strain beyond yield that turns plastic per solve, [0, 1]
    double minIter = 0.0;      // least solver iterations, a whole number held as a double
    double maxIter = 0.0;      // most solver iterations, a whole number held as a double
    double relError = 0.0;     // solver's relative error, dimensionless
    double splitLimit = 0.0;   // node fractures per frame, a whole number held as a double
    double wakeUpRadius = 0.0; // engine length (m): frozen nodes this close to a waking region wake
    double friction = 0.0;     // Coulomb coefficient, dimensionless
    int id = 0;                // stamped by the last writer or read from the last element; 0 = never
    uint32_t missing = 0;      // bit k: parameter k (materialParamNames order) absent or unreadable in the element read
};

// Per-object behaviour flags.
struct ObjectFlags {
    bool disabled = false;
    bool kickStand = false;
    bool selfCollision = true;
    bool internalCollision = true;
    int id = 0; // stamped by the last writer or read from the last element; 0 = never
};

// Parameter names in record order ("youngs" .. "friction") and the values in the same order.
const std::array<const char*, kMaterialParamCount>& materialParamNames();
std::array<double, kMaterialParamCount> materialParamValues(const MaterialRecord& record);
void setMaterialParamValues(MaterialRecord& record, const std::array<double, kMaterialParamCount>& values);

// Flag names in record order ("disabled", "kickStand", "selfCollision", "internalCollision")
// and the flags as 0.0 / 1.0 in the same order.
const std::array<const char*, kFlagCount>& flagNames();
std::array<double, kFlagCount> flagValues(const ObjectFlags& flags);

// Process-wide id stamped on every written material, flag-list and group element; the first
// id handed out is 1. The reset exists for tests that compare whole texts.
int nextXmlId();
void resetXmlIdForTests();

// Numbers in element texts: at most 6 significant digits as printf "%g" gives them in the
// "C" locale, whatever locale the process runs in.
std::string formatXmlNumber(double value);

// Writers: draw a new id, store it in the record and return the element as one line of text.
// A non-empty material name is written with the five XML special characters escaped.
std::string writeMaterialXml(MaterialRecord& record);
std::string writeFlagsXml(ObjectFlags& flags);

// The object-state text: root "zelObjectState", the flag list, and a group element for glue
// regions and one for force fields when the object belongs to any (ids drawn in that order).
std::string writeObjectStateXml(ObjectFlags& flags, const std::vector<int>& glueGroups,
                                const std::vector<int>& forceGroups);

// Readers. readMaterialXml / readFlagsXml reset the record (keeping its id), fail on an
// element of the wrong name (and a material without a "name" attribute) and otherwise fill
// what the children give. readMaterialList appends one record per "material" child and is
// false when any of them failed; a text that does not parse or is no "materialList" appends
// nothing and is true. readObjectState is false, filling nothing, unless the text parses as
// a "zelObjectState" element; null outputs are not asked for; lists are appended to.
bool readMaterialXml(MaterialRecord& record, const TiXmlElement& element);
bool readFlagsXml(ObjectFlags& flags, const TiXmlElement& element);
bool readMaterialList(std::vector<MaterialRecord>& records, const std::string& text);
bool readObjectState(const std::string& text, ObjectFlags* flags, std::vector<int>* glueGroups,
                     std::vector<int>* forceGroups);

// One element parsed from text the way the readers parse (UTF-8, no document). Null when the
// text is no complete element or nests deeper than kMaxXmlDepth (TinyXML recurses per level).
inline constexpr int kMaxXmlDepth = 256;
struct XmlElementDeleter {
    void operator()(TiXmlElement* element) const noexcept;
};
using XmlElementPtr = std::unique_ptr<TiXmlElement, XmlElementDeleter>;
XmlElementPtr parseXmlElement(const std::string& text);

// Whole documents (an optional declaration and exactly one root element), for reading back
// files written as text. Null when the text is not one well-formed document or nests deeper
// than kMaxXmlDepth.
XmlElementPtr parseXmlDocument(const std::string& text);
// Elements named `name` in and below `root`, in document order.
std::vector<const TiXmlElement*> findXmlElements(const TiXmlElement& root, const std::string& name);
// An attribute's text, "" when absent; an element's text, "" when it has none.
std::string xmlAttribute(const TiXmlElement& element, const char* name);
std::string xmlText(const TiXmlElement& element);
