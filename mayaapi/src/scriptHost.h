// The script host's pieces shared between its files (scriptParser, scriptPlugins,
// scriptSetAttr, scriptGeometry, scriptBlindData and scriptHost, which holds the command table
// and runs scripts): tokens, statements and command arguments, and the built-in commands.
//
// Ownership: plain values. Threads: main thread only; commands may run from inside a compute.
#pragma once

#include "apiInternal.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mayaapi::script {

struct Token {
    std::string text;
    bool quoted = false;
};

using Tokens = std::vector<Token>;

struct ScriptError {
    std::string text;
};

[[noreturn]] inline void fail(const std::string& text) { throw ScriptError{text}; }

// One statement and the script line it starts on (1-based), for the message that stops a script.
struct Statement {
    Tokens tokens;
    int line = 1;
};

// Command arguments: flags with their values and positional arguments.
struct Args {
    std::vector<std::pair<std::string, std::vector<std::string>>> flags;
    std::vector<std::string> pos;
    bool has(const std::string& a, const std::string& b = std::string()) const {
        for (auto& f : flags)
            if (f.first == a || (!b.empty() && f.first == b)) return true;
        return false;
    }
    const std::vector<std::string>* get(const std::string& a, const std::string& b = std::string()) const {
        for (auto& f : flags)
            if (f.first == a || (!b.empty() && f.first == b)) return &f.second;
        return nullptr;
    }
    std::string str(const std::string& a, const std::string& b, const std::string& dflt) const {
        auto* v = get(a, b);
        return v && !v->empty() ? (*v)[0] : dflt;
    }
};

// A statement as it runs: the command's tokens and whether the script expects its failure.
struct Runnable {
    Tokens command;
    int line = 1;
    bool caught = false, quiet = false;
    std::string keyword; // "catch" or "catchQuiet" when caught
};

using Result = std::vector<std::string>;

// scriptParser.cpp
std::vector<Statement> parseScript(const std::string& src);
bool isFlag(const Token& t);
std::string fmt(double v);
double number(const std::string& s);
int integer(const std::string& s);
Args parseArgs(const Tokens& t, const std::map<std::string, int>& flagArity);
NodeRec* needNode(const std::string& name);
MPlug needPlug(const std::string& text);
bool truth(const std::string& s);
const AttrDef* attrOfPlug(const MPlug& p);
bool arrayLevel(const MPlug& p);
Runnable toRunnable(const Statement& st);

// scriptPlugins.cpp
std::string fileNameOf(const std::string& path);
Result loadPluginCommand(const Tokens& t);
Result unloadPluginCommand(const Tokens& t);

// scriptSetAttr.cpp
Result setAttrCommand(const Tokens& t);

// scriptGeometry.cpp
MeshData* meshValue(const std::string& text);
Result polyPrimitiveCommand(const Tokens& t);
Result polyUVSetCommand(const Tokens& t);
Result hostImportObjCommand(const Tokens& t);
Result hostExportObjCommand(const Tokens& t);

// scriptBlindData.cpp
std::vector<std::string> blindDataTypeCommand(const Tokens& t);
std::vector<std::string> polyBlindDataCommand(const Tokens& t);
std::vector<std::string> polyQueryBlindDataCommand(const Tokens& t);

// scriptHost.cpp
std::pair<MObject, MObject> parseComponent(const std::string& text);

} // namespace mayaapi::script
