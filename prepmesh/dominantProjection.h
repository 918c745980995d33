// Projection of a 3-D outline onto the coordinate plane that sees it best, for the ear clipper.
// Both the face reducer and the T-junction pass project merged outlines this way, so the two
// must agree exactly: the axis of N's largest component is dropped (ties keep the earlier axis)
// and the two left are chosen, with one sign flip, so that the outline keeps its orientation as
// seen along N. Threads: any; no state.
#pragma once

// Sum of P(i) x P(i + 1) over the closed loop of points (three doubles each).
void loopNormal(int count, const double* const* points, double normal[3]);

// 2-D coordinates of p for the outline normal n.
void projectAlongNormal(const double n[3], const double p[3], double& x, double& y);
