// Standard streams for plug-in code.
#pragma once
#include <iostream>
using std::cerr;
using std::cout;
using std::endl;
