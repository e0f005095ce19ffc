// Step 3 of the scan wizard: the search page. Replaced by the page's owner.
#include "KVPageHooks.h"
#include "KVPlaceholderStep.h"

KVWizardStep* KVMakeSearchStep(KVScanController* wizard) { return new KVPlaceholderStep(wizard, "Search"); }
