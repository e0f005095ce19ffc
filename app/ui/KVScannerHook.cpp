// Step 2 of the scan wizard: the results page (KVScanner), its sheets shown
// by the shared controller, Browse opened as the invoking user, Back, Home
// and Search sent to the wizard.
#include <QMessageBox>
#include <QPointer>

#include "KVController.h"
#include "KVLauncher.h"
#include "KVPageHooks.h"
#include "KVScanController.h"
#include "KVScanner.h"

namespace {

// The page is made on first use: the wizards are created before the shared
// controller has its data handler. The carrier view that shows the page
// becomes its parent and may delete it first.
class KVScannerStep : public KVWizardStep {
public:
    explicit KVScannerStep(KVScanController* wizard) : mWizard(wizard) {}
    ~KVScannerStep() override { delete mPage.data(); }
    QWidget* selfView() override { return page()->selfView(); }
    void switchIn(bool forward) override { page()->switchIn(forward); }
    bool switchOut(bool forward) override { return page()->switchOut(forward); }

private:
    KVScanner* page() {
        if (mPage) return mPage.data();
        mPage = new KVScanner(KVController::sharedController()->dataHandlrObj());
        mPage->setSheetHandler([](QWidget* anchor, const QString& title, const QString& message) {
            KVController::showSheet(anchor, title, message, QMessageBox::Information);
        });
        mPage->setBrowseHandler([](const std::string& folder) { kvplatform::LaunchURL(folder); });
        QObject::connect(mPage.data(), &KVScanner::backRequested, mWizard, &KVScanController::goBack);
        QObject::connect(mPage.data(), &KVScanner::homeRequested, mWizard, &KVScanController::goHome);
        QObject::connect(mPage.data(), &KVScanner::searchRequested, mWizard, &KVScanController::goNext);
        return mPage.data();
    }

    KVScanController* mWizard;
    QPointer<KVScanner> mPage;
};

}  // namespace

KVWizardStep* KVMakeScannerStep(KVScanController* wizard) { return new KVScannerStep(wizard); }
