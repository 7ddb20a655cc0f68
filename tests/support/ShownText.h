#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>

// The text a widget shows for a string in that format: Qt reads what looks like markup as markup
// unless told it is plain text (labels, message boxes and tooltips take AutoText).
inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    const bool markup = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!markup)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QString shownText(const QLabel* label) {
    return label ? shownText(label->text(), label->textFormat()) : QString();
}
