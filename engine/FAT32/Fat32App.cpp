// The FAT32 plug-in's application object and its own entry points.
#include "FAT32FileSystem.h"
#include "PluginApp.h"
#include "PluginGlobals.h"

class CFat32App {
public:
    CFAT32FileSystem m_FileSystem;
};

// The plug-in's globals, built at load time in this order.
CFat32App theApp;
#include "PluginGlobals.inc"

CFATFileSystem& KVPluginEngine() { return theApp.m_FileSystem; }
