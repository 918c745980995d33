/*
 * Composes one error line from the input's name, its source and its counts, and shows it in the
 * host.
 */
#include "emptyToolInput.h"

#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MString.h>

#include <string>

void showEmptyToolInput(const char* tool, const MObject& node, const MObject& input, int vertexCount,
                        int polygonCount) {
    const MPlug plug(node, input);
    MPlugArray sources;
    std::string from = " (nothing is connected to it)";
    // Asks for the source side only; an input has at most one source, so the first entry suffices.
    if (plug.connectedTo(sources, true, false) && sources.length() > 0)
        from = std::string(" (from ") + sources[0].name().asChar() + ")";
    // The last partialName argument selects the long attribute name; negative counts print as 0.
    const std::string text =
        std::string("ZEL: ") + tool +
        " has no input mesh: " + plug.partialName(false, false, false, false, false, true).asChar() + from + " holds " +
        std::to_string(vertexCount < 0 ? 0 : vertexCount) + " vertices and " +
        std::to_string(polygonCount < 0 ? 0 : polygonCount) + " polygons; connect a mesh with faces";
    MGlobal::displayError(text.c_str());
}
