// Command syntax description; this host's commands parse their MArgList by hand, so it holds
// nothing.
#pragma once

#include <maya/MTypes.h>

class OPENMAYA_EXPORT MSyntax {
public:
    MSyntax() = default;
};
