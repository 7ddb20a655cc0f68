#pragma once

#include <QString>
#include <functional>

class QWidget;

// Yes/no questions shown as window-modal message boxes. They never block: the box opens and the
// call returns; the callback runs once the user picks the first button, and not at all otherwise.
namespace alertconfirmation {

// Without confirmationRequired the callback runs at once and nothing is shown. A null second title
// gives a box with one button. Without a window the box is modal to the whole application.
void confirmWithMessage(const QString& message, const QString& informativeText,
                        const QString& firstButtonTitle, const QString& secondButtonTitle, QWidget* window,
                        bool confirmationRequired, const std::function<void()>& onConfirmed);

// The message with "OK" and "Cancel".
void confirm(const QString& message, QWidget* window, const std::function<void()>& onConfirmed);

} // namespace alertconfirmation
