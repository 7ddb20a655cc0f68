#pragma once

#include "Error.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class ManagedObjectContext;
class QWidget;
class SharingWindowController;
class UserDefaults;

// The sharing targets by number; the menu and toolbar tag of a target is 10000 plus its number.
namespace sharingtype {
enum : quint64 {
    Instapaper = 0,
    Pocket = 1,
    Pinboard = 3,
    Twitter = 5,
    Facebook = 6,
    Buffer = 7,
    Messages = 8,
    Mail = 9,
    ReadingList = 10,
    Evernote = 11,
    CopyLink = 12,
    Browser = 13,
    Chrome = 14,
};
} // namespace sharingtype

// One share request: the link and what goes with it, for one target.
struct SharingItem {
    QString url;
    QString title;
    QString descriptionText;
    QStringList tags;
    QString content;
    quint64 sharingServiceType = 0;

    static SharingItem withURL(const QUrl& url, const QString& title, const QString& description,
                               const QStringList& tags, const QString& content, quint64 type) {
        return {url.toString(QUrl::FullyEncoded), title, description, tags, content, type};
    }
};

// One sharing target with its settings. The user name, the enabled flag and the shortcut live in
// the "Sharing" setting; the password, token and secret live in the keyring, one item per target,
// read the first time one of them is asked for and only when a user name says something is kept.
class SharingService : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const Error& error)>;
    static inline const QString ErrorDomain = QStringLiteral("QVSharingServicesErrorDomain");
    static inline const QString KeychainService = QStringLiteral("com.corvalen.Skimlark.sharing");

    virtual quint64 sharingServiceType() const = 0;
    virtual QString title() const = 0;
    virtual QString tooltip() const = 0;
    virtual QIcon icon() const;
    // The type string of a number; empty for a number no target has.
    static QString stringForSharingType(quint64 type);
    QString stringForSharingType() const { return stringForSharingType(sharingServiceType()); }

    QString username() const { return m_username; }
    void setUsername(const QString& username);
    // Blocking: the first read of any of the three may ask the keyring.
    QString password() const;
    QString token() const;
    QString secret() const;
    void setPassword(const QString& password);
    void setToken(const QString& token);
    void setSecret(const QString& secret);
    QVariantMap shortcut() const { return m_shortcut; }
    void setShortcut(const QVariantMap& shortcut) { m_shortcut = shortcut; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    virtual QString oauthLoginDescription() const { return QString(); }
    virtual bool isAuthenticationRequired() const;
    virtual bool isBuiltInService() const { return false; }
    virtual bool isAvailable() const { return true; }
    virtual bool isOAuthClient() const { return false; }
    virtual bool isDetailsRequired() const { return false; }
    bool canVisible() const { return isEnabled() && isAvailable(); }
    bool canResetService() const;
    // Empties the user name and the three secrets; the registry's save removes the keyring item.
    void clearCredentials();

    // The login; the completion runs once, when it has ended. Targets without one answer at once.
    virtual void authenticate(Completion completion);
    // A built-in target's share: true when started or done.
    virtual bool shareUrl(const SharingItem& item, bool isRead, bool isShared, Error* error);
    // Any other target's share; the handler runs once.
    virtual void shareUrl(const SharingItem& item, bool isRead, bool isShared, Completion handler);
    // A browser login's redirect; true only for the login this target waits for.
    virtual bool handleOpenURL(const QUrl& url);

    // The six-key entry of the "Sharing" setting.
    QVariantMap dictionaryOfPreferences() const;
    void setupFromPreferences(const QVariantMap& entry);

    explicit SharingService(class SharingServices& registry);

Q_SIGNALS:
    void credentialsChanged();

protected:
    SharingServices& registry() const { return m_registry; }
    static Error makeError(int code, const QString& description, const QString& suggestion = QString());

private:
    friend class SharingServices;
    struct Secrets {
        QString password, token, secret;
        bool operator==(const Secrets&) const = default;
        bool isEmpty() const { return password.isEmpty() && token.isEmpty() && secret.isEmpty(); }
    };
    // Reads the keyring item once something is kept; a failed read is tried again next time.
    void loadSecrets() const;
    void setSecret(QString Secrets::*field, const QString& value);
    bool hasUnsavedSecrets() const;
    bool saveSecrets(Error* error);
    // Back to what the keyring holds (a save that could not reach it keeps nothing).
    void revertSecrets();

    SharingServices& m_registry;
    QString m_username;
    QVariantMap m_shortcut;
    bool m_enabled = true;
    mutable Secrets m_secrets;
    mutable std::optional<Secrets> m_stored; // what the keyring holds, once known
    mutable bool m_loaded = false;
};

// The thirteen targets, made once in their fixed order, with their settings.
//
// What the rest of the program uses: enabledServices() for a menu, a toolbar or a context menu,
// share() and shareLink() to send through a target, login() and reset() for the preference pane,
// and handleRedirect() for a browser login coming back.
class SharingServices : public QObject {
    Q_OBJECT
public:
    static inline const QString SettingsKey = QStringLiteral("Sharing");
    static inline const QString ChangedNotification = QStringLiteral("QVSharingServicesChangedNotification");

    static SharingServices& sharedClient();
    // A registry over other settings (tests); reads them once, never the keyring.
    explicit SharingServices(UserDefaults& defaults, QObject* parent = nullptr);
    ~SharingServices() override;

    UserDefaults& defaults() const { return m_defaults; }
    QList<SharingService*> services() const;
    SharingService* serviceForSharingServiceType(quint64 type) const;
    template <class T>
    T* service(quint64 type) const {
        return qobject_cast<T*>(serviceForSharingServiceType(type));
    }
    // Writes the "Sharing" setting whole and the credentials that changed; false with the keyring's
    // error when a credential could not be kept (it is then dropped, never kept in the clear).
    bool saveServices(Error* error = nullptr);

    struct ServiceInfo {
        QString title;
        quint64 identifier;
        QIcon image;
    };
    // The targets to offer now, in order.
    QList<ServiceInfo> enabledServices() const;
    // Runs a share request on the window (the share sheet is window-modal on it); the store's
    // context offers the tags to complete.
    void share(const SharingItem& item, QWidget* window, ManagedObjectContext* context = nullptr);
    void shareLink(const QUrl& url, const QString& title, quint64 type, QWidget* window);
    // The login of a target outside a share; the registry is saved after it.
    void login(quint64 type, SharingService::Completion completion);
    // Logs a target out and saves.
    bool reset(quint64 type, Error* error = nullptr);
    // A "skimlark://pocket/sharing-auth" or "skimlark://buffer" redirect: taken only while that
    // target's browser login waits for it.
    bool handleRedirect(const QUrl& url);

    // Where links and mail leave the program; the desktop unless a test sets another.
    using Opener = std::function<bool(const QUrl&)>;
    void setDesktopOpener(Opener opener) { m_desktopOpener = std::move(opener); }
    bool openWithDesktop(const QUrl& url) const;
    // How errors of a share are shown; a box on the main window unless a test sets another.
    using ErrorPresenter = std::function<void(const Error& error, const QString& title)>;
    void setErrorPresenter(ErrorPresenter presenter) { m_errorPresenter = std::move(presenter); }
    void presentError(const Error& error, const QString& title) const;
    // Where profile pictures are kept; "services" in the application files folder unless set.
    void setAvatarCacheDirectory(const QString& path) { m_avatarCacheDirectory = path; }
    QString avatarCacheDirectory() const;
    // The share sheet of the last share, while it lives.
    SharingWindowController* currentSheet() const;
    // The window's Sharing button (null while it has none): it pulses while a share is being sent.
    void setToolbarButton(std::function<QWidget*()> button) { m_toolbarButton = std::move(button); }
    QWidget* toolbarButton() const { return m_toolbarButton ? m_toolbarButton() : nullptr; }
    // A share leaves for its service, and its answer came: the pulse runs while any is away.
    void shareDidStart();
    void shareDidEnd();
    bool isSending() const { return m_sending > 0; }

private:
    UserDefaults& m_defaults;
    QList<SharingService*> m_services;
    Opener m_desktopOpener;
    ErrorPresenter m_errorPresenter;
    QString m_avatarCacheDirectory;
    std::unique_ptr<SharingWindowController> m_sheet;
    std::function<QWidget*()> m_toolbarButton;
    QPointer<QWidget> m_pulsing;
    int m_sending = 0;
};
