/*
 * Runs the wizard step that settles the folder for found files. Entering forward puts a proposal
 * into the text field, which the user edits or fills through the folder chooser. Leaving forward
 * validates that text, and only an accepted path goes to the data handler and possibly the user
 * defaults. The field is the single place where the choice lives until then, so neither the
 * chooser nor typing has any lasting effect by itself.
 */
#include "KVLocationSaver.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QCompleter>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "KVController.h"
#include "KVDataHandler.h"
#include "KVInvokingUser.h"
#include "KVLocalizedStrings.h"
#include "KVLocationRules.h"
#include "KVPageShared.h"
#include "KVScanController.h"
#include "KVUserDefaults.h"
#include "KVWizardPage.h"

KVLocationSaver::KVLocationSaver(KVScanController* wizard) : QObject(wizard), mWizard(wizard) {
    mLocationSaveView = std::make_unique<KVWizardPage>(
        QStringLiteral("Where to save found files"),
        QStringLiteral("Choose a folder on another volume than the one you scan: saving onto the scanned "
                       "medium could overwrite the very files you want back."));
    mLocationSaveView->setObjectName(QStringLiteral("mLocationSaveView"));
    auto* label = new QLabel(QStringLiteral("Save found files under:"), mLocationSaveView.get());
    mLocationSaveView->body()->addWidget(label);
    auto* row = new QHBoxLayout;
    mChooseLocationField = new QLineEdit(mLocationSaveView.get());
    mChooseLocationField->setObjectName(QStringLiteral("mChooseLocationField"));
    auto* choose = new QPushButton(QStringLiteral("Choose…"), mLocationSaveView.get());
    choose->setObjectName(QStringLiteral("mChooseButton"));
    row->addWidget(mChooseLocationField, 1);
    row->addWidget(choose);
    mLocationSaveView->body()->addLayout(row);
    auto* note = new QLabel(QStringLiteral("Each save makes a new dated folder inside this folder. "
                                           "A missing folder is created when its parent exists."),
                            mLocationSaveView.get());
    note->setWordWrap(true);
    mLocationSaveView->body()->addWidget(note);
    mLocationSaveView->body()->addStretch(1);

    QPushButton* home = mLocationSaveView->addButton(QStringLiteral("mHomeButton"), QStringLiteral("Home"), false);
    QPushButton* back = mLocationSaveView->addButton(QStringLiteral("mBackButton"), QStringLiteral("Back"), true);
    mNextButton = mLocationSaveView->addButton(QStringLiteral("mNextButton"), QStringLiteral("Next"), true);
    mNextButton->setDefault(true);
    // The buttons only ask the wizard to move. The location test is in switchOut, so it belongs to
    // leaving the step and not to the Next button.
    connect(home, &QPushButton::clicked, this, [this] { mWizard->goHome(); });
    connect(back, &QPushButton::clicked, this, [this] { mWizard->goBack(); });
    connect(mNextButton, &QPushButton::clicked, this, [this] { mWizard->goNext(); });
    connect(choose, &QPushButton::clicked, this, &KVLocationSaver::recoverAtLocation);
}

// Defined here because the header only forward-declares KVWizardPage, and unique_ptr needs the
// complete type to delete it.
KVLocationSaver::~KVLocationSaver() = default;

QWidget* KVLocationSaver::selfView() { return mLocationSaveView.get(); }

// Resolved on each call, so a handler set later with setDataHandler takes effect at once; without
// one the shared controller's is used.
KVDataHandler* KVLocationSaver::dataHandler() const {
    return KVPageDataHandler(mDataHandler);
}

// Coming back from a later step leaves the field alone, so what the user typed is still there;
// only a forward entry replaces it with a proposal.
void KVLocationSaver::switchIn(bool forward) {
    if (!forward) return;
    const std::string proposed = kvrules::ProposedLocation(kvplatform::UserDefaultString("saveLocation"));
    mChooseLocationField->setText(QString::fromStdString(proposed));
}

// Returns whether the step may be left. Going back is allowed with any text in the field, and
// nothing is checked or stored then.
bool KVLocationSaver::switchOut(bool forward) {
    if (!forward) return true;
    KVDataHandler* handler = dataHandler();
    const std::string v = handler ? handler->selectedVoumePath() : std::string();
    const int scanType = handler ? handler->typeOfScan() : 0;
    // The mount table is read for each attempt, so the verdict does not rest on mounts as they
    // were when the page appeared. Without a handler the text is still tested, against an empty
    // volume path and scan type 0.
    const kvrules::LocationVerdict verdict = kvrules::ValidateSaveLocation(
        mChooseLocationField->text().toStdString(), v, scanType, kvrules::ReadMountTable());
    if (!verdict.accepted) {
        pathAlertPanelWithString(QString::fromStdString(verdict.titleKey), QString::fromStdString(verdict.messageKey));
        return false;
    }
    // From here on the verdict's path is used, not the raw text of the field.
    if (handler) handler->setSavingLocationPath(verdict.path);
    // The handler has the path in either case; whether it also becomes the next proposal depends
    // on the previously stored folder and the scanned volume.
    if (kvrules::ShouldStoreLocation(kvplatform::UserDefaultString("saveLocation"), v))
        kvplatform::SetUserDefaultString("saveLocation", verdict.path);
    return true;
}

// Returns while the chooser is still open; the answer arrives later in savePanelDidEnd. The dialog
// is made on first use, belongs to the main window and is reused afterwards.
void KVLocationSaver::recoverAtLocation() {
    QWidget* window = mLocationSaveView->window();
    // Made, pointed at its folder and opened as the invoking user: the
    // dialog's model starts its listing thread here, which keeps the user's
    // identity for its life, so the chooser lists only what the user may see.
    const kvplatform::AsInvokingUser asUser;
    if (!mChooser) {
        mChooser = new QFileDialog(window, QStringLiteral("Choose Folder"));
        mChooser->setObjectName(QStringLiteral("mChooseFolderPanel"));
        // Qt's own dialog runs inside this process. A native one could do its listing elsewhere,
        // without the identity taken above, and would have no completer children for
        // savePanelDidEnd to find.
        mChooser->setOption(QFileDialog::DontUseNativeDialog, true);
        mChooser->setOption(QFileDialog::ShowDirsOnly, true);
        // It only names a folder: no new folder, rename or delete in it.
        mChooser->setOption(QFileDialog::ReadOnly, true);
        mChooser->setFileMode(QFileDialog::Directory);
        mChooser->setAcceptMode(QFileDialog::AcceptOpen);
        mChooser->setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
        mChooser->setWindowModality(Qt::WindowModal);
        // Connected only when the dialog is made. Outside this branch each opening would add a
        // connection, and the third would run the slot three times.
        connect(mChooser, &QFileDialog::finished, this, &KVLocationSaver::savePanelDidEnd);
    }
    // Each opening starts from the home folder again, not from where the last one ended.
    mChooser->setDirectory(QString::fromStdString(kvplatform::ExpandTildeInPath("~/")));
    mChooser->open();
}

void KVLocationSaver::savePanelDidEnd(int result) {
    if (!mChooser) return;
    // The chooser closes on Return while its completion pop-up is open; the
    // pop-up is a window of its own and would stay behind, floating.
    for (QCompleter* completer : mChooser->findChildren<QCompleter*>())
        if (QAbstractItemView* popup = completer->popup()) popup->hide();
    // Tested after the pop-ups are hidden, so that a cancelled chooser is tidied up too.
    if (result != QDialog::Accepted) return;
    const QStringList chosen = mChooser->selectedFiles();
    if (chosen.isEmpty()) return;
    struct stat st;
    const std::string path = chosen.first().toStdString();
    const kvplatform::AsInvokingUser asUser;
    // Tested with the user's identity, like the listing. stat follows symbolic links, so a link to
    // a folder counts as one. If the test fails, the field silently keeps its text.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) mChooseLocationField->setText(chosen.first());
    // A folder named in the field is created only once it has passed the
    // location tests (Next), never here: the field may name the medium.
}

// Takes string keys, not finished texts: the lookup happens here, so a caller must not translate
// them first.
void KVLocationSaver::pathAlertPanelWithString(const QString& titleKey, const QString& messageKey) {
    KVController::showSheet(
        mLocationSaveView.get(), QString::fromStdString(kvplatform::LocalizedString(titleKey.toStdString())),
        QString::fromStdString(kvplatform::LocalizedString(messageKey.toStdString())));
}
