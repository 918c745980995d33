// One triangle of the cage mesher's fan-triangulated input, in the mesher's normalised space.
//
// Ownership: made and owned by the cage job's set-up; corners and cornerVectors point into the
// job's arrays. The mesher and the grids only read it.
// Threads: one cage job, one thread.
// `corners` comes first so that the record is itself a grid triangle item.
#pragma once

namespace autotet {

struct InputTriangle {
    const double* corners[3];       // into the normalised points
    const double* cornerVectors[3]; // into the caller's corner vectors; nullptr when none given
    double normal[3];               // unit normal of (b - a) x (c - a)
    int vertexIndices[3];           // the corners' input point indices
};

} // namespace autotet
