// The scan wizard: four steps shown one at a time in the shared controller's
// carrier view. Step 0 the volume step (KVVolumesHandler), 1 the
// save-location step (KVLocationSaver), 2 the results page and 3 the search
// page (made by the hooks of KVPageHooks.h). KVScanController is entered from
// the home page's scan button and opens the volume step on its simple view;
// KVAdvaceScanController, from the advanced-scan button, on its advanced view.
//
// Next on steps 0 and 1 and the results page's Search send goNext; Back on
// steps 1 and 2 and the search page's Close send goBack; Home buttons send
// goHome. Next moves up one state only when the current step agrees; Back
// moves down unconditionally; Home returns to the home page at state 0
// without telling any step that it is left.
#pragma once

#include <QObject>

#include <memory>

#include "KVStepProtocol.h"

class KVVolumesHandler;
class KVLocationSaver;

class KVScanController : public QObject {
    Q_OBJECT
public:
    explicit KVScanController(QObject* parent = nullptr);
    ~KVScanController() override;

    // Entry from the home page: state 0, simple view, volume step shown.
    void handlingOverToScan();

    void goNext();
    void goBack();
    void goHome();
    // Shows the step of the current state (removing the page shown) and
    // sends it switchIn(forward).
    void handleViews(bool forward);
    // 0 to 3: the four steps; any other value: null.
    KVWizardStep* retrieveObjectFromValue(int state) const;
    bool currentStateSwitchOut(bool forward);
    void setToInitial() { mCurrentState = 0; }
    int currentState() const { return mCurrentState; }

    KVVolumesHandler* volumesHandler() const { return mVolumeHandlerObj.get(); }
    KVLocationSaver* locationSaver() const { return mLocationSaveObj.get(); }

protected:
    int mCurrentState = 0;
    std::unique_ptr<KVVolumesHandler> mVolumeHandlerObj;
    std::unique_ptr<KVLocationSaver> mLocationSaveObj;
    std::unique_ptr<KVWizardStep> mScanningObj;
    std::unique_ptr<KVWizardStep> mSearchHandlerObj;
};

class KVAdvaceScanController : public KVScanController {
    Q_OBJECT
public:
    explicit KVAdvaceScanController(QObject* parent = nullptr) : KVScanController(parent) {}
    // Entry from the home page: advanced view, state 0, volume step shown.
    void handlingOverToAdvScan();
};
