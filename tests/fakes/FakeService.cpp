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

void FakeService::failNthCall(const QByteArray& method, const QString& path, int n, const FakeHttpReply& reply) {
    QMutexLocker guard(&m_failureMutex);
    m_nthFailures.insert({method, path}, {n, 0, reply});
}

std::optional<FakeHttpReply> FakeService::failedReply(const FakeHttpRequest& request,
                                                      const QString& route) const {
    QMutexLocker guard(&m_failureMutex);
    // Each call counts once for a knob, whether it names the path or the route.
    QStringList paths{request.path};
    if (route != request.path)
        paths.append(route);
    std::optional<FakeHttpReply> nth;
    for (const QString& path : std::as_const(paths)) {
        for (const QByteArray& method : {request.method, QByteArray("*")}) {
            const auto found = m_nthFailures.find({method, path});
            if (found != m_nthFailures.end() && ++found->calls == found->n && !nth)
                nth = found->reply;
        }
    }
    if (nth)
        return nth;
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
        QMutexLocker guard(&m_modelMutex);
        if (checked) {
            if (auto refused = refuse(request))
                return *refused;
        }
        return handler(request);
    });
}

FakeHttpReply FakeService::jsonReply(const QJsonValue& value, int status) {
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return FakeHttpReply::text(document.toJson(QJsonDocument::Compact), "application/json; charset=utf-8",
                               status);
}

QJsonObject FakeService::jsonBody(const FakeHttpRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}
