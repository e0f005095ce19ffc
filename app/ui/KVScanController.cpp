/*
 * Moves through the four steps by one number, mCurrentState: the step being left is told, the
 * number changes, and handleViews shows and enters the new step.
 */
#include "KVScanController.h"

#include <QStackedWidget>

#include "KVController.h"
#include "KVLocationSaver.h"
#include "KVPageHooks.h"
#include "KVVolumesHandler.h"

KVScanController::KVScanController(QObject* parent) : QObject(parent) {
    mVolumeHandlerObj = std::make_unique<KVVolumesHandler>(this);
    mLocationSaveObj = std::make_unique<KVLocationSaver>(this);
    mScanningObj.reset(KVMakeScannerStep(this));
    mSearchHandlerObj.reset(KVMakeSearchStep(this));
}

KVScanController::~KVScanController() = default;

void KVScanController::handlingOverToScan() {
    setToInitial();
    mVolumeHandlerObj->changeViewOnTag(0);
    handleViews(true);
}

void KVAdvaceScanController::handlingOverToAdvScan() {
    mVolumeHandlerObj->changeViewOnTag(1);
    setToInitial();
    handleViews(true);
}

void KVScanController::goNext() {
    // A refusal leaves both the state and the page shown as they are.
    if (!currentStateSwitchOut(true)) return;
    ++mCurrentState;
    handleViews(true);
}

void KVScanController::goBack() {
    // The answer does not matter here but the call does: the results page waits for its preview
    // copy in it.
    currentStateSwitchOut(false);
    --mCurrentState;
    handleViews(false);
}

void KVScanController::goHome() {
    setToInitial();
    KVController::sharedController()->advanceToHome();
}

void KVScanController::handleViews(bool forward) {
    KVWizardStep* step = retrieveObjectFromValue(mCurrentState);
    KVController* shared = KVController::sharedController();
    shared->removeCurrentView();
    if (!step) return;
    shared->showPage(step->selfView());
    // Entering comes after showing, because a step may open a sheet on its window while it enters,
    // as the results page does when no device is found.
    step->switchIn(forward);
}

KVWizardStep* KVScanController::retrieveObjectFromValue(int state) const {
    switch (state) {
    case 0: return mVolumeHandlerObj.get();
    case 1: return mLocationSaveObj.get();
    case 2: return mScanningObj.get();
    case 3: return mSearchHandlerObj.get();
    default: return nullptr;
    }
}

bool KVScanController::currentStateSwitchOut(bool forward) {
    KVWizardStep* step = retrieveObjectFromValue(mCurrentState);
    return step ? step->switchOut(forward) : false;
}
