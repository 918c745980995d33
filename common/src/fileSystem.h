// Temp folder and temp file names, copy, delete, and wide-to-UTF-8 path conversion.
//
// Paths are UTF-8 std::strings; wide paths (wchar_t, UTF-32 here) come in through
// wideToUtf8(). Threads: any thread.
#pragma once

#include <string>

// The folder for temporary files, with a trailing '/': $TMPDIR when it names a folder, else /tmp/.
std::string tempFolder();

// Creates a new empty file named folder + prefix (first 3 characters) + 4 hex digits + ".tmp"
// that did not exist before, and returns its path; "" when none could be created.
std::string makeTempFileName(const std::string& folder, const std::string& prefix);

// Copies the bytes of from to to; with failIfExists an existing destination is an error.
bool copyFile(const std::string& from, const std::string& to, bool failIfExists);

bool deleteFile(const std::string& path);

// Gives from the name to, replacing a file of that name in one step (both in one file system).
bool renameFile(const std::string& from, const std::string& to);

// True when both paths exist and name the same file (same device and inode), however spelt.
bool sameFile(const std::string& a, const std::string& b);

// The folder part of a path, up to and including its last '/'; "" when it has none.
std::string folderOf(const std::string& path);

bool fileExists(const std::string& path);
// The path names a regular file (following symbolic links), not a folder, FIFO or device.
bool isRegularFile(const std::string& path);

// UTF-8 text of a wide string; code points that are not valid Unicode become U+FFFD.
std::string wideToUtf8(const std::wstring& wide);
std::string wideToUtf8(const wchar_t* wide); // null gives ""
// Wide text of UTF-8; a byte that starts no valid sequence becomes U+FFFD.
std::wstring utf8ToWide(const std::string& text);
// Creates one folder level. True when it was made or already exists as a folder.
bool makeDirectory(const std::string& path);
// Creates the folder and every missing folder above it. True when it exists as a folder after.
bool makeDirectories(const std::string& path);

// Another open file (in this process or another) holds the advisory lock PlatformFile takes
// on the file at path. False when nobody does, the file cannot be opened or is no regular file
// (which is never opened for reading, so a FIFO cannot block the caller).
bool fileLockedElsewhere(const std::string& path);
