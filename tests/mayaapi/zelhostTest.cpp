// The zelhost program as a user runs it: exit status, what goes to stdout and to stderr, catch,
// the plug-in path, live progress and --help. The probe plug-in's probeReport command shows the
// messages a test asks for.
#include "zelhostRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kLoadProbe = std::string("loadPlugin \"") + PROBE_PLUGIN + "\"";

struct ScriptCase {
    const char* name;
    const char* script;
    int exitCode;
    const char* outHas;   // stdout holds this ("" = no check)
    const char* outLacks; // stdout does not hold this
    const char* errHas;   // stderr holds this
    const char* errLacks; // stderr does not hold this
};

constexpr ScriptCase kScripts[] = {
    // An error stops the script (the next line does not run) and fails the run.
    {"error", "probeReport -error boom\nprobeEcho after\n", 1, "", "after", "// Error: boom", "// Info"},
    {"errorSaysTheLine", "probeEcho a\n\nprobeReport -error boom\n", 1, "", "", "line 3", ""},
    {"failure", "probeReport -fail\nprobeEcho after\n", 1, "", "after", "probeReport: command failed", ""},
    {"unknownCommand", "noSuchCommand\nprobeEcho after\n", 1, "", "after", "Cannot find procedure", ""},
    // catch: the error is shown, the script goes on, the result says it failed, the run succeeds.
    {"catch", "catch probeReport -error boom\nprobeEcho after\n", 0, "// Result: 1 //", "", "// Error: boom", ""},
    {"catchSuccess", "catch probeEcho fine\nprobeEcho after\n", 0, "// Result: 0 //", "fine", "", "Error"},
    {"catchQuiet", "catchQuiet probeReport -fail -error boom\nprobeEcho after\n", 0, "after", "", "", "boom"},
    // The application's parenthesised forms run the command inside.
    {"catchBackquoted", "catch(`probeReport -error boom`)\nprobeEcho after\n", 0, "// Result: 1 //", "",
     "// Error: boom", "Cannot find"},
    {"catchBackquotedSpaced", "catch ( `probeEcho fine` )\nprobeEcho after\n", 0, "// Result: 0 //", "", "", "Error"},
    {"catchParenthesised", "catch (probeReport -error boom)\nprobeEcho after\n", 0, "after", "", "// Error: boom",
     "Cannot find"},
    {"catchQuietParenthesised", "catchQuiet(`probeEcho \"a b\"`)\n", 0, "// Result: 0 //", "", "", "Error"},
    // A parenthesis left open is the script's syntax error: nothing runs, and no catch hides it.
    {"catchUnclosed", "probeEcho before\ncatch (probeReport -error boom\nprobeEcho after\n", 1, "", "before",
     "line 2: syntax error in catch(...)", "boom"},
    // Warnings and errors on stderr, information and results on stdout.
    {"streams", "probeReport -warning careful -info note\nprobeEcho result\n", 0, "// Info: note", "careful",
     "// Warning: careful", "note"},
    // A compute that fails is an error of the command that pulled the plug, even when the node
    // showed no error of its own; the script can expect it with catch.
    {"computeFails", "createNode probe -n p; setAttr p.value -7\ngetAttr p.second\nprobeEcho after\n", 1, "", "after",
     "// Error: Evaluation of 'p.second' failed: (kFailure)", ""},
    {"computeFailsThroughAConnection",
     "createNode probe -n p; createNode probe -n q; setAttr p.value -7; connectAttr p.second q.value\n"
     "getAttr q.second\nprobeEcho after\n",
     1, "", "after", "Evaluation of 'p.second' failed", ""},
    {"computeFailureCaught", "createNode probe -n p; setAttr p.value -7\ncatch getAttr p.second\nprobeEcho after\n", 0,
     "after", "", "Evaluation of 'p.second' failed", ""},
    {"computeSucceeds", "createNode probe -n p; setAttr p.value 2\ngetAttr p.second\nprobeEcho after\n", 0, "after", "",
     "", "Error"},
    // A perror report does not stop the script (the application goes on) but fails the run.
    {"perror", "probeReport -perror trouble\nprobeEcho after\n", 1, "after", "", "trouble", ""},
    // A scene file that opens itself is refused instead of nesting until the stack runs out, and
    // so is a path that is no regular file (a folder would read as an empty scene).
    {"openItself", "probeEcho once\nfile -open \"openItself.mel\"\nprobeEcho after\n", 1, "once", "after",
     "'openItself.mel' is being run already", ""},
    {"openFolder", "file -open \"/\"\nprobeEcho after\n", 1, "", "after",
     "file -open: '/' is a folder, not a regular file", ""},
};

class Zelhost : public ::testing::Test {
protected:
    std::string folder() {
        const auto dir = std::filesystem::path(MAYAAPI_TEST_DIR) /
                         ("zelhost_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
        return dir.string() + "/";
    }
};

TEST_F(Zelhost, ErrorsStopTheScriptAndFailTheRunUnlessCaught) {
    const std::string dir = folder();
    for (const ScriptCase& c : kScripts) {
        SCOPED_TRACE(c.name);
        const std::string script = dir + c.name + ".mel";
        writeText(script, c.script);
        const HostRun r = runZelhost({"-c", kLoadProbe, script}, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (*c.outHas) {
            EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
        }
        if (*c.outLacks) {
            EXPECT_EQ(r.out.find(c.outLacks), std::string::npos) << r.out;
        }
        if (*c.errHas) {
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        }
        if (*c.errLacks) {
            EXPECT_EQ(r.err.find(c.errLacks), std::string::npos) << r.err;
        }
    }
}

TEST_F(Zelhost, AFailingLineEndsTheRunBeforeLaterScripts) {
    const std::string dir = folder();
    writeText(dir + "later.mel", "probeEcho later\n");
    const HostRun r = runZelhost({"-c", kLoadProbe, "-c", "probeReport -error boom", dir + "later.mel"}, dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find("later"), std::string::npos) << r.out;
}

TEST_F(Zelhost, PluginByNameIsFoundAlongThePluginPath) {
    const std::string dir = folder();
    const std::filesystem::path probe(PROBE_PLUGIN);
    const std::string file = probe.filename().string();
    std::string bare = probe.stem().string();
    bare.erase(0, 3); // without "lib" and ".so"
    struct Case {
        std::string name;
        bool withPath;
        int exitCode;
    };
    for (const Case& c : {Case{file, true, 0}, Case{bare, true, 0}, Case{file, false, 1}}) {
        SCOPED_TRACE(c.name + (c.withPath ? " with MAYA_PLUG_IN_PATH" : " without"));
        const std::string env = c.withPath ? "/nonexistent:" + probe.parent_path().string() : "";
        const HostRun r =
            runZelhost({"-c", "loadPlugin \"" + c.name + "\"; probeEcho loaded"}, dir, {{"MAYA_PLUG_IN_PATH", env}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(r.out.find("loaded") != std::string::npos, c.exitCode == 0) << r.out;
        if (c.exitCode != 0) {
            EXPECT_NE(r.err.find("MAYA_PLUG_IN_PATH"), std::string::npos) << r.err;
        }
    }
}

TEST_F(Zelhost, HelpDescribesTheOptionsAndUsageErrorsExitWithTwo) {
    const std::string dir = folder();
    const HostRun help = runZelhost({"--help"}, dir);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* topic : {"--workspace", "--batch", "--progress", "-c", "MAYA_PLUG_IN_PATH", "catch", "Exit status",
                              "hostImportObj", "hostPlay", "hostCompute", "hostMayaState", "every error was caught"})
        EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
    EXPECT_EQ(runZelhost({}, dir).exitCode, 2);
    EXPECT_EQ(runZelhost({"--no-such-option"}, dir).exitCode, 2);
}

// The host commands (and their flags) and the options: --help and the reference list the same.
std::set<std::string> wordsOf(const std::string& text, const std::regex& pattern) {
    std::set<std::string> words;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) words.insert((*it)[1]);
    return words;
}

TEST_F(Zelhost, HelpAndReferenceListTheSameCommandsAndFlags) {
    const std::regex command("\\b(host[A-Z][A-Za-z]*)"), flag("(?:^|[\\s\\[(`|])(--?[A-Za-z]+)");
    std::vector<std::string> rows; // the reference's table rows of host commands, and its usage line
    std::string usage;
    {
        std::ifstream in(ZEL_REFERENCE);
        ASSERT_TRUE(in) << ZEL_REFERENCE;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("| `host", 0) == 0) rows.push_back(line);
            if (line.rfind("    zelhost [", 0) == 0) usage = line;
        }
    }
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(usage.empty());
    const std::string help = runZelhost({"--help"}, folder()).out;
    std::vector<std::string> helpLines;
    for (size_t at = 0, end; at < help.size(); at = end + 1) {
        end = help.find('\n', at);
        if (end == std::string::npos) end = help.size();
        // A description that does not fit goes on the next line, which starts with blanks only.
        const std::string line = help.substr(at, end - at);
        if (line.rfind("  host", 0) == 0)
            helpLines.push_back(line);
        else if (!helpLines.empty() && line.rfind("        ", 0) == 0 && helpLines.back().rfind("  host", 0) == 0)
            helpLines.back() += line;
    }
    ASSERT_FALSE(helpLines.empty());
    // Every command a line of one names, with every flag of that line, is on one line of the other.
    const auto covered = [&](const std::vector<std::string>& from, const std::vector<std::string>& into,
                             const char* where) {
        for (const std::string& line : from) {
            const std::set<std::string> names = wordsOf(line, command);
            ASSERT_FALSE(names.empty()) << line;
            const auto other = std::find_if(into.begin(), into.end(), [&](const std::string& o) {
                return wordsOf(o, command).count(*names.begin()) > 0;
            });
            ASSERT_NE(other, into.end()) << *names.begin() << " is not in " << where;
            for (const std::string& name : names) EXPECT_EQ(wordsOf(*other, command).count(name), 1u) << name;
            const std::set<std::string> flags = wordsOf(*other, flag);
            for (const std::string& f : wordsOf(line, flag))
                EXPECT_EQ(flags.count(f), 1u) << f << " of " << *names.begin() << " is not in " << where;
        }
    };
    covered(rows, helpLines, "--help");
    covered(helpLines, rows, "the reference");
    for (const std::string& option : wordsOf(usage, flag)) EXPECT_NE(help.find("  " + option), std::string::npos);
}

// Live progress lines go to stderr when asked for (or on a terminal), never into stdout.
TEST_F(Zelhost, ProgressIsShownLiveWhenAsked) {
    const std::string dir = folder();
    const std::string run = kLoadProbe + "; probeReport -progress 50";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        bool shown;
    };
    const Case cases[] = {
        {{"-c", run}, {{"ZELHOST_PROGRESS", ""}}, false},
        {{"--progress", "-c", run}, {{"ZELHOST_PROGRESS", ""}}, true},
        {{"-c", run}, {{"ZELHOST_PROGRESS", "1"}}, true},
        {{"--progress", "-c", run}, {{"ZELHOST_PROGRESS", "0"}}, false},
    };
    for (const Case& c : cases) {
        const HostRun r = runZelhost(c.args, dir, c.env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.find("Progress"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("// Progress: probe: 0% (started)") != std::string::npos, c.shown) << r.err;
        EXPECT_EQ(r.err.find("// Progress: probe: 100% (ended)") != std::string::npos, c.shown) << r.err;
    }
}

// An import says what it left out or found empty, and why it refused a line.
TEST_F(Zelhost, ObjImportWarnsOfWhatItSkipsAndSaysWhyALineIsBad) {
    const std::string dir = folder();
    struct Case {
        const char* name;
        const char* obj;
        int exitCode;
        const char* errHas;
    };
    const Case cases[] = {
        {"empty", "", 0, "empty.obj: no vertices"},
        {"commentsOnly", "# nothing here\n", 0, ": no vertices ('v' lines): the mesh is empty"},
        {"polylines", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nf 1 2 3\nl 2 3 1\n", 0,
         "polylines.obj:4: 2 line elements ('l') skipped: a mesh holds faces only"},
        {"nan", "v 0 0 0\nv 0 nan 0\n", 1, "nan.obj:2: bad v line: 'nan' is not a finite number"},
        {"huge", "v 1e999 0 0\n", 1, "huge.obj:1: bad v line: '1e999' is out of the range of a double"},
        {"short", "v 0 0 0\nvt 0.5\n", 1, "short.obj:2: bad vt line: needs 2 numbers, found 1"},
        {"word", "vn 0 up 1\n", 1, "word.obj:1: bad vn line: 'up' is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir + c.name + ".obj", c.obj);
        const HostRun r = runZelhost({"-c", std::string("hostImportObj \"") + c.name + ".obj\""}, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        // One warning, however many lines it is about.
        if (c.exitCode == 0) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
}

// A scene or mesh file is read to its end, so what never ends (the zero device), what waits for
// a writer (a named pipe) or a folder is refused by name before anything is read.
TEST_F(Zelhost, FilesThatAreNotRegularAreRefusedUnread) {
    const std::string dir = folder();
    const std::string pipe = dir + "pipe";
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string command, errHas;
    };
    const Case cases[] = {
        {"hostImportObj \"/dev/zero\"", "hostImportObj: '/dev/zero' is a character device, not a regular file"},
        {"file -open \"/dev/zero\"", "file -open: '/dev/zero' is a character device, not a regular file"},
        {"hostImportObj \"" + pipe + "\"", "'" + pipe + "' is a named pipe, not a regular file"},
        {"file -open \"" + pipe + "\"", "'" + pipe + "' is a named pipe, not a regular file"},
        {"hostImportObj \"" + dir + "\"", "' is a folder, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const HostRun r = runZelhost({"-c", c.command}, dir);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
}

TEST_F(Zelhost, BatchModeNamesWhyAPluginCommandIsMissing) {
    const std::string dir = folder();
    const HostRun r = runZelhost({"--batch", "-c", kLoadProbe + "; noSuchCommand"}, dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("without --batch"), std::string::npos) << r.err;
}

} // namespace
