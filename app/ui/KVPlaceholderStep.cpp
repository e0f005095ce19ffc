/*
 * Builds a page with a notice and working navigation, usable either as a wizard step or as the
 * tools page. The wizard pointer decides which buttons exist and where Home leads.
 */
#include "KVPlaceholderStep.h"

#include <QLabel>
#include <QPushButton>
#include <QBoxLayout>

#include "KVController.h"
#include "KVScanController.h"
#include "KVWizardPage.h"

KVPlaceholderStep::KVPlaceholderStep(KVScanController* wizard, const QString& title)
    : mView(std::make_unique<KVWizardPage>(title, QStringLiteral("This page is not part of this build."))) {
    mView->body()->addStretch(1);
    QPushButton* home = mView->addButton(QStringLiteral("mHomeButton"), QStringLiteral("Home"), false);
    if (wizard) {
        // The wizard is the connection's context, so the click is disconnected when the wizard is
        // destroyed and the captured pointer is not used after that.
        QObject::connect(home, &QPushButton::clicked, wizard, [wizard] { wizard->goHome(); });
        QPushButton* back = mView->addButton(QStringLiteral("mBackButton"), QStringLiteral("Back"), true);
        QObject::connect(back, &QPushButton::clicked, wizard, [wizard] { wizard->goBack(); });
    } else {
        // Without a wizard the button itself serves as context.
        QObject::connect(home, &QPushButton::clicked, home,
                         [] { KVController::sharedController()->advanceToHome(); });
    }
}

KVPlaceholderStep::~KVPlaceholderStep() = default;

QWidget* KVPlaceholderStep::selfView() { return mView.get(); }

void KVPlaceholderStep::controlTheToolOperation() { KVController::sharedController()->showPage(mView.get()); }
