#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// When to ask the default feed reader question: after a delay, and only once nothing is in its way
// (another sheet on the window, the program quitting), so it never opens over the launch sheet.
class RSSQuestionScheduler : public QObject {
    Q_OBJECT
public:
    // `mustWait` answers true while the question would be in the way.
    explicit RSSQuestionScheduler(std::function<bool()> mustWait, QObject* parent = nullptr);
    ~RSSQuestionScheduler() override;

    // After `delayMs`, runs `ask` once as soon as nothing is in the way. Replaces what was pending.
    void schedule(int delayMs, std::function<void()> ask);
    // Runs `ask` now when nothing is in the way, else once nothing is. Replaces what was pending.
    void askWhenFree(std::function<void()> ask);
    // The delay has passed and the question waits for its moment.
    bool isWaiting() const { return bool(m_waiting); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();
    void queueCheck();
    void drop();

    std::function<bool()> m_mustWait;
    std::function<void()> m_delayed;
    std::function<void()> m_waiting;
    QTimer m_delay;
    bool m_checkQueued = false;
};
