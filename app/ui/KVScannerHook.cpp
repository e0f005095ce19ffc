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
    explicit KVScannerStep(KVScanController* wizard)
        : mPage(std::make_unique<KVScanner>(KVController::sharedController()->dataHandlrObj())) {
        mPage->setSheetHandler([](QWidget* anchor, const QString& title, const QString& message) {
            KVController::showSheet(anchor, title, message, QMessageBox::Information);
        });
        mPage->setBrowseHandler([](const std::string& folder) { kvplatform::LaunchURL(folder); });
        QObject::connect(mPage.get(), &KVScanner::backRequested, wizard, &KVScanController::goBack);
        QObject::connect(mPage.get(), &KVScanner::homeRequested, wizard, &KVScanController::goHome);
        QObject::connect(mPage.get(), &KVScanner::searchRequested, wizard, &KVScanController::goNext);
    }
    QWidget* selfView() override { return mPage->selfView(); }
    void switchIn(bool forward) override { mPage->switchIn(forward); }
    bool switchOut(bool forward) override { return mPage->switchOut(forward); }

private:
    std::unique_ptr<KVScanner> mPage;
};

}  // namespace

KVWizardStep* KVMakeScannerStep(KVScanController* wizard) { return new KVScannerStep(wizard); }
