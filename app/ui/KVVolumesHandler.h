// Step 0 of the scan wizard: the volume step. Tab 0 (simple view) is a table
// of the logical volumes, of which only FAT volumes may be chosen, for a
// normal scan; tab 1 (advanced view) an outline of logical volumes and
// physical drives with the choice between quick scan (tag 1) and sector scan
// (tag 2). The step shows the selection's details, decides whether Next is
// allowed (kvrules, KVVolumeRules.h) and hands the choice to the data handler
// when it is left. While it is shown it follows mounts and unmounts.
//
// The selection is kept by identity (mount path, or the drive's name) across
// a reload; a selection whose row has gone answers NO to Next.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "KVDataHandler.h"
#include "KVDriveNode.h"
#include "KVStepProtocol.h"
#include "KVVolumeRules.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;
class QTreeView;
class KVScanController;
class KVVolumeTableModel;
class KVDriveTreeModel;
class KVMountWatcher;
class KVWizardPage;

class KVVolumesHandler : public QObject, public KVWizardStep {
    Q_OBJECT
public:
    explicit KVVolumesHandler(KVScanController* wizard);
    ~KVVolumesHandler() override;

    QWidget* selfView() override;
    void switchIn(bool forward) override;
    bool switchOut(bool forward) override;

    void changeViewOnTag(int tag);
    void refreshVolumes();
    void refreshVolumeDetails();
    void loadOutlineViewItems();
    void showVolumesDetail(const KVVolumeRow* row);
    void showDrivesDetail(const KVDriveRow* row);
    void tableViewSelectionDidChange();
    void outlineViewSelectionDidChange();

    // Where the rows come from: the data handler's listings by default.
    // Tests set their own (none: the listing failed). Scripted rows have no
    // mount table behind them, so the step then does not follow the
    // system's mount changes.
    using VolumeLister = std::function<std::optional<std::vector<KVVolumeRow>>()>;
    using DriveLister = std::function<std::optional<std::vector<KVDriveRow>>()>;
    void setListers(VolumeLister volumes, DriveLister drives);
    // The data handler the choice goes to (the shared controller's by default).
    void setDataHandler(KVDataHandler* handler) { mDataHandler = handler; }

    const std::vector<KVVolumeRow>& volumeArray() const { return mVolumeArray; }
    const std::vector<KVDriveRow>& driveArray() const { return mDriveArray; }
    const KVDriveNode* rootNode() const { return mRootNode.get(); }
    bool observingMounts() const { return mObserving; }

private:
    void applyDetails(const kvrules::Details& details);
    void readVolumes();
    void readDrives();
    void reloadTable();
    void rememberSelection();
    void restoreSelection();
    KVDataHandler* dataHandler() const;
    const KVDriveNode* selectedNode() const;
    int selectedTableRow() const;
    void startObserving();
    void stopObserving();

    KVScanController* mWizard;
    std::unique_ptr<KVWizardPage> mVolumeListView;
    QTabWidget* mToggleTabView = nullptr;
    QTableView* mScanVolumeListTable = nullptr;
    QTreeView* mAdvVolumeListTable = nullptr;
    QButtonGroup* mQuickOrDeepScanMatrix = nullptr;
    QRadioButton* mQuickCell = nullptr;
    QRadioButton* mSectorCell = nullptr;
    QLabel* mDetail[kvrules::DetailFieldCount] = {};
    QLabel* mSectorOrCapacityField = nullptr;
    QLabel* mNoOfFreeField = nullptr;
    QLabel* mAvaleSpaceField = nullptr;
    QLabel* mCapacityLabelField = nullptr;
    QPushButton* mNextButton = nullptr;
    QPushButton* mRefreshButton = nullptr;
    std::unique_ptr<KVDriveNode> mRootNode;
    std::vector<KVVolumeRow> mVolumeArray;
    std::vector<KVDriveRow> mDriveArray;
    KVVolumeTableModel* mTableModel = nullptr;
    KVDriveTreeModel* mTreeModel = nullptr;
    KVMountWatcher* mWatcher = nullptr;
    bool mObserving = false;
    QElapsedTimer mLastRefreshClick;
    VolumeLister mVolumeLister;
    DriveLister mDriveLister;
    KVDataHandler* mDataHandler = nullptr;
    // The selection by identity: table: mount path; outline: node type and name.
    std::string mSelectedKey;
    int mSelectedType = -1;
};
