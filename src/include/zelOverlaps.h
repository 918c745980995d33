// The tetrahedron overlap finder for hosts: the plug-in decides with it what to glue and which
// objects intersect. A documented exception to the host-facing folder: the finder's
// declarations stay in the engine's Clustering.h (which depends on nothing but zel.h and is
// used by the engine's own tests and benchmarks too), and this header forwards to it, so a
// host sees that one engine header and no other.
#pragma once

#include "../contact/Clustering.h"
