/*
 * Reduces text to folded pieces of a-z and 0-9, returned as a set or as just the last one. Both
 * ways go through fold() first, so tokens and positions refer to the folded text, whose length can
 * differ from the input's.
 */
#include "Tokenizer.h"

#include <QFile>
#include <QRegularExpression>

namespace {
bool isTokenChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}
} // namespace

Tokenizer& Tokenizer::sharedTokenizer() {
    static Tokenizer tokenizer;
    return tokenizer;
}

Tokenizer::Tokenizer() {
    QFile file(QStringLiteral(":/stopwords.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression word(QStringLiteral("<string>([^<]*)</string>"));
    auto it = word.globalMatch(QString::fromUtf8(file.readAll()));
    while (it.hasNext())
        m_stopWords.insert(it.next().captured(1));
}

QString Tokenizer::fold(const QString& text) {
    // Decomposition splits an accented letter into base and mark, so dropping the marks and
    // folding the case turns "É" into "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    return out.toCaseFolded();
}

QSet<QString> Tokenizer::tokenize(const QString& text) const {
    QSet<QString> tokens;
    const QString folded = fold(text);
    qsizetype start = 0;
    // Runs one step past the end so that the last piece is stored too: "a, b" gives "a", the empty
    // piece and "b", and an empty text gives the empty piece.
    for (qsizetype i = 0; i <= folded.size(); ++i) {
        if (i == folded.size() || !isTokenChar(folded[i])) {
            tokens.insert(folded.mid(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

QString Tokenizer::findLastToken(const QString& text, qsizetype* position) const {
    const QString folded = fold(text);
    qsizetype end = folded.size();
    while (end > 0) {
        qsizetype start = end;
        while (start > 0 && isTokenChar(folded[start - 1]))
            --start;
        if (start < end) {
            if (position)
                *position = start;
            return folded.mid(start, end - start);
        }
        // Steps over one separator: in "foo bar!" the scan passes the "!" and then returns "bar"
        // at position 4.
        end = start - 1;
    }
    if (position)
        *position = -1;
    return QString();
}
