// OBJ reading and writing of mesh data (this host's dialect, see objIo.cpp).
// Ownership: the caller owns the mesh. Threads: main thread only.
#pragma once

#include "apiInternal.h"

#include <string>
#include <vector>

namespace mayaapi {
// Reads a whole file; on failure leaves `mesh` unchanged and says why in `error`. What was
// read but left out or found empty (polylines, a file without vertices or faces) is added to
// `warnings`, one line each.
bool readObj(const std::string& path, MeshData& mesh, std::string& error, std::vector<std::string>& warnings);
bool writeObj(const std::string& path, const MeshData& mesh, std::string& error);
} // namespace mayaapi
