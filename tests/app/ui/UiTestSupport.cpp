#include "UiTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KVMountTable.h"

namespace kvuitest {

// The status is the exit code, or -1 when the pipe cannot be opened or the command does not exit
// normally.
std::string Run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    // A quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/kv-ui-XXXXXX";
    path_ = mkdtemp(tmpl);
}

ScratchDir::~ScratchDir() { Run("rm -rf " + ShellQuote(path_)); }

bool IsMountPoint(const std::string& path) {
    for (const auto& m : kvrules::ReadMountTable())
        if (m.mountPoint == path) return true;
    return false;
}

CardMount::CardMount(const std::string& image, const std::string& name) {
    if (geteuid() != 0) {
        reason_ = "attaching a loop device needs root";
        return;
    }
    if (access("/usr/bin/fusefat", X_OK) != 0 || access("/dev/fuse", F_OK) != 0) {
        reason_ = "fusefat (package fusefat) or /dev/fuse is missing";
        return;
    }
    int status = 0;
    loop_ = Run("losetup -r -f --show " + ShellQuote(image) + " 2>/dev/null", &status);
    if (status != 0 || loop_.empty()) {
        // An empty loop_ tells the destructor that there is nothing to detach.
        loop_.clear();
        reason_ = "losetup -r -f finds no free loop device";
        return;
    }
    mount_ = dir_ / name;
    mkdir(mount_.c_str(), 0755);
    Run("fusefat -o ro,fsname=" + loop_ + " " + ShellQuote(loop_) + " " + ShellQuote(mount_) + " 2>&1", &status);
    // The mount table decides, not the exit status; it is polled for about 5 seconds (50 waits of
    // 100 ms).
    for (int i = 0; i < 50 && !IsMountPoint(mount_); ++i) usleep(100000);
    mounted_ = IsMountPoint(mount_);
    if (!mounted_) reason_ = "fusefat could not mount " + loop_;
}

void CardMount::unmount() {
    if (!mounted_) return;
    Run("fusermount -u " + ShellQuote(mount_) + " 2>/dev/null || umount " + ShellQuote(mount_) + " 2>/dev/null");
    for (int i = 0; i < 50 && IsMountPoint(mount_); ++i) usleep(100000);
    mounted_ = false;
}

// dir_ is destroyed after this body, so its rm -rf runs only once the unmount has been tried.
CardMount::~CardMount() {
    unmount();
    if (!loop_.empty()) Run("losetup -d " + ShellQuote(loop_) + " 2>/dev/null");
}

SmallTmpfs::SmallTmpfs(const std::string& path, const std::string& size, uid_t owner, gid_t group) : path_(path) {
    if (geteuid() != 0) {
        reason_ = "needs root to mount a tmpfs";
        return;
    }
    made_ = mkdir(path_.c_str(), 0755) == 0;
    int status = 0;
    Run("mount -t tmpfs -o size=" + size + " kvsmall " + ShellQuote(path_) + " 2>&1", &status);
    mounted_ = status == 0 && IsMountPoint(path_);
    if (!mounted_) reason_ = "cannot mount a tmpfs here";
    else if (owner != uid_t(-1) && chown(path_.c_str(), owner, group) != 0) reason_ = "cannot give the tmpfs to its user";
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted_) Run("umount " + ShellQuote(path_));
    if (made_) rmdir(path_.c_str());
}

QMessageBox* VisibleSheet() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->objectName() == QLatin1String("kvSheet") && box->isVisible()) return box;
    }
    return nullptr;
}

void CloseSheets() {
    for (int i = 0; i < 20; ++i) {
        QMessageBox* box = VisibleSheet();
        if (!box) {
            // A queued sheet may need the event loop to appear, so one empty look is not enough to
            // return.
            QTest::qWait(20);
            if (!VisibleSheet()) return;
            continue;
        }
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->done(0);
        QTest::qWait(20);
    }
}

}  // namespace kvuitest
