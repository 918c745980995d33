// The zelSplintGen command: reads a crack pattern drawn as a 24-bit bitmap (black strokes are
// cracks, red dots vertex markers), turns it into closed prism cells with the pattern
// vectoriser and adds them to the scene as one new mesh under a new top-level transform.
//
// Ownership: the host makes one object per call and deletes it; image buffers and the
// vectoriser live only during doIt. The result is the transform's full path, or "" on failure.
// Threads: the host's main thread only. Registered only outside batch mode, without syntax,
// so the arguments are parsed here by hand.
#pragma once

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

class splintgenplugin : public MPxCommand {
public:
    static void* creator();

    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override { return MStatus::kSuccess; }
    MStatus redoIt() override { return MStatus::kSuccess; }

    static constexpr unsigned int kMaxPathLength = 1023; // characters kept of argument 0

private:
    // Whether size x, size y, thickness, origin x, origin y and top z make a usable pattern;
    // shows what is wrong when not.
    static bool sizesUsable(const double values[6]);
    MStatus createMeshFromBitmap(int options);

    char path_[kMaxPathLength + 1] = {};
    double sizeX_ = 0, sizeY_ = 0;     // extent of the whole image, scene units
    double thickness_ = 0;             // prism height, scene units
    double originX_ = 0, originY_ = 0; // where image pixel (0, 0) lies
    double topZ_ = 0;                  // height of the top caps
    MString result_;                   // full path of the new transform; empty until success
};
