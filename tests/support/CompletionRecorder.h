#pragma once

#include "AFHTTPRequestOperation.h"
#include "Error.h"

#include <QTest>
#include <QVariant>
#include <memory>

// What one asynchronous client call handed its completion (result, error).
struct CompletionOutcome {
    int calls = 0;
    QVariant result;
    Error error;
    bool hadOperation = false; // the success or failure block was handed an operation
};

// Makes the call with a recording completion, waits for it and a little after, so a second call
// of the completion would be counted.
template <typename Client, typename Call> CompletionOutcome runCompletion(Client& client, const Call& call) {
    auto outcome = std::make_shared<CompletionOutcome>();
    call(client, [outcome](const QVariant& result, const Error& error) {
        ++outcome->calls;
        outcome->result = result;
        outcome->error = error;
    });
    if (!QTest::qWaitFor([&] { return outcome->calls > 0; }, 15000))
        QTest::qFail("the completion never came", __FILE__, __LINE__);
    QTest::qWait(20);
    return *outcome;
}

// The same for a call taking a success block (operation, result) and a failure block (operation, error).
template <typename Call> CompletionOutcome runBlocks(const Call& call) {
    auto outcome = std::make_shared<CompletionOutcome>();
    call(
        [outcome](const AFHTTPRequestOperationPtr& operation, const QVariant& result) {
            ++outcome->calls;
            outcome->result = result;
            outcome->hadOperation = operation != nullptr;
        },
        [outcome](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            ++outcome->calls;
            outcome->error = error;
            outcome->hadOperation = operation != nullptr;
        });
    if (!QTest::qWaitFor([&] { return outcome->calls > 0; }, 15000))
        QTest::qFail("the completion never came", __FILE__, __LINE__);
    QTest::qWait(20);
    return *outcome;
}

// The call completed once, with no result and an error of this domain and these texts.
#define SKIM_COMPARE_FAILURE(outcome, errorDomain, title, suggestion)                                        \
    do {                                                                                                     \
        QCOMPARE((outcome).calls, 1);                                                                        \
        QVERIFY(!(outcome).result.isValid());                                                                \
        QCOMPARE((outcome).error.domain(), QString(errorDomain));                                            \
        QCOMPARE((outcome).error.localizedDescription(), QString(title));                                    \
        QCOMPARE((outcome).error.localizedRecoverySuggestion(), QString(suggestion));                        \
    } while (0)
