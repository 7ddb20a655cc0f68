/*
 * A push button that sets mouse transparency once, in the text constructor, which the other
 * constructor also runs through.
 */
#include "QVDisabledButton.h"

QVDisabledButton::QVDisabledButton(QWidget* parent) : QVDisabledButton(QString(), parent) {}

QVDisabledButton::QVDisabledButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
