// The host's one progress window. reserve() fails while it is reserved; endProgress()
// releases it. This host shows nothing: it records every call for tests and can be told to
// cancel or fail (see mayaapi/Host.h).
// Threads: main thread only.
#pragma once

#include <maya/MStatus.h>
#include <maya/MString.h>

class OPENMAYA_EXPORT MProgressWindow {
public:
    static bool reserve();
    static MStatus setProgressRange(int minValue, int maxValue);
    static MStatus setTitle(const MString& title);
    static MStatus setInterruptable(bool value);
    static MStatus setProgress(int progress);
    static MStatus advanceProgress(int amount);
    static MStatus startProgress();
    static MStatus setProgressStatus(const MString& status);
    static bool isCancelled(MStatus* status = nullptr);
    static MStatus endProgress();
    static int progress(MStatus* status = nullptr);
    static int progressMin(MStatus* status = nullptr);
    static int progressMax(MStatus* status = nullptr);
    static MString title(MStatus* status = nullptr);
    static MString progressStatus(MStatus* status = nullptr);
    static bool isInterruptable(MStatus* status = nullptr);
};
