// The frame every wizard page shares: a white title band with the page's
// title and a line of explanation, the page's content, and a bar of buttons
// at the bottom (Home on the left; Back and Next on the right).
#pragma once

#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

class KVWizardPage : public QWidget {
    Q_OBJECT
public:
    KVWizardPage(const QString& title, const QString& explanation, QWidget* parent = nullptr);
    // The content area (vertical).
    QBoxLayout* body() const { return mBody; }
    // Adds a button to the bottom bar: at the left (after earlier left
    // buttons) or at the right (after earlier right buttons).
    QPushButton* addButton(const QString& objectName, const QString& text, bool right);

private:
    QBoxLayout* mBody = nullptr;
    QHBoxLayout* mLeft = nullptr;
    QHBoxLayout* mRight = nullptr;
};
