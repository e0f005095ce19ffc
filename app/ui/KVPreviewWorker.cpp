/*
 * Makes previews on one background thread fed through a single waiting slot. request fills the
 * slot and wakes run, which takes the entry, releases m_lock while make copies, decodes and reads
 * it, then posts the result to the main thread. Request numbers decide what is shown: request and
 * cancel both advance m_newest, and a result is emitted only if its number still equals m_newest,
 * tested once after the work and once more on the main thread.
 */
#include "KVPreviewWorker.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImageReader>
#include <QMetaObject>

#include "KVInvokingUser.h"
#include "KVPreviewRules.h"

KVPreviewWorker::KVPreviewWorker(Copier copier, std::vector<std::string> imageTypes, QObject* parent)
    : QObject(parent), m_copier(std::move(copier)), m_imageTypes(std::move(imageTypes)) {
    qRegisterMetaType<KVPreviewResult>();
    // Started last, in the body, because run needs the lock, the slot and the copier from its
    // first moment.
    m_thread = std::thread([this] { run(); });
}

KVPreviewWorker::~KVPreviewWorker() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_quit = true;
        // A waiting request is dropped, but a copy already running is not interrupted: the join
        // below lasts until make returns.
        m_waiting.reset();
    }
    m_wake.notify_all();
    m_thread.join();
}

uint64_t KVPreviewWorker::request(RecoveredEntryPtr entry) {
    uint64_t number;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        number = ++m_newest;
        m_waiting = std::move(entry);
        m_waitingNumber = number;
    }
    m_wake.notify_all();
    return number;
}

void KVPreviewWorker::cancel() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Advancing the number without a new entry makes the running request stale: with request 5
    // running, m_newest becomes 6 and result 5 is dropped.
    ++m_newest;
    m_waiting.reset();
}

void KVPreviewWorker::waitIdle() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_done.wait(hold, [this] { return !m_busy && !m_waiting; });
}

bool KVPreviewWorker::idle() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_busy && !m_waiting;
}

bool KVPreviewWorker::LoadBoundedImage(const QString& path, QImage& image) {
    QImageReader::setAllocationLimit(kKVPreviewImageAllocMB);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return false;
    const QSize size = reader.size();
    // The size is asked for before decoding, so an oversized picture is refused undecoded; a
    // format that gives no size goes on, bounded by the allocation limit alone.
    if (size.isValid() && uint64_t(size.width()) * uint64_t(size.height()) > kKVPreviewMaxPixels) return false;
    return reader.read(&image) && !image.isNull();
}

KVPreviewResult KVPreviewWorker::make(uint64_t number, const RecoveredEntryPtr& entry) {
    // The preview folder, the copy, its reading and its removal are the
    // invoking user's (the medium is still opened as root by the engine).
    const kvplatform::AsInvokingUser asUser;
    KVPreviewResult result;
    result.request = number;
    result.entry = entry;
    bool copied = false;
    const std::string path = m_copier(entry->record, kKVPreviewCopyCap, copied);
    result.copied = copied && !path.empty();
    if (result.copied) {
        const QString file = QString::fromStdString(path);
        if (KVIsImageType(KVFileExtension(entry->displayPath), m_imageTypes))
            result.shownAsImage = LoadBoundedImage(file, result.image);
        std::string text;
        result.hasText = KVReadPreviewText(path, kKVPreviewTextCap, text);
        if (result.hasText) result.text = QString::fromUtf8(text.data(), int(text.size()));
    }
    // Exactly the copy, never a folder (nor what a link would name).
    struct stat st;
    if (!path.empty() && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
    return result;
}

void KVPreviewWorker::run() {
    // This thread's own umask (a file-system context of its own): what the
    // preview makes beside its copies is for the user alone.
    if (unshare(CLONE_FS) == 0) umask(077);
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_quit || m_waiting; });
        if (m_quit) return;
        RecoveredEntryPtr entry = std::move(m_waiting);
        m_waiting.reset();
        const uint64_t number = m_waitingNumber;
        m_busy = true;
        // Unlocked during the work so that request, cancel and idle do not wait for a copy; m_busy
        // tells waitIdle that one is running.
        hold.unlock();
        KVPreviewResult result = make(number, entry);
        hold.lock();
        m_busy = false;
        const bool newest = number == m_newest && !m_quit;
        if (newest) {
            // Delivered on the main thread; dropped there too when a newer
            // request came in the meantime.
            QMetaObject::invokeMethod(
                this,
                [this, result] {
                    bool current;
                    {
                        std::lock_guard<std::mutex> check(m_lock);
                        current = result.request == m_newest;
                    }
                    if (current) emit ready(result);
                },
                Qt::QueuedConnection);
        }
        m_done.notify_all();
    }
}
