#include "KVProgress.h"

KVProgressIndicator::KVProgressIndicator(QObject* parent)
    : QObject(parent), m_update(this, [this] { Deliver(); }) {}

void KVProgressIndicator::setDoubleValue(double value) {
    m_value.store(value, std::memory_order_release);
    m_update.Post();
}

void KVProgressIndicator::setMinValue(double value) {
    m_min.store(value, std::memory_order_release);
    m_update.Post();
}

void KVProgressIndicator::setMaxValue(double value) {
    m_max.store(value, std::memory_order_release);
    m_update.Post();
}

void KVProgressIndicator::incrementBy(double delta) {
    double current = m_value.load(std::memory_order_acquire);
    while (!m_value.compare_exchange_weak(current, current + delta, std::memory_order_acq_rel)) {
    }
    m_update.Post();
}

void KVProgressIndicator::setRange(double maximum) {
    m_value.store(0.0, std::memory_order_release);
    m_min.store(0.0, std::memory_order_release);
    m_max.store(maximum, std::memory_order_release);
    m_update.Post();
}

void KVProgressIndicator::Deliver() { emit changed(doubleValue(), minValue(), maxValue()); }

KVTextField::KVTextField(QObject* parent) : QObject(parent), m_update(this, [this] { Deliver(); }) {}

QString KVTextField::text() const { return m_text; }

void KVTextField::postText(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending = text;
    }
    m_update.Post();
}

void KVTextField::setTextWaiting(const std::string& text) {
    // A coalesced update still queued delivers this text too, not an older one.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending = text;
    }
    const QString shown = QString::fromUtf8(text.data(), int(text.size()));
    kvplatform::RunOnMainThreadWaiting([this, &shown] { setText(shown); });
}

void KVTextField::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    emit textChanged(m_text);
}

void KVTextField::Deliver() {
    std::string newest;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        newest = m_pending;
    }
    setText(QString::fromUtf8(newest.data(), int(newest.size())));
}
