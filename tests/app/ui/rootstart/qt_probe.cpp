// A plain Qt program that hands its arguments to Qt: the control that shows a
// plug-in folder is one Qt loads from when it is told to.
#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    return 0;
}
