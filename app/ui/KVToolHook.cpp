// The tools page, entered from the home page's tools button.
#include "KVPageHooks.h"
#include "KVToolHandler.h"

KVToolPage* KVMakeToolHandler() { return new KVToolHandler; }
