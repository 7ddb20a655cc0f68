#pragma once

#include "FakeHttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <functional>
#include <optional>

// A web service faked on the loopback server: routes that first check the caller's credentials,
// routes a test can make fail, and one lock for the fake's in-memory model. Every request is
// recorded by the server, including those refused or failed.
class FakeService {
public:
    FakeService();
    virtual ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    FakeHttpServer& server() { return m_server; }
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const { return m_server.url(pathAndQuery); }
    QList<FakeHttpRequest> requests() const { return m_server.requests(); }
    int requestCount() const { return m_server.requestCount(); }
    void clearRequests() { m_server.clearRequests(); }

    // Answers every later request of that method ("*": any) and path with the reply, before any
    // credential check. The path is a request's decoded path or a route as registered ("/a/*").
    void failRoute(const QByteArray& method, const QString& path, const FakeHttpReply& reply);
    void clearFailures();
    // Answers only the nth call (from 1, counted from now) of that method and path with the reply;
    // the calls before and after it are served as usual. With `which`, only the calls it accepts
    // count (a route whose calls differ by their query). Each knob counts on its own, so several
    // can wait on one path.
    using CallFilter = std::function<bool(const FakeHttpRequest&)>;
    void failNthCall(const QByteArray& method, const QString& path, int n, const FakeHttpReply& reply,
                     CallFilter which = {});

    // A JSON reply ("application/json; charset=utf-8") of an object or an array.
    static FakeHttpReply jsonReply(const QJsonValue& value, int status = 200);
    // The request body read as a JSON object; empty when it is none.
    static QJsonObject jsonBody(const FakeHttpRequest& request);

protected:
    using Handler = FakeHttpServer::Handler;
    // The handler runs under the model lock. With checked, refuse() is asked first.
    void handle(const QByteArray& method, const QString& path, Handler handler, bool checked = true);
    // The service's answer to a request whose credentials it does not accept; nothing when accepted.
    virtual std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const = 0;
    QMutex& modelMutex() const { return m_modelMutex; }

private:
    std::optional<FakeHttpReply> failedReply(const FakeHttpRequest& request, const QString& route) const;

    mutable QMutex m_modelMutex;
    mutable QMutex m_failureMutex;
    QHash<QPair<QByteArray, QString>, FakeHttpReply> m_failures;
    struct NthFailure {
        QByteArray method;
        QString path;
        CallFilter which;
        int n = 0;
        int calls = 0;
        FakeHttpReply reply;
    };
    mutable QList<NthFailure> m_nthFailures;
    FakeHttpServer m_server; // last: its thread stops before the model goes
};
