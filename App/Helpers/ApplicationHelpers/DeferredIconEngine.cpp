#include "DeferredIconEngine.h"

#include <QPainter>

DeferredIconEngine::DeferredIconEngine(Maker maker)
    : m_maker(std::move(maker)), m_made(std::make_shared<std::optional<QIcon>>()) {}

const QIcon& DeferredIconEngine::icon() {
    if (!m_made->has_value())
        *m_made = m_maker ? m_maker() : QIcon();
    return **m_made;
}

void DeferredIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize DeferredIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return icon().actualSize(size, mode, state);
}

QPixmap DeferredIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return icon().pixmap(size, mode, state);
}

QPixmap DeferredIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                                         qreal scale) {
    return icon().pixmap(size, scale, mode, state);
}

QList<QSize> DeferredIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
    return icon().availableSizes(mode, state);
}

QString DeferredIconEngine::iconName() {
    return icon().name();
}

bool DeferredIconEngine::isNull() {
    return m_made->has_value() && (*m_made)->isNull();
}

QIconEngine* DeferredIconEngine::clone() const {
    return new DeferredIconEngine(*this);
}
