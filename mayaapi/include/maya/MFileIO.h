// Scene-file queries. currentFile() is the scene file's full path; the script host sets it with
// "file -rename" and starts with "<workspace>/scenes/untitled".
// Threads: main thread only.
#pragma once

#include <maya/MString.h>

class OPENMAYA_EXPORT MFileIO {
public:
    static MString currentFile();
};
