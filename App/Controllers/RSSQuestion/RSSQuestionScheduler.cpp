/*
 * Holds one pending question and runs it at a free moment. A request moves from m_delayed, while
 * the timer runs, to m_waiting, while application events and focus changes prompt new checks, and
 * is then taken out and called. Each new request first goes through drop, so at most one is
 * pending.
 */
#include "RSSQuestionScheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

RSSQuestionScheduler::RSSQuestionScheduler(std::function<bool()> mustWait, QObject* parent)
    : QObject(parent), m_mustWait(std::move(mustWait)) {
    m_delay.setSingleShot(true);
    // Moved out before the call, because askWhenFree starts with drop, which clears m_delayed.
    connect(&m_delay, &QTimer::timeout, this, [this] { askWhenFree(std::exchange(m_delayed, {})); });
    // A program on its way out asks nothing.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &RSSQuestionScheduler::drop);
}

RSSQuestionScheduler::~RSSQuestionScheduler() {
    drop();
}

void RSSQuestionScheduler::schedule(int delayMs, std::function<void()> ask) {
    // Comes before the test, so an empty `ask` simply cancels what was pending.
    drop();
    if (!ask || QCoreApplication::closingDown())
        return;
    m_delayed = std::move(ask);
    m_delay.start(qMax(0, delayMs));
}

void RSSQuestionScheduler::askWhenFree(std::function<void()> ask) {
    drop();
    if (!ask || QCoreApplication::closingDown())
        return;
    m_waiting = std::move(ask);
    // Sheets closing, windows going and focus coming back are the moments the way may have cleared.
    qApp->installEventFilter(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(qApp))
        connect(gui, &QGuiApplication::focusWindowChanged, this, &RSSQuestionScheduler::queueCheck,
                Qt::UniqueConnection);
    check();
}

void RSSQuestionScheduler::check() {
    m_checkQueued = false;
    if (!m_waiting || (m_mustWait && m_mustWait()))
        return;
    const std::function<void()> ask = std::exchange(m_waiting, {});
    // Cleared before the call, so a new request made inside `ask` is not wiped out afterwards.
    drop();
    ask();
}

void RSSQuestionScheduler::queueCheck() {
    if (!m_waiting || m_checkQueued)
        return;
    // Once the event that prompted it is through: a hiding sheet is still on its way out.
    m_checkQueued = true;
    QMetaObject::invokeMethod(this, &RSSQuestionScheduler::check, Qt::QueuedConnection);
}

// m_checkQueued stays as it is: a check already queued still arrives, resets it, and returns if
// nothing waits.
void RSSQuestionScheduler::drop() {
    m_delay.stop();
    m_delayed = nullptr;
    m_waiting = nullptr;
    if (qApp) {
        qApp->removeEventFilter(this);
        if (auto* gui = qobject_cast<QGuiApplication*>(qApp))
            disconnect(gui, &QGuiApplication::focusWindowChanged, this, &RSSQuestionScheduler::queueCheck);
    }
}

bool RSSQuestionScheduler::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::ChildRemoved:
    case QEvent::WindowActivate:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            queueCheck();
        break;
    default:
        break;
    }
    // Events are just observed and go on to their receivers.
    return false;
}
