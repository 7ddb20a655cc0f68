#pragma once

#include "Error.h"

#include <QString>

class QWidget;

// Shows an error value to the user as a window-modal box on the application's main window.
class QVModalError {
public:
    // Connection lost (-1005) and not connected (-1009) are only logged: the user already sees the
    // network state. An error lacking a description or a recovery suggestion, given with a title,
    // is shown under the title with its description as the explanation.
    static void displayError(const Error& error, const QString& title);

    // The visible main window of the application, or else its active window; null without either.
    static QWidget* applicationMainWindow();
};
