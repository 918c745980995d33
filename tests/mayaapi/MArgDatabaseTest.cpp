// Command arguments checked against a syntax, as plug-in commands check theirs: what is accepted,
// what is refused with which message, and what the accepted values read back as.
#include <maya/MArgDatabase.h>

#include <mayaapi/Host.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Turns command lines into argument lists, parses them against one probe syntax and checks both
// outcomes. A refused line gives a false status and a single error message; an accepted one gives
// a true status and no error, and its values read back by flag name or by position. Both tests
// feed argList and probeSyntax to the parser, so a change to the syntax also changes the messages
// expected in kCases. Arguments are split at white space with no quoting, so a probe argument
// cannot contain a space.
MArgList argList(const std::string& line) {
    MArgList args;
    std::istringstream in(line);
    for (std::string t; in >> t;) args.addArg(MString(t.c_str()));
    return args;
}

// -d text, -a number, -n integer, -s switch; one number, then at most one more argument.
MSyntax probeSyntax() {
    MSyntax s;
    // Names are registered here without dashes and on the next line with them; the tests use both
    // kinds, so the two spellings must mean the same flag.
    s.addFlag("d", "directory", MSyntax::kString);
    s.addFlag("-a", "-angle", MSyntax::kDouble);
    s.addFlag("n", "count", MSyntax::kLong);
    s.addFlag("s", "silent");
    s.addArg(MSyntax::kDouble);
    // Zero to one object on top of the one required number is where "1 to 2 arguments" in the
    // expected messages comes from.
    s.setObjectType(MSyntax::kStringObjects, 0, 1);
    return s;
}

struct ParseCase {
    const char* line;
    const char* error; // "" when accepted
};

// A minus sign alone does not make a flag: -2.5 and -45 are numbers, while the -s after -d is a
// flag and leaves -d without its text. As -s takes no value, the 7 after it is the command's own
// number.
constexpr ParseCase kCases[] = {
    {"1", ""},
    {"-2.5 extra", ""},
    {"-d out -angle -45 -n 3 -s 7", ""},
    {"7 -silent", ""},
    {"", "Invalid argument: the command takes 1 to 2 arguments besides its flags, 0 given"},
    {"1 2 3", "Invalid argument: the command takes 1 to 2 arguments besides its flags, 3 given"},
    {"abc", "Invalid argument 1: 'abc' is not a number"},
    {"inf", "Invalid argument 1: 'inf' is not a number"},
    {"1 -x", "Invalid flag '-x'"},
    {"1 -d", "Invalid argument: flag '-d' needs a text after it"},
    {"1 -d -s", "Invalid argument: flag '-d' needs a text after it"},
    {"1 -a x", "Invalid argument: flag '-a' needs a number, not 'x'"},
    {"1 -n 2.5", "Invalid argument: flag '-n' needs an integer, not '2.5'"},
    {"1 -n 1e10", "Invalid argument: flag '-n' needs an integer, not '1e10'"},
};

TEST(MArgDatabase, AcceptsWhatTheSyntaxAllowsAndNamesWhatItDoesNot) {
    mayaapi::Host h;
    h.setEcho(false);
    for (const ParseCase& c : kCases) {
        // One Host serves every row, so messages left from the row before would be counted against
        // this one.
        h.clearMessages();
        MStatus status;
        const MArgDatabase parsed(probeSyntax(), argList(c.line), &status);
        const auto errors = h.messageTexts("error");
        if (*c.error) {
            EXPECT_FALSE(status) << c.line;
            EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.line;
        } else {
            EXPECT_TRUE(status) << c.line;
            EXPECT_TRUE(errors.empty()) << c.line;
        }
    }
}

TEST(MArgDatabase, ValuesReadBackByShortOrLongName) {
    mayaapi::Host h;
    h.setEcho(false);
    MStatus status;
    const MArgDatabase parsed(probeSyntax(), argList("-directory out -a -45 -n 3 7 extra"), &status);
    ASSERT_TRUE(status);
    MString text;
    double angle = 0, first = 0;
    int count = 0;
    EXPECT_TRUE(parsed.getFlagArgument("d", 0, text));
    EXPECT_EQ(std::string(text.asChar()), "out");
    EXPECT_TRUE(parsed.getFlagArgument("-angle", 0, angle));
    EXPECT_EQ(angle, -45.0);
    EXPECT_TRUE(parsed.getFlagArgument("count", 0, count));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(parsed.isFlagSet("directory"));
    EXPECT_FALSE(parsed.isFlagSet("s"));
    // A switch that was not given has no argument to read, so the call must fail.
    EXPECT_FALSE(parsed.getFlagArgument("s", 0, text));
    EXPECT_TRUE(parsed.getCommandArgument(0, first));
    EXPECT_EQ(first, 7.0);
    MStringArray objects;
    parsed.getObjects(objects);
    ASSERT_EQ(objects.length(), 1u);
    EXPECT_EQ(std::string(objects[0].asChar()), "extra");
}

} // namespace
