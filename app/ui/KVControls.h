// The custom controls of the pages.
//
// TrackButton: a home-page button that, while the pointer is over it and the
// button is enabled, shows the hover image of its tag and puts the tag's
// description into the home page's description field; leaving restores the
// normal image (the field keeps its text). Qt's hover tracking covers the
// button's current geometry, so hover keeps working after a resize.
//
// cursorButton: a button that shows the pointing-hand cursor while the
// pointer is over it (the application's override-cursor stack: pushed on
// enter, popped on leave).
//
// KVWhiteBox: a frame that fills its background with a colour whose alpha is
// replaced by the box's opacity (white and 1.0 unless set), then draws its
// border and content as usual.
#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QToolButton>

#include <QLabel>

// A named image of the bundle (Contents/Resources/<name>); null when missing.
QIcon KVBundleIcon(const QString& name);

// The bundle's localized string of `key`; `fallback` when the key is missing.
QString KVLocalized(const char* key, const char* fallback = "");

// A push button with its title and its object name (the outlet's name).
QPushButton* KVNamedButton(const QString& title, const char* objectName);

class TrackButton : public QToolButton {
    Q_OBJECT
public:
    explicit TrackButton(int tag, const QString& title, const QIcon& normalImage, QWidget* parent = nullptr);

    int tag() const { return mTag; }
    void setDescriptionField(QLabel* field) { mDescriptionField = field; }
    void setCurrentImage(const QIcon& image) { mCurrentImage = image; }
    QIcon getCurrentImage() const { return mCurrentImage; }

    // Only while enabled: hover image and description / normal image.
    void mouseEntered();
    void mouseExited();

    // The hover image and description key of a tag (0 scan, 1 advanced scan,
    // 2 tools, 3 help, 4 exit); none for any other tag.
    static QString mouseOverImageNameForTag(int tag);
    static QIcon getMouseOverImageForTag(int tag);
    static QString descriptionKeyForTag(int tag);
    static QString getDescriptionStringForTag(int tag);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int mTag;
    QIcon mCurrentImage;
    QPointer<QLabel> mDescriptionField;
};

class cursorButton : public QPushButton {
    Q_OBJECT
public:
    explicit cursorButton(const QString& title, QWidget* parent = nullptr);
    ~cursorButton() override;
    void mouseEntered();
    void mouseExited();
    bool cursorPushed() const { return mPushed; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool mPushed = false;
};

class KVWhiteBox : public QFrame {
    Q_OBJECT
public:
    explicit KVWhiteBox(QWidget* parent = nullptr);
    void setOpacity(float opacity);
    float opacity() const { return m_fOpacity; }
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return m_BackgroundColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_fOpacity = 1.0f;
    QColor m_BackgroundColor = Qt::white;
};

// A one-line label that shows a text too long for its width elided in the
// middle, with the whole text as its tool tip; text() stays the whole text.
class KVElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit KVElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
