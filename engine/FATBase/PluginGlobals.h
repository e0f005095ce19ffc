// Declarations of the plug-in globals that the engine code shares; each
// plug-in defines them (PluginGlobals.inc) in its application source.
#pragma once

#include "Dio.h"
#include "KVInterface.h"

extern ThumbInformation ThumbInfo;
extern CStringA g_PendingTypeText;
extern CSector Nm_Sector;
