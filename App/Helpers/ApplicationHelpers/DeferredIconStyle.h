#pragma once

#include <QProxyStyle>

// The application's style, with the menu bar's overflow arrows made when first drawn: a menu bar
// asks for one as it is made, and reading it would load every image-format plugin at start for a
// button that shows only when the menus do not fit.
class DeferredIconStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Over a style of its own (the application owns and replaces its style).
    explicit DeferredIconStyle(QStyle* base);
    // Puts a copy of the current application style behind this one, once.
    static void install();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
