// A command's arguments checked against its MSyntax. Like the application's parser, the
// constructor reports what is wrong through MGlobal::displayError and fails the status:
// "Invalid flag" for a flag the syntax does not have, "Invalid argument" for a missing or
// unreadable value or a wrong number of positional arguments. A token is a flag when it is a
// dash followed by a letter; "-2" is a value.
// Ownership: a plain value holding copies of the texts. Threads: main thread only.
#pragma once

#include <maya/MArgList.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MSyntax.h>

#include <string>
#include <vector>

class OPENMAYA_EXPORT MArgDatabase {
public:
    MArgDatabase(const MSyntax& syntax, const MArgList& args, MStatus* status = nullptr);

    // The flag by its short or long name, with or without the dash.
    bool isFlagSet(const char* flag, MStatus* status = nullptr) const;
    MStatus getFlagArgument(const char* flag, unsigned int index, MString& value) const;
    MStatus getFlagArgument(const char* flag, unsigned int index, double& value) const;
    MStatus getFlagArgument(const char* flag, unsigned int index, int& value) const;
    MStatus getFlagArgument(const char* flag, unsigned int index, bool& value) const;
    MStatus getCommandArgument(unsigned int index, MString& value) const;
    MStatus getCommandArgument(unsigned int index, double& value) const;
    MStatus getCommandArgument(unsigned int index, int& value) const;
    MStatus getObjects(MStringArray& objects) const;

private:
    struct Used {
        std::string shortName, longName; // copies: the syntax may be a temporary
        std::vector<std::string> values;
    };
    std::string parse(const MSyntax& syntax, const MArgList& args); // "" or what is wrong
    const std::string* flagValue(const char* flag, unsigned int index) const;

    std::vector<Used> fFlags;
    std::vector<std::string> fArgs;
    std::vector<std::string> fObjects;
};
