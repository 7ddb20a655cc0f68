#include "AlertConfirmation.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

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
    if (auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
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
