// The plug-in globals for the statically linked engine tests.
#include "PluginGlobals.h"

#include "PluginGlobals.inc"
