// A wizard step or tools page that stands in for a page not built into this
// program: it says so and offers Home (and Back for a wizard step).
#pragma once

#include <memory>

#include <QString>

#include "KVStepProtocol.h"

class KVScanController;
class KVWizardPage;

class KVPlaceholderStep : public KVWizardStep, public KVToolPage {
public:
    // `wizard` null: a tools page (Home only).
    KVPlaceholderStep(KVScanController* wizard, const QString& title);
    ~KVPlaceholderStep() override;
    QWidget* selfView() override;
    void switchIn(bool) override {}
    bool switchOut(bool) override { return true; }
    void controlTheToolOperation() override;
    void KillWipeThread() override {}

private:
    std::unique_ptr<KVWizardPage> mView;
};
