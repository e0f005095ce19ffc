// Where the pages built elsewhere plug into the shell. Each hook is one
// function in a file of its own (KVScannerHook.cpp, KVSearchHook.cpp,
// KVToolHook.cpp) that answers its page.
//
// The scan wizard calls the two step hooks once per wizard object (the simple
// and the advanced one), when it is created; the shell calls the tool hook
// once, at wake. The objects returned are owned by their caller. `wizard`
// lets a step send goNext/goBack/goHome (its Search, Close and Home buttons).
#pragma once

class KVScanController;
class KVWizardStep;
class KVToolPage;

// Step 2: the results page (the wizard's Next on the location step starts it).
KVWizardStep* KVMakeScannerStep(KVScanController* wizard);
// Step 3: the search page (the results page's Search button: goNext).
KVWizardStep* KVMakeSearchStep(KVScanController* wizard);
// The tools page (the home page's tools button).
KVToolPage* KVMakeToolHandler();
