#pragma once

#include "Dispatch.h"

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <tuple>

// Catches the completion of an asynchronous call: how often it ran, on which thread, and the
// values of its last run. wait() keeps the main thread's events going until it has run.
//
//     CompletionWaiter<QVariant, Error> done;
//     client.authenticate(done.callback());
//     QVERIFY(done.wait());
//     QCOMPARE(done.calls(), 1);
template <typename... Args> class CompletionWaiter {
public:
    using Values = std::tuple<std::decay_t<Args>...>;

    std::function<void(Args...)> callback() {
        auto state = m_state;
        return [state](Args... args) {
            state->values = Values(args...);
            state->onMain = state->onMain && DispatchQueue::isMainThread();
            ++state->calls;
        };
    }

    // True once the completion ran. A second run that is already on its way is counted too.
    bool wait() {
        const bool done = QTest::qWaitFor([this] { return m_state->calls > 0; }, 20000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return done;
    }

    int calls() const { return m_state->calls; }
    bool allOnMainThread() const { return m_state->onMain; }
    const Values& values() const { return m_state->values; }
    template <std::size_t I> const auto& get() const { return std::get<I>(m_state->values); }

private:
    struct State {
        std::atomic<int> calls{0};
        bool onMain = true;
        Values values;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
