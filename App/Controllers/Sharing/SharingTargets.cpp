/*
 * Carries out a share for each kind of target. The web services follow one path: apiClient()
 * builds a client from the credentials stored on the service, authenticate() puts the received
 * token back on the service, and a later share builds a new client from that token and reports
 * through finishingWith(). The other targets finish inside the call, giving their result as a bool
 * with an optional Error or, for Evernote, through the handler. Login callbacks hold the service
 * through a QPointer, so the caller still gets its answer when the service has gone in the
 * meantime.
 */
#include "SharingTargets.h"

#include "BufferAccountItem.h"
#include "QVBufferClient.h"
#include "QVInstapaperClient.h"
#include "QVNotificationCenter.h"
#include "QVPinboardClient.h"
#include "QVPocketClient.h"
#include "StringHelpers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace {

// A web share's end: the confirmation on success, then the handler either way. The client lives
// until its answer.
template <class Client>
auto finishingWith(std::shared_ptr<Client> client, const QString& name, SharingService::Completion handler) {
    // The captured shared pointer matters because the service's m_client is replaced by the next
    // apiClient() call, which would otherwise release a client still waiting for its reply.
    return [client, name, handler = std::move(handler)](const QVariant&, const Error& error) {
        if (!error)
            QVNotificationCenter::userNotificationWithTitle(
                QStringLiteral("Item Added To %1").arg(name),
                QStringLiteral("The item was successfully added to %1").arg(name));
        // The handler may be left out by the caller; calling an empty std::function would throw.
        if (handler)
            handler(error);
    };
}

QString oauthLoginDescriptionFor(const QString& name) {
    return QStringLiteral("In order to send articles into your %1 account, access for Skimlark must be "
                          "granted. Press the Login button then approve the authorization request.")
        .arg(name);
}

// Browser logins open their page where the registry sends links.
std::function<bool(const QUrl&)> browserOf(SharingServices& registry) {
    // A client can be kept by a pending reply longer than the registry exists, so the hook watches
    // the registry instead of holding a plain reference.
    QPointer<SharingServices> owner(&registry);
    // With the registry gone the hook answers false, the same as when the page could not be
    // opened.
    return [owner](const QUrl& url) { return owner && owner->openWithDesktop(url); };
}

// {"news", "c++"} becomes "news,c++". Nothing is escaped, so a tag must not hold a comma itself;
// splitTags() in the share sheet guarantees that for typed tags.
QString joinedTags(const QStringList& tags) {
    return tags.isEmpty() ? QString() : tags.join(QLatin1Char(','));
}

} // namespace

// MARK: - Instapaper

bool SharingServiceInstapaper::isAuthenticationRequired() const {
    // One half of the pair without the other still counts as logged out, since apiClient() passes
    // both to the token client.
    return token().isEmpty() || secret().isEmpty();
}

// Without a full token pair the client is built from the user name and password, ready for
// authenticate(); otherwise from the token pair, ready for sharing. Each call makes a new client,
// so changed credentials take effect with the next one.
std::shared_ptr<QVInstapaperClient> SharingServiceInstapaper::apiClient() {
    if (isAuthenticationRequired())
        m_client = QVInstapaperClient::initWithConsumerKeyUsername(
            QVInstapaperClient::baseURLSetting(), QVInstapaperClient::consumerKeySetting(),
            QVInstapaperClient::consumerSecretSetting(), username(), password());
    else
        m_client = QVInstapaperClient::initWithConsumerKeyAccessToken(
            QVInstapaperClient::baseURLSetting(), QVInstapaperClient::consumerKeySetting(),
            QVInstapaperClient::consumerSecretSetting(), token(), secret());
    return m_client;
}

// The user name and password must be on the service before this call, because apiClient() reads
// them while building the login client.
void SharingServiceInstapaper::authenticate(Completion completion) {
    auto client = apiClient();
    QPointer<SharingServiceInstapaper> self(this);
    // Holds the client until the reply, even if another apiClient() call replaces m_client. The
    // completion runs whether or not the service still exists.
    client->authenticate([self, client, completion](const QString& token, const QString& secret, const Error& error) {
        if (self) {
            // A failed login leaves nothing usable behind, so the next share asks again.
            self->setToken(token);
            self->setSecret(secret);
            // The password is overwritten on success and failure alike, so a new attempt has to
            // set it again first.
            self->setPassword(QString::fromLatin1(""));
        }
        if (completion)
            completion(error);
    });
}

// Sends the address, title and description. The item's tags and the two flags have no part in this
// request.
void SharingServiceInstapaper::shareUrl(const SharingItem& item, bool, bool, Completion handler) {
    auto client = apiClient();
    client->addBookmarkWithUrl(item.url, item.title, item.descriptionText, QString(),
                               finishingWith(client, title(), std::move(handler)));
}

// MARK: - Pocket

QString SharingServicePocket::oauthLoginDescription() const {
    return oauthLoginDescriptionFor(title());
}

// Without a token the client is prepared for a login in the browser, otherwise for requests with
// the stored token.
std::shared_ptr<QVPocketClient> SharingServicePocket::apiClient() {
    if (isAuthenticationRequired()) {
        m_client = QVPocketClient::initAsSharingServiceWithConsumerKey(QVPocketClient::baseURLSetting(),
                                                                       QVPocketClient::consumerKeySetting());
        // The hook has to be in place before the client is handed out, because authenticate()
        // starts on it right away.
        m_client->openURL = browserOf(registry());
    } else {
        m_client = QVPocketClient::initWithConsumerKeyAccessToken(QVPocketClient::baseURLSetting(),
                                                                  QVPocketClient::consumerKeySetting(), token());
    }
    return m_client;
}

// The login spans a visit to the browser, and handleOpenURL() passes the returning address to
// m_client. Calling apiClient() before the login has ended would swap in a client that knows
// nothing of it.
void SharingServicePocket::authenticate(Completion completion) {
    auto client = apiClient();
    QPointer<SharingServicePocket> self(this);
    client->authenticate([self, completion](const QString& token, const QString& user, const Error& error) {
        // Credentials change only on success; after a failure the service keeps what it had, and
        // the caller decides whether to clear it.
        if (self && !error) {
            self->setUsername(user);
            self->setToken(token);
            self->setPassword(QString::fromLatin1(""));
        }
        if (completion)
            completion(error);
    });
}

// Before the first apiClient() call there is no client and so no login to continue; the answer is
// then false.
bool SharingServicePocket::handleOpenURL(const QUrl& url) {
    return m_client && m_client->handleOpenURL(url);
}

// Sends the address, title and joined tags; the description and the two flags are not passed on.
void SharingServicePocket::shareUrl(const SharingItem& item, bool, bool, Completion handler) {
    auto client = apiClient();
    client->addBookmarkWithUrl(item.url, item.title, joinedTags(item.tags),
                               finishingWith(client, title(), std::move(handler)));
}

// MARK: - Pinboard

std::shared_ptr<QVPinboardClient> SharingServicePinboard::apiClient() {
    // The user name goes into both kinds of client. Only the second credential changes: the
    // password until an API token has been obtained, then the token.
    if (isAuthenticationRequired())
        m_client = QVPinboardClient::initWithUsernamePassword(QVPinboardClient::baseURLSetting(), username(),
                                                              password());
    else
        m_client = QVPinboardClient::initWithUsernameApiToken(QVPinboardClient::baseURLSetting(), username(),
                                                              token());
    return m_client;
}

void SharingServicePinboard::authenticate(Completion completion) {
    auto client = apiClient();
    QPointer<SharingServicePinboard> self(this);
    // The reply brings no user name, so the one set before the login stays on the service and is
    // used with the new token.
    client->authenticate([self, client, completion](const QString& apiToken, const Error& error) {
        if (self) {
            self->setToken(apiToken);
            self->setPassword(QString::fromLatin1(""));
        }
        if (completion)
            completion(error);
    });
}

// The client takes the shared flag before the read flag, the reverse of this method's own order.
// Both are bool, so a mix-up would compile without a word.
void SharingServicePinboard::shareUrl(const SharingItem& item, bool isRead, bool isShared, Completion handler) {
    auto client = apiClient();
    client->addBookmarkWithUrl(item.url, item.title, item.descriptionText, joinedTags(item.tags), isShared, isRead,
                               finishingWith(client, title(), std::move(handler)));
}

// MARK: - Buffer

QString SharingServiceBuffer::oauthLoginDescription() const {
    return oauthLoginDescriptionFor(title());
}

std::shared_ptr<QVBufferClient> SharingServiceBuffer::apiClient() {
    // The constructor without a token makes the login client, which also needs the browser hook;
    // with a token neither the hook nor a login is set up.
    if (isAuthenticationRequired()) {
        m_client = std::make_shared<QVBufferClient>(QVBufferClient::baseURLSetting(),
                                                    QVBufferClient::clientIdSetting(),
                                                    QVBufferClient::clientSecretSetting());
        m_client->openURL = browserOf(registry());
    } else {
        m_client = std::make_shared<QVBufferClient>(QVBufferClient::baseURLSetting(),
                                                    QVBufferClient::clientIdSetting(),
                                                    QVBufferClient::clientSecretSetting(), token());
    }
    return m_client;
}

void SharingServiceBuffer::authenticate(Completion completion) {
    auto client = apiClient();
    QPointer<SharingServiceBuffer> self(this);
    client->authenticate([self, completion](const QString& token, const Error& error) {
        if (self && !error) {
            // The login reply holds just a token, so a fixed text stands in for the account name.
            self->setUsername(QStringLiteral("Buffer user"));
            self->setToken(token);
            self->setPassword(QString::fromLatin1(""));
        }
        if (completion)
            completion(error);
    });
}

// Works as for Pocket: the address must reach the same client that began the login.
bool SharingServiceBuffer::handleOpenURL(const QUrl& url) {
    return m_client && m_client->handleOpenURL(url);
}

// Takes the pieces of an update instead of a SharingItem, because the text is edited in the sheet
// and the profiles are chosen there.
void SharingServiceBuffer::shareUrl(const QString& url, const QString& linkTitle, const QString& text,
                                    const QStringList& profileIds, bool now, Completion handler) {
    auto client = apiClient();
    client->postUpdateWithText(text, profileIds, now, url, linkTitle, true,
                               finishingWith(client, title(), std::move(handler)));
}

// The handler is called without a check, so it must not be empty. It runs once per reply, with an
// empty list when the request failed.
void SharingServiceBuffer::getBufferProfiles(ProfilesHandler handler) {
    auto client = apiClient();
    client->getProfiles([client, handler](const QVariant& result, const Error& error) {
        if (error) {
            handler({}, error);
            return;
        }
        // A reply of another shape counts as having no profiles, with no error reported.
        if (result.typeId() != QMetaType::QVariantList) {
            handler({}, Error());
            return;
        }
        QList<BufferAccountItem*> profiles;
        for (const QVariant& element : result.toList()) {
            // An element that is not a map turns into an empty one, so its lookups give invalid
            // values and its default flag reads as false.
            const QVariantMap profile = element.toMap();
            profiles.append(new BufferAccountItem(strings::safeStringValue(profile.value(QStringLiteral("id"))),
                                                  strings::safeStringValue(profile.value(QStringLiteral("service_username"))),
                                                  strings::safeStringValue(profile.value(QStringLiteral("service"))),
                                                  profile.value(QStringLiteral("default")).toBool(),
                                                  strings::safeStringValue(profile.value(QStringLiteral("avatar")))));
        }
        handler(profiles, Error());
    });
}

// MARK: - Unavailable here

SharingServiceUnavailable::SharingServiceUnavailable(SharingServices& registry, quint64 type, QString title,
                                                     QString tooltip)
    : SharingService(registry), m_type(type), m_title(std::move(title)), m_tooltip(std::move(tooltip)) {}

bool SharingServiceUnavailable::shareUrl(const SharingItem&, bool, bool, Error* error) {
    if (error)
        *error = makeError(1, QStringLiteral("%1 is not available on this system").arg(m_title));
    return false;
}

// MARK: - Mail

QUrl SharingServiceMail::mailtoURL(const QString& subject, const QString& body) {
    // Each value is encoded whole, so "&", "#" or "?" in a title stay part of it.
    const QByteArray encoded = "mailto:?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(body);
    // The bytes are already encoded and are taken as they are: the title "Q&A #1" goes in as
    // "Q%26A%20%231", so its "&" cannot start a new field.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

// The title becomes the subject and the address the whole body. True means the desktop took the
// link; whether a message is sent later is not known here.
bool SharingServiceMail::shareUrl(const SharingItem& item, bool, bool, Error* error) {
    if (registry().openWithDesktop(mailtoURL(item.title, item.url)))
        return true;
    if (error)
        *error = makeError(1, QStringLiteral("No mail program could be opened"),
                           QStringLiteral("Set up a mail program for e-mail links on this desktop."));
    return false;
}

// MARK: - Evernote

QString SharingServiceEvernote::escapedForScript(const QString& value) {
    QString escaped = value;
    // Backslashes go first. Done after the quotes, this step would double the backslash just put
    // before each quote, and the quote would end the literal again: a"b must become a\"b, not
    // a\\"b.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return escaped;
}

QString SharingServiceEvernote::scriptForNote(const QString& title, const QString& html, const QString& url) {
    // Title and html go through one arg() call, which replaces both markers in a single pass. With
    // two chained calls, a "%2" inside the title would be replaced by the html.
    return QStringList{
        QStringLiteral("set app_path to path to me"),
        QStringLiteral("tell application id \"com.evernote.evernote\""),
        QStringLiteral("set notebook1Name to name of (every notebook whose default is true)"),
        QStringLiteral("set notebook1 to notebook named notebook1Name"),
        QStringLiteral("set note1 to create note title \"%1\" with html \"%2\" notebook notebook1")
            .arg(escapedForScript(title), escapedForScript(html)),
        QStringLiteral("set source URL of note1 to \"%1\"").arg(escapedForScript(url)),
        QStringLiteral("end tell"),
    }.join(QLatin1Char('\n'));
}

// The handler runs before this method returns, so a caller must have its own state ready before
// calling.
void SharingServiceEvernote::shareUrl(const SharingItem&, bool, bool, Completion handler) {
    if (handler)
        handler(Error::make(ErrorDomain, 1, QStringLiteral("Unable to save into Evernote"),
                            QStringLiteral("There was an error while trying to save into Evernote")));
}

// MARK: - Copy Link

bool SharingServiceCopyLink::shareUrl(const SharingItem& item, bool, bool, Error*) {
    // Replaces whatever the clipboard held with the plain address.
    QGuiApplication::clipboard()->setText(item.url);
    QVNotificationCenter::userNotificationWithTitle(QStringLiteral("Item Added To Your Clipboard"),
                                                    QStringLiteral("The item was successfully added to your clipboard"));
    return true;
}

// MARK: - Browsers

bool SharingServiceOpenInBrowser::isWebLink(const QUrl& url) {
    // A host is required besides the scheme, so a bare "http:" is refused, as are file and mailto
    // addresses however well formed.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

namespace {

// The argument is put into the sentence as it stands, hence "a browser" with its article but plain
// "Chrome".
Error notAWebLinkError(const QString& browser) {
    return Error::make(SharingService::ErrorDomain, 1, QStringLiteral("Only web links open in %1").arg(browser),
                       QStringLiteral("Cannot open the specified URL because it is not a web address"));
}

} // namespace

// The check comes before the desktop sees the address, since the desktop would open other schemes
// too. The two failures get different errors: a wrong kind of address, or nothing to open it with.
bool SharingServiceOpenInBrowser::openInDefaultBrowser(const QUrl& url, Error* error) {
    if (!isWebLink(url)) {
        if (error)
            *error = notAWebLinkError(QStringLiteral("a browser"));
        return false;
    }
    if (registry().openWithDesktop(url))
        return true;
    if (error)
        *error = makeError(1, QStringLiteral("No web browser was found"),
                           QStringLiteral("Cannot open the specified URL because no web browser was found"));
    return false;
}

bool SharingServiceOpenInBrowser::shareUrl(const SharingItem& item, bool, bool, Error* error) {
    return openInDefaultBrowser(QUrl(item.url), error);
}

bool SharingServiceOpenInChrome::openURL(const QUrl& url, Error* error) {
    if (!SharingServiceOpenInBrowser::isWebLink(url)) {
        if (error)
            *error = notAWebLinkError(QStringLiteral("Chrome"));
        return false;
    }
    // Google's build first, then Chromium under the names distributions give it.
    for (const QString& name :
         {QStringLiteral("google-chrome"), QStringLiteral("chromium"), QStringLiteral("chromium-browser")}) {
        // A name that is not found, or a program that fails to start, leads on to the next name.
        // The address is passed as one argument with no shell between, and after isWebLink() it
        // begins with http, so it cannot be read as a switch.
        const QString chrome = QStandardPaths::findExecutable(name);
        if (!chrome.isEmpty() && QProcess::startDetached(chrome, {url.toString(QUrl::FullyEncoded)}))
            return true;
    }
    if (error)
        *error = makeError(1, QStringLiteral("Chrome browser was not found"),
                           QStringLiteral("Cannot open the specified URL because Chrome browser was not found"));
    return false;
}

bool SharingServiceOpenInChrome::shareUrl(const SharingItem& item, bool, bool, Error* error) {
    return openURL(QUrl(item.url), error);
}
