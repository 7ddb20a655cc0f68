/*
 * Wraps the handlers of a faked web service in forced failures, a credential check and a lock on
 * the model. A request to a route registered through handle() passes failedReply(), then refuse()
 * if the route is checked, then the handler; the first to give a reply ends the chain. Failure
 * settings have their own mutex, so changing them does not wait for a running handler.
 */
#include "FakeService.h"

#include <QJsonArray>
#include <QJsonDocument>

FakeService::FakeService() = default;
FakeService::~FakeService() = default;

void FakeService::failRoute(const QByteArray& method, const QString& path, const FakeHttpReply& reply) {
    QMutexLocker guard(&m_failureMutex);
    m_failures.insert({method, path}, reply);
}

void FakeService::clearFailures() {
    QMutexLocker guard(&m_failureMutex);
    m_failures.clear();
    m_nthFailures.clear();
}

void FakeService::failNthCall(const QByteArray& method, const QString& path, int n,
                              const FakeHttpReply& reply, CallFilter which) {
    QMutexLocker guard(&m_failureMutex);
    m_nthFailures.append({method, path, std::move(which), n, 0, reply});
}

std::optional<FakeHttpReply> FakeService::failedReply(const FakeHttpRequest& request,
                                                      const QString& route) const {
    QMutexLocker guard(&m_failureMutex);
    // Each call counts once for a knob, whether it names the path or the route; a knob is done once
    // its call came.
    std::optional<FakeHttpReply> nth;
    for (qsizetype i = 0; i < m_nthFailures.size();) {
        NthFailure& knob = m_nthFailures[i];
        const bool counts = (knob.method == "*" || knob.method == request.method) &&
                            (knob.path == request.path || knob.path == route) &&
                            (!knob.which || knob.which(request));
        // The counter rises only for calls that match. With n = 2 the first match makes it 1 and
        // the second makes it 2, which fires the knob.
        if (counts && ++knob.calls == knob.n) {
            // The loop goes on after a hit so that the other knobs count this call too. If several
            // fire together, the earliest added gives the reply and all of them are removed.
            if (!nth)
                nth = knob.reply;
            m_nthFailures.removeAt(i);
            continue;
        }
        ++i;
    }
    if (nth)
        return nth;
    // The request's own path is tried before the route, and for each the exact method before "*".
    for (const QString& path : {request.path, route}) {
        for (const QByteArray& method : {request.method, QByteArray("*")}) {
            const auto found = m_failures.constFind({method, path});
            if (found != m_failures.cend())
                return *found;
        }
    }
    return std::nullopt;
}

void FakeService::handle(const QByteArray& method, const QString& path, Handler handler, bool checked) {
    m_server.route(method, path, [this, path, handler, checked](const FakeHttpRequest& request) {
        if (auto failed = failedReply(request, path))
            return *failed;
        // Taken before refuse(), so credentials are checked against a steady model. Neither
        // refuse() nor the handler may lock modelMutex() again, as it is not recursive.
        QMutexLocker guard(&m_modelMutex);
        if (checked) {
            if (auto refused = refuse(request))
                return *refused;
        }
        return handler(request);
    });
}

FakeHttpReply FakeService::jsonReply(const QJsonValue& value, int status) {
    // A value that is neither array nor object is sent as "{}".
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return FakeHttpReply::text(document.toJson(QJsonDocument::Compact), "application/json; charset=utf-8",
                               status);
}

QJsonObject FakeService::jsonBody(const FakeHttpRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}
