// Step 2 of the scan wizard: the results page. Replaced by the page's owner.
#include "KVPageHooks.h"
#include "KVPlaceholderStep.h"

KVWizardStep* KVMakeScannerStep(KVScanController* wizard) { return new KVPlaceholderStep(wizard, "Results"); }
