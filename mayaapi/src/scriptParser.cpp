// The script host's reading of a script: statements of tokens, numbers and truth values,
// command flags and arguments, the nodes and plugs they name, and the forms of catch.
// Threads: main thread only.
#include "scriptHost.h"

#include "objIo.h"

#include <maya/MArgList.h>
#include <maya/MFileIO.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mayaapi::script {

// Splits a script into statements of tokens.
std::vector<Statement> parseScript(const std::string& src) {
    // The text is read in one pass. Outside quotes only white space, a quote, ";" and "//" break a
    // token, so parentheses and backquotes stay joined to their neighbours, and toRunnable takes
    // them off later.
    std::vector<Statement> out;
    Tokens cur;
    std::string tok;
    bool inTok = false;
    int line = 1, startLine = 1;
    auto endTok = [&]() {
        if (inTok) {
            cur.push_back({tok, false});
            tok.clear();
            inTok = false;
        }
    };
    // A statement without tokens is dropped, so blank lines leave no trace and toRunnable can read
    // tokens[0] unchecked. The clear() puts the moved-from vector back into a known empty state.
    auto endStmt = [&]() {
        endTok();
        if (!cur.empty()) out.push_back({std::move(cur), startLine});
        cur.clear();
    };
    for (size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '\n') ++line;
        if (c == '"') {
            // Taken before the string is scanned, so a statement that opens with a string of
            // several lines keeps the line of its opening quote.
            if (cur.empty() && !inTok) startLine = line;
            endTok();
            std::string s;
            size_t j = i + 1;
            for (; j < src.size() && src[j] != '"'; ++j) {
                // A backslash takes the next character with it, so \" does not close the string.
                // Only n and t are translated; other characters stand for themselves, and an
                // escaped line break still counts as a line.
                if (src[j] == '\\' && j + 1 < src.size()) {
                    const char e = src[++j];
                    if (e == '\n') ++line;
                    s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    if (src[j] == '\n') ++line;
                    s += src[j];
                }
            }
            if (j >= src.size()) fail("unterminated string");
            // Pushed even when empty: "" is a real argument, and the quoted mark keeps it from
            // being read as a flag, a catch keyword or a parenthesis.
            cur.push_back({s, true});
            i = j;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i + 1 < src.size() && src[i + 1] != '\n') ++i;
            // The skip stops just before the line break, which the next round then counts. Its own
            // endStmt() finds nothing left to push.
            endStmt();
        } else if (c == ';' || c == '\n') {
            endStmt();
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            endTok();
        } else {
            if (!inTok && cur.empty()) startLine = line;
            tok += c;
            inTok = true;
        }
    }
    endStmt();
    return out;
}

// "-5" and "-.5" are negative numbers and a lone "-" is plain text; "-type" is a flag.
bool isFlag(const Token& t) {
    return !t.quoted && t.text.size() > 1 && t.text[0] == '-' && !std::isdigit(static_cast<unsigned char>(t.text[1])) &&
           t.text[1] != '.';
}

std::string fmt(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

double number(const std::string& s) {
    char* e = nullptr;
    const double v = std::strtod(s.c_str(), &e);
    // The whole text must be used up, so "1.5x" fails, as do "nan" and "1e999", which overflows to
    // infinity.
    if (s.empty() || !e || *e || !std::isfinite(v)) fail("'" + s + "' is not a number");
    return v;
}

int integer(const std::string& s) {
    const double v = number(s);
    if (v != std::floor(v)) fail("'" + s + "' is not an integer");
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. "3.0" and "1e3" pass as 3 and 1000.
    if (v < -2147483648.0 || v > 2147483647.0) fail("'" + s + "' is out of the integer range");
    return static_cast<int>(v);
}

// flagArity: number of values each flag takes (unknown flags: 0).
Args parseArgs(const Tokens& t, const std::map<std::string, int>& flagArity) {
    Args a;
    for (size_t i = 1; i < t.size(); ++i) {
        if (isFlag(t[i])) {
            const std::string name = t[i].text.substr(1);
            auto it = flagArity.find(name);
            if (it == flagArity.end()) fail("invalid flag '" + t[i].text + "' for " + t[0].text);
            std::vector<std::string> vals;
            for (int k = 0; k < it->second; ++k) {
                if (i + 1 >= t.size()) fail("flag '" + t[i].text + "' needs a value");
                // Values are taken without asking isFlag, so a value may itself start with "-". A
                // repeated flag is kept once per use, in script order.
                vals.push_back(t[++i].text);
            }
            a.flags.emplace_back(name, std::move(vals));
        } else {
            a.pos.push_back(t[i].text);
        }
    }
    return a;
}

NodeRec* needNode(const std::string& name) {
    NodeRec* n = scene().findNode(name);
    if (!n) fail("No object matches name: " + name);
    return n;
}

MPlug needPlug(const std::string& text) {
    MStatus s;
    MPlug p = parsePlug(text, &s);
    if (!s) fail("No object matches name: " + text);
    return p;
}

bool truth(const std::string& s) {
    if (s == "true" || s == "on" || s == "yes") return true;
    if (s == "false" || s == "off" || s == "no") return false;
    // Other words must be numbers: "2" is true, "0" is false and "maybe" fails.
    return number(s) != 0.0;
}

const AttrDef* attrOfPlug(const MPlug& p) { return attrOf(p.steps().back().attr); }
// A negative index in the last step means the array as a whole, not one of its elements.
bool arrayLevel(const MPlug& p) { return attrOfPlug(p)->array && p.steps().back().index < 0; }

// The application's forms of catch: "catch <command>", "catch(`command`)", "catch (`command`)"
// and "catch (command)", the same for catchQuiet. A parenthesis or backquote left open is a
// syntax error of the script (thrown), not a failure for the catch to swallow.
Runnable toRunnable(const Statement& st) {
    Runnable r;
    r.line = st.line;
    r.command = st.tokens;
    const Token& head = st.tokens[0];
    if (head.quoted) return r;
    for (const char* keyword : {"catchQuiet", "catch"}) {
        const std::string kw = keyword;
        // Only the bare keyword or the keyword directly followed by "(" counts, so a command named
        // "catchall" runs as an ordinary one.
        if (head.text == kw || head.text.rfind(kw + "(", 0) == 0) {
            r.keyword = kw;
            break;
        }
    }
    if (r.keyword.empty()) return r;
    r.caught = true;
    r.quiet = r.keyword == "catchQuiet";
    Tokens rest;
    // What was joined to the keyword becomes a token again. "catch(`sphere -r 2`)" arrives as
    // "catch(`sphere", "-r", "2`)", turns into "(`sphere", "-r", "2`)" here and ends as "sphere",
    // "-r", "2".
    if (head.text.size() > r.keyword.size()) rest.push_back({head.text.substr(r.keyword.size()), false});
    rest.insert(rest.end(), st.tokens.begin() + 1, st.tokens.end());
    if (!rest.empty() && !rest.front().quoted && rest.front().text[0] == '(') {
        const std::string form = "syntax error in " + r.keyword + "(...): ";
        auto trimFront = [&](char c) {
            if (rest.empty() || rest.front().quoted || rest.front().text[0] != c) return false;
            rest.front().text.erase(0, 1);
            // A token that held only the mark, as in "catch ( foo )", must go: it would reach the
            // command as an empty argument, and back() on its empty text is undefined.
            if (rest.front().text.empty()) rest.erase(rest.begin());
            return true;
        };
        auto trimBack = [&](char c) {
            if (rest.empty() || rest.back().quoted || rest.back().text.back() != c) return false;
            rest.back().text.pop_back();
            if (rest.back().text.empty()) rest.pop_back();
            return true;
        };
        trimFront('(');
        const bool backquoted = trimFront('`');
        const char* closing = backquoted ? "`)" : ")";
        // The marks come off from the outside in, the parenthesis before the backquote. A ")"
        // inside a quoted last token does not close the form.
        if (!trimBack(')') || (backquoted && !trimBack('`'))) fail(form + "no closing " + closing + " on its line");
        if (rest.empty()) fail(form + "no command inside");
    }
    r.command = std::move(rest);
    return r;
}

} // namespace mayaapi::script
