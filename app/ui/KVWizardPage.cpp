/*
 * Builds the page's fixed frame once, in the constructor, stacking band, line, content and button
 * bar without gaps. Only the three layouts filled later are kept: callers put their widgets into
 * the body and get bottom buttons from addButton(). Qt's parent chain owns everything made here.
 */
#include "KVWizardPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "KVControls.h"

KVWizardPage::KVWizardPage(const QString& title, const QString& explanation, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* band = new KVWhiteBox(this);
    band->setObjectName(QStringLiteral("mTitleBand"));
    band->setFrameShape(QFrame::NoFrame);
    auto* bandLayout = new QVBoxLayout(band);
    bandLayout->setContentsMargins(20, 14, 20, 14);
    auto* titleLabel = new QLabel(title, band);
    titleLabel->setObjectName(QStringLiteral("mPageTitle"));
    QFont big = titleLabel->font();
    // Scales the default font rather than setting a fixed size: 10 points become 14.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    titleLabel->setFont(big);
    auto* explain = new QLabel(explanation, band);
    explain->setObjectName(QStringLiteral("mPageExplanation"));
    explain->setWordWrap(true);
    bandLayout->addWidget(titleLabel);
    bandLayout->addWidget(explain);
    outer->addWidget(band);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    auto* content = new QWidget(this);
    mBody = new QVBoxLayout(content);
    mBody->setContentsMargins(20, 14, 20, 8);
    // Stretch 1 gives the content all spare height; the band and the bar have no stretch.
    outer->addWidget(content, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(20, 8, 20, 16);
    mLeft = new QHBoxLayout;
    mRight = new QHBoxLayout;
    bar->addLayout(mLeft);
    bar->addStretch(1);
    bar->addLayout(mRight);
    outer->addLayout(bar);
}

// Buttons stand in the order of the calls, so on the right Back must be added before Next. The
// page owns the returned button.
QPushButton* KVWizardPage::addButton(const QString& objectName, const QString& text, bool right) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(objectName);
    button->setMinimumWidth(96);
    (right ? mRight : mLeft)->addWidget(button);
    return button;
}
