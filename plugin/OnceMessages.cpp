/*
 * Passes messages to Maya's display, filtering repeats through the caller's record.
 */
#include "OnceMessages.h"

#include <maya/MGlobal.h>

void warnOnce(OnceMessages* once, const MString& text) {
    // The prefix keeps an equally worded error from counting as already shown.
    if (!once || once->first(std::string("warning:") + text.asChar())) MGlobal::displayWarning(text);
}

void errorOnce(OnceMessages* once, const MString& text) {
    if (!once || once->first(std::string("error:") + text.asChar())) MGlobal::displayError(text);
}
