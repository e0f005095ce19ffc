// What the entry points common to both plug-ins need of the plug-in that
// builds them: its one engine object, inside its application object theApp.
#pragma once

#include "FATFileSystem.h"
#include "PluginEntries.h"

CFATFileSystem& KVPluginEngine();
