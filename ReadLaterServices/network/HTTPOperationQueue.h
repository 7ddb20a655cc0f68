#pragma once

#include "AFURLConnectionOperation.h"

#include <QList>
#include <QString>
#include <deque>
#include <mutex>

// The queue a client runs its operations on: starts them in order, at most
// maxConcurrentOperationCount at once (-1: no limit of its own), and cancels them all on request.
class HTTPOperationQueue {
public:
    static constexpr int DefaultMaxConcurrentOperationCount = -1;

    explicit HTTPOperationQueue(const QString& name = QString());
    ~HTTPOperationQueue();
    HTTPOperationQueue(const HTTPOperationQueue&) = delete;
    HTTPOperationQueue& operator=(const HTTPOperationQueue&) = delete;

    QString name() const { return m_name; }
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    void addOperation(const AFURLConnectionOperationPtr& operation);
    void addOperations(const QList<AFURLConnectionOperationPtr>& operations);
    // Operations waiting or running.
    QList<AFURLConnectionOperationPtr> operations() const;
    int operationCount() const;
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();

private:
    struct State;
    static void startWaiting(const std::shared_ptr<State>& state);

    QString m_name;
    std::shared_ptr<State> m_state;
};
