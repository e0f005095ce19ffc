/*
 * Carries progress from worker threads to widgets on the main thread. A setter stores the new
 * state and then posts one coalesced update; Deliver later reads the newest state on the main
 * thread and emits a signal if it differs from what was last shown. Storing must come before
 * posting, or the update could carry the old state.
 */
#include "KVProgress.h"

KVProgressIndicator::KVProgressIndicator(QObject* parent)
    : QObject(parent), m_update(this, [this] { return Deliver(); }) {}

void KVProgressIndicator::setDoubleValue(double value) {
    m_value.store(value, std::memory_order_relaxed);
    m_update.Post();
}

void KVProgressIndicator::setMinValue(double value) {
    m_min.store(value, std::memory_order_relaxed);
    m_update.Post();
}

void KVProgressIndicator::setMaxValue(double value) {
    m_max.store(value, std::memory_order_relaxed);
    m_update.Post();
}

void KVProgressIndicator::setRange(double maximum) {
    m_value.store(0.0, std::memory_order_relaxed);
    m_min.store(0.0, std::memory_order_relaxed);
    m_max.store(maximum, std::memory_order_relaxed);
    m_update.Post();
}

bool KVProgressIndicator::Deliver() {
    const double now[3] = {doubleValue(), minValue(), maxValue()};
    // m_shownOnce lets the first delivery through even when all three values are still 0, equal to
    // the initial m_shown.
    if (m_shownOnce && now[0] == m_shown[0] && now[1] == m_shown[1] && now[2] == m_shown[2]) return false;
    m_shownOnce = true;
    for (int i = 0; i < 3; ++i) m_shown[i] = now[i];
    emit changed(now[0], now[1], now[2]);
    return true;
}

KVTextField::KVTextField(QObject* parent) : QObject(parent), m_update(this, [this] { return Deliver(); }) {}

QString KVTextField::text() const { return m_text; }

void KVTextField::postText(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending = text;
        m_numberNewest.store(false, std::memory_order_relaxed);
    }
    m_update.Post();
}

void KVTextField::MarkNumberNewest() {
    // The lock keeps this switch from falling in the middle of a text being stored or read.
    std::lock_guard<std::mutex> guard(m_lock);
    m_numberNewest.store(true, std::memory_order_relaxed);
}

void KVTextField::setTextWaiting(const std::string& text) {
    const QString shown = QString::fromUtf8(text.data(), int(text.size()));
    // Capturing `shown` by reference is sound because the call returns after the main thread has
    // used it.
    kvplatform::RunOnMainThreadWaiting([this, &shown] { setText(shown); });
}

void KVTextField::setText(const QString& text) {
    // A coalesced update still to come delivers this text too, not an older one.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending = text.toStdString();
        m_numberNewest.store(false, std::memory_order_relaxed);
    }
    if (text == m_text) return;
    m_text = text;
    emit textChanged(m_text);
}

bool KVTextField::Deliver() {
    QString newest;
    {
        // The lock ends before the signal is emitted, so a slot may post to this field without a
        // deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        newest = m_numberNewest.load(std::memory_order_relaxed)
                     ? QString::number(m_number.load(std::memory_order_relaxed))
                     : QString::fromUtf8(m_pending.data(), int(m_pending.size()));
    }
    if (newest == m_text) return false;
    m_text = newest;
    emit textChanged(m_text);
    return true;
}
