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
    : worker_(nullptr), progress_(defaultProgress), progressStart_(0), progressEnd_(0), progressCursor_(0),
      numOutPoints(0), outPoints(nullptr), numOutTriangles(0), outTriangles(nullptr),
      outPolygonTriangleCounts(nullptr) {
    worker_ = new worker(this);
}

Csurftri::~Csurftri() {
    delete worker_;
    freeOutputs();
}

void Csurftri::freeOutputs() {
    giveScratch(outPoints);
    giveScratch(outTriangles);
    giveScratch(outPolygonTriangleCounts);
    outPoints = nullptr;
    outTriangles = nullptr;
    outPolygonTriangleCounts = nullptr;
    numOutPoints = 0;
    numOutTriangles = 0;
}

int Csurftri::setProgress(ProgressCallback cb, int start, int end) {
    progress_ = cb != nullptr ? cb : defaultProgress;
    progressStart_ = start;
    progressEnd_ = end;
    return 0;
}

const char* Csurftri::message() const { return worker_->message(); }

void Csurftri::setPointLimit(long limit) { worker_->setPointLimit(limit); }
bool Csurftri::pointLimitReached() const { return worker_->pointLimitReached(); }

namespace {

// The position of the "q" of the angle switch: "-q" at the start of the text or after a blank;
// -1 when there is none.
long findAngleSwitch(const char* text, std::size_t length) {
    for (std::size_t i = 1; i < length; ++i) {
        if (text[i] == 'q' && text[i - 1] == '-' && (i == 1 || text[i - 2] == ' ')) return static_cast<long>(i);
    }
    return -1;
}

// chosen: an angle text that is empty or not wholly a number means Triangle's own default,
// 20 degrees (the callers always write a number).
double parseAngle(const std::string& text) {
    if (text.empty()) return 20.0;
    char* end = nullptr;
    const double a = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || a != a) return 20.0;
    return a;
}

} // namespace

int Csurftri::surftri(int nverts, const double* points, int nedges, const int* edges, int npolys,
                      const int* loopEdgeCounts, const int* loopEdges, const double* normals, const char* switches,
                      double scale1, double axis1x, double axis1y, double axis1z, double scale2, double axis2x,
                      double axis2y, double axis2z, int watertight) {
    // Outputs of an earlier call are never mistaken for this call's.
    freeOutputs();
    progressCursor_ = progressStart_;
    if (isBadScale(scale1) || isBadScale(scale2)) return worker_->fail("bad scales: %g %g", scale1, scale2);
    if (normals != nullptr && npolys > 0) {
        for (long i = 0; i < 3L * npolys; ++i) {
            // A component that is not a number fails like one out of range: it would orient the
            // polygon's triangles at random.
            if (!(normals[i] >= -1.0 && normals[i] <= 1.0)) return worker_->fail("bad normal at %ld", i / 3);
        }
    }
    const char* text = switches != nullptr ? switches : "";
    const std::size_t length = std::strlen(text);
    if (length >= 512) return worker_->fail("switches string to long (%lu chars)", static_cast<unsigned long>(length));

    auto pass = [&](const char* sw, int span) {
        worker_->setProgress(progress_, progressCursor_, progressEnd_, span);
        return worker_->run(nverts, points, nedges, edges, npolys, loopEdgeCounts, loopEdges, normals, sw, scale1,
                            axis1x, axis1y, axis1z, scale2, axis2x, axis2y, axis2z, watertight);
    };
    const long q = findAngleSwitch(text, length);
    if (q < 0) return pass(text, progressEnd_ - progressCursor_);

    const std::string prefix(text, static_cast<std::size_t>(q) + 1);
    const std::string rest(text + q + 1);
    const std::size_t blank = rest.find(' ');
    const std::string angleText = blank == std::string::npos ? rest : rest.substr(0, blank);
    const std::string remainder = blank == std::string::npos ? std::string() : rest.substr(blank);
    double angle = parseAngle(angleText);
    if (angle > 20.0 || angle < 0.0) angle = 20.0;
    if (angle < 1.0) angle = 1.0;

    // The rebuilt text can be longer than the caller's ("%f" adds digits): sized from its parts.
    std::string rebuilt;
    while (angle >= 1.0) {
        char number[64];
        std::snprintf(number, sizeof number, "%f", angle);
        rebuilt = prefix + number + remainder;
        const int mid = static_cast<int>((static_cast<long long>(progressEnd_) + progressCursor_) >> 1);
        const int result = pass(rebuilt.c_str(), mid - progressCursor_);
        if (result != -2) return result;
        progressCursor_ = mid;
        angle *= 0.9;
    }
    return worker_->fail("surftri could not converge");
}
