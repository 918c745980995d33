/*
 * Judges a path by the mode that stat reports, without opening it, so a pipe or device cannot
 * block the check.
 */
#include "regularFile.h"

#include <sys/stat.h>

namespace mayaapi {

std::string whyNotRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
    // The first matching kind supplies the words: a folder /a gives "'/a' is a folder, not a
    // regular file".
    const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a named pipe"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "of another kind";
    return "'" + path + "' is " + what + ", not a regular file";
}

} // namespace mayaapi
