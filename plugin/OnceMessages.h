// Messages whose cause repeats on every frame (or for every node of an object) are shown once
// per cause: the owner clears the record where a new run starts (the scene node when a
// simulation starts from its first frame, an object node when the cause went away).
//
// Ownership: a node owns its record; evaluations borrow it. Threads: the host's evaluation
// thread only.
#pragma once

#include <maya/MString.h>

#include <set>
#include <string>

class OnceMessages {
public:
    // True the first time a cause is seen since the last clear().
    bool first(const std::string& cause) { return shown_.insert(cause).second; }
    void clear() { shown_.clear(); }

private:
    std::set<std::string> shown_;
};

// MGlobal::displayWarning / displayError of the text, unless the record has already shown it
// (the text is its own cause). A null record shows every time.
void warnOnce(OnceMessages* once, const MString& text);
void errorOnce(OnceMessages* once, const MString& text);
