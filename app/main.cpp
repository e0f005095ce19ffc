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
    // Qt reads its options (-platform, -platformpluginpath, -plugin ...) from
    // the arguments: it is given the program's name alone.
    int argumentCount = argc > 0 ? 1 : 0;
    char* arguments[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication app(argumentCount, arguments);
    QApplication::setApplicationName(QStringLiteral("Kestrelvault"));
    QApplication::setQuitOnLastWindowClosed(KVController::applicationShouldTerminateAfterLastWindowClosed());
    KVController controller(KVController::Loaded);
    controller.awakeFromNib();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    kvplatform::EnsureStandardDescriptors();
    return kvplatform::RunProgram(argc, argv, [argc, argv] { return RunApplication(argc, argv); });
}
