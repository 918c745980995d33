// Whether a path names a file the host may read to its end: a script, a scene or a mesh file
// is read whole, so a device that never ends (the zero device), a named pipe (whose open waits
// for a writer) or a folder is refused before it is opened.
// Threads: any; reads the file system only.
#pragma once

#include <string>

namespace mayaapi {
// "" when `path` (links followed) is a regular file or cannot be examined (the caller's open
// then reports it); otherwise why it is refused, naming the path and what it is.
std::string whyNotRegularFile(const std::string& path);
} // namespace mayaapi
