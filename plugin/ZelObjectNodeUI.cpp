/*
 * Out-of-line destructor and the factory the host calls for instances.
 */
#include "ZelObjectNodeUI.h"

ZelObjectNodeUI::~ZelObjectNodeUI() = default;

void* ZelObjectNodeUI::creator() { return new ZelObjectNodeUI(); }
