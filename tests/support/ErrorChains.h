#pragma once

#include "Error.h"
#include "HTTPURLResponse.h"
#include "QVKindURLErrorMessage.h"

#include <QStringList>

// An error wrapping others, outermost first, each link written "url:<code>" (a URL-loading error),
// "status:<code>" (a client's error keeping an HTTP status), "client:<code>" (a client's own) or
// "refused:<code>" (a client's own, read in the service's reply as its refusal of the call).
inline Error errorChain(const QStringList& links) {
    Error chain;
    for (qsizetype i = links.size() - 1; i >= 0; --i) {
        const QString kind = links[i].section(u':', 0, 0);
        const int code = links[i].section(u':', 1).toInt();
        Error link =
            kind == u"url" ? Error(Error::URLErrorDomain, code) : Error(QStringLiteral("client"), code);
        if (kind == u"status")
            link.userInfo().insert(HTTPURLResponse::StatusCodeErrorKey, code);
        if (kind == u"refused")
            link = QVKindURLErrorMessage::asRefusedByService(link);
        if (chain)
            link.userInfo().insert(Error::UnderlyingErrorKey, QVariant::fromValue(chain));
        chain = link;
    }
    return chain;
}
