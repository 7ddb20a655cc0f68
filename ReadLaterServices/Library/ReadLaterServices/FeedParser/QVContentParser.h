#pragma once

#include "QVContentCandidates.h"

#include <QByteArray>
#include <QString>

typedef struct _xmlDoc xmlDoc;

// Finds the main article text of a web page by scoring its elements: paragraphs give points to
// their parents and grandparents, class and id names weigh in, link-heavy parts lose.
class QVContentParser {
public:
    QVContentParser() = delete; // always made from a page
    explicit QVContentParser(const QString& html);
    // No data gives an empty document.
    explicit QVContentParser(const QByteArray& data);
    ~QVContentParser();
    QVContentParser(const QVContentParser&) = delete;
    QVContentParser& operator=(const QVContentParser&) = delete;

    bool weightClasses = true;
    bool removeEmptyNodes = false;
    bool cleanConditionally = true;
    long minContentLength = 25;

    // Fills content once: the article's HTML, "" when nothing was found.
    void fetchContent();
    const QString& content() const { return m_content; }
    // The trimmed text of the page's first title, or "".
    QString title() const;
    const QString& domain() const { return m_domain; }
    void setDomain(const QString& domain) { m_domain = domain; }

    QVContentCandidates& candidates() { return m_candidates; }

    struct Work;

private:
    xmlDoc* m_doc = nullptr;
    QVContentCandidates m_candidates;
    QString m_content;
    bool m_fetched = false;
    QString m_domain;
};
