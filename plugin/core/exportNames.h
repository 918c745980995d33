// Names of the files the export and animation commands write: the folder separator rule, the
// object names made from DAG paths (file stems and COLLADA ids), file stems made from node
// names, and the base name of a texture path.
//
// Plain functions on texts; no ownership, no state. Any thread.
// Object names hold only ASCII letters, digits and '_', so they can never leave the folder;
// node names used as stems lose their directory separators for the same reason.
#pragma once

#include <string>
#include <vector>

// The separator put between a folder given by the user and a file name: none when the folder
// is empty or already ends in '/' or '\', else this platform's '/'.
std::string folderSeparator(const std::string& folder);

// A node's name as one file-name component: '/' and '\' become '_'.
std::string fileStem(const std::string& nodeName);

// The path text an object is named from: a leading "|" dropped when more follows, then cut to
// 1023 characters.
std::string objectPathText(const std::string& fullPathName);

// The object name for a path text: every character other than an ASCII letter or digit becomes
// '_'; a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, compared with case) gets a
// '_' appended; a name equal, ignoring case, to one of `earlier` gets the smallest number from
// 0 on that makes it unique appended. Empty entries of `earlier` never match.
std::string exportObjectName(const std::string& pathText, const std::vector<std::string>& earlier);

// The part after the last '/', else after the last '\', else the whole path.
std::string fileBaseName(const std::string& path);
