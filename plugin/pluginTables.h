// Rows of the plug-in's registration tables (node types and commands in registration order).
// Ownership: the rows are static data of the library. Threads: read-only after load.
#pragma once

#include <maya/MTypeId.h>
#include <maya/MTypes.h>

struct NodeTypeRow {
    const char* typeName;
    unsigned int typeId;      // the documented id; the class's static id must equal it
    bool shape;               // registered with registerShape together with uiCreator
    const MTypeId* id;        // the class's static id; null until the class exists
    MCreatorFunction creator; // null: the class is not built yet, the row is skipped
    MInitializeFunction initialize;
    MCreatorFunction uiCreator;
    const char* failureInfo;       // shown through displayInfo before the perror, or null
    const char* registerMessage;   // perror text when registration fails
    const char* deregisterMessage; // perror text when deregistration fails
};

struct CommandRow {
    const char* name;
    MCreatorFunction creator; // null: the command is not built yet, the row is skipped
    const char* deregisterMessage;
};
