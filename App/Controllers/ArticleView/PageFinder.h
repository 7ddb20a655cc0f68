#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QWebEnginePage;

// Find in page: marks every occurrence of a query in the page by wrapping it in a styled span, and
// takes the marks out again when the query changes. The work on the page runs in our own script
// world in slices (500 nodes walked or 100 texts marked at a time, 10 ms apart), so a long page
// never holds the page's thread for long, and the reader's selection survives the changes.
// Main thread only.
class PageFinder : public QObject {
public:
    struct Query {
        QString text;
        bool caseSensitive = false;
        // Equal when the case sensitivity agrees and the texts are the same: literally when
        // case-sensitive, else without regard to case.
        bool isEqualTo(const std::optional<Query>& other) const;
    };

    struct StepResult {
        bool found = false;
        int activeMatch = 0; // 1-based; 0 when nothing is selected
        int numberOfMatches = 0;
    };

    explicit PageFinder(QWebEnginePage* page);

    // Marks `text` (the marks of the previous query go first); "" only clears. Nothing happens when
    // the query equals the current one.
    void highlightQuery(const QString& text, bool caseSensitive);
    // Selects the next occurrence through the engine's own find (which always wraps) and puts the
    // marks on that query; an empty or unfound text clears the marks and the engine's highlight.
    void searchFor(const QString& text, bool forward, bool caseSensitive,
                   std::function<void(const StepResult&)> done = {});
    // The page is a new document, or its content was replaced in place: whatever was marked is gone.
    void pageReplaced();

    const std::optional<Query>& currentQuery() const { return m_currentQuery; }

    // A script (for our world) that is true once no slice of marking or clearing is pending.
    static QString idleScript();
    // The attribute that tells our wrapper ("wrap") and occurrence ("mark") spans.
    static QString markAttribute();

private:
    void startHighlighting();
    void dropQuery();

    QPointer<QWebEnginePage> m_page;
    std::optional<Query> m_currentQuery;
    // The page may hold marks or pending slices of ours.
    bool m_pageTouched = false;
};
