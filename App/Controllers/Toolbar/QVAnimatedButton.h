#pragma once

#include <QImage>
#include <QPalette>
#include <QToolButton>
#include <functional>

class QTimer;

// The Sync button: its icon is tinted to suit the button's and the window's state and turns while a
// sync runs (a quarter turn every 0.3 s, linear, without end). The button draws no icon of its own;
// the tinted image is drawn over its frame, rotated about the centre.
class QVAnimatedButton : public QToolButton {
    Q_OBJECT
public:
    // Milliseconds on a steady clock; tests give their own.
    using Clock = std::function<qint64()>;

    static constexpr qint64 QuarterTurnMs = 300;

    explicit QVAnimatedButton(QWidget* parent = nullptr);
    ~QVAnimatedButton() override;

    // The command strip's button (its tint outside the main window differs).
    bool isTouchbarItem() const { return m_touchbarItem; }
    void setTouchbarItem(bool value);

    // The icon; made by the image source on first need.
    const QImage& currentImage() const;
    // Keeps the image for the drawn layer; the button's own icon stays empty.
    void setImage(const QImage& image);
    // The image read when first drawn (reading images early loads the image plugins at start).
    void setImageSource(std::function<QImage()> source);
    // The icon tinted for the current state, as drawn.
    const QImage& layerImage() const;

    void setClock(Clock clock);
    // Whether the window counts as dark (a dark colour theme); default: the palette's window colour.
    void setDarkAppearance(std::function<bool()> dark) { m_dark = std::move(dark); }

    void startSyncAnimation();
    void stopSyncAnimation();
    bool isAnimating() const { return m_animationStart >= 0; }
    // Degrees turned now: 90 per 0.3 s since the start, 0 when stopped.
    double rotationAngle() const;

    // Re-tints the icon for the current state (at the next draw).
    void updateLayerImage();
    QColor currentTint() const;

    // The icon's colour for a state; the platform colours come from the palette. The command strip's
    // button takes the toolbar's colours.
    static QColor tintColor(bool enabled, bool isMainWindow, bool touchbarItem, bool darkAppearance,
                            const QPalette& palette);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool isDarkAppearance() const;

    bool m_touchbarItem = false;
    mutable std::function<QImage()> m_imageSource;
    mutable QImage m_currentImage;
    mutable QImage m_layerImage;
    mutable bool m_layerStale = true;
    Clock m_clock;
    std::function<bool()> m_dark;
    qint64 m_animationStart = -1;
    QTimer* m_frameTimer = nullptr;
};
