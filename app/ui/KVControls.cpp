/*
 * Turns bundle file names and string keys into Qt icons and strings, and gives the pages' controls
 * their hover feedback, tinted background and shortened text. Enter and leave events run Qt's own
 * handling first, then call mouseEntered and mouseExited, which hold the state changes. A
 * TrackButton's tag leads through one table to its hover image and description key, which the
 * bundle helpers then load. A cursorButton changes application-wide state, so it records whether
 * it has a cursor pushed.
 */
#include "KVControls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>

#include "KVLocalizedStrings.h"

QIcon KVBundleIcon(const QString& name) {
    const QString path = QString::fromStdString(kvplatform::PathForResource(name.toStdString()));
    // A file that is absent or cannot be decoded leaves a null pixmap, and the null icon returned
    // for it lets callers test isNull().
    QPixmap pixmap(path);
    if (pixmap.isNull()) return QIcon();
    return QIcon(pixmap);
}

QString KVLocalized(const char* key, const char* fallback) {
    return QString::fromStdString(kvplatform::LocalizedString(key, fallback));
}

// The button has no parent yet: the caller owns it until a parent widget, or a layout installed on
// one, takes it over.
QPushButton* KVNamedButton(const QString& title, const char* objectName) {
    auto* button = new QPushButton(title);
    button->setObjectName(QString::fromLatin1(objectName));
    return button;
}

// mCurrentImage holds the normal icon apart from the displayed one, because hovering overwrites
// the button's icon and mouseExited needs one to put back.
TrackButton::TrackButton(int tag, const QString& title, const QIcon& normalImage, QWidget* parent)
    : QToolButton(parent), mTag(tag), mCurrentImage(normalImage) {
    setText(title);
    setIcon(normalImage);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(true);
    setAttribute(Qt::WA_Hover);
}

void TrackButton::mouseEntered() {
    if (!isEnabled()) return;
    const QIcon hover = getMouseOverImageForTag(mTag);
    setIcon(hover);
    setText(text());
    // The QPointer turns null when the label is destroyed, so a button that outlives its field
    // just skips the text.
    if (mDescriptionField) mDescriptionField->setText(getDescriptionStringForTag(mTag));
}

void TrackButton::mouseExited() {
    if (!isEnabled()) return;
    setIcon(mCurrentImage);
}

void TrackButton::enterEvent(QEnterEvent* event) {
    QToolButton::enterEvent(event);
    mouseEntered();
}

void TrackButton::leaveEvent(QEvent* event) {
    QToolButton::leaveEvent(event);
    mouseExited();
}

namespace {

// Each home button's mouse-over image and description key, by tag.
struct TagLook {
    const char* mouseOverImage;
    const char* descriptionKey;
};
// The row's position is its tag, so reordering rows changes which button gets which image and
// text.
const TagLook kTagLooks[] = {
    {"scan_mouseOver_1.tif", "D_ScanDescription"},  {"advanceOver.tif", "D_AdvScanDescription"},
    {"tools_mouseOver_1.tif", "D_ToolDescription"}, {"help_mouseOver_1.tif", "D_HelpDescription"},
    {"exit_mouseOver_1.tif", "D_ExitDescription"},
};

const TagLook* LookForTag(int tag) {
    // With five rows, tag 4 gives the last one, while 5 and -1 give null; the sign is tested
    // before the cast to size_t.
    return tag >= 0 && size_t(tag) < sizeof kTagLooks / sizeof kTagLooks[0] ? &kTagLooks[tag] : nullptr;
}

}  // namespace

QString TrackButton::mouseOverImageNameForTag(int tag) {
    const TagLook* look = LookForTag(tag);
    return look ? QString::fromLatin1(look->mouseOverImage) : QString();
}

QIcon TrackButton::getMouseOverImageForTag(int tag) {
    const QString name = mouseOverImageNameForTag(tag);
    return name.isEmpty() ? QIcon() : KVBundleIcon(name);
}

QString TrackButton::descriptionKeyForTag(int tag) {
    const TagLook* look = LookForTag(tag);
    return look ? QString::fromLatin1(look->descriptionKey) : QString();
}

QString TrackButton::getDescriptionStringForTag(int tag) {
    const QString key = descriptionKeyForTag(tag);
    if (key.isEmpty()) return QString();
    // The temporary byte array lives until the whole expression ends, so the key pointer stays
    // valid throughout the call.
    return KVLocalized(key.toUtf8().constData());
}

cursorButton::cursorButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setFlat(true);
    setAttribute(Qt::WA_Hover);
}

cursorButton::~cursorButton() {
    // A button destroyed under the pointer must still pop its cursor, or the hand would stay on
    // for the whole application.
    if (mPushed) QApplication::restoreOverrideCursor();
}

void cursorButton::mouseEntered() {
    // A second enter without a leave must not push again, since the leave pops only one cursor.
    if (mPushed) return;
    QApplication::setOverrideCursor(Qt::PointingHandCursor);
    mPushed = true;
}

void cursorButton::mouseExited() {
    if (!mPushed) return;
    QApplication::restoreOverrideCursor();
    mPushed = false;
}

void cursorButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    mouseEntered();
}

void cursorButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    mouseExited();
}

KVWhiteBox::KVWhiteBox(QWidget* parent) : QFrame(parent) {}

void KVWhiteBox::setOpacity(float opacity) {
    // Clamped to the range setAlphaF accepts: 1.5 becomes 1.0 and -0.2 becomes 0.
    m_fOpacity = opacity < 0.0f ? 0.0f : opacity > 1.0f ? 1.0f : opacity;
    update();
}

void KVWhiteBox::setBackgroundColor(const QColor& color) {
    m_BackgroundColor = color;
    update();
}

void KVWhiteBox::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before QFrame paints, as a widget allows only one
        // active painter at a time.
        QPainter painter(this);
        QColor fill = m_BackgroundColor;
        fill.setAlphaF(m_fOpacity);
        painter.fillRect(rect(), fill);
    }
    QFrame::paintEvent(event);
}

KVElidedLabel::KVElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
}

QSize KVElidedLabel::minimumSizeHint() const {
    // Reporting the minimum width instead of the text's width keeps a long text from widening the
    // layout; the height still comes from QLabel.
    return QSize(minimumWidth(), QLabel::minimumSizeHint().height());
}

QSize KVElidedLabel::sizeHint() const {
    return QSize(minimumWidth(), QLabel::sizeHint().height());
}

void KVElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Elided afresh at each paint, so the text follows the current width, and the tool tip is
    // cleared once the whole text fits.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    setToolTip(shown == text() ? QString() : text());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(area, static_cast<int>(alignment() | Qt::TextSingleLine), shown);
}

