#include "DeferredIconStyle.h"

#include "DeferredIconEngine.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

DeferredIconStyle::DeferredIconStyle(QStyle* base) : QProxyStyle(base) {}

void DeferredIconStyle::install() {
    if (qobject_cast<DeferredIconStyle*>(QApplication::style()))
        return;
    if (QStyle* base = QStyleFactory::create(QApplication::style()->name()))
        QApplication::setStyle(new DeferredIconStyle(base));
}

QIcon DeferredIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                      const QWidget* widget) const {
    if (standardIcon != SP_ToolBarHorizontalExtensionButton &&
        standardIcon != SP_ToolBarVerticalExtensionButton && standardIcon != SP_LineEditClearButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The option and widget do not outlive this call: the direction they give is taken now.
    QStyleOption made;
    made.direction = option   ? option->direction
                     : widget ? widget->layoutDirection()
                              : QGuiApplication::layoutDirection();
    QPointer<QStyle> base(baseStyle());
    return QIcon(new DeferredIconEngine(
        [base, standardIcon, made] { return base ? base->standardIcon(standardIcon, &made) : QIcon(); }));
}
