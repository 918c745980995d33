// OBJ reading and writing of mesh data (this host's dialect, see objIo.cpp).
// Ownership: the caller owns the mesh. Threads: main thread only.
#pragma once

#include "apiInternal.h"

#include <string>

namespace mayaapi {
// Reads a whole file; on failure leaves `mesh` unchanged and says why in `error`.
bool readObj(const std::string& path, MeshData& mesh, std::string& error);
bool writeObj(const std::string& path, const MeshData& mesh, std::string& error);
} // namespace mayaapi
