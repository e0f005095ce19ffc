// The step protocol of the scan wizard, answered by its four steps (the
// volume step, the save-location step, the results page and the search
// page), and the tools page's entry. Pages of other parts of the application
// derive from these and are created by the hooks in KVPageHooks.h.
#pragma once

class QWidget;

class KVWizardStep {
public:
    virtual ~KVWizardStep() = default;
    // The page's view; the step keeps it alive while it is not shown.
    virtual QWidget* selfView() = 0;
    // The step has just been shown: forward is true when it was reached by
    // Next or by an entry operation, false when reached by Back.
    virtual void switchIn(bool forward) = 0;
    // The step is being left (forward: Next, else Back). Only Next looks at
    // the answer: false keeps the wizard on the step.
    virtual bool switchOut(bool forward) = 0;
};

// The tools page (erase and format), entered from the home page's tools button.
class KVToolPage {
public:
    virtual ~KVToolPage() = default;
    // Shows the page in the shared controller's carrier view (the current
    // page has already been removed) and fills it.
    virtual void controlTheToolOperation() = 0;
    // The erase watchdog's completion (the shared controller's performWipeCompletion).
    virtual void KillWipeThread() = 0;
};
