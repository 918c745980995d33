// Paths built from scene, node and user-given names made safe to open as files: characters
// that file systems of either platform refuse become underscores, and the other platform's
// directory separator becomes this one's, so a whole path keeps its folders.
//
// Returns a new text of the same length; the input is not changed. Any thread.
// A colon survives only as a drive letter's (index 1 after an ASCII letter); control
// characters (0-31) and " < > | * ? become '_'; bytes/code units from 128 on stay (UTF-8 kept).
#pragma once

#include <string>

std::string makeSafeFileName(const std::string& path);
std::wstring makeSafeFileNameW(const std::wstring& path);
