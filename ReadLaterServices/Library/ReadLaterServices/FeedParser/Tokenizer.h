#pragma once

#include <QSet>
#include <QString>

// Splits text into folded word tokens: lower case, without diacritics, cut at every character that
// is not a-z or 0-9.
class Tokenizer {
public:
    static Tokenizer& sharedTokenizer();

    // Read from the resource ":/stopwords.plist" when there is one; the tokenizing does not use it.
    const QSet<QString>& stopWords() const { return m_stopWords; }

    static QString fold(const QString& text);
    // The pieces as a set; adjacent separators give the empty piece.
    QSet<QString> tokenize(const QString& text) const;
    // The last non-empty token and its position in the folded text; a null string and -1 when none.
    QString findLastToken(const QString& text, qsizetype* position) const;

private:
    Tokenizer();
    QSet<QString> m_stopWords;
};
