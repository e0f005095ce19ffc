// Step 2 of the scan wizard: the results page (KVScanner), its sheets shown
// by the shared controller, Browse opened as the invoking user, Back, Home
// and Search sent to the wizard.
#include <QMessageBox>

#include <memory>

#include "KVController.h"
#include "KVLauncher.h"
#include "KVPageHooks.h"
#include "KVScanController.h"
#include "KVScanner.h"

namespace {

class KVScannerStep : public KVWizardStep {
public:
    explicit KVScannerStep(KVScanController* wizard) : mWizard(wizard) {}
    QWidget* selfView() override { return page()->selfView(); }
    void switchIn(bool forward) override { page()->switchIn(forward); }
    bool switchOut(bool forward) override { return page()->switchOut(forward); }

private:
    // Made at first use: the wizards are built before the controller creates
    // the data handler at wake, and the page keeps the handler it is given.
    KVScanner* page() {
        if (mPage) return mPage.get();
        mPage = std::make_unique<KVScanner>(KVController::sharedController()->dataHandlrObj());
        mPage->setSheetHandler([](QWidget* anchor, const QString& title, const QString& message) {
            KVController::showSheet(anchor, title, message, QMessageBox::Information);
        });
        mPage->setBrowseHandler([](const std::string& folder) { kvplatform::LaunchURL(folder); });
        QObject::connect(mPage.get(), &KVScanner::backRequested, mWizard, &KVScanController::goBack);
        QObject::connect(mPage.get(), &KVScanner::homeRequested, mWizard, &KVScanController::goHome);
        QObject::connect(mPage.get(), &KVScanner::searchRequested, mWizard, &KVScanController::goNext);
        return mPage.get();
    }

    KVScanController* mWizard;
    std::unique_ptr<KVScanner> mPage;
};

}  // namespace

KVWizardStep* KVMakeScannerStep(KVScanController* wizard) { return new KVScannerStep(wizard); }
