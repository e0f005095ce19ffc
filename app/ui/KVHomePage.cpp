/*
 * Builds the home page and the About panel and connects their buttons. Pointing at one of the five
 * large buttons fills the description field below the row, while clicking one also arms a guard
 * shared by all five. The guard first just notes where the buttons' mouse releases happen. Once
 * armed, it filters the whole application's mouse buttons for one double-click interval, then
 * takes itself off again. The About panel's link buttons go straight to the shared controller.
 */
#include "KVHomePage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QToolButton>
#include <QVBoxLayout>

#include "KVController.h"
#include "KVControls.h"

namespace {

// A button of the home page opens another page (or window) under the
// pointer: the second click of a double click would land on it, on a row of
// the volume step's table for one. So after a button's click, a click on its
// window within the double-click interval and distance of it (the second
// click of a double click) is ignored, as the volume step's Refresh button
// ignores its own.
class SecondClickGuard : public QObject {
public:
    // Being a child of the page, the guard dies with it, so the plain pointer to the page stays
    // valid for the guard's life.
    explicit SecondClickGuard(QWidget* page) : QObject(page), mPage(page) {}

    // Watches `button` for where its clicks end.
    void watch(QWidget* button) { button->installEventFilter(this); }

    // The button has been clicked (at the release seen last).
    void arm() {
        // The window is taken at each click rather than at construction, when the page need not
        // yet sit in its final window.
        mWindow = mPage->window();
        mSince.start();
        // The same object serves as filter on the buttons and on the application; mInstalled tells
        // eventFilter which of the two phases it is in. A further click while still installed only
        // restarts the timer.
        if (!mInstalled) qApp->installEventFilter(this);
        mInstalled = true;
    }

protected:
    // Returning true swallows the event, returning false lets it go on. Events other than the
    // three mouse button ones pass at once, which also makes the cast to QMouseEvent below valid.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return false;
        const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
        if (!mInstalled || !mSince.isValid()) {
            // A filter runs before the watched object's own handling, so the position is stored
            // before the button emits clicked and arm() starts the timer.
            if (type == QEvent::MouseButtonRelease) mClickedAt = at;  // a button's, before its click
            return false;
        }
        // No timer ends the guard: the first mouse button event after the interval does. With an
        // interval of 400 ms, a press at 150 ms is still tested below, while one at 400 ms removes
        // the filter and passes.
        if (mSince.elapsed() >= QApplication::doubleClickInterval()) {
            qApp->removeEventFilter(this);
            mInstalled = false;
            mSince.invalidate();
            // This release may itself complete a click on a watched button, so it is recorded as
            // in the unarmed state; otherwise the next arm() would measure from an old position.
            if (type == QEvent::MouseButtonRelease) mClickedAt = at;
            return false;
        }
        // Qt also shows the application filter the event on its way to the QWindow, which is no
        // QWidget; the cast then gives null and the event passes, to be judged when it reaches the
        // widget.
        auto* widget = qobject_cast<QWidget*>(watched);
        const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
        // The distance is the sum of both axes: 3 pixels right and 2 down count as 5. A click in
        // another window, such as a dialog just opened, passes even at the same spot.
        return widget && mWindow && widget->window() == mWindow && (at - mClickedAt).manhattanLength() <= distance;
    }

private:
    QWidget* mPage;
    QPointer<QWidget> mWindow;
    // In global coordinates, because the second click may reach a different widget from the first
    // and local positions could not be compared.
    QPointF mClickedAt;
    QElapsedTimer mSince;
    bool mInstalled = false;
};

}  // namespace

KVHomePage::KVHomePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mHomePageView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* band = new KVWhiteBox(this);
    band->setObjectName(QStringLiteral("mHomeBand"));
    auto* bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(20, 16, 16, 16);
    auto* logo = new QLabel(band);
    logo->setPixmap(KVBundleIcon(QStringLiteral("Kestrelvault.png")).pixmap(56, 56));
    bandLayout->addWidget(logo);
    auto* titles = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Kestrelvault"), band);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 2.0);
    big.setBold(true);
    title->setFont(big);
    auto* subtitle = new QLabel(KVLocalized("KV_HOME_SUBTITLE"), band);
    subtitle->setObjectName(QStringLiteral("mHomeSubtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    bandLayout->addLayout(titles, 1);
    mHelpBttn = new QToolButton(band);
    mHelpBttn->setObjectName(QStringLiteral("mHelpBttn"));
    mHelpBttn->setText(QStringLiteral("Help"));
    mHelpBttn->setIcon(KVBundleIcon(QStringLiteral("help.tif")));
    mHelpBttn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    mHelpBttn->setPopupMode(QToolButton::InstantPopup);
    // InstantPopup already opens the menu on a plain press, so the style rule drops the small
    // arrow Qt would draw beside the text.
    mHelpBttn->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    bandLayout->addWidget(mHelpBttn, 0, Qt::AlignTop);
    outer->addWidget(band);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    // This stretch of 1 and the stretch of 2 at the end share the spare height: of 300 free
    // pixels, 100 go above the buttons and 200 below the description.
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    row->addStretch(1);
    // The three tables run in parallel and are indexed by the tag, so their order must match the
    // tags: tag 1 gives mAdvScanButton, "Advanced Scan" and advance.tif.
    static const char* const kNames[5] = {"mScanButton", "mAdvScanButton", "mToolsButton", "mHelpButton",
                                          "mExitButton"};
    static const char* const kTitles[5] = {"Scan", "Advanced Scan", "Tools", "Help", "Exit"};
    static const char* const kImages[5] = {"scan_1.tif", "advance.tif", "tools_1.tif", "help_1.tif", "exit_1.tif"};
    for (int tag = 0; tag < 5; ++tag) {
        auto* b = new TrackButton(tag, QString::fromLatin1(kTitles[tag]),
                                  KVBundleIcon(QString::fromLatin1(kImages[tag])), this);
        b->setObjectName(QString::fromLatin1(kNames[tag]));
        b->setIconSize(QSize(72, 72));
        b->setMinimumWidth(120);
        mButtons[tag] = b;
        row->addWidget(b);
    }
    row->addStretch(1);
    outer->addLayout(row);

    mDescriptionField = new QLabel(this);
    mDescriptionField->setObjectName(QStringLiteral("mDescriptionField"));
    mDescriptionField->setWordWrap(true);
    mDescriptionField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Reserves the height while the field is still empty, so that a short description appearing
    // does not shift the buttons. A line spacing of 16 gives 56 pixels.
    mDescriptionField->setMinimumHeight(mDescriptionField->fontMetrics().lineSpacing() * 3 + 8);
    mDescriptionField->setContentsMargins(60, 12, 60, 0);
    outer->addWidget(mDescriptionField);
    outer->addStretch(2);
    // A second loop, because the field is created after the buttons to follow them in the layout.
    for (TrackButton* b : mButtons) b->setDescriptionField(mDescriptionField);
    // Connected before the controller's actions: the guard is up before the
    // next page is.
    auto* guard = new SecondClickGuard(this);
    for (TrackButton* b : mButtons) {
        guard->watch(b);
        connect(b, &QToolButton::clicked, guard, [guard] { guard->arm(); });
    }
}

KVAboutPanel::KVAboutPanel(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("mAboutWindow"));
    setWindowTitle(QStringLiteral("About Kestrelvault"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 20, 28, 20);
    auto* logo = new QLabel(this);
    logo->setPixmap(KVBundleIcon(QStringLiteral("AboutKV.tif")).pixmap(64, 64));
    logo->setAlignment(Qt::AlignHCenter);
    layout->addWidget(logo);
    auto* name = new QLabel(QStringLiteral("Kestrelvault"), this);
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);
    auto* text = new QLabel(KVLocalized("KV_ABOUT_TEXT"), this);
    text->setObjectName(QStringLiteral("mAboutText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    text->setMinimumWidth(340);
    layout->addWidget(text);
    auto* links = new QHBoxLayout;
    auto* web = new cursorButton(QStringLiteral("Web site"), this);
    web->setObjectName(QStringLiteral("mWebSiteButton"));
    auto* mail = new cursorButton(QStringLiteral("Contact"), this);
    mail->setObjectName(QStringLiteral("mMailButton"));
    links->addStretch(1);
    links->addWidget(web);
    links->addWidget(mail);
    links->addStretch(1);
    layout->addLayout(links);
    auto* close = new QPushButton(QStringLiteral("OK"), this);
    close->setObjectName(QStringLiteral("mAboutCloseButton"));
    layout->addWidget(close, 0, Qt::AlignHCenter);
    // The number picks the target: 0 for the web site, 1 for contact. The controller is looked up
    // at the click, not while the panel is built.
    connect(web, &QPushButton::clicked, this, [] { KVController::sharedController()->launchWebSite(0); });
    connect(mail, &QPushButton::clicked, this, [] { KVController::sharedController()->launchWebSite(1); });
    // Hiding sets no result and emits no finished signal; the panel object remains and can be
    // shown again.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}
