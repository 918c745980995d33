// Process-wide services: run state, messages, command execution, selection, progress window.
#include "apiInternal.h"

#include <maya/MGlobal.h>
#include <maya/MProgressWindow.h>
#include <maya/MSelectionList.h>

#include <chrono>
#include <cstdio>

using namespace mayaapi;

// Backs the host's global calls with one shared scene record: run state, message log, script
// commands, active selection and a simulated progress window. The command overloads share one
// helper that can fail by a scene fault, logs the text and runs the script; each overload then
// converts the returned strings to its own result type. The selection calls translate between the
// scene's node and component pairs and MSelectionList. The progress calls that change state log
// themselves first and touch the state only when no fault is reported. A window has to be reserved
// before it can start or end, and ending it frees the reservation.
MGlobal::MMayaState MGlobal::mayaState(MStatus* st) {
    if (st) *st = MStatus::kSuccess;
    return scene().state;
}
// The three display calls differ only in the tag stored with the text; the flag of the last two
// has no effect here.
void MGlobal::displayInfo(const MString& t) { scene().log("info", t.str()); }
void MGlobal::displayWarning(const MString& t, bool) { scene().log("warning", t.str()); }
void MGlobal::displayError(const MString& t, bool) { scene().log("error", t.str()); }

namespace {
// Common path of the executeCommand overloads. The fault check comes first, so a command failed
// that way is neither logged here nor run. A null result means that the caller wants no output.
MStatus exec(const MString& cmd, std::vector<std::string>* result) {
    if (scene().fault("MGlobal::executeCommand", cmd.str())) return MStatus::kFailure;
    scene().log("command", cmd.str());
    return runScript(cmd.str(), result);
}
} // namespace

MStatus MGlobal::executeCommand(const MString& cmd, bool, bool) { return exec(cmd, nullptr); }
MStatus MGlobal::executeCommand(const MString& cmd, MString& result, bool, bool) {
    std::vector<std::string> r;
    MStatus s = exec(cmd, &r);
    std::string joined;
    // Joins with single blanks and none in front: {"a", "b"} gives "a b", and an empty list gives
    // an empty string.
    for (size_t i = 0; i < r.size(); ++i) joined += (i ? " " : "") + r[i];
    // Assigned whatever the status, so the caller's old text does not survive a failed command.
    result = MString(joined);
    return s;
}
MStatus MGlobal::executeCommand(const MString& cmd, MStringArray& result, bool, bool) {
    std::vector<std::string> r;
    MStatus s = exec(cmd, &r);
    // Cleared on failure too, so old entries never mix with new ones.
    result.clear();
    for (auto& x : r) result.append(MString(x));
    return s;
}
MStatus MGlobal::executeCommand(const MString& cmd, int& result, bool, bool) {
    std::vector<std::string> r;
    MStatus s = exec(cmd, &r);
    // Written only on success with at least one result; otherwise the caller's number stays as it
    // was, even though the status may be success. Results after the first are ignored.
    if (s && !r.empty()) result = MString(r[0]).asInt();
    return s;
}
MStatus MGlobal::executeCommand(const MString& cmd, double& result, bool, bool) {
    std::vector<std::string> r;
    MStatus s = exec(cmd, &r);
    // Same rule as for int: no result leaves the caller's value untouched.
    if (s && !r.empty()) result = MString(r[0]).asDouble();
    return s;
}
MStatus MGlobal::executeCommand(const MString& cmd, MIntArray& result, bool, bool) {
    std::vector<std::string> r;
    MStatus s = exec(cmd, &r);
    result.clear();
    // One number per returned string, so the array length equals the number of results.
    for (auto& x : r) result.append(MString(x).asInt());
    return s;
}
MStatus MGlobal::executeCommand(const MString& cmd, MDoubleArray& result, bool, bool) {
    std::vector<std::string> r;
    MStatus s = exec(cmd, &r);
    result.clear();
    for (auto& x : r) result.append(MString(x).asDouble());
    return s;
}
// There is no Python interpreter in this host: the text is logged and the call fails.
MStatus MGlobal::executePythonCommand(const MString& cmd, bool, bool) {
    scene().messages.push_back({"python", cmd.str()});
    return MStatus::kFailure;
}
MStatus MGlobal::executePythonCommand(const MString& cmd, MString& result, bool d, bool u) {
    // Emptied before the other overload fails, so the caller cannot take old text for output.
    result = MString();
    return executePythonCommand(cmd, d, u);
}

MStatus MGlobal::getActiveSelectionList(MSelectionList& list, bool) {
    list.clear();
    for (auto& [node, comp] : scene().selection) {
        NodeRec* n = nodeOf(node);
        // Entries whose node is gone or no longer alive are passed over, so the list can be
        // shorter than the stored selection.
        if (!n || !n->alive) continue;
        // DAG nodes are handed out as a path with their component, other nodes as a plain object
        // without one.
        if (n->nodeType->dag) {
            MDagPath p;
            MDagPath::getAPathTo(node, p);
            list.add(p, comp, false);
        } else {
            list.add(node);
        }
    }
    return MStatus::kSuccess;
}
MStatus MGlobal::setActiveSelectionList(const MSelectionList& list, ListAdjustment mode) {
    auto& sel = scene().selection;
    // Replacing is clearing followed by the append branch below. Nothing filters duplicates, so an
    // entry that is already selected is stored a second time when appended.
    if (mode == kReplaceList) sel.clear();
    for (const auto& it : list.items()) {
        std::pair<MObject, MObject> entry{it.node, it.component};
        if (mode == kRemoveFromList) {
            // Node and component must both match: removing a whole node leaves an entry for some
            // of its faces in place. Repeated equal entries all go.
            std::erase_if(sel, [&](const auto& e) { return e.first == entry.first && e.second == entry.second; });
        } else if (mode == kAddToHeadOfList) {
            // Each entry goes in front of the one before it, so adding A, B to a selection of C
            // gives B, A, C.
            sel.insert(sel.begin(), entry);
        } else {
            sel.push_back(entry);
        }
    }
    return MStatus::kSuccess;
}
MStatus MGlobal::getSelectionListByName(const MString& pattern, MSelectionList& list) {
    list.clear();
    return list.add(pattern);
}
MStatus MGlobal::selectByName(const MString& pattern, ListAdjustment mode) {
    MSelectionList l;
    // The pattern is resolved before the active selection is touched, so a pattern that fails
    // leaves the selection unchanged even in replace mode.
    MStatus s = l.add(pattern);
    if (!s) return s;
    return setActiveSelectionList(l, mode);
}
MStatus MGlobal::clearSelectionList() {
    scene().selection.clear();
    return MStatus::kSuccess;
}

// ---- progress window ----

namespace {
ProgressSim& pw() { return scene().progress; }
// Records the call and then asks for a fault under its full name: setProgress with 5 logs
// "setProgress 5" and checks "MProgressWindow::setProgress". The log entry is made even when the
// call then fails.
MStatus logged(const std::string& call, const std::string& arg = std::string()) {
    pw().log.push_back(arg.empty() ? call : call + " " + arg);
    return scene().fault("MProgressWindow::" + call) ? MStatus::kFailure : MStatus::kSuccess;
}

// Live progress: with liveProgress on, the window's state is printed to stderr as status lines,
// at the start, at most every kLivePeriod while it runs, and at the end, so that a long mesher
// run shows that it is alive without flooding a log.
constexpr std::chrono::milliseconds kLivePeriod{250};

// Prints nothing unless the window is started, so callers must set started before the first line
// and clear it only after the last. The event text is added to the end of the line.
void showLive(const char* event, bool force) {
    ProgressSim& p = pw();
    if (!scene().liveProgress || !p.started) return;
    const auto now = std::chrono::steady_clock::now();
    // A zero time stamp means that nothing has been shown since the start, so such an update
    // passes at once. Otherwise an update 100 ms after the last line is dropped and one after 250
    // ms is printed.
    if (!force && p.lastShown.time_since_epoch().count() != 0 && now - p.lastShown < kLivePeriod) return;
    p.lastShown = now;
    std::string state = p.status;
    if (state.empty()) {
        const int span = p.maxV - p.minV;
        // Position within the range, cut to a whole number: range 10 to 30 with value 15 gives 100
        // * 5 / 20 = 25. An empty or reversed range gives 0 and avoids a division by zero.
        const int percent = span > 0 ? static_cast<int>(100.0 * (p.value - p.minV) / span) : 0;
        state = std::to_string(percent) + "%";
    }
    // A status that already names the window (as "netgenmesh progress: 35.00 %") stands alone.
    const std::string line =
        (state.rfind(p.title, 0) == 0 && !p.title.empty() ? state : p.title + ": " + state) + event;
    std::fprintf(stderr, "// Progress: %s\n", line.c_str());
    std::fflush(stderr);
}
} // namespace

bool MProgressWindow::reserve() {
    MStatus s = logged("reserve");
    // There is one window for the whole process: a second reserve returns false until endProgress
    // has released the first.
    if (!s || pw().reserved) return false;
    pw().reserved = true;
    return true;
}
MStatus MProgressWindow::setProgressRange(int a, int b) {
    MStatus s = logged("setProgressRange", std::to_string(a) + " " + std::to_string(b));
    if (s) {
        pw().minV = a;
        pw().maxV = b;
    }
    return s;
}
MStatus MProgressWindow::setTitle(const MString& t) {
    MStatus s = logged("setTitle", t.str());
    if (s) pw().title = t.str();
    return s;
}
MStatus MProgressWindow::setInterruptable(bool v) {
    MStatus s = logged("setInterruptable", v ? "1" : "0");
    if (s) pw().interruptable = v;
    return s;
}
MStatus MProgressWindow::setProgress(int v) {
    MStatus s = logged("setProgress", std::to_string(v));
    if (s) {
        pw().value = v;
        showLive("", false);
    }
    return s;
}
MStatus MProgressWindow::advanceProgress(int v) {
    MStatus s = logged("advanceProgress", std::to_string(v));
    if (s) {
        // Relative to the current value, 5 advanced by 3 becomes 8; the sum is not held within the
        // range.
        pw().value += v;
        showLive("", false);
    }
    return s;
}
MStatus MProgressWindow::startProgress() {
    MStatus s = logged("startProgress");
    if (!s || !pw().reserved) return MStatus::kFailure;
    pw().started = true;
    // Cancel queries are counted from this start. Value, range, title and status are kept, so they
    // may be set before starting.
    pw().queries = 0;
    // Clears the throttle stamp of an earlier run; the forced line below then sets it anew, after
    // started is true.
    pw().lastShown = {};
    showLive(" (started)", true);
    return s;
}
MStatus MProgressWindow::setProgressStatus(const MString& t) {
    MStatus s = logged("setProgressStatus", t.str());
    if (s) {
        // A status that is not empty takes the place of the percentage in the live line.
        pw().status = t.str();
        showLive("", false);
    }
    return s;
}
bool MProgressWindow::isCancelled(MStatus* st) {
    MStatus s = logged("isCancelled");
    if (st) *st = s;
    // Counts before comparing: with cancelAfter 2 the first two queries answer false and the third
    // and later ones true. A negative cancelAfter never cancels.
    ++pw().queries;
    return pw().cancelAfter >= 0 && pw().queries > pw().cancelAfter;
}
MStatus MProgressWindow::endProgress() {
    MStatus s = logged("endProgress");
    if (!s) return s;
    if (!pw().reserved) return MStatus::kFailure;
    // Must come before started is cleared, or the closing line would not be printed.
    showLive(" (ended)", true);
    pw().reserved = pw().started = false;
    return s;
}
// This and the getters below read the stored state without logging or a fault check, so they also
// answer outside a running window.
int MProgressWindow::progress(MStatus* st) {
    if (st) *st = MStatus::kSuccess;
    return pw().value;
}
int MProgressWindow::progressMin(MStatus* st) {
    if (st) *st = MStatus::kSuccess;
    return pw().minV;
}
int MProgressWindow::progressMax(MStatus* st) {
    if (st) *st = MStatus::kSuccess;
    return pw().maxV;
}
MString MProgressWindow::title(MStatus* st) {
    if (st) *st = MStatus::kSuccess;
    return MString(pw().title);
}
MString MProgressWindow::progressStatus(MStatus* st) {
    if (st) *st = MStatus::kSuccess;
    return MString(pw().status);
}
bool MProgressWindow::isInterruptable(MStatus* st) {
    if (st) *st = MStatus::kSuccess;
    return pw().interruptable;
}
