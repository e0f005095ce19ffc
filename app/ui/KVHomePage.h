// The home page: the program's title band with the help pop-up at its
// right, the five TrackButtons (tags 0 scan, 1 advanced scan, 2 tools,
// 3 help, 4 exit) in a row, and the description field under them that the
// buttons fill while the pointer is over them. The About panel.
#pragma once

#include <QDialog>
#include <QWidget>

class QLabel;
class QToolButton;
class TrackButton;

class KVHomePage : public QWidget {
    Q_OBJECT
public:
    explicit KVHomePage(QWidget* parent = nullptr);
    TrackButton* button(int tag) const { return mButtons[tag]; }
    QToolButton* helpButton() const { return mHelpBttn; }
    QLabel* descriptionField() const { return mDescriptionField; }

private:
    TrackButton* mButtons[5] = {};
    QToolButton* mHelpBttn = nullptr;
    QLabel* mDescriptionField = nullptr;
};

class KVAboutPanel : public QDialog {
    Q_OBJECT
public:
    explicit KVAboutPanel(QWidget* parent = nullptr);
};
