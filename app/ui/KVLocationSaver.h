// Step 1 of the scan wizard: where found files will be saved. The step
// proposes the last accepted folder ("saveLocation" in the user defaults) or
// the invoking user's "~/RecoveredFiles/", offers a folder chooser (read-only,
// listing as the invoking user), and refuses with a sheet that says why a
// location that is empty, malformed, missing, on the medium about to be
// scanned, or one the user cannot write (kvrules::ValidateSaveLocation). An
// accepted location becomes the data handler's save location and is
// remembered; a refused one is not.
#pragma once

#include <QObject>

#include <memory>

#include "KVStepProtocol.h"

class QFileDialog;
class QLineEdit;
class QPushButton;
class KVDataHandler;
class KVScanController;
class KVWizardPage;

class KVLocationSaver : public QObject, public KVWizardStep {
    Q_OBJECT
public:
    explicit KVLocationSaver(KVScanController* wizard);
    ~KVLocationSaver() override;

    QWidget* selfView() override;
    void switchIn(bool forward) override;
    bool switchOut(bool forward) override;

    // The choose button: the folder chooser as a sheet of the main window.
    void recoverAtLocation();
    // The chooser's end: OK takes a chosen existing folder into the field.
    void savePanelDidEnd(int result);
    // A critical sheet with the localized title and message of the two keys.
    void pathAlertPanelWithString(const QString& titleKey, const QString& messageKey);

    void setDataHandler(KVDataHandler* handler) { mDataHandler = handler; }
    QFileDialog* chooser() const { return mChooser; }

private:
    KVDataHandler* dataHandler() const;

    KVScanController* mWizard;
    std::unique_ptr<KVWizardPage> mLocationSaveView;
    QLineEdit* mChooseLocationField = nullptr;
    QPushButton* mNextButton = nullptr;
    QFileDialog* mChooser = nullptr;
    KVDataHandler* mDataHandler = nullptr;
};
