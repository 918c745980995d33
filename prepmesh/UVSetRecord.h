// One registered UV set of a render mesh: UV pairs and one UV index per face vertex.
// Ownership: the registering tool copies both arrays and frees them when it is cleared.
// Threads: plain data, one tool at a time.
#pragma once

struct UVSetRecord {
    int numUVs;     // number of (u, v) pairs in uvs, >= 0
    double* uvs;    // numUVs pairs u, v; null when numUVs is 0
    int numIndices; // one index per face vertex, in face-vertex order
    int* indices;   // each in 0 .. numUVs - 1
    double uvScale; // scale of the UVs made for new (interior) faces, UV units per length unit
};
