// Kestrelvault: the desktop application's entry point. A start without the
// marker relaunches the program with administrator rights through pkexec and
// waits for it (KVRelaunch.h); the privileged start runs the application.
#include <cstdlib>

#include <QApplication>

#include "KVController.h"
#include "KVInvokingUser.h"
#include "KVLauncher.h"
#include "KVPlatform.h"
#include "KVRelaunch.h"

namespace {

int RunApplication(int argc, char** argv) {
    // Before any thread: the user's groups, for the file work done as the
    // user (KVInvokingUser.h).
    kvplatform::AdoptInvokingUserGroups();
    // The privileged instance draws on the user's X display unless told otherwise.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelvault"));
    QApplication::setQuitOnLastWindowClosed(KVController::applicationShouldTerminateAfterLastWindowClosed());
    KVController controller(KVController::Loaded);
    controller.awakeFromNib();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    kvplatform::EnsureStandardDescriptors();
    int listenFd = -1;
    return kvplatform::RunEntry(
        argc, argv, kvplatform::SelfExecutable(),
        [&listenFd](const std::vector<std::string>& args) {
            // The socket exists before the child, so the child always finds it.
            listenFd = kvplatform::CreateLauncherSocket();
            return kvplatform::SpawnProcess(args);
        },
        [&listenFd](pid_t child) { return kvplatform::ServeUntilChildExits(listenFd, child); },
        [argc, argv] { return RunApplication(argc, argv); });
}
