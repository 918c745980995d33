// Checking a command's arguments against its syntax.
#include <maya/MArgDatabase.h>
#include <maya/MGlobal.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Checks a command's tokens against its MSyntax once, in the constructor, and answers later
// queries from the stored texts. parse() sorts tokens into flags with their values and positional
// ones, then splits the latter into fixed arguments and objects. The same read functions serve the
// check and the typed getters, so both accept the same spellings. A token counts as a flag only
// when a letter follows the dash, so "-5" and "-.5" remain values.
bool looksLikeFlag(const std::string& t) {
    return t.size() > 1 && t[0] == '-' && std::isalpha(static_cast<unsigned char>(t[1]));
}

// Lets callers ask for "-size" or "size" alike, since the syntax stores names without the dash;
// null becomes an empty name.
std::string withoutDash(const char* name) {
    if (!name) return std::string();
    return name[0] == '-' ? std::string(name + 1) : std::string(name);
}

bool readDouble(const std::string& t, double& v) {
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    // The number must reach the end of the text, so "12mm" fails, and infinities and NaN are
    // refused. v is written even when the answer is false.
    return !t.empty() && end && *end == '\0' && std::isfinite(v);
}

bool readInt(const std::string& t, int& v) {
    double d = 0;
    // Goes through double, so whole numbers in other spellings pass: "3.0" gives 3 and "1e3" gives
    // 1000, while "2.5" fails. The range is tested before the cast because converting a double
    // outside int is undefined. On failure v keeps its value.
    if (!readDouble(t, d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) return false;
    v = static_cast<int>(d);
    return true;
}

bool readBool(const std::string& t, bool& v) {
    // The comma expression sets v and then returns true for a recognised word, whatever the
    // boolean is. Matching is case-sensitive, so "True" is not accepted.
    if (t == "1" || t == "true" || t == "on" || t == "yes") return v = true, true;
    if (t == "0" || t == "false" || t == "off" || t == "no") return v = false, true;
    return false;
}

const char* typeText(MSyntax::MArgType type) {
    switch (type) {
    case MSyntax::kBoolean:
        return "a boolean (on/off, 1/0)";
    case MSyntax::kLong:
        return "an integer";
    case MSyntax::kUnsigned:
        return "an integer of at least 0";
    case MSyntax::kDouble:
        return "a number";
    default:
        return "a text";
    }
}

bool valueFits(MSyntax::MArgType type, const std::string& t) {
    double d = 0;
    int i = 0;
    bool b = false;
    switch (type) {
    case MSyntax::kBoolean:
        return readBool(t, b);
    case MSyntax::kLong:
        return readInt(t, i);
    case MSyntax::kUnsigned:
        return readInt(t, i) && i >= 0;
    case MSyntax::kDouble:
        return readDouble(t, d);
    // Texts fit whatever they contain, the empty one included.
    default:
        return true;
    }
}

} // namespace

// parse() may have stored some flags before it met a problem. Clearing the lists leaves a failed
// database empty, so isFlagSet answers false and the argument getters fail. The problem is also
// shown as an error message, whether or not a status pointer was given.
MArgDatabase::MArgDatabase(const MSyntax& syntax, const MArgList& args, MStatus* status) {
    const std::string problem = parse(syntax, args);
    if (problem.empty()) {
        if (status) *status = MStatus::kSuccess;
        return;
    }
    MGlobal::displayError(MString(problem.c_str()));
    fFlags.clear();
    fArgs.clear();
    fObjects.clear();
    if (status) *status = MStatus::kInvalidParameter;
}

// Returns the message for the first problem found, or an empty text when the arguments fit. Flags
// and positional tokens may be mixed freely; counts and types of the positional ones are checked
// after the walk.
std::string MArgDatabase::parse(const MSyntax& syntax, const MArgList& args) {
    std::vector<std::string> positional;
    const unsigned n = args.length();
    for (unsigned i = 0; i < n; ++i) {
        const std::string t = args.asString(i).asChar();
        if (!looksLikeFlag(t)) {
            positional.push_back(t);
            continue;
        }
        const std::string name = t.substr(1);
        const MSyntax::Flag* flag = nullptr;
        // Names must match in full; shortened long names are not recognised.
        for (const auto& f : syntax.flags())
            if (f.shortName == name || f.longName == name) {
                flag = &f;
                break;
            }
        if (!flag) return "Invalid flag '" + t + "'";
        Used used{flag->shortName, flag->longName, {}};
        for (MSyntax::MArgType type : flag->values) {
            const std::string value = i + 1 < n ? std::string(args.asString(i + 1).asChar()) : std::string();
            // A token that looks like a flag is never taken as a value, not even for a text. With
            // a flag s that needs a text, "-s -x" fails instead of storing "-x".
            if (i + 1 >= n || looksLikeFlag(value))
                return "Invalid argument: flag '" + t + "' needs " + typeText(type) + " after it";
            if (!valueFits(type, value))
                return "Invalid argument: flag '" + t + "' needs " + typeText(type) + ", not '" + value + "'";
            used.values.push_back(value);
            // Steps over the value just taken, so the outer loop does not see it again as a
            // positional argument.
            ++i;
        }
        // A repeated flag is stored once per use, in the order given.
        fFlags.push_back(std::move(used));
    }
    const size_t fixed = syntax.args().size();
    // One fixed argument plus 0 to 2 objects gives least 1 and most 3. Without objects both equal
    // fixed, and the count must match exactly.
    const size_t least = fixed + (syntax.takesObjects() ? syntax.minObjects() : 0);
    const size_t most = fixed + (syntax.takesObjects() ? syntax.maxObjects() : 0);
    if (positional.size() < least || positional.size() > most) {
        const std::string wanted =
            least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most);
        return "Invalid argument: the command takes " + wanted + " argument" + (most == 1 ? "" : "s") +
               " besides its flags, " + std::to_string(positional.size()) + " given";
    }
    // The count check above ensures at least fixed entries, so positional[k] and the split below
    // stay in range. Objects beyond them are not checked for type.
    for (size_t k = 0; k < fixed; ++k) {
        const MSyntax::MArgType type = syntax.args()[k];
        if (!valueFits(type, positional[k]))
            return "Invalid argument " + std::to_string(k + 1) + ": '" + positional[k] + "' is not " + typeText(type);
    }
    fArgs.assign(positional.begin(), positional.begin() + static_cast<std::ptrdiff_t>(fixed));
    fObjects.assign(positional.begin() + static_cast<std::ptrdiff_t>(fixed), positional.end());
    return std::string();
}

bool MArgDatabase::isFlagSet(const char* flag, MStatus* status) const {
    // The status is success even for a name the syntax does not know; such a name simply counts as
    // not set.
    if (status) *status = MStatus::kSuccess;
    const std::string name = withoutDash(flag);
    for (const auto& u : fFlags)
        if (u.shortName == name || u.longName == name) return true;
    return false;
}

// Returns a pointer into fFlags, or null when the flag was not used or has no value at that index.
// For a repeated flag the first use answers.
const std::string* MArgDatabase::flagValue(const char* flag, unsigned int index) const {
    const std::string name = withoutDash(flag);
    for (const auto& u : fFlags)
        if ((u.shortName == name || u.longName == name) && index < u.values.size()) return &u.values[index];
    return nullptr;
}

MStatus MArgDatabase::getFlagArgument(const char* flag, unsigned int index, MString& value) const {
    const std::string* v = flagValue(flag, index);
    if (!v) return MStatus::kFailure;
    value = MString(v->c_str());
    return MStatus::kSuccess;
}
MStatus MArgDatabase::getFlagArgument(const char* flag, unsigned int index, double& value) const {
    const std::string* v = flagValue(flag, index);
    return v && readDouble(*v, value) ? MStatus::kSuccess : MStatus::kFailure;
}
// Converts the stored text again, whatever type the syntax declared: a flag declared kString can
// be read as an int if its text is a whole number.
MStatus MArgDatabase::getFlagArgument(const char* flag, unsigned int index, int& value) const {
    const std::string* v = flagValue(flag, index);
    return v && readInt(*v, value) ? MStatus::kSuccess : MStatus::kFailure;
}
MStatus MArgDatabase::getFlagArgument(const char* flag, unsigned int index, bool& value) const {
    const std::string* v = flagValue(flag, index);
    return v && readBool(*v, value) ? MStatus::kSuccess : MStatus::kFailure;
}

// The index counts fixed arguments only, from 0; objects are reached through getObjects().
MStatus MArgDatabase::getCommandArgument(unsigned int index, MString& value) const {
    if (index >= fArgs.size()) return MStatus::kFailure;
    value = MString(fArgs[index].c_str());
    return MStatus::kSuccess;
}
MStatus MArgDatabase::getCommandArgument(unsigned int index, double& value) const {
    return index < fArgs.size() && readDouble(fArgs[index], value) ? MStatus::kSuccess : MStatus::kFailure;
}
MStatus MArgDatabase::getCommandArgument(unsigned int index, int& value) const {
    return index < fArgs.size() && readInt(fArgs[index], value) ? MStatus::kSuccess : MStatus::kFailure;
}

MStatus MArgDatabase::getObjects(MStringArray& objects) const {
    // Empties the caller's array first, so the result replaces earlier content and is empty when
    // no objects were given.
    objects.clear();
    for (const auto& o : fObjects) objects.append(MString(o.c_str()));
    return MStatus::kSuccess;
}
