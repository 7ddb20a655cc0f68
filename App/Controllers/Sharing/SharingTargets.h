/*
 * Declares the concrete targets behind the common SharingService interface. Their overridden flags
 * steer the share sheet: a built-in target is run at once without a window, a missing login brings
 * up a login view, the OAuth flag picks the browser variant of it, and the details flag asks for a
 * form before sending. Web targets answer later through a Completion, while local ones return a
 * bool and fill an optional Error. Since a class that overrides one form of shareUrl would hide
 * the others, each brings the base forms back with a using declaration.
 */
#pragma once

#include "SharingServices.h"

// Forward declarations are enough here: a shared_ptr member may name an incomplete type, because
// the deleter is fixed where the object is created.
class BufferAccountItem;
class QVBufferClient;
class QVInstapaperClient;
class QVPinboardClient;
class QVPocketClient;

// The web-service targets: each call of apiClient() builds a client from the stored credentials.
class SharingServiceInstapaper : public SharingService {
    Q_OBJECT
public:
    using SharingService::SharingService;
    using SharingService::shareUrl;
    quint64 sharingServiceType() const override { return sharingtype::Instapaper; }
    QString title() const override { return QStringLiteral("Instapaper"); }
    QString tooltip() const override { return QStringLiteral("Send to Instapaper"); }
    // Differs from the other web targets in needing two stored values, the token and its secret.
    bool isAuthenticationRequired() const override;
    // Builds a new client on each call and also keeps it in m_client; the caller shares ownership.
    std::shared_ptr<QVInstapaperClient> apiClient();
    // Expects the user name and password to be set on the service first.
    void authenticate(Completion completion) override;
    void shareUrl(const SharingItem& item, bool isRead, bool isShared, Completion handler) override;

private:
    // The client built last. Pending replies hold their own reference, so replacing it does not
    // cut them off.
    std::shared_ptr<QVInstapaperClient> m_client;
};

// Logs in through the browser: authenticate() starts the exchange, and the address that comes back
// is handed in through handleOpenURL().
class SharingServicePocket : public SharingService {
    Q_OBJECT
public:
    using SharingService::SharingService;
    using SharingService::shareUrl;
    quint64 sharingServiceType() const override { return sharingtype::Pocket; }
    QString title() const override { return QStringLiteral("Pocket"); }
    QString tooltip() const override { return QStringLiteral("Send to Pocket"); }
    QString oauthLoginDescription() const override;
    // The token alone decides; the user name is stored at login but not needed for building a
    // client.
    bool isAuthenticationRequired() const override { return token().isEmpty(); }
    // Makes the sheet show an explanation and a Login button in place of name and password fields.
    bool isOAuthClient() const override { return true; }
    std::shared_ptr<QVPocketClient> apiClient();
    // Returns the current client without building one, so it is null until apiClient() has been
    // called.
    std::shared_ptr<QVPocketClient> client() const { return m_client; }
    void authenticate(Completion completion) override;
    void shareUrl(const SharingItem& item, bool isRead, bool isShared, Completion handler) override;
    // True when the current login's client accepted the address, false when it refused or no
    // client exists.
    bool handleOpenURL(const QUrl& url) override;

private:
    // Must stay the same object from the start of a login to its end, as the returning address is
    // given to it.
    std::shared_ptr<QVPocketClient> m_client;
};

// Logs in with a user name and password, which are exchanged for an API token; later requests use
// the name and the token.
class SharingServicePinboard : public SharingService {
    Q_OBJECT
public:
    using SharingService::SharingService;
    using SharingService::shareUrl;
    quint64 sharingServiceType() const override { return sharingtype::Pinboard; }
    QString title() const override { return QStringLiteral("Pinboard"); }
    QString tooltip() const override { return QStringLiteral("Send to Pinboard..."); }
    bool isAuthenticationRequired() const override { return token().isEmpty(); }
    // Has the sheet show its form before sending, so that title, tags, description and the two
    // flags can be edited.
    bool isDetailsRequired() const override { return true; }
    std::shared_ptr<QVPinboardClient> apiClient();
    void authenticate(Completion completion) override;
    // The one web target here that passes both flags on to its service.
    void shareUrl(const SharingItem& item, bool isRead, bool isShared, Completion handler) override;

private:
    std::shared_ptr<QVPinboardClient> m_client;
};

// Logs in through the browser like Pocket, but posts an edited text to chosen profiles, so the
// sheet calls its own form of shareUrl with the profile identifiers.
class SharingServiceBuffer : public SharingService {
    Q_OBJECT
public:
    using SharingService::SharingService;
    using SharingService::shareUrl;
    using ProfilesHandler = std::function<void(const QList<BufferAccountItem*>& profiles, const Error& error)>;
    quint64 sharingServiceType() const override { return sharingtype::Buffer; }
    QString title() const override { return QStringLiteral("Buffer"); }
    QString tooltip() const override { return QStringLiteral("Send to Buffer"); }
    QString oauthLoginDescription() const override;
    bool isAuthenticationRequired() const override { return token().isEmpty(); }
    bool isOAuthClient() const override { return true; }
    // A send needs profile identifiers, and these can only come from the sheet.
    bool isDetailsRequired() const override { return true; }
    std::shared_ptr<QVBufferClient> apiClient();
    // Null until the first apiClient() call, and never builds a client itself.
    std::shared_ptr<QVBufferClient> client() const { return m_client; }
    void authenticate(Completion completion) override;
    bool handleOpenURL(const QUrl& url) override;
    // An update with the link to the chosen profiles.
    void shareUrl(const QString& url, const QString& linkTitle, const QString& text, const QStringList& profileIds,
                  bool now, Completion handler);
    // The user's profiles, in the reply's order; the items are the caller's.
    void getBufferProfiles(ProfilesHandler handler);

private:
    // Replaced by each apiClient() call, including the ones made by getBufferProfiles() and
    // shareUrl(), so it is not a lasting session.
    std::shared_ptr<QVBufferClient> m_client;
};

// The targets this desktop has no service for: hidden, and a share says so.
class SharingServiceUnavailable : public SharingService {
    Q_OBJECT
public:
    // Type, title and tooltip come from the caller, which lets one class stand for several
    // targets.
    SharingServiceUnavailable(SharingServices& registry, quint64 type, QString title, QString tooltip);
    quint64 sharingServiceType() const override { return m_type; }
    QString title() const override { return m_title; }
    QString tooltip() const override { return m_tooltip; }
    bool isAuthenticationRequired() const override { return false; }
    // Counted as built in so that a share fails at once with a message, with no window or login
    // before it.
    bool isBuiltInService() const override { return true; }
    bool isAvailable() const override { return false; }
    // Returns false for each item; the error names the target by its title.
    bool shareUrl(const SharingItem& item, bool isRead, bool isShared, Error* error) override;
    using SharingService::shareUrl;

private:
    quint64 m_type;
    QString m_title;
    QString m_tooltip;
};

// Hands a prepared message to the desktop's mail program through a mailto address; nothing is sent
// from here.
class SharingServiceMail : public SharingService {
    Q_OBJECT
public:
    using SharingService::SharingService;
    using SharingService::shareUrl;
    quint64 sharingServiceType() const override { return sharingtype::Mail; }
    QString title() const override { return QStringLiteral("Mail"); }
    QString tooltip() const override { return QStringLiteral("E-mail Link..."); }
    bool isAuthenticationRequired() const override { return false; }
    bool isBuiltInService() const override { return true; }
    // "mailto:?subject=...&body=..." with each value percent-encoded whole.
    static QUrl mailtoURL(const QString& subject, const QString& body);
    // The read and shared flags have no meaning for a message and are ignored.
    bool shareUrl(const SharingItem& item, bool isRead, bool isShared, Error* error) override;
};

// No script bridge reaches the note program here: a share fails with its own error.
class SharingServiceEvernote : public SharingService {
    Q_OBJECT
public:
    // Hides the base class's domain of the same name, so errors made inside this class carry the
    // Evernote one.
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark.sharing.evernote");
    using SharingService::SharingService;
    using SharingService::shareUrl;
    quint64 sharingServiceType() const override { return sharingtype::Evernote; }
    QString title() const override { return QStringLiteral("Evernote"); }
    QString tooltip() const override { return QStringLiteral("Save to Evernote"); }
    bool isAuthenticationRequired() const override { return false; }
    bool isAvailable() const override { return false; }
    // The note-making script, each value escaped so that none can end its string literal.
    static QString scriptForNote(const QString& title, const QString& html, const QString& url);
    // Doubles backslashes and puts one before each double quote. It adds no surrounding quotes;
    // the script's lines have those.
    static QString escapedForScript(const QString& value);
    // Calls the handler with the error before returning and does not look at the item.
    void shareUrl(const SharingItem& item, bool isRead, bool isShared, Completion handler) override;
};

// Puts the item's address on the clipboard and confirms it with a notification.
class SharingServiceCopyLink : public SharingService {
    Q_OBJECT
public:
    using SharingService::SharingService;
    using SharingService::shareUrl;
    quint64 sharingServiceType() const override { return sharingtype::CopyLink; }
    QString title() const override { return QStringLiteral("Copy Link"); }
    QString tooltip() const override { return QStringLiteral("Copy Link"); }
    bool isAuthenticationRequired() const override { return false; }
    bool isBuiltInService() const override { return true; }
    // Returns true each time and leaves the error untouched.
    bool shareUrl(const SharingItem& item, bool isRead, bool isShared, Error* error) override;
};

// The default browser: the one way links leave the program. Only web links go.
class SharingServiceOpenInBrowser : public SharingService {
    Q_OBJECT
public:
    using SharingService::SharingService;
    using SharingService::shareUrl;
    quint64 sharingServiceType() const override { return sharingtype::Browser; }
    QString title() const override { return QStringLiteral("Browser"); }
    QString tooltip() const override { return QStringLiteral("Open in Browser"); }
    bool isAuthenticationRequired() const override { return false; }
    bool isBuiltInService() const override { return true; }
    // Static because the Chrome target applies the same test without an instance of this class.
    static bool isWebLink(const QUrl& url);
    // Returns false without opening anything when the address is not a web link. The error pointer
    // may be null if only the result matters.
    bool openInDefaultBrowser(const QUrl& url, Error* error = nullptr);
    bool shareUrl(const SharingItem& item, bool isRead, bool isShared, Error* error) override;
};

// Chrome from PATH: google-chrome, else chromium or chromium-browser.
class SharingServiceOpenInChrome : public SharingService {
    Q_OBJECT
public:
    using SharingService::SharingService;
    using SharingService::shareUrl;
    quint64 sharingServiceType() const override { return sharingtype::Chrome; }
    QString title() const override { return QStringLiteral("Chrome"); }
    QString tooltip() const override { return QStringLiteral("Open in Chrome..."); }
    bool isAuthenticationRequired() const override { return false; }
    bool isBuiltInService() const override { return true; }
    // Same contract as openInDefaultBrowser(), except that it starts a program itself and does not
    // go through the registry.
    bool openURL(const QUrl& url, Error* error = nullptr);
    bool shareUrl(const SharingItem& item, bool isRead, bool isShared, Error* error) override;
};
