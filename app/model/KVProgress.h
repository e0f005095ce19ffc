// The progress widgets as the model sees them. A page that starts a scan or
// an erase owns one KVProgressIndicator and up to four KVTextField objects
// (created on the main thread), hands them to the data handler, and connects
// their signals to its widgets:
//
//   KVProgressIndicator  the bar: value, minimum, maximum (doubles, atomics);
//                        the bar is busy when minimum equals maximum
//   KVTextField          one text field: the position value, the item value,
//                        the found count, or the time left
//
// Workers (the scan and erase threads) write them from the engine callback;
// one thread writes an object at a time. The signals are always emitted on
// the main thread and coalesced: each object has at most one queued update at
// any moment, delivered at most every 20 ms while changes keep coming, and
// the update carries its newest state, so a scan that reports every sector
// neither floods nor slows down. A page reads the current state at any time
// with the getters; flush() makes sure the last state is delivered.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "KVMainThread.h"

class KVProgressIndicator : public QObject {
    Q_OBJECT
public:
    explicit KVProgressIndicator(QObject* parent = nullptr);

    // Any thread. Each change queues (coalesced) one `changed` signal.
    void setDoubleValue(double value);
    void setMinValue(double value);
    void setMaxValue(double value);
    // Answers the new value. One writer at a time: no read-modify-write.
    double incrementBy(double delta) {
        const double value = m_value.load(std::memory_order_relaxed) + delta;
        m_value.store(value, std::memory_order_relaxed);
        m_update.Post();
        return value;
    }
    // value 0, minimum 0, maximum `maximum`, in one step.
    void setRange(double maximum);

    double doubleValue() const { return m_value.load(std::memory_order_acquire); }
    double minValue() const { return m_min.load(std::memory_order_acquire); }
    double maxValue() const { return m_max.load(std::memory_order_acquire); }

    // Updates queued and not yet delivered: 0 or 1.
    int queuedUpdates() const { return m_update.Queued(); }
    // Any thread: the state written so far by this thread is delivered.
    void flush() { m_update.Flush(); }

signals:
    // Main thread: the newest value, minimum and maximum.
    void changed(double value, double minimum, double maximum);

private:
    bool Deliver();

    std::atomic<double> m_value{0.0}, m_min{0.0}, m_max{0.0};
    double m_shown[3] = {0.0, 0.0, 0.0};  // main thread
    bool m_shownOnce = false;             // main thread
    kvplatform::CoalescedUpdate m_update;
};

class KVTextField : public QObject {
    Q_OBJECT
public:
    explicit KVTextField(QObject* parent = nullptr);

    // Main thread: the field's text as last delivered.
    QString text() const;

    // Main, not waiting (any thread): keeps only the newest text, with at
    // most one queued update; the text is copied when posted.
    void postText(const std::string& text);
    // The same for a decimal number (formatted on the main thread).
    void postNumber(int64_t number) {
        m_number.store(number, std::memory_order_relaxed);
        if (!m_numberNewest.load(std::memory_order_relaxed)) MarkNumberNewest();
        m_update.Post();
    }
    // Main, waiting (any thread): the text is shown when this returns.
    void setTextWaiting(const std::string& text);
    // Main thread only: shows the text now.
    void setText(const QString& text);

    int queuedUpdates() const { return m_update.Queued(); }
    void flush() { m_update.Flush(); }

signals:
    // Main thread: the text shown changed.
    void textChanged(const QString& text);

private:
    bool Deliver();
    void MarkNumberNewest();

    mutable std::mutex m_lock;
    std::atomic<bool> m_numberNewest{false};  // the newest post is m_number, not m_pending
    std::atomic<int64_t> m_number{0};
    std::string m_pending;   // newest posted text, guarded by m_lock
    QString m_text;          // main thread
    kvplatform::CoalescedUpdate m_update;
};
