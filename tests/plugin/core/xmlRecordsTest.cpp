/*
 * Tests writing and reading material records, object flags and object states as XML. Writers take
 * ids from a shared counter and store them in the record, so tests that compare whole texts reset
 * that counter first. Readers are run on texts that are well formed, incomplete, cut or randomly
 * damaged, and the checks cover both the returned result and what was left in the outputs. Lists
 * and group vectors are appended to, whereas a material or flag record is reset before it is
 * filled. The last tests cover the nesting limit and reads at the end of a text.
 */
#include "xmlRecords.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Sets nine of the fourteen parameters; the others keep the constructor's 0, which the golden text
// spells out.
MaterialRecord steel() {
    MaterialRecord r("steel");
    r.youngs = 800000;
    r.density = 2500;
    r.toughness = 200000;
    r.minIter = 4;
    r.maxIter = 40;
    r.relError = 0.001;
    r.splitLimit = 8;
    r.wakeUpRadius = 1.2;
    r.friction = 0.6;
    return r;
}

// The id 8 is part of the text, so a test can use this only after exactly seven ids have been
// taken since the reset.
const std::string kDefaultFlags8 =
    "<flagList id=\"8\"><disabled value=\"0\"/><kickStand value=\"0\"/>"
    "<selfCollision value=\"1\"/><internalCollision value=\"1\"/></flagList>";

} // namespace

TEST(XmlRecords, ConstructorsGiveDefinedDefaults) {
    const MaterialRecord m("x");
    EXPECT_EQ(m.name, "x");
    for (double v : materialParamValues(m)) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(m.id, 0);
    const ObjectFlags f;
    EXPECT_EQ(flagValues(f), (std::array<double, 4>{0, 0, 1, 1}));
    EXPECT_EQ(f.id, 0);
    EXPECT_STREQ(materialParamNames()[0], "youngs");
    EXPECT_STREQ(materialParamNames()[13], "friction");
    EXPECT_STREQ(flagNames()[3], "internalCollision");
}

TEST(XmlRecords, WritesGoldenMaterialAndFlagTexts) {
    // The counter is shared by all tests in the process, so the ids in the golden texts hold only
    // after a reset. Six ids are then used up, which gives the material 7 and the flags 8.
    resetXmlIdForTests();
    for (int i = 0; i < 6; ++i) nextXmlId();
    MaterialRecord m = steel();
    EXPECT_EQ(writeMaterialXml(m),
              "<material name=\"steel\" id=\"7\"><youngs value=\"800000\"/><poissons value=\"0\"/>"
              "<density value=\"2500\"/><toughness value=\"200000\"/><youngsDamp value=\"0\"/>"
              "<yield value=\"0\"/><maxYield value=\"0\"/><creep value=\"0\"/><minIter value=\"4\"/>"
              "<maxIter value=\"40\"/><relError value=\"0.001\"/><splitLimit value=\"8\"/>"
              "<wakeUpRadius value=\"1.2\"/><friction value=\"0.6\"/></material>");
    EXPECT_EQ(m.id, 7);
    ObjectFlags f;
    EXPECT_EQ(writeFlagsXml(f), kDefaultFlags8);
    EXPECT_EQ(f.id, 8);
}

TEST(XmlRecords, ConsecutiveWritesTakeConsecutiveIdsAndEmptyNameIsOmitted) {
    MaterialRecord a("a"), b;
    writeMaterialXml(a);
    const std::string text = writeMaterialXml(b);
    // Compared with a.id and not with a fixed number, because tests that ran earlier may have
    // moved the counter.
    EXPECT_EQ(b.id, a.id + 1);
    // rfind with position 0 can match only at the very start, so this proves that id directly
    // follows the tag name and no name attribute was written.
    EXPECT_EQ(text.rfind("<material id=\"", 0), 0u) << text;
}

struct NumberCase {
    double value;
    const char* text;
};
// The rows sit around the limits of six significant digits. 123456 still fits, 999999.5 rounds up
// to seven digits and turns into 1e+06, and 0.0001 is the smallest power of ten written without an
// exponent.
constexpr NumberCase kNumbers[] = {
    {1234567.89, "1.23457e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {800000, "800000"},
    {999999.5, "1e+06"},         {0.0, "0"},         {-2.5, "-2.5"},     {1e100, "1e+100"},
    {123456, "123456"},          {0.1, "0.1"},       {1e-300, "1e-300"},
};

TEST(XmlRecords, FormatsNumbersLikePercentG) {
    for (const auto& c : kNumbers) EXPECT_EQ(formatXmlNumber(c.value), c.text) << c.value;
}

TEST(XmlRecords, ValuesReadBackAtSixSignificantDigits) {
    MaterialRecord m("m");
    m.youngs = 1234567.89;
    m.relError = 0.00001;
    m.friction = 0.0001;
    std::vector<MaterialRecord> read;
    ASSERT_TRUE(readMaterialList(read, "<materialList>" + writeMaterialXml(m) + "</materialList>"));
    ASSERT_EQ(read.size(), 1u);
    // The value was written as 1.23457e+06, so 1234567.89 comes back as 1234570: digits after the
    // sixth are lost in the text.
    EXPECT_EQ(read[0].youngs, 1234570.0);
    EXPECT_EQ(read[0].relError, 0.00001);
    EXPECT_EQ(read[0].friction, 0.0001);
    EXPECT_EQ(read[0].id, m.id);
    EXPECT_EQ(read[0].name, "m");
}

TEST(XmlRecords, MaterialRoundTripsEveryFieldAndEscapedName) {
    // Holds the five characters that XML reserves, so the name survives only if writer and reader
    // agree on escaping.
    MaterialRecord m("a\"b<c&d'e>f");
    std::array<double, kMaterialParamCount> values{};
    // Gives -5.5, -4, -2.5 and so on up to 14. The values are all different and none is 0, so a
    // swapped or skipped field would show, and each fits in six digits, so exact comparison is
    // valid after the round trip.
    for (int k = 0; k < kMaterialParamCount; ++k) values[k] = 1.5 * (k + 1) - 7;
    setMaterialParamValues(m, values);
    const std::string text = writeMaterialXml(m);
    XmlElementPtr element = parseXmlElement(text);
    ASSERT_TRUE(element) << text;
    MaterialRecord back;
    ASSERT_TRUE(readMaterialXml(back, *element));
    EXPECT_EQ(back.name, m.name);
    EXPECT_EQ(back.id, m.id);
    EXPECT_EQ(materialParamValues(back), values);
}

// The result turns false only when a material child has no name attribute, and even then its
// record is appended. Text that cannot be parsed, or that has another root, gives true and appends
// nothing. In the row cut inside a tag, the complete first material is not appended either, since
// the text is rejected as a whole.
struct ListCase {
    const char* what;
    const char* text;
    bool result;
    std::vector<std::string> names; // names of the appended records, in order
};

const ListCase kListCases[] = {
    {"nameless material still appended",
     "<materialList><material id=\"3\"><youngs value=\"5\"/></material></materialList>",
     false,
     {""}},
    {"empty name accepted", "<materialList><material name=\"\"/></materialList>", true, {""}},
    {"other children ignored",
     "<materialList>text<foo/><material name=\"a\"/><!--c--><material name=\"b\"/></materialList>",
     true,
     {"a", "b"}},
    {"one bad of two", "<materialList><material name=\"a\"/><material/></materialList>", false, {"a", ""}},
    {"empty list", "<materialList/>", true, {}},
    {"empty text", "", true, {}},
    {"other root", "<foo/>", true, {}},
    {"other root holding materials", "<foo><material name=\"a\"/></foo>", true, {}},
    {"garbage", "garbage", true, {}},
    {"cut after opening tag", "<materialList><material name=\"a\">", true, {}},
    {"cut inside a tag", "<materialList><material name=\"a\"/><materi", true, {}},
    {"mismatched closing", "<materialList><material name=\"a\"></materialList>", true, {}},
    {"case matters", "<MaterialList><material name=\"a\"/></MaterialList>", true, {}},
};

TEST(XmlRecords, MaterialListReaderCases) {
    for (const auto& c : kListCases) {
        // The record already in the vector shows that the reader appends and does not clear; hence
        // the + 1 in the size check and the shifted index below.
        std::vector<MaterialRecord> records(1, MaterialRecord("kept"));
        EXPECT_EQ(readMaterialList(records, c.text), c.result) << c.what;
        // An ASSERT, because the loop below would index past the end if records were missing.
        ASSERT_EQ(records.size(), c.names.size() + 1) << c.what;
        EXPECT_EQ(records[0].name, "kept") << c.what;
        for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(records[i + 1].name, c.names[i]) << c.what;
    }
}

TEST(XmlRecords, MaterialChildrenMatchByNameLastReadableWins) {
    std::vector<MaterialRecord> records;
    ASSERT_TRUE(readMaterialList(records,
                                 "<materialList><material name=\"m\" id=\"4\" extra=\"1\">"
                                 "<friction value=\"0.5\"/><foo value=\"1\"/><youngs value=\"1\"/>"
                                 "<youngs value=\" +2\"/><youngs value=\"x\"/><youngs/><Youngs value=\"9\"/>"
                                 "<density/><creep value=\"3e2 rest\"/></material></materialList>"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, 4);
    // Of the youngs values 1, " +2", "x" and a missing one, the last readable is 2, so an
    // unreadable repeat does not undo an earlier value. Youngs with a capital letter is another
    // name and is ignored.
    EXPECT_EQ(records[0].youngs, 2.0);
    EXPECT_EQ(records[0].friction, 0.5);
    EXPECT_EQ(records[0].density, 0.0);
    // A leading number is enough: "3e2 rest" reads as 300 and the remainder is dropped.
    EXPECT_EQ(records[0].creep, 300.0);
}

// The parameters are reset whether or not the read succeeds, but the id changes only on success
// and only if the attribute is a readable int. So id 3 on the nameless material is not taken,
// 99999999999 is out of range and leaves 77, and -12 is accepted.
TEST(XmlRecords, FailedMaterialReadResetsRecordButKeepsId) {
    struct Case {
        const char* text;
        bool result;
        int id;
    };
    const Case cases[] = {
        {"<material id=\"3\"><youngs value=\"5\"/></material>", false, 77},
        {"<flagList name=\"a\"/>", false, 77},
        {"<material name=\"n\" id=\"x\"/>", true, 77},
        {"<material name=\"n\" id=\"99999999999\"/>", true, 77},
        {"<material name=\"n\" id=\"-12\"/>", true, -12},
    };
    for (const auto& c : cases) {
        XmlElementPtr element = parseXmlElement(c.text);
        ASSERT_TRUE(element) << c.text;
        // Starts from nonzero parameters, so youngs being 0 afterwards can only come from the
        // reset.
        MaterialRecord r = steel();
        r.id = 77;
        EXPECT_EQ(readMaterialXml(r, *element), c.result) << c.text;
        EXPECT_EQ(r.id, c.id) << c.text;
        EXPECT_EQ(r.youngs, 0.0) << c.text;
    }
}

TEST(XmlRecords, FlagReaderCases) {
    struct Case {
        const char* text;
        bool result;
        std::array<double, 4> flags;
        int id;
    };
    // A flag is set by a number above 0: 2 and 0.5 set it, while 0 and -1 clear it. An unreadable
    // or missing value leaves the default, so kickStand "abc" gives 0 and selfCollision without a
    // value gives 1. A wrong element name returns false, yet the flags are still reset to their
    // defaults.
    const Case cases[] = {
        {"<flagList><disabled value=\"1\"/></flagList>", true, {1, 0, 1, 1}, 42},
        {"<flagList id=\"9\" name=\"x\"><kickStand value=\"2\"/><selfCollision value=\"0\"/>"
         "<internalCollision value=\"-1\"/></flagList>",
         true,
         {0, 1, 0, 0},
         9},
        {"<flagList><disabled value=\"0.5\"/><kickStand value=\"abc\"/><selfCollision/></flagList>",
         true,
         {1, 0, 1, 1},
         42},
        {"<flags><disabled value=\"1\"/></flags>", false, {0, 0, 1, 1}, 42},
    };
    for (const auto& c : cases) {
        XmlElementPtr element = parseXmlElement(c.text);
        ASSERT_TRUE(element) << c.text;
        ObjectFlags f;
        // Each flag starts as the opposite of its default, so a flag that the reader failed to
        // reset would be noticed.
        f.disabled = f.kickStand = true;
        f.selfCollision = f.internalCollision = false;
        f.id = 42;
        EXPECT_EQ(readFlagsXml(f, *element), c.result) << c.text;
        EXPECT_EQ(flagValues(f), c.flags) << c.text;
        EXPECT_EQ(f.id, c.id) << c.text;
    }
}

TEST(XmlRecords, WritesObjectStateWithGroupsInOrderAndFreshIds) {
    resetXmlIdForTests();
    ObjectFlags f;
    f.disabled = true;
    // The flag list and each group element take one id, in the order they are written, here 1, 2
    // and 3. Group ids keep the caller's order, so 3 stays before 1.
    EXPECT_EQ(writeObjectStateXml(f, {3, 1}, {-2}),
              "<zelObjectState><flagList id=\"1\"><disabled value=\"1\"/><kickStand value=\"0\"/>"
              "<selfCollision value=\"1\"/><internalCollision value=\"1\"/></flagList>"
              "<glueRegionGroups id=\"2\"><groupId value=\"3\"/><groupId value=\"1\"/></glueRegionGroups>"
              "<forceFieldGroups id=\"3\"><groupId value=\"-2\"/></forceFieldGroups></zelObjectState>");
    ObjectFlags g;
    resetXmlIdForTests();
    // Uses up seven ids so that the flag list gets the 8 in kDefaultFlags8. Empty groups write no
    // element at all.
    for (int i = 0; i < 7; ++i) nextXmlId();
    EXPECT_EQ(writeObjectStateXml(g, {}, {}), "<zelObjectState>" + kDefaultFlags8 + "</zelObjectState>");
}

TEST(XmlRecords, ObjectStateRoundTrips) {
    ObjectFlags f;
    f.disabled = true;
    f.selfCollision = false;
    const std::string text = writeObjectStateXml(f, {3, 1, 3}, {5});
    ObjectFlags read;
    // The 9 already in glue must stay in front of what is read, and the repeated 3 must come back
    // twice: the reader neither clears nor removes duplicates.
    std::vector<int> glue{9}, force;
    ASSERT_TRUE(readObjectState(text, &read, &glue, &force));
    EXPECT_EQ(flagValues(read), flagValues(f));
    EXPECT_EQ(glue, (std::vector<int>{9, 3, 1, 3}));
    EXPECT_EQ(force, (std::vector<int>{5}));
}

TEST(XmlRecords, ObjectStateReaderCases) {
    struct Case {
        const char* what;
        const char* text;
        bool result;
        std::array<double, 4> flags; // starting from disabled only
        std::vector<int> glue;       // after the sentinel 100
        std::vector<int> force;
    };
    // Unlike the material list reader, this one returns false for another root and for text that
    // cannot be parsed, and then leaves all outputs as they were. Among group ids, "x7", a missing
    // value and the out of range 99999999999 are skipped, while "8abc" reads as 8.
    const Case cases[] = {
        {"other root",
         "<objectState><flagList/><glueRegionGroups><groupId value=\"1\"/></glueRegionGroups></objectState>",
         false,
         {1, 0, 0, 0},
         {},
         {}},
        {"empty root", "<zelObjectState/>", true, {1, 0, 0, 0}, {}, {}},
        {"flag list reset to defaults",
         "<zelObjectState a=\"1\"><flagList/></zelObjectState>",
         true,
         {0, 0, 1, 1},
         {},
         {}},
        {"unreadable group ids skipped",
         "<zelObjectState><glueRegionGroups id=\"x\"><groupId value=\"x7\"/><groupId value=\"7\"/>"
         "<groupId value=\"8abc\"/><groupId/><other value=\"4\"/><groupId value=\"99999999999\"/>"
         "</glueRegionGroups></zelObjectState>",
         true,
         {1, 0, 0, 0},
         {7, 8},
         {}},
        {"several group elements append in order",
         "<zelObjectState><forceFieldGroups><groupId value=\"2\"/></forceFieldGroups><foo/>"
         "<glueRegionGroups><groupId value=\"1\"/></glueRegionGroups>"
         "<forceFieldGroups><groupId value=\"3\"/></forceFieldGroups></zelObjectState>",
         true,
         {1, 0, 0, 0},
         {1},
         {2, 3}},
        {"cut text",
         "<zelObjectState><flagList id=\"1\"/><glueRegionGroups><groupId value=\"1\"/>",
         false,
         {1, 0, 0, 0},
         {},
         {}},
        {"empty text", "", false, {1, 0, 0, 0}, {}, {}},
    };
    for (const auto& c : cases) {
        ObjectFlags f;
        // This state differs from the defaults, so a flagList, even an empty one, visibly resets
        // the flags, while a text without one leaves them alone.
        f.disabled = true;
        f.selfCollision = f.internalCollision = false;
        std::vector<int> glue{100}, force{100};
        EXPECT_EQ(readObjectState(c.text, &f, &glue, &force), c.result) << c.what;
        EXPECT_EQ(flagValues(f), c.flags) << c.what;
        std::vector<int> expectGlue{100}, expectForce{100};
        expectGlue.insert(expectGlue.end(), c.glue.begin(), c.glue.end());
        expectForce.insert(expectForce.end(), c.force.begin(), c.force.end());
        EXPECT_EQ(glue, expectGlue) << c.what;
        EXPECT_EQ(force, expectForce) << c.what;
    }
}

TEST(XmlRecords, ObjectStateReaderFillsOnlyWhatIsAsked) {
    ObjectFlags f;
    const std::string text = writeObjectStateXml(f, {1}, {2});
    std::vector<int> force;
    // A null output means that its part is not wanted. With all three null the call still reports
    // whether the text is an object state.
    EXPECT_TRUE(readObjectState(text, nullptr, nullptr, &force));
    EXPECT_EQ(force, (std::vector<int>{2}));
    EXPECT_TRUE(readObjectState(text, nullptr, nullptr, nullptr));
}

TEST(XmlRecords, NestingBeyondTheLimitIsUnparsable) {
    // Each level carries "<b>" inside an attribute value, which must not count as nesting; a check
    // that merely counted '<' would reject texts within the limit.
    const auto nested = [](int depth, const std::string& leaf) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<a x=\"<b>\">";
        s += leaf;
        for (int i = 0; i < depth; ++i) s += "</a>";
        return s;
    };
    EXPECT_TRUE(parseXmlElement(nested(kMaxXmlDepth, "")));
    // The <b/> takes the one level that is left, while the tags inside the comment and the CDATA
    // section count for nothing.
    EXPECT_TRUE(parseXmlElement(nested(kMaxXmlDepth - 1, "<b/><!-- <c><c> --><![CDATA[<d><d>]]>")));
    EXPECT_FALSE(parseXmlElement(nested(kMaxXmlDepth + 1, "")));
    // One element more, below the deepest level allowed, is enough for the whole text to be
    // refused.
    EXPECT_FALSE(parseXmlElement(nested(kMaxXmlDepth, "<b></b>")));
}

TEST(XmlRecords, DeepAndMutatedTextsNeverCrashTheReaders) {
    std::string deep;
    // The elements are never closed, and a parser that recursed once per level without a limit
    // could run out of stack here. The two readers report the refusal differently: true with no
    // records for the list, false for the state.
    for (int i = 0; i < 100000; ++i) deep += "<materialList>";
    std::string deepState = "<zelObjectState>";
    for (int i = 0; i < 100000; ++i) deepState += "<glueRegionGroups>";
    std::vector<MaterialRecord> records;
    EXPECT_TRUE(readMaterialList(records, deep));
    EXPECT_FALSE(readObjectState(deepState, nullptr, nullptr, nullptr));
    EXPECT_TRUE(records.empty());

    MaterialRecord m = steel();
    ObjectFlags f;
    // The writers need m and f as variables because they store the new id in them. Writing m twice
    // gives two materials with different ids.
    const std::string seeds[] = {"<materialList>" + writeMaterialXml(m) + writeMaterialXml(m) + "</materialList>",
                                 writeObjectStateXml(f, {1, 2}, {3})};
    const std::string alphabet = "<>/=\"' !-[]?&;abc0.e";
    // The fixed seed yields the same edits on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 1500; ++round) {
            std::string text = seed;
            const int edits = 1 + static_cast<int>(rng() % 8);
            // Erasing or cutting can empty the text, and the modulo by its size would then divide
            // by zero.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = rng() % text.size();
                switch (rng() % 4) {
                case 0:
                    text[at] = alphabet[rng() % alphabet.size()];
                    break;
                case 1:
                    // Removes one to six characters; erase stops at the end of the string, so no
                    // bounds check is needed.
                    text.erase(at, 1 + rng() % 6);
                    break;
                case 2:
                    text.insert(at, 1, alphabet[rng() % alphabet.size()]);
                    break;
                default:
                    // Cuts the text at a random place, possibly to nothing when at is 0.
                    text.resize(at);
                    break;
                }
            }
            records.clear();
            // The results are ignored, as a damaged text may or may not still parse. What counts
            // is that both readers return and that no more records appear than the two the first
            // seed holds.
            readMaterialList(records, text);
            ObjectFlags read;
            std::vector<int> glue, force;
            readObjectState(text, &read, &glue, &force);
            EXPECT_LE(records.size(), 2u);
        }
    }
}

// A text ending in the lead byte of a multi-byte sequence: TinyXML steps over the terminator by
// the sequence's length. Both parsers keep its reads inside the text, so a cut text stays cut
// even when the string's buffer still holds the rest of the element behind the terminator.
TEST(XmlRecords, TextsEndingInAMultiByteLeadByteAreReadNoFurther) {
    const std::string prefixes[] = {"<a>", "<a><b>text ", "<?xml version=\"1.0\"?><a>"};
    for (const std::string& prefix : prefixes) {
        // These bytes announce sequences of two, three and four bytes, so a step by the announced
        // length ends one to three bytes past the lead's own end.
        for (const char lead : {'\xc3', '\xe2', '\xf0'}) {
            const std::string cut = prefix + std::string(40, 'x') + lead;
            // With the second prefix the tail closes both elements, so reading on could make the
            // cut text look complete. The Qs leave room for the longest step: after \xf0 it covers
            // the lead, the terminator that replaced the first Q and two more Qs, and still lands
            // before the closing tags.
            std::string text = cut + "QQQQ</b></a>";
            text.resize(cut.size()); // the removed characters stay in the buffer
            ASSERT_EQ(text, cut);
            EXPECT_FALSE(parseXmlDocument(text)) << prefix << int(static_cast<unsigned char>(lead));
            EXPECT_FALSE(parseXmlElement(text)) << prefix << int(static_cast<unsigned char>(lead));
        }
    }
}
