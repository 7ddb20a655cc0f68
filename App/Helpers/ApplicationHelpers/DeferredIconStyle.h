#pragma once

#include <QProxyStyle>

// The application's style, with the menu bar's overflow arrows and the clear button of search fields
// made when first drawn: a menu bar asks for its arrow as it is made, and a search field for its
// button, and reading them would load every image-format plugin at start for buttons that show only
// when the menus do not fit or once something is typed.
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
