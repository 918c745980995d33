/*
 * Builds small polygon meshes, writes them as COLLADA text and checks the result in two ways:
 * parsed as XML for structure, counts and index offsets, and as literal text for layout and line
 * breaks. The mesh builder gives each index list one entry per face vertex, which is the lengths
 * rule the writer insists on. Further tests cover meshes that the writer refuses, either before
 * its first byte or midway, and the date format.
 */
#include "colladaFile.h"

#include "writtenText.h"
#include "xmlRecords.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A quad and a triangle (17 faces when `faces` asks for more triangles), one or two flag
// words per face vertex, optional tangents and UV sets.
ColladaMesh mesh(int flagWords, bool tangents, int uvSets, int extraTriangles = 0) {
    ColladaMesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0};
    m.normals = {0, 0, 1, 0, 0, -1};
    // The quad 0 1 2 3 and the triangle 1 4 2 share the edge between vertices 1 and 2. Together
    // they have 7 face vertices, the number behind most expected counts below.
    m.faceSizes = {4, 3};
    m.vertexIds = {0, 1, 2, 3, 1, 4, 2};
    for (int t = 0; t < extraTriangles; ++t) {
        m.faceSizes.push_back(3);
        for (int v : {0, 1, 2}) m.vertexIds.push_back(v);
    }
    // Taken after the extra triangles are added, because all per-corner lists must have this
    // length. With 15 extra triangles it is 7 + 45 = 52.
    const size_t fv = m.vertexIds.size();
    m.normalIds.assign(fv, 0);
    // A single corner with another normal makes the normal column distinguishable from a constant
    // one.
    m.normalIds[1] = 1;
    if (tangents) {
        m.tangents = {1, 0, 0, 0, 1, 0};
        m.binormals = {0, 1, 0, 1, 0, 0};
        m.tangentIds.assign(fv, 1);
    }
    // The first word has bit 31 set to test the sign. Each other word equals its own position, so
    // the written order can be read off the values.
    for (size_t i = 0; i < fv * size_t(flagWords); ++i) m.flags.push_back(i == 0 ? int(0x80000005u) : int(i));
    for (int s = 0; s < uvSets; ++s) {
        ColladaUVSet set;
        set.name = s == 0 ? "map1" : "map2";
        set.uv = {0, 0, 1, 0, 1, 1};
        set.ids.assign(fv, s);
        m.uvSets.push_back(set);
    }
    return m;
}

// Returns whatever text was written, even when the writer fails; `ok` and `error` are filled in
// only if given.
std::string write(const ColladaMesh& m, bool* ok = nullptr, std::string* error = nullptr) {
    std::string err;
    bool result = false;
    std::string text =
        writtenText([&](std::FILE* f) { result = writeColladaFile(f, "a_b0", m, "2026-01-02T03:04:05Z", err); });
    if (ok) *ok = result;
    if (error) *error = err;
    return text;
}

// Returns the first match, or null if there is none. The element belongs to the document under
// `root`, which must outlive the pointer.
const TiXmlElement* byId(const TiXmlElement& root, const char* name, const std::string& id) {
    for (const TiXmlElement* e : findXmlElements(root, name))
        if (xmlAttribute(*e, "id") == id) return e;
    return nullptr;
}

// Stops at the first thing that is not an integer, so stray text shows up as too few numbers.
std::vector<long> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<long> out;
    long v;
    while (in >> v) out.push_back(v);
    return out;
}

TEST(ColladaFile, WellFormedWithFlagSourceAndIndicesPerFaceVertex) {
    struct Case {
        int flagWords;
        bool tangents;
        int uvSets;
        // Position of the flag index within a corner's group of indices: 2 without tangents, 3
        // with them. The number of UV sets does not move it.
        int flagOffset;
    };
    for (const Case c : {Case{1, false, 0, 2}, Case{2, true, 2, 3}, Case{1, true, 1, 3}, Case{2, false, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.flagWords << " " << c.tangents << " " << c.uvSets);
        bool ok = false;
        const std::string text = write(mesh(c.flagWords, c.tangents, c.uvSets), &ok);
        ASSERT_TRUE(ok);
        XmlElementPtr root = parseXmlDocument(text);
        ASSERT_TRUE(root) << text;
        EXPECT_EQ(xmlAttribute(*root, "version"), "1.4.1");
        EXPECT_EQ(findXmlElements(*root, "created").size(), 1u);
        EXPECT_EQ(xmlText(*findXmlElements(*root, "created")[0]), "2026-01-02T03:04:05Z");
        // Positions and normals give 2 sources, tangents and binormals 2 more, the flags 1, and
        // each UV set 1. The case with two flag words, tangents and two UV sets has 7.
        EXPECT_EQ(findXmlElements(*root, "source").size(), size_t(2 + (c.tangents ? 2 : 0) + 1 + c.uvSets));
        EXPECT_EQ(byId(*root, "source", "a_b0-geotangent") != nullptr, c.tangents);

        const TiXmlElement* flagSource = byId(*root, "source", "a_b0-flag");
        ASSERT_TRUE(flagSource);
        EXPECT_EQ(xmlAttribute(*flagSource, "name"), "flag");
        const TiXmlElement* flagArray = findXmlElements(*flagSource, "int_array")[0];
        EXPECT_EQ(xmlAttribute(*flagArray, "count"), std::to_string(7 * c.flagWords));
        const std::vector<long> flags = numbers(xmlText(*flagArray));
        ASSERT_EQ(flags.size(), size_t(7 * c.flagWords));
        EXPECT_EQ(flags[0], -2147483643L); // bit 31 set reads as a negative int
        const TiXmlElement* accessor = findXmlElements(*flagSource, "accessor")[0];
        EXPECT_EQ(xmlAttribute(*accessor, "stride"), std::to_string(c.flagWords));
        EXPECT_EQ(findXmlElements(*accessor, "param").size(), size_t(c.flagWords));

        const TiXmlElement* polylist = findXmlElements(*root, "polylist")[0];
        EXPECT_EQ(xmlAttribute(*polylist, "count"), "2");
        // Inputs may share an offset, so the indices per corner follow from the highest offset
        // plus one, not from the number of inputs.
        int maxOffset = -1;
        for (const TiXmlElement* input : findXmlElements(*polylist, "input")) {
            const int offset = std::stoi(xmlAttribute(*input, "offset"));
            maxOffset = std::max(maxOffset, offset);
            if (xmlAttribute(*input, "semantic") == "FLAG") {
                EXPECT_EQ(offset, c.flagOffset);
            }
            if (xmlAttribute(*input, "semantic") == "BINORMAL") {
                EXPECT_EQ(offset, 2);
            }
        }
        const std::vector<long> p = numbers(xmlText(*findXmlElements(*polylist, "p")[0]));
        ASSERT_EQ(p.size(), size_t(7 * (maxOffset + 1)));
        for (size_t corner = 0; corner < 7; ++corner) // the flag index counts the face vertices
            EXPECT_EQ(p[corner * size_t(maxOffset + 1) + size_t(c.flagOffset)], long(corner));
        EXPECT_EQ(numbers(xmlText(*findXmlElements(*polylist, "vcount")[0])), (std::vector<long>{4, 3}));
    }
}

// 15 extra triangles make 17 faces, enough to show that the vertex counts wrap after 16 on a line.
// The 52 face vertices with two words each give 104 ints.
TEST(ColladaFile, ExactTextOfTheFlagSourceAndVertexCounts) {
    const std::string text = write(mesh(2, false, 0, 15));
    EXPECT_NE(text.find("    <source id=\"a_b0-flag\" name=\"flag\">\n"
                        "     <int_array id=\"a_b0-flag-array\" count=\"104\">\n"
                        "     -2147483643 1\n     2 3\n"),
              std::string::npos);
    EXPECT_NE(text.find("      <accessor source=\"#a_b0-flag-array\" count=\"52\" stride=\"2\">\n"
                        "       <param name=\"FLAG0\" type=\"int\"/>\n       <param name=\"FLAG1\" type=\"int\"/>\n"),
              std::string::npos);
    EXPECT_NE(text.find("     <vcount>\n      4 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3\n      3\n     </vcount>\n"),
              std::string::npos);
    // One line per face, three indices per corner: vertex, normal, flag. The second corner reads 1
    // 1 1, being vertex 1 with normal 1 and flag 1.
    EXPECT_NE(text.find("     <p>\n     0 0 0 1 1 1 2 0 2 3 0 3\n     1 0 4 4 0 5 2 0 6\n"), std::string::npos);
    EXPECT_NE(text.find("  </visual_scene> </library_visual_scenes>\n"), std::string::npos);
    EXPECT_EQ(text.rfind("</COLLADA>\n"), text.size() - 11);
}

TEST(ColladaFile, ThreeFlagWordsEndTheFileAfterTheFlagSourceTag) {
    ColladaMesh m = mesh(1, false, 0);
    // 21 words over 7 face vertices are 3 per vertex. The writer notices this only on reaching the
    // flag source, so the text before it is already in the file.
    m.flags.resize(21);
    bool ok = true;
    std::string error;
    const std::string text = write(m, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "ints per flag = 3");
    const std::string tag = "    <source id=\"a_b0-flag\" name=\"flag\">\n";
    // Without this check the subtraction below could wrap around for a short text.
    ASSERT_GT(text.size(), tag.size());
    EXPECT_EQ(text.substr(text.size() - tag.size()), tag);

    m.flags.clear();
    write(m, &ok, &error);
    EXPECT_EQ(error, "ints per flag = 0");
    m = mesh(1, false, 1);
    // 6 ids for 7 face vertices: a wrong list length is refused before anything is written.
    m.uvSets[0].ids.pop_back();
    EXPECT_EQ(write(m, &ok, &error), "");
    EXPECT_FALSE(ok);
}

// 365 days after the start of 1970 is 1 January 1971, and 3661 seconds are 1 hour, 1 minute and 1
// second.
TEST(ColladaFile, DateIsUtc) { EXPECT_EQ(colladaDate(86400 * 365 + 3661), "1971-01-01T01:01:01Z"); }

} // namespace
