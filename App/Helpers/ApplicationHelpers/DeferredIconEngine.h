#pragma once

#include <QIcon>
#include <QIconEngine>
#include <functional>
#include <memory>
#include <optional>

// An icon made the first time it is drawn or measured. Reading an icon's image file loads every
// image-format plugin the first time, which an icon that is rarely shown should not cost at start.
class DeferredIconEngine : public QIconEngine {
public:
    using Maker = std::function<QIcon()>;

    explicit DeferredIconEngine(Maker maker);
    // Whether the icon has been made (for tests).
    bool isMade() const { return m_made->has_value(); }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QString iconName() override;
    // Not null until made: deciding would make it.
    bool isNull() override;
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine* clone() const override;

private:
    const QIcon& icon();

    Maker m_maker;
    // Shared with clones, so the icon is made once however often it is copied.
    std::shared_ptr<std::optional<QIcon>> m_made;
};
