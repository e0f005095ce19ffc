// The preview's worker: copies the selected file's head (at most
// kKVPreviewCopyCap bytes) out of the medium into the preview folder, decodes
// it as an image when its type is an image type (the decoder bounded by a
// pixel count and an allocation limit), reads it as text, and deletes exactly
// that copy, all off the main thread and with the invoking user's
// file-system identity (KVInvokingUser.h), under a umask of 077. One copy
// runs at a time; a request made while one runs replaces any request still
// waiting, and only the newest request's result is delivered (on the main
// thread, signal `ready`).
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecoveredFileEntry.h"

struct KVPreviewResult {
    uint64_t request = 0;       // the request's number
    RecoveredEntryPtr entry;
    bool copied = false;        // the copy succeeded
    bool shownAsImage = false;  // an image type that decoded
    QImage image;
    bool hasText = false;
    QString text;
};
Q_DECLARE_METATYPE(KVPreviewResult)

class KVPreviewWorker : public QObject {
    Q_OBJECT
public:
    // Copies the record's file, at most `maxBytes` of it, into the preview
    // folder; answers the copy's path and whether the copy succeeded.
    using Copier = std::function<std::string(const void* record, uint32_t maxBytes, bool& copied)>;

    KVPreviewWorker(Copier copier, std::vector<std::string> imageTypes, QObject* parent = nullptr);
    ~KVPreviewWorker() override;

    // Main thread: previews `entry`; answers the request's number.
    uint64_t request(RecoveredEntryPtr entry);
    // Main thread: forgets a waiting request and drops the result of the one
    // running (an empty preview is being shown instead).
    void cancel();
    // Main thread: returns when no copy runs or waits (before anything else
    // uses the engine: a save, a scan).
    void waitIdle();
    bool idle() const;

    // The image decode with its bounds (also used for images shown directly).
    static bool LoadBoundedImage(const QString& path, QImage& image);

signals:
    void ready(const KVPreviewResult& result);

private:
    void run();
    KVPreviewResult make(uint64_t number, const RecoveredEntryPtr& entry);

    Copier m_copier;
    std::vector<std::string> m_imageTypes;
    mutable std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    RecoveredEntryPtr m_waiting;
    uint64_t m_waitingNumber = 0;
    uint64_t m_newest = 0;  // results of older requests are dropped
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};
