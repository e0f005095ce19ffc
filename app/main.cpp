// Kestrelvault: the desktop application's entry point. A start without the
// marker relaunches the program with administrator rights through pkexec and
// waits for it (KVRelaunch.h); the privileged start runs the application.
#include <cstdlib>

#include <QApplication>

#include "KVController.h"
#include "KVLauncher.h"
#include "KVPlatform.h"
#include "KVRelaunch.h"

int main(int argc, char** argv) {
    kvplatform::EnsureStandardDescriptors();
    if (!kvplatform::IsPrivilegedStart(argc, argv)) {
        const int listenFd = kvplatform::CreateLauncherSocket();
        return kvplatform::Relaunch(kvplatform::SelfExecutable(), kvplatform::SpawnProcess,
                                    [listenFd](pid_t child) { return kvplatform::ServeUntilChildExits(listenFd, child); });
    }
    // The privileged instance draws on the user's X display unless told otherwise.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelvault"));
    QApplication::setQuitOnLastWindowClosed(KVController::applicationShouldTerminateAfterLastWindowClosed());
    KVController controller(KVController::Loaded);
    controller.awakeFromNib();
    const int result = app.exec();
    return result;
}
