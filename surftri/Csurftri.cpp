// Front end of the surface re-triangulator: argument checks, the minimum-angle back-off and the
// division of the caller's progress range between passes.
#include "Csurftri.h"

#include "CsurftriWorker.h"
#include "anisotropicMap.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

Csurftri::Csurftri()
    : worker_(nullptr),
      progress_(defaultProgress),
      progressStart_(0),
      progressEnd_(0),
      progressCursor_(0),
      numOutPoints(0),
      outPoints(nullptr),
      numOutTriangles(0),
      outTriangles(nullptr),
      outPolygonTriangleCounts(nullptr)
{
    worker_ = new worker(this);
}

Csurftri::~Csurftri()
{
    delete worker_;
    freeOutputs();
}

void Csurftri::freeOutputs()
{
    std::free(outPoints);
    std::free(outTriangles);
    std::free(outPolygonTriangleCounts);
    outPoints = nullptr;
    outTriangles = nullptr;
    outPolygonTriangleCounts = nullptr;
    numOutPoints = 0;
    numOutTriangles = 0;
}

int Csurftri::setProgress(ProgressCallback cb, int start, int end)
{
    progress_ = cb != nullptr ? cb : defaultProgress;
    progressStart_ = start;
    progressEnd_ = end;
    return 0;
}

const char* Csurftri::message() const { return worker_->message(); }

int Csurftri::surftri(int nverts, const double* points, int nedges, const int* edges, int npolys,
                      const int* loopEdgeCounts, const int* loopEdges, const double* normals,
                      const char* switches, double scale1, double axis1x, double axis1y,
                      double axis1z, double scale2, double axis2x, double axis2y, double axis2z,
                      int watertight)
{
    progressCursor_ = progressStart_;
    worker_->setProgress(progress_, progressCursor_, progressEnd_, progressEnd_ - progressCursor_);
    return worker_->run(nverts, points, nedges, edges, npolys, loopEdgeCounts, loopEdges, normals,
                        switches, scale1, axis1x, axis1y, axis1z, scale2, axis2x, axis2y, axis2z,
                        watertight);
}
