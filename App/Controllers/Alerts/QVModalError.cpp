/*
 * Turns an error value into a one-button box on the main window. displayError sends the two
 * offline codes to the log, moves the description of an incomplete error into the place of the
 * explanation and returns while the box is still open.
 */
#include "QVModalError.h"

#include "AlertConfirmation.h"
#include "QVDebug.h"

#include <QApplication>
#include <QMainWindow>

namespace {

constexpr int NetworkConnectionLostCode = -1005;
constexpr int NotConnectedToInternetCode = -1009;

} // namespace

void QVModalError::displayError(const Error& error, const QString& title) {
    if (error.code() == NetworkConnectionLostCode || error.code() == NotConnectedToInternetCode) {
        QVDebug::logDebugMessage(error.debugDescription());
        return;
    }
    Error shown = error;
    const bool lacksText = !error.userInfo().contains(Error::LocalizedDescriptionKey) ||
                           error.localizedRecoverySuggestion().isEmpty();
    // With the title "Import" and an error that has only the description "Bad file", the box shows
    // "Import" with "Bad file" below it.
    if (!error.isNull() && !title.isEmpty() && lacksText)
        shown = Error::make(error.domain(), error.code(), title, error.localizedDescription());
    alertconfirmation::confirmWithMessage(title, shown.localizedRecoverySuggestion(), QStringLiteral("OK"),
                                          QString(), applicationMainWindow(), true, [] {});
}

QWidget* QVModalError::applicationMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible())
            return widget;
    }
    return QApplication::activeWindow();
}
