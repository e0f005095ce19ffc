/*
 * Loads the bridge into the test process once and surrounds it with what the tests need: a
 * recorder of its callbacks, disk images, loop devices and FAT mounts. Tests step into its work
 * through symbols that this process exports: a table of seams, and pread and pread64, which can be
 * made to fail for one block device. Gates use the table's moment hook to hold a bridge thread at
 * a chosen point until the test lets it go. Seams, injected errors and recorded messages are
 * shared by the whole process, so a test has to reset what it used.
 */
#include "BridgeHost.h"

#include "TestMedia.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kvbridgetest {

// ---- Small helpers ------------------------------------------------------------------

std::string RunCapture(const std::string& command, int* status) {
    // Trailing newlines are cut from the output below, so a single printed line, such as the node
    // from losetup, serves directly as a path.
    kvtest::CommandResult result = kvtest::RunCommand(command);
    if (status) *status = result.exitStatus;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
}

// A file that cannot be opened gives an empty string, just like an empty file, so callers that
// parse the result simply find no lines.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---- The bridge ------------------------------------------------------------------------

std::string BridgePath() {
    return std::string(KV_APP_DIR) + "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS/Enginebridge";
}

namespace {

// The folder of the drive links, removed at exit after the bridge has
// removed its links (it was made before the bridge was loaded).
struct LinkFolder {
    std::string dir;
    LinkFolder() {
        char tmpl[] = "/tmp/kvbridgelinks.XXXXXX";
        char* made = mkdtemp(tmpl);
        // If no folder can be made, the links go straight into /tmp; the destructor compares with
        // this value so that it does not delete /tmp itself.
        dir = made ? made : "/tmp";
    }
    ~LinkFolder() {
        if (dir != "/tmp") RunCapture("rm -rf '" + dir + "'");
    }
};

}  // namespace

std::string DriveLinkPrefix() {
    static LinkFolder folder;
    return folder.dir + "/disk";
}

// Null stands for both a bridge that did not load and a symbol it does not export.
void* Bridge::Symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

// The load is tried once. After a failure each later call returns the same object with a null
// handle and nothing bound.
Bridge& TheBridge() {
    static Bridge bridge = [] {
        Bridge b;
        // The environment has to be set before dlopen, so that code running while the library
        // loads already finds both values.
        setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1);
        setenv("KV_DRIVE_LINK_PREFIX", DriveLinkPrefix().c_str(), 1);
        b.handle = dlopen(BridgePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!b.handle) return b;
// One name gives the member, its pointer type and the exported symbol, so the three cannot drift
// apart. A missing export leaves that member null.
#define KV_BIND(name) b.name = reinterpret_cast<decltype(b.name)>(b.Symbol(#name))
        KV_BIND(SectorScan);
        KV_BIND(ScanDrive);
        KV_BIND(QuickScan);
        KV_BIND(KV_RecoverDeletedFiles);
        KV_BIND(KV_RecoverFileFromSector);
        KV_BIND(KV_WipeDrive);
        KV_BIND(KV_PauseEvent);
        KV_BIND(RefreshVolume);
        KV_BIND(PhysicalSectorScan);
        KV_BIND(KV_RecoverDeletedPhysicalFiles);
        KV_BIND(KV_PausePhysicalEvent);
        KV_BIND(KV_PysicalRefreshVolume);
#undef KV_BIND
        return b;
    }();
    return bridge;
}

// ---- The application's callback ---------------------------------------------------------

Recorder& Recorder::Instance() {
    static Recorder recorder;
    return recorder;
}

// The bridge calls this as a plain function without a context pointer, so it finds its recorder
// through Instance.
void Recorder::Callback(_Message1 message, _DataRecoverd* data) {
    Recorder& self = Instance();
    Message m;
    // The texts are copied into strings, so a recorded message does not depend on how long the
    // bridge keeps its buffers.
    m.identifier = message.identifier ? message.identifier : "(null)";
    m.value = message.value;
    m.text = message.text ? message.text : "(null)";
    // Only in these end messages is value taken as the number of records in data: a value of 3
    // copies data[0] to data[2]. For other messages data is not read.
    bool end = m.identifier == KV_MSG_FINISHED_SCAN || m.identifier == KV_MSG_FINISHED_ADV_SCAN ||
               m.identifier == KV_MSG_QUICK_FAT16 || m.identifier == KV_MSG_QUICK_FAT32;
    for (int32_t i = 0; end && data && i < message.value; ++i) m.records.push_back(data[i].record);
    std::function<void(const Message&)> hook;
    {
        std::lock_guard<std::mutex> guard(self.lock_);
        self.messages_.push_back(m);
        // The hook is copied under the lock and called after its release, so it may itself call
        // Clear, SetHook or Count without a deadlock. Waiters are woken first, so a hook that
        // blocks does not hide the message from WaitFor.
        hook = self.hook_;
    }
    self.changed_.notify_all();
    if (hook) hook(m);
}

// The hook goes too, so a test sets its hook after Clear, not before.
void Recorder::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.clear();
    hook_ = nullptr;
}

std::vector<Message> Recorder::Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

size_t Recorder::Count(const std::string& identifier) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const Message& m : messages_) n += m.identifier == identifier;
    return n;
}

Message Recorder::Last() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_.empty() ? Message() : messages_.back();
}

// The predicate sees every message since the last Clear, including those that came before the
// wait. It runs with the lock held, so it must not call the recorder's own methods. On a timeout
// the result is the predicate's last answer.
bool Recorder::WaitFor(const std::function<bool(const std::vector<Message>&)>& predicate, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return predicate(messages_); });
}

void Recorder::SetHook(std::function<void(const Message&)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    hook_ = std::move(hook);
}

// ---- Machines and media ---------------------------------------------------------------------

std::string LoopUnavailableReason() {
    // The reason is worked out once per process; an empty string means that loop devices can be
    // used.
    static std::string reason = [] {
        if (geteuid() != 0) return std::string("the tests do not run as root");
        if (access("/dev/loop-control", R_OK | W_OK) != 0) return std::string("/dev/loop-control is missing");
        int status = -1;
        RunCapture("losetup -f 2>/dev/null", &status);
        if (status != 0) return std::string("losetup -f finds no free loop device");
        return std::string();
    }();
    return reason;
}

namespace {

bool KernelHasVfat() {
    std::string filesystems = ReadAll("/proc/filesystems");
    // The tab and the newline make the whole name match. A vfat module that is not loaded yet is
    // not in this list.
    return filesystems.find("\tvfat\n") != std::string::npos;
}

bool HaveFusefat() {
    int status = -1;
    RunCapture("command -v fusefat >/dev/null 2>&1", &status);
    return status == 0 && access("/dev/fuse", R_OK | W_OK) == 0;
}

}  // namespace

std::string FatMountUnavailableReason() {
    if (HaveFusefat()) return "";
    if (KernelHasVfat()) return "";
    return "the kernel has no vfat and fusefat (package fusefat) or /dev/fuse is missing";
}

const std::string& MediaDir() {
    static std::string dir = [] {
        // CTest builds the media first; a run outside CTest builds them here.
        std::string out = std::string(KV_BRIDGE_MEDIA_DIR);
        // drive.offset stands for the whole set of media: when it can be read, the script does not
        // run.
        if (access((out + "/drive.offset").c_str(), R_OK) == 0) return out;
        int status = -1;
        std::string log = RunCapture(std::string(KV_BRIDGE_MEDIA_SCRIPT) + " " + out + " 2>&1", &status);
        if (status != 0) ADD_FAILURE() << "building the bridge media failed:\n" << log;
        return out;
    }();
    return dir;
}

// Each line holds path, source, deleted flag and first sector, parted by tabs so that names may
// contain spaces. A line ending in "1" and "40" gives a deleted file at sector 40; missing fields
// become empty, false or 0.
std::vector<MediaFile> MediaFiles(const std::string& name) {
    std::vector<MediaFile> files;
    std::istringstream in(ReadAll(MediaDir() + "/" + name + ".files"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        MediaFile f;
        std::string deleted, first;
        std::getline(fields, f.path, '\t');
        std::getline(fields, f.source, '\t');
        std::getline(fields, deleted, '\t');
        std::getline(fields, first, '\t');
        f.deleted = deleted == "1";
        f.firstSector = std::strtoull(first.c_str(), nullptr, 10);
        files.push_back(f);
    }
    return files;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/kvbridgetest.XXXXXX";
    char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    // The chmod comes first because an ordinary user cannot empty a folder that lacks write
    // permission. An empty path means that no folder was made.
    if (!path_.empty()) RunCapture("chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'");
}

std::string CopyImage(const std::string& name, const TempDir& dir) {
    std::string copy = dir.Path() + "/" + name + ".img";
    // The test gets its own copy to change, and runs of zeros stay holes, so a large image takes
    // little space.
    RunCapture("cp --sparse=always '" + MediaDir() + "/" + name + ".img' '" + copy + "'");
    return copy;
}

LoopDevice::LoopDevice(const std::string& image, bool readOnly) {
    int status = -1;
    // With -f and --show together, losetup picks a free device, attaches it and prints its node in
    // one step.
    node_ = RunCapture(std::string("losetup -f --show ") + (readOnly ? "-r " : "") + "'" + image + "'", &status);
    if (status != 0 || node_.compare(0, 9, "/dev/loop") != 0) {
        ADD_FAILURE() << "losetup failed for " << image << ": " << node_;
        node_.clear();
    }
}

LoopDevice::~LoopDevice() { Detach(); }

void LoopDevice::Detach() {
    if (node_.empty()) return;
    RunCapture("losetup -d " + node_ + " 2>&1");
    // The emptied name turns a second call, such as the destructor's after an explicit Detach,
    // into a no-op.
    node_.clear();
}

// The fifth field of a mountinfo line is the mount point. The path must be spelled as the kernel
// lists it, where a space appears as \040.
bool IsMountPoint(const std::string& path) {
    std::istringstream in(ReadAll("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        fields >> id >> parent >> dev >> root >> point;
        if (point == path) return true;
    }
    return false;
}

FatMount::FatMount(const std::string& device, const std::string& fsname) {
    path_ = dir_.Path() + "/mnt";
    mkdir(path_.c_str(), 0755);
    int status = -1;
    std::string log;
    if (HaveFusefat()) {
        // The closing echo puts the mount command's exit code into the log; whether the mount
        // worked is judged by the mount table instead.
        log = RunCapture("fusefat -o ro,fsname='" + (fsname.empty() ? device : fsname) + "' '" + device + "' '" +
                             path_ + "' >/dev/null 2>&1; echo $?",
                         &status);
    } else {
        log = RunCapture("mount -t vfat -o ro '" + device + "' '" + path_ + "' 2>&1; echo $?", &status);
    }
    // A mount may show up a little after the command returns, so this waits up to 50 times 20 ms,
    // about a second.
    for (int i = 0; i < 50 && !IsMountPoint(path_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!IsMountPoint(path_)) ADD_FAILURE() << "mounting " << device << " failed: " << log;
}

FatMount::~FatMount() { Unmount(); }

bool FatMount::Mounted() const { return IsMountPoint(path_); }

void FatMount::Unmount() {
    for (int i = 0; i < 50 && IsMountPoint(path_); ++i) {
        // The first 25 tries, about half a second, are ordinary unmounts, which fail while the
        // mount is busy; the rest detach it even then. The mount table decides when to stop, not
        // the return value.
        umount2(path_.c_str(), i < 25 ? 0 : MNT_DETACH);
        if (IsMountPoint(path_)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // fusefat lets go of its device shortly after the unmount.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// ---- Injected read errors -------------------------------------------------------------------------

namespace {

struct Injection {
    std::atomic<bool> armed{false};
    std::atomic<bool> fired{false};
    std::atomic<int> remaining{0};
    dev_t device = 0;
    std::string removeFirst;
    std::mutex lock;
};

Injection& TheInjection() {
    // Never destroyed, because pread can still be called while the process exits, after static
    // objects are gone.
    static Injection* injection = new Injection();
    return *injection;
}

ssize_t InjectedPread(int fd, void* buffer, size_t bytes, off_t offset) {
    Injection& injection = TheInjection();
    if (injection.armed.load()) {
        struct stat st;
        // Only reads of the chosen block device use up the count. With afterReads 2, fetch_sub
        // returns 2 and 1 for the reads that pass, then 0 for the third, which fails, as do all
        // later ones until the injection is cleared.
        if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == injection.device &&
            injection.remaining.fetch_sub(1) <= 0) {
            // The exchange lets a single thread remove the file, and it does so before its own
            // read reports the error.
            if (!injection.fired.exchange(true)) {
                std::lock_guard<std::mutex> guard(injection.lock);
                if (!injection.removeFirst.empty()) unlink(injection.removeFirst.c_str());
            }
            errno = ENXIO;
            return -1;
        }
    }
    // The system call is made directly, since calling pread here would come back to this function
    // without end.
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buffer, bytes, offset));
}

}  // namespace

void InjectReadError(const std::string& node, int afterReads, const std::string& removeFirst) {
    Injection& injection = TheInjection();
    struct stat st;
    // A failed assertion returns from here, with the previous injection left as it was.
    ASSERT_EQ(0, stat(node.c_str(), &st));
    {
        std::lock_guard<std::mutex> guard(injection.lock);
        injection.removeFirst = removeFirst;
    }
    injection.device = st.st_rdev;
    injection.remaining = afterReads;
    injection.fired = false;
    // Armed is set last, so a thread that sees a disarmed injection become armed finds the device
    // and count already in place.
    injection.armed = true;
}

// Only disarms: ReadErrorFired keeps its answer until the next InjectReadError.
void ClearReadError() { TheInjection().armed = false; }
bool ReadErrorFired() { return TheInjection().fired.load(); }

// ---- The bridge's seams ------------------------------------------------------------------------------

SeamLog& Seams() {
    static SeamLog* log = new SeamLog();
    return *log;
}

namespace {

// The moment hook is set from the start and SetSeams leaves it alone, so gates work whatever the
// other seams are.
KVBridgeSeams g_seams = {nullptr, nullptr, nullptr, MomentGate::AtMoment};
std::string g_mountTable;

int RecordUnmount(const char*) {
    ++Seams().unmounts;
    return 0;
}

ssize_t RecordWrite(int, const void*, size_t bytes, off_t) {
    // The count includes this write: a limit of 2 lets two writes succeed and fails the third and
    // later ones, 0 fails the first, and a negative limit fails none.
    int n = ++Seams().writes;
    int limit = Seams().failWritesAfter.load();
    if (limit >= 0 && n > limit) {
        errno = ENXIO;
        return -1;
    }
    return static_cast<ssize_t>(bytes);  // nothing is written
}

}  // namespace

void SetSeams(const std::string& mountTable, bool recordDestructive) {
    // The seam holds a bare pointer into this string, so the string has to outlive the call.
    // Change the seams only while no bridge entry is using them.
    g_mountTable = mountTable;
    g_seams.mountTable = g_mountTable.empty() ? nullptr : g_mountTable.c_str();
    g_seams.unmount = recordDestructive ? RecordUnmount : nullptr;
    g_seams.write = recordDestructive ? RecordWrite : nullptr;
    Seams().unmounts = 0;
    Seams().writes = 0;
    // Failing writes are switched off here, so a test sets its own limit after SetSeams.
    Seams().failWritesAfter = -1;
}

void ClearSeams() { SetSeams("", false); }

// ---- Moments of the bridge's entries --------------------------------------------------------------

namespace {

struct Gates {
    // All gates share one lock and one condition, so each change wakes every waiter and each
    // rechecks its own flag.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<MomentGate*> armed;
};

Gates& TheGates() {
    static Gates* gates = new Gates();
    return *gates;
}

}  // namespace

MomentGate::MomentGate(const std::string& entry, int moment) : entry_(entry), moment_(moment) {
    Gates& gates = TheGates();
    std::lock_guard<std::mutex> guard(gates.lock);
    // The list holds the gate's address, so a gate must stay where it was built until its
    // destructor takes it out.
    gates.armed.push_back(this);
}

MomentGate::~MomentGate() {
    Gates& gates = TheGates();
    std::unique_lock<std::mutex> guard(gates.lock);
    // Opening comes before the wait; otherwise destroying a gate that was never opened would wait
    // forever for the thread it holds.
    open_ = true;
    gates.changed.notify_all();
    // A held thread leaves before the gate goes.
    gates.changed.wait(guard, [&] { return !held_; });
    gates.armed.erase(std::remove(gates.armed.begin(), gates.armed.end(), this), gates.armed.end());
}

bool MomentGate::WaitReached(int timeoutMs) {
    Gates& gates = TheGates();
    std::unique_lock<std::mutex> guard(gates.lock);
    return gates.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return reached_; });
}

void MomentGate::Open() {
    Gates& gates = TheGates();
    std::lock_guard<std::mutex> guard(gates.lock);
    // Opened before the moment comes, the gate still records the arrival but does not stop the
    // thread.
    open_ = true;
    gates.changed.notify_all();
}

void MomentGate::AtMoment(int moment, const char* entry) {
    Gates& gates = TheGates();
    std::unique_lock<std::mutex> guard(gates.lock);
    for (MomentGate* gate : gates.armed) {
        // A gate catches one arrival only. Two gates for the same entry and moment therefore catch
        // the first and the second arrival, in the order they were built.
        if (gate->reached_ || gate->moment_ != moment || gate->entry_ != entry) continue;
        gate->reached_ = true;
        gate->held_ = true;
        gates.changed.notify_all();
        gates.changed.wait(guard, [&] { return gate->open_; });
        gate->held_ = false;
        // Wakes the destructor, which may be waiting for this thread to leave.
        gates.changed.notify_all();
        // The loop must not go on: the wait gave up the lock, and the list may have changed
        // meanwhile.
        return;
    }
}

}  // namespace kvbridgetest

// The symbols the bridge and the plug-ins find in this process: the seams,
// and the reads of the raw layer (which pass through unless an error is
// injected).
extern "C" __attribute__((visibility("default"))) KVBridgeSeams* KVBridgeTestSeams() {
    return &kvbridgetest::g_seams;
}

extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* buffer, size_t bytes, off_t offset) {
    return kvbridgetest::InjectedPread(fd, buffer, bytes, offset);
}

// Large-file builds call pread under this name, so both names lead to the same filter.
extern "C" __attribute__((visibility("default"))) ssize_t pread64(int fd, void* buffer, size_t bytes,
                                                                   off64_t offset) {
    return kvbridgetest::InjectedPread(fd, buffer, bytes, offset);
}
