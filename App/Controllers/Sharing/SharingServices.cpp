/*
 * Keeps the sharing targets, their settings and their credentials, and runs shares and logins
 * through them. The registry builds the targets and fills them from one setting, while a target
 * reads its secrets from the keyring when they are first needed. Setters change memory only;
 * saving the registry writes the secrets first, then the setting, then posts a change
 * notification. A login or a reset ends in such a save. Sends in progress are counted, so that the
 * toolbar button pulses until the last one ends.
 */
#include "SharingServices.h"

#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "NotificationCenter.h"
#include "QVDataManager.h"
#include "DesktopOpener.h"
#include "QVModalError.h"
#include "SharingTargets.h"
#include "SharingWindowController.h"
#include "ViewAdditions.h"
#include "UserDefaults.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>

namespace {

struct TypeName {
    quint64 type;
    const char* name;
};

// These names key both the entries of the setting and the keyring items, so changing one cuts a
// target off from what is already stored for it.
constexpr TypeName TypeNames[] = {
    {sharingtype::Instapaper, "instapaper"},   {sharingtype::Pocket, "pocket"},
    {sharingtype::Pinboard, "pinboard"},       {sharingtype::Twitter, "twitter"},
    {sharingtype::Facebook, "facebook"},       {sharingtype::Buffer, "buffer"},
    {sharingtype::Messages, "messages"},       {sharingtype::Mail, "mail"},
    {sharingtype::ReadingList, "readinglist"}, {sharingtype::Evernote, "evernote"},
    {sharingtype::CopyLink, "copylink"},       {sharingtype::Browser, "browser"},
    {sharingtype::Chrome, "chrome"},
};

// The password, token and secret keys serve twice: in the setting's entry, where their values are
// empty, and in the JSON text kept in the keyring.
const QString UsernameKey = QStringLiteral("username");
const QString PasswordKey = QStringLiteral("password");
const QString TokenKey = QStringLiteral("token");
const QString SecretKey = QStringLiteral("secret");
const QString EnabledKey = QStringLiteral("enabled");
const QString ShortcutKey = QStringLiteral("shortcut");

} // namespace

// MARK: - SharingService

SharingService::SharingService(SharingServices& registry) : QObject(&registry), m_registry(registry) {}

QIcon SharingService::icon() const {
    return QIcon::fromTheme(QStringLiteral("document-send"));
}

QString SharingService::stringForSharingType(quint64 type) {
    for (const TypeName& entry : TypeNames)
        if (entry.type == type)
            return QString::fromLatin1(entry.name);
    return QString();
}

void SharingService::setUsername(const QString& username) {
    // What an empty name said about the keyring must be settled before the name changes it.
    loadSecrets();
    m_username = username;
    emit credentialsChanged();
}

// The three getters are const but may fill the mutable fields through loadSecrets(). After a
// failed read they return what is in memory, and the next call asks again.
QString SharingService::password() const {
    loadSecrets();
    return m_secrets.password;
}

QString SharingService::token() const {
    loadSecrets();
    return m_secrets.token;
}

QString SharingService::secret() const {
    loadSecrets();
    return m_secrets.secret;
}

void SharingService::setPassword(const QString& password) {
    setSecret(&Secrets::password, password);
}

void SharingService::setToken(const QString& token) {
    setSecret(&Secrets::token, token);
}

void SharingService::setSecret(const QString& secret) {
    setSecret(&Secrets::secret, secret);
}

// The member pointer picks which of the three to change. Loading first matters because they are
// saved together as one object: a new token must not wipe the stored password.
void SharingService::setSecret(QString Secrets::*field, const QString& value) {
    loadSecrets();
    m_secrets.*field = value;
    // After a failed read the flag is still false; setting it keeps a later getter from reading
    // over the new value. As m_stored is then unset, the value counts as unsaved.
    m_loaded = true;
    emit credentialsChanged();
}

void SharingService::loadSecrets() const {
    if (m_loaded)
        return;
    // A target logged in keeps a user name: without one nothing is in the keyring to read.
    if (m_username.isEmpty()) {
        // An empty value here means "known to hold nothing", unlike an unset m_stored, which means
        // "not known". A target nobody logged in to therefore has nothing to save.
        m_stored = Secrets{};
        m_loaded = true;
        return;
    }
    Error error;
    const QString stored =
        KSKeychain::passwordForService(SharingService::KeychainService, stringForSharingType(), &error);
    if (error && error.code() != KSKeychainQuery::ItemNotFound) {
        // A locked or missing keyring is not an empty one: asked again next time.
        qWarning("Sharing %s: cannot read the keyring: %s", qPrintable(stringForSharingType()),
                 qPrintable(error.debugDescription()));
        return;
    }
    // A missing item also comes this way. Text that is no JSON object parses to an empty one,
    // which gives three empty fields.
    const QJsonObject object = QJsonDocument::fromJson(stored.toUtf8()).object();
    m_secrets = {object.value(PasswordKey).toString(), object.value(TokenKey).toString(),
                 object.value(SecretKey).toString()};
    m_stored = m_secrets;
    m_loaded = true;
}

// Secrets that were not loaded can't have changed. Once loaded, they are unsaved if the keyring's
// content is unknown or differs; null and empty strings compare equal, so clearing what was
// already empty writes nothing.
bool SharingService::hasUnsavedSecrets() const {
    return m_loaded && (!m_stored || *m_stored != m_secrets);
}

bool SharingService::saveSecrets(Error* error) {
    if (!hasUnsavedSecrets())
        return true;
    Error failure;
    bool ok;
    // Three empty fields remove the item instead of storing an empty object. An item that was not
    // there counts as removed.
    if (m_secrets.isEmpty()) {
        ok = KSKeychain::deletePasswordForService(KeychainService, stringForSharingType(), &failure) ||
             failure.code() == KSKeychainQuery::ItemNotFound;
    } else {
        const QJsonObject object{
            {PasswordKey, m_secrets.password}, {TokenKey, m_secrets.token}, {SecretKey, m_secrets.secret}};
        ok = KSKeychain::setPassword(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)),
                                     KeychainService, stringForSharingType(), &failure);
    }
    if (!ok) {
        if (error)
            *error = failure;
        return false;
    }
    // Updated only after success, so after a refusal the change still counts as unsaved until
    // revertSecrets() drops it.
    m_stored = m_secrets;
    return true;
}

// With nothing known of the keyring, the loaded flag goes back to false and the next getter reads
// again.
void SharingService::revertSecrets() {
    m_secrets = m_stored.value_or(Secrets{});
    m_loaded = m_stored.has_value();
    emit credentialsChanged();
}

bool SharingService::isAuthenticationRequired() const {
    // An empty user name settles the answer before password() is called, so the keyring is not
    // asked.
    return m_username.isEmpty() || password().isEmpty();
}

bool SharingService::canResetService() const {
    return !isBuiltInService() && !m_username.isEmpty();
}

void SharingService::clearCredentials() {
    // Must come before the name is emptied: with no name loadSecrets() would take the keyring as
    // empty, and the next save would see no change and leave the old item there.
    loadSecrets();
    m_username = QString::fromLatin1("");
    m_secrets = Secrets{QString::fromLatin1(""), QString::fromLatin1(""), QString::fromLatin1("")};
    m_loaded = true;
    emit credentialsChanged();
}

// The default for a target without a login: it reports success before returning.
void SharingService::authenticate(Completion completion) {
    if (completion)
        completion(Error());
}

bool SharingService::shareUrl(const SharingItem&, bool, bool, Error* error) {
    if (error)
        *error = makeError(0, QStringLiteral("%1 cannot share at once").arg(title()));
    return false;
}

void SharingService::shareUrl(const SharingItem& item, bool isRead, bool isShared, Completion handler) {
    Error error;
    // Dispatches to the target's own immediate share, so a target that overrides only that one
    // also works with a handler. The returned flag is dropped; the handler learns of a failure
    // from the error alone.
    shareUrl(item, isRead, isShared, &error);
    if (handler)
        handler(error);
}

bool SharingService::handleOpenURL(const QUrl&) {
    return false;
}

QVariantMap SharingService::dictionaryOfPreferences() const {
    // The three secrets are in the keyring; the entry keeps their keys, empty.
    return {{UsernameKey, m_username.isNull() ? QString::fromLatin1("") : m_username},
            {PasswordKey, QString::fromLatin1("")},
            {TokenKey, QString::fromLatin1("")},
            {SecretKey, QString::fromLatin1("")},
            {EnabledKey, m_enabled},
            {ShortcutKey, m_shortcut}};
}

// A missing flag means enabled, so a target with no stored entry starts switched on; a plain
// toBool() would have read it as off. The keyring is not touched here.
void SharingService::setupFromPreferences(const QVariantMap& entry) {
    const QVariant enabled = entry.value(EnabledKey);
    m_enabled = enabled.isValid() ? enabled.toBool() : true;
    m_shortcut = entry.value(ShortcutKey).toMap();
    m_username = entry.value(UsernameKey).toString();
}

Error SharingService::makeError(int code, const QString& description, const QString& suggestion) {
    return Error::make(ErrorDomain, code, description, suggestion);
}

// MARK: - SharingServices

SharingServices& SharingServices::sharedClient() {
    static QMutex lock;
    // Covers the creation of the registry, not later use of it. The object is not deleted, so the
    // reference stays valid while the program runs.
    QMutexLocker locker(&lock);
    static SharingServices* shared = new SharingServices(UserDefaults::standardUserDefaults());
    return *shared;
}

SharingServices::SharingServices(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults) {
    // The list order is the order in which enabledServices() offers the targets. Their base class
    // makes them QObject children of the registry, which frees them; the list holds plain
    // pointers.
    m_services = {
        new SharingServiceInstapaper(*this),
        new SharingServicePocket(*this),
        new SharingServicePinboard(*this),
        new SharingServiceUnavailable(*this, sharingtype::Twitter, QStringLiteral("Twitter"),
                                      QStringLiteral("Post on Twitter...")),
        new SharingServiceUnavailable(*this, sharingtype::Facebook, QStringLiteral("Facebook"),
                                      QStringLiteral("Post on Facebook...")),
        new SharingServiceBuffer(*this),
        new SharingServiceUnavailable(*this, sharingtype::ReadingList, QStringLiteral("Reading list"),
                                      QStringLiteral("Save to Reading List")),
        new SharingServiceUnavailable(*this, sharingtype::Messages, QStringLiteral("Messages"),
                                      QStringLiteral("Send by Messages...")),
        new SharingServiceMail(*this),
        new SharingServiceEvernote(*this),
        new SharingServiceCopyLink(*this),
        new SharingServiceOpenInBrowser(*this),
        new SharingServiceOpenInChrome(*this),
    };
    // A target without an entry gets an empty map and so falls back to its defaults.
    const QVariantMap stored = m_defaults.dictionaryForKey(SettingsKey);
    for (SharingService* service : std::as_const(m_services))
        service->setupFromPreferences(stored.value(service->stringForSharingType()).toMap());
    m_desktopOpener = [](const QUrl& url) { return desktopopener::openURL(url); };
    m_errorPresenter = [](const Error& error, const QString& title) {
        QVModalError::displayError(error, title);
    };
}

// Defined here, where SharingWindowController is a complete type, as the unique_ptr member needs
// it to delete the sheet.
SharingServices::~SharingServices() = default;

QList<SharingService*> SharingServices::services() const {
    return m_services;
}

// Returns null for a number no target has, such as 2, which the list of types skips.
SharingService* SharingServices::serviceForSharingServiceType(quint64 type) const {
    for (SharingService* service : m_services)
        if (service->sharingServiceType() == type)
            return service;
    return nullptr;
}

// A refusal does not stop the loop, so the other targets still get their turn. The setting is
// written and the notification posted even then, and the caller receives the first error.
bool SharingServices::saveServices(Error* error) {
    bool ok = true;
    for (SharingService* service : std::as_const(m_services)) {
        Error failure;
        if (!service->saveSecrets(&failure)) {
            // Not kept in the keyring, so not kept at all.
            qWarning("Sharing %s: the keyring refused the credentials: %s",
                     qPrintable(service->stringForSharingType()), qPrintable(failure.debugDescription()));
            service->revertSecrets();
            if (ok && error)
                *error = failure;
            ok = false;
        }
    }
    QVariantMap entries;
    for (SharingService* service : std::as_const(m_services))
        entries.insert(service->stringForSharingType(), service->dictionaryOfPreferences());
    m_defaults.setObject(entries, SettingsKey);
    NotificationCenter::defaultCenter().postNotificationName(ChangedNotification, nullptr);
    return ok;
}

QList<SharingServices::ServiceInfo> SharingServices::enabledServices() const {
    QList<ServiceInfo> list;
    for (SharingService* service : m_services)
        if (service->canVisible())
            list.append({service->title(), service->sharingServiceType(), service->icon()});
    return list;
}

// The old sheet is released to deleteLater() rather than destroyed at once, so it outlives a call
// that comes from its own code.
void SharingServices::share(const SharingItem& item, QWidget* window, ManagedObjectContext* context) {
    // The last sheet stays until the next share replaces it.
    if (m_sheet)
        m_sheet.release()->deleteLater();
    m_sheet = std::make_unique<SharingWindowController>(item, *this, window);
    m_sheet->setManagedObjectContext(context);
    m_sheet->show();
}

void SharingServices::shareLink(const QUrl& url, const QString& title, quint64 type, QWidget* window) {
    share(SharingItem::withURL(url, title, QString(), {}, QString(), type), window);
}

void SharingServices::login(quint64 type, SharingService::Completion completion) {
    SharingService* service = serviceForSharingServiceType(type);
    if (!service) {
        if (completion)
            completion(
                Error::make(SharingService::ErrorDomain, 0, QStringLiteral("No such sharing service")));
        return;
    }
    QPointer<SharingServices> self(this);
    // The login may end long after this call, hence the guarded pointer. The target is a child of
    // the registry, so while self is set, service is valid too.
    service->authenticate([self, service, completion](const Error& error) {
        Error result = error;
        if (self) {
            // A failed login also logs the target out: its name and secrets are emptied, and the
            // save below removes the keyring item.
            if (error)
                service->clearCredentials();
            Error saveError;
            // The save stands first in the test so that it runs in both cases. Its error is
            // reported only if the login itself succeeded.
            if (!self->saveServices(&saveError) && !result)
                result = saveError;
        }
        if (completion)
            completion(result);
    });
}

// An unknown or built-in target, or one without a user name, gives false and leaves the error
// untouched.
bool SharingServices::reset(quint64 type, Error* error) {
    SharingService* service = serviceForSharingServiceType(type);
    if (!service || !service->canResetService())
        return false;
    service->clearCredentials();
    return saveServices(error);
}

bool SharingServices::handleRedirect(const QUrl& url) {
    const QString host = url.host().toLower();
    if (host == QLatin1String("pocket") && url.path().toLower() == QLatin1String("/sharing-auth"))
        return serviceForSharingServiceType(sharingtype::Pocket)->handleOpenURL(url);
    if (host == QLatin1String("buffer"))
        return serviceForSharingServiceType(sharingtype::Buffer)->handleOpenURL(url);
    return false;
}

// With no opener set the answer is false.
bool SharingServices::openWithDesktop(const QUrl& url) const {
    return m_desktopOpener && m_desktopOpener(url);
}

void SharingServices::presentError(const Error& error, const QString& title) const {
    if (m_errorPresenter)
        m_errorPresenter(error, title);
}

QString SharingServices::avatarCacheDirectory() const {
    if (!m_avatarCacheDirectory.isEmpty())
        return m_avatarCacheDirectory;
    return QDir(QVDataManager::sharedInstance().applicationFilesDirectory())
        .filePath(QStringLiteral("services"));
}

SharingWindowController* SharingServices::currentSheet() const {
    return m_sheet.get();
}

void SharingServices::shareDidStart() {
    // The count before the increment decides: the first share finds 0 and starts the pulse, a
    // second finds 1 and only raises the count to 2.
    if (m_sending++ > 0)
        return;
    // The button is remembered so that the end stops the pulse on this same widget, even if
    // toolbarButton() later returns another.
    m_pulsing = toolbarButton();
    SharingWindowController::addPulseAnimationToToolbarButton(m_pulsing);
}

void SharingServices::shareDidEnd() {
    // An end without a start is ignored, so the count can't go below 0. With two shares away the
    // first end leaves 1 and returns; the second reaches 0 and stops the pulse.
    if (m_sending == 0 || --m_sending > 0)
        return;
    // Queued as the pulse's start was, so it runs after it even for an answer that came at once.
    if (QPointer<QWidget> button = std::exchange(m_pulsing, nullptr))
        QMetaObject::invokeMethod(
            button, [button] { viewadditions::removePulseAnimation(button); }, Qt::QueuedConnection);
}
