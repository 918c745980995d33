// The error a tool node shows when its input mesh has nothing to work on. Its information text
// alone left the host to report the failed compute without a cause; this error names the input,
// where it comes from and what it holds.
// Threads: the host's evaluation thread (it shows a message).
#pragma once

#include <maya/MObject.h>

// tool: the node's short name ("SurfTri"); input: the node's mesh input attribute; the counts
// are those read from that input (a missing mesh counts as none).
void showEmptyToolInput(const char* tool, const MObject& node, const MObject& input, int vertexCount, int polygonCount);
