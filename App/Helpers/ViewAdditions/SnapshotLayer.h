#pragma once

#include <QPixmap>
#include <QWidget>

// A still picture of a view, laid over live views during a transition. It takes no input, so
// clicks reach the views beneath, and paints its picture stretched to its size at its opacity.
class SnapshotLayer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
public:
    explicit SnapshotLayer(const QPixmap& contents, QWidget* parent = nullptr);

    const QPixmap& contents() const { return m_contents; }
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

signals:
    void opacityChanged(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_contents;
    qreal m_opacity = 1.0;
};
