#include "AlertConfirmation.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>

namespace {

// The box would be as narrow as its title: an address in the text would break at its slashes over
// several lines. The text gets a line of a comfortable length (all of it when shorter), and at least
// its longest word (an address) on one line, as far as the screen has room.
void widenForItsWords(QLabel* label, const QWidget* window) {
    const QString text = label->text();
    if (text.isEmpty())
        return;
    const QFontMetrics metrics(label->font());
    int longestWord = 0;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    constexpr int ComfortableCharacters = 75;
    int width = std::min(metrics.horizontalAdvance(text),
                         std::max(longestWord, ComfortableCharacters * metrics.averageCharWidth()));
    // Within the width a message box allows itself on the screen, beside its icon and margins.
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const int screenWidth = screen->availableGeometry().width();
        const int boxLimit = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
        width = std::min(width, boxLimit - 150);
    }
    // A pixel to spare for the rounding of the laid-out text.
    label->setMinimumWidth(width + 1);
}

} // namespace

namespace alertconfirmation {

void confirmWithMessage(const QString& message, const QString& informativeText,
                        const QString& firstButtonTitle, const QString& secondButtonTitle, QWidget* window,
                        bool confirmationRequired, const std::function<void()>& onConfirmed) {
    if (!confirmationRequired) {
        if (onConfirmed)
            onConfirmed();
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, window);
    alert->setInformativeText(informativeText);
    // Messages quote titles that users and feeds chose: shown as typed, never read as markup.
    alert->setTextFormat(Qt::PlainText);
    if (auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        widenForItsWords(informative, window);
    }
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* first = alert->addButton(firstButtonTitle, QMessageBox::AcceptRole);
    alert->setDefaultButton(first);
    if (!secondButtonTitle.isNull())
        alert->setEscapeButton(alert->addButton(secondButtonTitle, QMessageBox::RejectRole));
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, first, onConfirmed](int) {
        if (alert->clickedButton() == first && onConfirmed)
            onConfirmed();
    });
    alert->open();
}

void confirm(const QString& message, QWidget* window, const std::function<void()>& onConfirmed) {
    confirmWithMessage(message, QString(), QStringLiteral("OK"), QStringLiteral("Cancel"), window, true,
                       onConfirmed);
}

} // namespace alertconfirmation
