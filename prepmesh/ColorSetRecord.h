// One registered colour set of a render mesh: RGBA colours and one colour index per face vertex.
// Ownership: the registering tool copies both arrays and frees them when it is cleared.
// Threads: plain data, one tool at a time.
#pragma once

struct ColorSetRecord {
    int numColors;          // number of RGBA colours in colors, >= 0
    double* colors;         // numColors × (red, green, blue, alpha)
    int numIndices;         // one index per face vertex, in face-vertex order
    int* indices;           // each in 0 .. numColors - 1
    double newFaceColor[4]; // colour given to new (interior) faces: red, green, blue, alpha
};
