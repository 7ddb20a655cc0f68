#pragma once

#include "NotificationCenter.h"

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>

// The placeholder behind the article pane's web views: an icon and a line of text in the theme's
// colours. It can push child views over itself and pop them, sliding or fading them in and out.
class CNBaseView : public QWidget {
    Q_OBJECT
public:
    // How a child view comes and goes: at once, fading, or sliding from above, the right, below or
    // the left.
    enum AnimationEffect { None = 0, Fade = 1, FromTop = 2, FromRight = 3, FromBottom = 4, FromLeft = 5 };

    explicit CNBaseView(QWidget* parent = nullptr);
    CNBaseView(const QPixmap& icon, const QString& text, QWidget* parent = nullptr);
    ~CNBaseView() override;

    QPixmap icon() const { return m_icon; }
    void setIcon(const QPixmap& icon);
    QString text() const { return m_text; }
    // Measures again only when the text differs.
    void setText(const QString& text);
    double iconVerticalOffset() const { return m_iconVerticalOffset; }
    void setIconVerticalOffset(double offset);
    double iconTextMargin() const { return m_iconTextMargin; }
    void setIconTextMargin(double margin);
    bool preventDrawingWithSubviews() const { return m_preventDrawingWithSubviews; }
    void setPreventDrawingWithSubviews(bool prevent);

    // The measured text box (zero for no text), and how often the text was measured.
    QRectF calculatedTextBoxRect() const { return m_calculatedTextBoxRect; }
    int measureCount() const { return m_measureCount; }
    bool isAnimating() const { return m_isAnimating; }
    const QList<QPointer<QWidget>>& childViewStack() const { return m_childViewStack; }
    // Whether the last paint drew the placeholder (it skips drawing behind visible children).
    bool didDrawLastPaint() const { return m_didDrawLastPaint; }

    // Re-reads the theme's colours and redraws.
    void themeChanged();

    // Where a child starts (push) or ends (pop) for the effect: just outside the view for the slides.
    QRect frameForView(QWidget* child, AnimationEffect effect) const;
    void pushChildView(QWidget* child, AnimationEffect effect, std::function<void()> completion = {});
    void popChildView(AnimationEffect effect, std::function<void()> completion = {});

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void configure();
    void measure();
    bool hasVisibleChild() const;

    QPixmap m_icon;
    QString m_text;
    double m_iconVerticalOffset = 10;
    double m_iconTextMargin = 10;
    bool m_preventDrawingWithSubviews = true;
    QFont m_font;
    QColor m_textColor;
    QColor m_shadowColor;
    QColor m_backgroundColor;
    QRectF m_calculatedTextBoxRect;
    int m_measureCount = 0;
    QList<QPointer<QWidget>> m_childViewStack;
    bool m_isAnimating = false;
    bool m_didDrawLastPaint = false;
    NotificationCenter::Token m_themeObserver{};
};
