// The tools page. Replaced by the page's owner.
#include "KVPageHooks.h"
#include "KVPlaceholderStep.h"

KVToolPage* KVMakeToolHandler() { return new KVPlaceholderStep(nullptr, "Tools"); }
