// Step 3 of the scan wizard: the search page. Its Close is the wizard's Back.
#include "KVPageHooks.h"
#include "KVScanController.h"
#include "KVSearchHandler.h"

KVWizardStep* KVMakeSearchStep(KVScanController* wizard) {
    auto* page = new KVSearchHandler;
    page->setCloseAction([wizard] {
        if (wizard) wizard->goBack();
    });
    return page;
}
