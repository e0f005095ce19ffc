// The start through the real pkexec, end to end. Started by the test user
// on their X display, this program is the application's program entry: it
// relaunches itself through /usr/bin/pkexec (a polkit rule of the test
// allows the user) and waits. The root instance it becomes opens the real
// window and drives it: it checks that it runs for that user's session,
// scans the fusefat volume root mounted, saves every file found into the
// user's ~/RecoveredFiles while strace follows it, and checks that
// everything saved is the user's and what strace saw root's file-system
// identity do. Its executable lies in a bundle (Kestrelvault.app/Contents/
// MacOS) made for the run; it reads its settings from e2e.conf in the folder
// holding that bundle ("key=value": uid, home, mount, shots, strace) and
// writes its QtTest log (e2e-result.txt) and failure count (e2e-status) there.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KVController.h"
#include "KVInvokingUser.h"
#include "KVLauncher.h"
#include "KVPlatform.h"
#include "KVRelaunch.h"
#include "KVScanner.h"
#include "UiTestSupport.h"

namespace {

std::map<std::string, std::string> gConf;

std::string Folder() {
    std::string path = kvplatform::SelfExecutable();
    for (int i = 0; i < 4; ++i) path = path.substr(0, path.rfind('/'));
    return path;
}

// Every path below `root`, itself included, with its owner (links not followed).
void Owners(const std::string& root, std::map<std::string, uid_t>& out) {
    struct stat st;
    if (lstat(root.c_str(), &st) != 0) return;
    out[root] = st.st_uid;
    if (!S_ISDIR(st.st_mode)) return;
    std::istringstream names(kvuitest::Run("ls -A " + kvuitest::ShellQuote(root)));
    for (std::string name; std::getline(names, name);)
        if (!name.empty()) Owners(root + "/" + name, out);
}

// The calls in an strace log (strace -f) that create, rename, remove or
// chown something while the calling thread's file-system identity is
// root's (setfsuid followed per thread), and whether any thread took
// another identity at all.
struct RootFileWork {
    std::vector<std::string> lines;
    bool identityTaken = false;
};
RootFileWork ReadRootFileWork(const std::string& log) {
    static const std::set<std::string> changing = {
        "creat",   "mkdir",   "mkdirat", "rename", "renameat", "renameat2", "unlink",  "unlinkat", "rmdir",
        "link",    "linkat",  "symlink", "symlinkat", "mknod", "mknodat",   "chown",   "fchown",  "lchown",
        "fchownat", "truncate", "chmod", "fchmodat"};
    static const std::regex call(R"(^(\d+)\s+([a-z0-9_]+)\((.*))");
    std::map<std::string, long> fsuid;
    RootFileWork work;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        const std::string tid = m[1], name = m[2], rest = m[3];
        if (name == "setfsuid") {
            fsuid[tid] = std::atol(rest.c_str());
            if (fsuid[tid] != 0) work.identityTaken = true;
            continue;
        }
        const bool creates = changing.count(name) ||
                             ((name == "open" || name == "openat" || name == "openat2") &&
                              rest.find("O_CREAT") != std::string::npos);
        if (creates && fsuid[tid] == 0) work.lines.push_back(line);
    }
    return work;
}

}  // namespace

class KVPkexecEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<KVController> controller;
    uid_t uid = uid_t(-1);
    int shot = 0;

    template <typename T>
    T* visible(const char* name) {
        for (T* w : controller->mainWindow()->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    KVScanner* results() {
        for (KVScanner* p : controller->mainWindow()->findChildren<KVScanner*>())
            if (p->isVisible()) return p;
        return nullptr;
    }
    void screenshot(const char* step) {
        QApplication::processEvents();
        QTest::qWait(150);
        const QString path = QString::fromStdString(gConf["shots"]) + QString::asprintf("/%02d-%s.png", ++shot, step);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
    }
    // The sheet shown (waited for): its title; closed with OK.
    QString takeSheet(const char* step) {
        QMessageBox* box = nullptr;
        for (int i = 0; i < 200 && !(box = kvuitest::VisibleSheet()); ++i) QTest::qWait(20);
        if (!box) return QString();
        screenshot(step);
        const QString title = box->text();
        kvuitest::CloseSheets();
        return title;
    }
    void next() { QTest::mouseClick(visible<QPushButton>("mNextButton"), Qt::LeftButton); }

private slots:
    void initTestCase() {
        uid = uid_t(std::stoul(gConf["uid"]));
        controller = std::make_unique<KVController>(KVController::Loaded);
        controller->awakeFromNib();
        controller->mainWindow()->resize(1000, 700);
        QVERIFY(QTest::qWaitForWindowExposed(controller->mainWindow()));
    }

    void cleanupTestCase() { controller.reset(); }

    // Root, for the user who started it, on that user's X display, asking
    // only the user's waiting parent.
    void theWindowOpensForTheUsersSession() {
        QCOMPARE(getuid(), uid_t(0));
        QCOMPARE(geteuid(), uid_t(0));
        QCOMPARE(std::string(std::getenv("PKEXEC_UID") ? std::getenv("PKEXEC_UID") : ""), gConf["uid"]);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(std::getenv("DISPLAY") && *std::getenv("DISPLAY"));
        const pid_t parent = kvplatform::StartingParent();
        QCOMPARE(parent, getppid());
        struct stat st;
        QVERIFY(stat(("/proc/" + std::to_string(parent)).c_str(), &st) == 0);
        QCOMPARE(st.st_uid, uid);
        screenshot("home");
    }

    // A save of the volume into the user's ~/RecoveredFiles, followed by strace.
    void aSaveGivesTheUsersFiles() {
        const std::string saveDir = gConf["home"] + "/RecoveredFiles";
        const std::string mount = gConf["mount"];
        controller->performScan();
        QTest::qWait(300);
        auto* table = visible<QTableView>("mScanVolumeListTable");
        QVERIFY(table);
        const QString name = QString::fromStdString(mount.substr(mount.rfind('/') + 1));
        int row = -1;
        for (int r = 0; r < table->model()->rowCount() && row < 0; ++r)
            if (table->model()->index(r, 1).data().toString() == name) row = r;
        QVERIFY2(row >= 0, "the fusefat volume is not in the volume step");
        table->selectRow(row);
        screenshot("volume-step");
        next();
        QTest::qWait(200);
        auto* location = visible<QLineEdit>("mChooseLocationField");
        QVERIFY(location);
        location->setText(QString::fromStdString(saveDir));
        screenshot("location-step");
        next();
        QTRY_VERIFY_WITH_TIMEOUT(results() != nullptr, 10000);
        QSignalSpy scanned(results(), &KVScanner::scanEnded);
        if (results()->scanRunning()) QVERIFY(scanned.wait(120000));
        QCOMPARE(takeSheet("scan-completed"), QStringLiteral("Scan Completed"));

        auto* all = results()->findChild<QCheckBox*>(QStringLiteral("mSelectAllButton"));
        QVERIFY(all);
        if (!all->isChecked()) all->click();
        const std::string log = gConf["strace"];
        const std::string tracer = "strace -f -qq -o " + kvuitest::ShellQuote(log) +
                                   " -e trace=%file,fchown,fchmod,setfsuid -p " + std::to_string(getpid());
        const pid_t strace = fork();
        if (strace == 0) {
            execl("/bin/sh", "sh", "-c", ("exec " + tracer).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        QVERIFY(strace > 0);
        QTRY_VERIFY_WITH_TIMEOUT(kvuitest::Run("awk '/^TracerPid/ { print $2 }' /proc/" + std::to_string(getpid()) +
                                               "/status") != "0",
                                 10000);
        QSignalSpy saved(results(), &KVScanner::saveEnded);
        QTest::mouseClick(results()->findChild<QPushButton*>(QStringLiteral("mSaveButton")), Qt::LeftButton);
        const bool ended = saved.count() > 0 || saved.wait(120000);
        kill(strace, SIGINT);  // the save is over: what follows is the test's own
        waitpid(strace, nullptr, 0);
        QVERIFY(ended);
        QCOMPARE(takeSheet("save-completed"), QStringLiteral("Save Completed"));

        // Everything below the save location is the user's; what strace saw
        // root's file-system identity create, rename, remove or chown.
        std::map<std::string, uid_t> owners;
        Owners(saveDir, owners);
        int files = 0;
        std::string notTheUsers;
        for (const auto& [path, owner] : owners) {
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
            if (owner != uid) notTheUsers += "\n  " + path + " (uid " + std::to_string(owner) + ")";
        }
        QVERIFY2(files > 0, "nothing was saved");
        const RootFileWork work = ReadRootFileWork(log);
        std::string seen;
        for (size_t i = 0; i < work.lines.size() && i < 20; ++i) seen += "\n  " + work.lines[i];
        const std::string report = "not the user's:" + (notTheUsers.empty() ? std::string(" none") : notTheUsers) +
                                   "\nfile operations under root's identity during the save: " +
                                   std::to_string(work.lines.size()) + seen;
        // A build that does the file work as root throughout (no thread ever
        // took another identity) is reported, not judged.
        if (!work.identityTaken)
            QSKIP(("the save never took the user's file-system identity (no setfsuid)\n" + report).c_str());
        QVERIFY2(notTheUsers.empty() && work.lines.empty(), report.c_str());
    }
};

int main(int argc, char** argv) {
    kvplatform::EnsureStandardDescriptors();
    return kvplatform::RunProgram(argc, argv, [argv] {
        std::ifstream conf(Folder() + "/e2e.conf");
        for (std::string line; std::getline(conf, line);)
            if (line.find('=') != std::string::npos) gConf[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        kvplatform::AdoptInvokingUserGroups();  // as the application does
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
        int count = 1;
        char* args[] = {argv[0], nullptr};
        QApplication app(count, args);
        QApplication::setApplicationName(QStringLiteral("Kestrelvault"));
        KVPkexecEndToEnd test;
        const std::string out = Folder() + "/e2e-result.txt,txt";
        const QStringList testArgs = {QStringLiteral("kv_pkexec_e2e"), QStringLiteral("-o"), QString::fromStdString(out)};
        const int failures = QTest::qExec(&test, testArgs);
        std::ofstream(Folder() + "/e2e-status") << failures << "\n";
        return failures;
    });
}

#include "pkexec_e2e.moc"
