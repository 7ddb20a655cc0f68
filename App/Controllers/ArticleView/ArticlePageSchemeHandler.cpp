/*
 * Answers the article page's requests in the program's own scheme. requestStarted hands a job's
 * address and initiator to resolve, which matches the path against anchored name patterns and
 * returns a file with its type, or an empty Resolution for a refusal; the bytes of that file then
 * become the reply. The URL builders produce addresses meant to pass resolve's checks.
 * registerUrlScheme has to run first, and installOn then puts a handler on the profile that loads
 * the pages.
 */
#include "ArticlePageSchemeHandler.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

// The resources live in a static library; outside any namespace, as the macro needs.
static void initArticleResources() {
    // The static's initializer runs once, so resolve can call this for each request at the cost of
    // a check.
    static const bool done = [] {
        Q_INIT_RESOURCE(article);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// Page resources: plain names only, so nothing can climb out of the resource folder.
const QRegularExpression& resourceName() {
    // The name part admits no dot or slash before the extension: "/article.html" matches,
    // "/a/b.css" and "/a.min.js" do not.
    static const QRegularExpression re(QStringLiteral("^/([A-Za-z0-9_-]+\\.(html|css|js|png))$"));
    return re;
}
const QRegularExpression& scriptName() {
    static const QRegularExpression re(QStringLiteral("^/scripts/([A-Za-z0-9_-]+\\.js)$"));
    return re;
}
const QRegularExpression& themeName() {
    static const QRegularExpression re(QStringLiteral("^/themes/([A-Za-z0-9_-]+\\.css)$"));
    return re;
}
// The image cache names its files by the MD5 digest of the source address.
const QRegularExpression& imageName() {
    // The names carry no extension, so resolve has to find an image's type from its bytes.
    // Upper-case digits do not match.
    static const QRegularExpression re(QStringLiteral("^/images/([0-9a-f]{32})$"));
    return re;
}

// Scripts are the fall-through case, which works because the patterns let just html, css, js and
// png names get here. Another extension admitted there needs its own case here.
QByteArray mimeTypeOfResource(const QString& name) {
    if (name.endsWith(u".html"))
        return "text/html";
    if (name.endsWith(u".css"))
        return "text/css";
    if (name.endsWith(u".png"))
        return "image/png";
    return "text/javascript";
}

// A name that fits a pattern but has no resource behind it leaves filePath empty, so it ends as a
// refusal.
ArticlePageSchemeHandler::Resolution resource(const QString& path) {
    ArticlePageSchemeHandler::Resolution r;
    if (QFileInfo(path).isFile()) {
        r.filePath = path;
        r.mimeType = mimeTypeOfResource(path);
    }
    return r;
}

} // namespace

void ArticlePageSchemeHandler::initResources() {
    initArticleResources();
}

void ArticlePageSchemeHandler::registerUrlScheme() {
    // For an unknown name schemeByName returns a scheme whose name is empty, so this holds just
    // when ours is registered already, and a second call does nothing.
    if (QWebEngineUrlScheme::schemeByName(SchemeName.toLatin1()).name() == SchemeName.toLatin1())
        return;
    QWebEngineUrlScheme scheme(SchemeName.toLatin1());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Not a local scheme: those need file access granted to the page. Requests from the web are
    // refused by the handler instead (see resolve).
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl ArticlePageSchemeHandler::baseUrl() {
    QUrl url;
    url.setScheme(SchemeName);
    url.setHost(Host);
    // Relative names resolve against this root: "article.html" becomes the path "/article.html",
    // which resourceName accepts.
    url.setPath(QStringLiteral("/"));
    return url;
}

QUrl ArticlePageSchemeHandler::templateUrl() {
    return baseUrl().resolved(QUrl(QStringLiteral("article.html")));
}

QUrl ArticlePageSchemeHandler::imageUrl(const QString& fileName) {
    QUrl url = baseUrl();
    // Any name is put into the address, but resolve serves it only if it is 32 lower-case hex
    // digits.
    url.setPath(QStringLiteral("/images/") + fileName);
    return url;
}

QUrl ArticlePageSchemeHandler::themeStylesheetUrl(const QUrl& resourceUrl) {
    const QString path = resourceUrl.scheme() == u"qrc" ? resourceUrl.path() : resourceUrl.toString();
    // Drops the colon of a resource path, so ":/themes/Dark.css" becomes "/themes/Dark.css", the
    // same form a qrc address has as its path.
    const QString local = path.startsWith(u":/") ? path.mid(1) : path;
    // The same pattern guards resolve, so an address built here is one that resolve recognizes as
    // a theme.
    if (!themeName().match(local).hasMatch())
        return QUrl();
    QUrl url = baseUrl();
    url.setPath(local);
    return url;
}

bool ArticlePageSchemeHandler::isSchemeUrl(const QUrl& url) {
    return url.scheme().compare(SchemeName, Qt::CaseInsensitive) == 0;
}

ArticlePageSchemeHandler::Resolution ArticlePageSchemeHandler::resolve(const QUrl& url, const QUrl& initiator,
                                                                       const QString& imagesDirectory) {
    initArticleResources();
    // Extra parts such as a query, a user name or a port refuse the request even when the path
    // names an existing file.
    if (!isSchemeUrl(url) || url.host() != Host || url.hasQuery() || !url.userInfo().isEmpty() ||
        url.port() != -1)
        return {};
    // Only our own loads (no initiator) and our own pages may ask.
    if (!initiator.isEmpty() && !(isSchemeUrl(initiator) && initiator.host() == Host))
        return {};

    // In the encoded form an escaped slash stays "%2F", and since no pattern admits "%", it can't
    // pass for a separator.
    const QString path = url.path(QUrl::FullyEncoded);
    QRegularExpressionMatch m = resourceName().match(path);
    if (m.hasMatch())
        return resource(QStringLiteral(":/article/") + m.captured(1));
    m = scriptName().match(path);
    if (m.hasMatch())
        return resource(QStringLiteral(":/article/scripts/") + m.captured(1));
    m = themeName().match(path);
    if (m.hasMatch())
        return resource(QStringLiteral(":/themes/") + m.captured(1));
    m = imageName().match(path);
    // An empty folder name has to stop here, because QDir would take it for the working directory.
    if (!m.hasMatch() || imagesDirectory.isEmpty())
        return {};

    // A link in the folder that points elsewhere is not served.
    const QString folder = QFileInfo(imagesDirectory).canonicalFilePath();
    const QFileInfo file(QDir(imagesDirectory).filePath(m.captured(1)));
    // Both sides are compared with links resolved, so the images folder may itself be reached
    // through a link. A folder that doesn't exist has an empty canonical path and is refused.
    if (folder.isEmpty() || !file.isFile() || file.isSymLink() ||
        QFileInfo(file.canonicalFilePath()).absolutePath() != folder)
        return {};
    // Served only as an image: anything else could run as a page of ours.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file.filePath(), QMimeDatabase::MatchContent);
    // SVG is refused although its type starts with "image/", since it is a document that can carry
    // scripts.
    if (!type.name().startsWith(u"image/") || type.inherits(QStringLiteral("image/svg+xml")))
        return {};
    Resolution r;
    r.filePath = file.filePath();
    r.mimeType = type.name().toLatin1();
    r.isImage = true;
    return r;
}

ArticlePageSchemeHandler::ArticlePageSchemeHandler(const QString& imagesDirectory, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_imagesDirectory(imagesDirectory) {}

void ArticlePageSchemeHandler::installOn(QWebEngineProfile* profile, const QString& imagesDirectory) {
    // The first handler stays: a later call with another images folder changes nothing. The
    // profile is the handler's parent and deletes it.
    if (profile->urlSchemeHandler(SchemeName.toLatin1()))
        return;
    profile->installUrlSchemeHandler(SchemeName.toLatin1(),
                                     new ArticlePageSchemeHandler(imagesDirectory, profile));
}

void ArticlePageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const Resolution r = resolve(job->requestUrl(), job->initiator(), m_imagesDirectory);
    if (r.filePath.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QFile file(r.filePath);
    // Reached when the file passed resolve but can't be opened, for example because it was removed
    // in between.
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer and frees it with itself.
    auto* buffer = new QBuffer(job);
    // The content is copied whole, since the local QFile closes on return while the job may still
    // be reading.
    buffer->setData(file.readAll());
    job->reply(r.mimeType, buffer);
}
