// The relays: each plug-in callback's parameters become one message to the
// application (identifier, a signed 32-bit value, a text), by the tables
// below; the end-of-scan messages carry the result-record pointers. And the
// running scan, which pause, resume and stop reach.
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "BridgeInternal.h"

namespace kvbridge {

namespace {

// ---- The running scan ------------------------------------------------------------

// Pause, resume and stop are meant for the scan entry called last, from the
// moment it is called: while it waits for the engine, while it picks its
// plug-in, and while it runs. An action that the plug-in cannot take yet is
// kept and applied once it can: after the initialise or the scan-state reset
// that starts the scan, and for a quick scan (which resets the state itself)
// at its first message.
struct RunningScan {
    std::mutex lock;
    // The scan entry called last, until it ends.
    uint64_t lastTicket = 0;
    bool registered = false;
    int pendingAction = -1;  // an action for it that no plug-in has taken yet
    // The operation that holds the engine and whose messages are relayed.
    uint64_t activeTicket = 0;  // 0: not a scan (the erase)
    bool active = false;
    bool armed = false;  // actions go to the plug-in at once
    std::atomic<bool> armAtFirstMessage{false};
    PluginId plugin = PluginId::Fat32;
    ScanKind kind = ScanKind::Normal;
    CallUserInterfaceCallback callback = nullptr;
    const char* device = nullptr;  // the device node the plug-in scans (interned)
    bool disconnected = false;
};

RunningScan& Running() {
    static RunningScan* running = new RunningScan();
    return *running;
}

// The running scan's callback, which the step messages read without the lock.
std::atomic<CallUserInterfaceCallback> g_stepTarget{nullptr};

void ApplyAction(PluginId plugin, ScanKind kind, int action) {
    if (auto pause = PLUGIN_ENTRY(plugin, CallPauseScan)) pause(action);
    // A quick scan also gets the action as its own pause byte: 1 holds it
    // (waiting between polls), 0 lets it go on, 2 ends its directory walks.
    if (kind == ScanKind::Quick) {
        if (auto quickPause = PLUGIN_ENTRY(plugin, PauseQuickScan))
            quickPause(static_cast<char>(action));
    }
}

// From now on actions reach the running scan's plug-in; a kept one is applied.
// Called with the lock held.
void ArmLocked(RunningScan& running) {
    running.armed = true;
    running.armAtFirstMessage.store(false);
    if (running.registered && running.activeTicket == running.lastTicket && running.pendingAction >= 0) {
        ApplyAction(running.plugin, running.kind, running.pendingAction);
        running.pendingAction = -1;
    }
}

// The quick scan's first message: its own reset of the scan state is done.
void ArmAtFirstMessage() {
    RunningScan& running = Running();
    if (!running.armAtFirstMessage.load()) return;
    std::lock_guard<std::mutex> guard(running.lock);
    if (running.active && !running.armed) ArmLocked(running);
}

const char* ScanDevice() {
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    return running.device;
}

CallUserInterfaceCallback CurrentCallback() {
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    return running.callback;
}

// ---- Records handed over with the end messages -------------------------------------

// The pointer arrays of the last end message of each kind, and the quick-scan
// records with their texts. Each stays until the next scan of its kind ends.
struct Results {
    _FindFileStructs* normalArray = nullptr;  // the engine's array of the last normal scan handed over
    std::vector<void*> normal;
    std::vector<void*> advanced;
    std::vector<void*> quick;
    std::vector<QuickScanFileRecord> quickRecords;
    std::deque<std::string> quickTexts;
};

Results& TheResults() {
    static Results* results = new Results();
    return *results;
}

// ---- Relay tables --------------------------------------------------------------------

enum class ValueFrom { Zero, Value, A, B };
enum class TextFrom { None, Progress, CheckFile };
enum class EndOf { None, Disconnected, Normal, Quick, Advanced };

struct RelayRule {
    const char* identifier;
    ValueFrom value;
    TextFrom text;
    EndOf end;
};

// The step messages (KV_MSG_PROGRESS_STEP_UP of the normal scan,
// KV_MSG_SECTOR_SCAN_SET_STEP of the others) never reach these tables: the
// relays hand them on themselves (RelayStep), with the value as it comes.

// File-found callback (the normal scan).
const RelayRule kFileFoundRules[] = {
    {KV_MSG_PROGRESS, ValueFrom::Zero, TextFrom::Progress, EndOf::None},
    {KV_MSG_NO_OF_FILES, ValueFrom::Value, TextFrom::None, EndOf::None},
    {KV_MSG_DISCONNECTED, ValueFrom::Zero, TextFrom::None, EndOf::Disconnected},
    {KV_MSG_FINISHED_SCAN, ValueFrom::Value, TextFrom::None, EndOf::Normal},
};

// Quick-scan callback (its step carries the absolute cluster position).
const RelayRule kQuickRules[] = {
    {KV_MSG_SECTOR_SCAN_SET_RANGE, ValueFrom::Value, TextFrom::None, EndOf::None},
    {KV_MSG_PROGRESS, ValueFrom::Zero, TextFrom::Progress, EndOf::None},
    {KV_MSG_NO_OF_FILES, ValueFrom::Value, TextFrom::None, EndOf::None},
    {KV_MSG_DISCONNECTED, ValueFrom::Zero, TextFrom::None, EndOf::Disconnected},
    {KV_MSG_QUICK_FAT16, ValueFrom::Zero, TextFrom::None, EndOf::Quick},
    {KV_MSG_QUICK_FAT32, ValueFrom::Zero, TextFrom::None, EndOf::Quick},
};

// Scan callback (the sector scans of a volume and of a drive).
const RelayRule kScanRules[] = {
    {KV_MSG_SECTOR_SCAN_SET_RANGE, ValueFrom::A, TextFrom::None, EndOf::None},
    {KV_MSG_NO_OF_FILES, ValueFrom::B, TextFrom::None, EndOf::None},
    {KV_MSG_CHECK_FILE, ValueFrom::B, TextFrom::CheckFile, EndOf::None},
    {KV_MSG_DISCONNECTED, ValueFrom::Zero, TextFrom::None, EndOf::Disconnected},
    {KV_MSG_FINISHED_ADV_SCAN, ValueFrom::Zero, TextFrom::None, EndOf::Advanced},
};

template <size_t N>
const RelayRule* FindRule(const RelayRule (&rules)[N], const char* identifier) {
    for (const RelayRule& rule : rules) {
        if (std::strcmp(rule.identifier, identifier) == 0) return &rule;
    }
    return nullptr;
}

// The parameters of one plug-in message, whichever callback brought it.
struct Incoming {
    const char* identifier = "";
    const char* code = "";
    const char* text = "";
    uint64_t value = 0;  // parameter 8 of the file-found and quick-scan callbacks
    uint64_t a = 0, b = 0, d = 0;
};

std::string ProgressText(const Incoming& in) {
    if (std::strcmp(in.code, KV_PROGRESS_RBS) == 0) return "Reading the boot sector";
    if (std::strcmp(in.code, KV_PROGRESS_SDT) == 0) return "Reading the directory tables";
    return in.text;  // "SPD": the directory being walked
}

// Sends one relayed message; an end message after "disconnected" is dropped.
// Whether the application's callback got it.
bool Relay(const RelayRule* rule, const Incoming& in, _DataRecoverd* data, int32_t count) {
    RunningScan& running = Running();
    CallUserInterfaceCallback callback;
    {
        std::lock_guard<std::mutex> guard(running.lock);
        callback = running.callback;
        if (rule && rule->end != EndOf::None && rule->end != EndOf::Disconnected && running.disconnected)
            return false;
        if (rule && rule->end == EndOf::Disconnected) running.disconnected = true;
    }
    if (!callback) return false;
    int32_t value = 0;
    std::string text;
    if (rule) {
        switch (rule->value) {
            case ValueFrom::Zero: value = 0; break;
            case ValueFrom::Value: value = ClampToInt32(in.value); break;
            case ValueFrom::A: value = ClampToInt32(in.a); break;
            case ValueFrom::B: value = ClampToInt32(in.b); break;
        }
        if (rule->end == EndOf::Normal || rule->end == EndOf::Quick || rule->end == EndOf::Advanced)
            value = count;
        switch (rule->text) {
            case TextFrom::None: break;
            case TextFrom::Progress: text = ProgressText(in); break;
            case TextFrom::CheckFile:
                text = "Checking file " + std::to_string(in.b) + " (type " + std::to_string(in.d) + ")";
                break;
        }
    }
    _Message1 message{in.identifier, value, text.c_str()};
    callback(message, data);
    return true;
}

// The start of an "Extra/Folder" folder's path after the device path.
const char kExtraFolder[] = "/Extra/Folder";

// Progress steps come once per sector of a sector scan: they go to the
// application without the lock, the relay tables or a string.
template <size_t N>
inline bool IsMessage(const CStringA& message, const char (&identifier)[N]) {
    return message.GetLength() == static_cast<int>(N - 1) && std::memcmp(message.c_str(), identifier, N - 1) == 0;
}

// The sector scans send one step message object, by value: its copies share
// one text block, so after the first a step is known by the block's address.
// The copy kept here holds the block, so that no other text can be given its
// address while it is compared with. Used on the scan's thread only.
CStringA g_stepText(KV_MSG_SECTOR_SCAN_SET_STEP);

inline bool IsStepMessage(const CStringA& message) {
    if (message.c_str() == g_stepText.c_str()) return true;
    if (!IsMessage(message, KV_MSG_SECTOR_SCAN_SET_STEP)) return false;
    g_stepText = message;
    return true;
}

inline void RelayStep(const char* identifier, uint64_t value) {
    if (CallUserInterfaceCallback callback = g_stepTarget.load(std::memory_order_acquire))
        callback(_Message1{identifier, ClampToInt32(value), ""}, nullptr);
}

std::string TrimRight(const char* bytes, size_t length) {
    size_t n = 0;
    while (n < length && bytes[n] != '\0') ++n;
    while (n > 0 && bytes[n - 1] == ' ') --n;
    return std::string(bytes, n);
}

}  // namespace

uint64_t RegisterScan() {
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    running.registered = true;
    running.pendingAction = -1;
    return ++running.lastTicket;
}

void BeginScan(uint64_t ticket, ScanKind kind, CallUserInterfaceCallback callback) {
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    running.active = true;
    running.activeTicket = ticket;
    running.armed = false;
    running.armAtFirstMessage.store(false);
    running.kind = kind;
    running.callback = callback;
    g_stepTarget.store(callback, std::memory_order_release);
    running.device = nullptr;
    running.disconnected = false;
}

void SetScanDevice(const char* deviceNode) {
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    running.device = deviceNode;
}

void SetScanPlugin(PluginId id) {
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    running.plugin = id;
    // The quick scan sets the scan state to 0 when it starts: an action
    // applied before then would be undone.
    if (running.kind == ScanKind::Quick) {
        running.armAtFirstMessage.store(true);
    } else {
        ArmLocked(running);
    }
}

void EndScan(uint64_t ticket) {
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    if (running.active && running.activeTicket == ticket) {
        running.active = false;
        running.armed = false;
        running.armAtFirstMessage.store(false);
        running.callback = nullptr;
        g_stepTarget.store(nullptr, std::memory_order_release);
    }
    if (ticket != 0 && running.registered && running.lastTicket == ticket) {
        running.registered = false;
        running.pendingAction = -1;
    }
}

void SendPauseAction(int action) {
    if (action < KV_SCAN_RUN || action > KV_SCAN_STOP) {
        Diagnostic("pause: action %d is not 0, 1 or 2", action);
        return;
    }
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    if (!running.registered) return;  // no scan entry runs: nothing to hold
    if (running.active && running.activeTicket == running.lastTicket && running.armed) {
        ApplyAction(running.plugin, running.kind, action);
    } else {
        running.pendingAction = action;  // the last one counts
    }
}

bool ScanDisconnected() {
    RunningScan& running = Running();
    std::lock_guard<std::mutex> guard(running.lock);
    return running.disconnected;
}

void SendToApplication(const char* identifier, int32_t value, const char* text, _DataRecoverd* data) {
    if (CallUserInterfaceCallback callback = CurrentCallback()) callback(_Message1{identifier, value, text}, data);
}

void FillQuickRecord(const _ScanResult& entry, uint32_t bytesPerSector, const char* deviceNode, std::string& name,
                     std::string& directoryPath, QuickScanFileRecord& record) {
    if (!entry.longName.IsEmpty()) {
        name = entry.longName.c_str();
    } else {
        const char* raw = entry.shortName;
        std::string base = TrimRight(raw, 8);
        std::string extension = TrimRight(raw + 8, 3);
        if ((entry.attribute & 0x10) == 0 && !extension.empty()) base += "." + extension;
        if (!base.empty() && static_cast<unsigned char>(base[0]) == 0xE5) base[0] = '~';
        name = base;
    }
    directoryPath = entry.parentPath.c_str();
    // The FAT16 quick scan writes an "Extra/Folder" folder's path after the
    // scan's device path; the records are relative to the volume, as those of
    // the "Folder" folders are, so the device path goes.
    const size_t deviceLength = deviceNode ? std::strlen(deviceNode) : 0;
    if (deviceLength > 0 && directoryPath.compare(0, deviceLength, deviceNode) == 0 &&
        directoryPath.compare(deviceLength, std::strlen(kExtraFolder), kExtraFolder) == 0)
        directoryPath.erase(0, deviceLength);
    record.firstCluster = (static_cast<uint64_t>(entry.firstClusterHigh) << 16) | entry.firstClusterLow;
    record.entrySector = entry.entrySector;
    record.size = entry.size;
    uint32_t sector = bytesPerSector ? bytesPerSector : 512;
    record.extra = static_cast<uint32_t>((static_cast<uint64_t>(entry.size) + sector - 1) / sector);
}

namespace {

// The messages other than the steps, by the tables. Kept out of the relays
// themselves, so that a step pays for no more than its own test.
__attribute__((noinline)) void RelayFileFound(const CStringA& message, const CStringA& code, const CStringA& text,
                                              ULONG32 value, _FindFileStructs* results) {
    Incoming in;
    in.identifier = message.c_str();
    in.code = code.c_str();
    in.text = text.c_str();
    in.value = value;
    const RelayRule* rule = FindRule(kFileFoundRules, in.identifier);
    if (rule && rule->end == EndOf::Normal) {
        // The array is the engine's hand-over (allocated with new[]); the
        // application reads its records until the next normal scan's results
        // replace them. So the previous array is freed once the application
        // has taken this one, and an array nobody received at once.
        Results& kept = TheResults();
        std::vector<void*> pointers;
        for (ULONG32 i = 0; results && i < value; ++i) pointers.push_back(&results[i]);
        kept.normal.swap(pointers);  // the pointer array stays until the next hand-over as well
        if (!Relay(rule, in, reinterpret_cast<_DataRecoverd*>(kept.normal.data()),
                   static_cast<int32_t>(kept.normal.size()))) {
            kept.normal.swap(pointers);
            delete[] results;
            return;
        }
        delete[] kept.normalArray;
        kept.normalArray = results;
        return;
    }
    Relay(rule, in, nullptr, 0);
}

__attribute__((noinline)) void RelayQuick(const CStringA& message, const CStringA& code, const CStringA& text,
                                          uint64_t firstCluster, ULONG32 value,
                                          std::vector<_ScanResult>* scanResults) {
    Incoming in;
    in.identifier = message.c_str();
    in.code = code.c_str();
    in.text = text.c_str();
    in.value = value;
    const RelayRule* rule = FindRule(kQuickRules, in.identifier);
    if (rule && rule->end == EndOf::Quick) {
        // The end message carries the bytes per sector where a normal one has
        // the first cluster, and the list without a count: its length is it.
        Results& kept = TheResults();
        kept.quickRecords.clear();
        kept.quickTexts.clear();
        kept.quick.clear();
        size_t count = scanResults ? scanResults->size() : 0;
        kept.quickRecords.resize(count);
        const char* device = ScanDevice();
        for (size_t i = 0; i < count; ++i) {
            std::string name, path;
            FillQuickRecord((*scanResults)[i], static_cast<uint32_t>(firstCluster), device, name, path,
                            kept.quickRecords[i]);
            kept.quickTexts.push_back(name);
            kept.quickRecords[i].name = kept.quickTexts.back().c_str();
            kept.quickTexts.push_back(path);
            kept.quickRecords[i].directoryPath = kept.quickTexts.back().c_str();
            kept.quick.push_back(&kept.quickRecords[i]);
        }
        Relay(rule, in, reinterpret_cast<_DataRecoverd*>(kept.quick.data()), ClampToInt32(count));
        return;
    }
    Relay(rule, in, nullptr, 0);
}

__attribute__((noinline)) void RelayScan(const CStringA& message, _ULARGE_INTEGER a, ULONG32 b, ULONG32 d,
                                         std::vector<_AdvanvedScan>* results) {
    Incoming in;
    in.identifier = message.c_str();
    in.a = a.QuadPart;
    in.b = b;
    in.d = d;
    const RelayRule* rule = FindRule(kScanRules, in.identifier);
    if (rule && rule->end == EndOf::Advanced) {
        // The hits stay the engine's until its next sector scan.
        Results& kept = TheResults();
        kept.advanced.clear();
        for (size_t i = 0; results && i < results->size(); ++i) kept.advanced.push_back(&(*results)[i]);
        Relay(rule, in, reinterpret_cast<_DataRecoverd*>(kept.advanced.data()),
              ClampToInt32(kept.advanced.size()));
        return;
    }
    Relay(rule, in, nullptr, 0);
}

}  // namespace

void FileFoundRelay(CStringA message, CStringA code, CStringA text, unsigned long long, unsigned char, CGoodTime,
                    _ULARGE_INTEGER, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*,
                    wchar_t*, wchar_t*, _FindFileStructs* results) {
    if (IsMessage(message, KV_MSG_PROGRESS_STEP_UP)) return RelayStep(KV_MSG_PROGRESS_STEP_UP, value);
    RelayFileFound(message, code, text, value, results);
}

void QuickScanRelay(CStringA message, CStringA code, CStringA text, unsigned long long firstCluster, unsigned char,
                    CGoodTime, _ULARGE_INTEGER, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA,
                    wchar_t*, wchar_t*, wchar_t*, std::vector<_ScanResult>* scanResults, _FindFileStructs*) {
    ArmAtFirstMessage();
    if (IsMessage(message, KV_MSG_SECTOR_SCAN_SET_STEP)) return RelayStep(KV_MSG_SECTOR_SCAN_SET_STEP, value);
    RelayQuick(message, code, text, firstCluster, value, scanResults);
}

void ScanRelay(CStringA message, _ULARGE_INTEGER a, ULONG32 b, _ULARGE_INTEGER, ULONG32 d, ULONG32,
               std::vector<_AdvanvedScan>* results) {
    if (IsStepMessage(message)) return RelayStep(KV_MSG_SECTOR_SCAN_SET_STEP, a.QuadPart);
    RelayScan(message, a, b, d, results);
}

}  // namespace kvbridge
