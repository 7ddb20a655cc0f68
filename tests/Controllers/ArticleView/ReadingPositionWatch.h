#pragma once

#include "ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "ReadingPosition.h"

#include <QElapsedTimer>
#include <QList>

// The restores of an article pane's reading positions, from the moment the watch is made: a test
// waits on them, never on the pane's own timers, which run late on a loaded machine.
class ReadingPositionWatch {
public:
    explicit ReadingPositionWatch(ArticleViewController* controller)
        : m_connection(QObject::connect(controller, &ArticleViewController::readingPositionRestored,
                                        [this](Bookmark* item) { m_restored.append(item); })) {}
    ~ReadingPositionWatch() { QObject::disconnect(m_connection); }
    ReadingPositionWatch(const ReadingPositionWatch&) = delete;
    ReadingPositionWatch& operator=(const ReadingPositionWatch&) = delete;

    // True once the item's position has been put back (scrolled to, or found to need nothing).
    bool waitForRestore(Bookmark* item, int timeoutMs = 60000) {
        return articlepagetest::waitInEventLoop([&] { return m_restored.contains(item); }, timeoutMs);
    }
    void clear() { m_restored.clear(); }

    // Nothing counts for the settle time after a restore; once a restore has been seen, this much
    // later that time is over, however late the machine runs.
    static void waitPastSettle() {
        QElapsedTimer since;
        since.start();
        articlepagetest::waitInEventLoop([&] { return since.elapsed() > ReadingPosition::SettleMs + 50; },
                                         ReadingPosition::SettleMs * 10);
    }

private:
    QList<Bookmark*> m_restored;
    QMetaObject::Connection m_connection;
};
