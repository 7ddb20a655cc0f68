/*
 * Runs the login of each service and turns its result into a stored account. saveAccount picks a
 * flow; the flow records its circumstances in an Attempt, asks a client to authenticate, and its
 * completion either shows a failure or hands a Login to finishLogin, which checks for duplicates,
 * stores the secrets, saves and starts a sync. The built-in feeds need no login and are added
 * directly. A completion may come after this object is gone, so each one tests a weak reference to
 * m_life before it uses any member.
 */
#include "AddAccountFlows.h"

#include "Account.h"
#include "Dispatch.h"
#include "KSKeychain.h"
#include "ManagedObjectContext.h"
#include "QVFeedWranglerClient.h"
#include "QVFeedbinClient.h"
#include "QVFeedlyClient.h"
#include "QVFeverClient.h"
#include "QVInstapaperClient.h"
#include "QVKindURLErrorMessage.h"
#include "QVNewsBlurClient.h"
#include "QVPinboardClient.h"
#include "QVPocketClient.h"

#include <QHash>
#include <QUrl>

namespace {

using enum Account::ServiceType;

// The title a new account starts with. A type that is not in the table gives a null string.
QString titleOfService(int type) {
    static const QHash<int, QString> titles{{Instapaper, QStringLiteral("Instapaper")},
                                            {Pocket, QStringLiteral("Pocket")},
                                            {Pinboard, QStringLiteral("Pinboard")},
                                            {NewsBlur, QStringLiteral("NewsBlur")},
                                            {LocalRSS, QStringLiteral("Feeds")},
                                            {Fever, QStringLiteral("Fever")},
                                            {FeedWrangler, QStringLiteral("Feed Wrangler")},
                                            {Feedbin, QStringLiteral("Feedbin")},
                                            {Feedly, QStringLiteral("Feedly")}};
    return titles.value(type);
}

// The folders an Instapaper account always has; a new login keeps them.
bool isFixedInstapaperFolder(const QString& folderId) {
    return folderId == QLatin1String("unread") || folderId == QLatin1String("archive") ||
           folderId == QLatin1String("starred");
}

} // namespace

AddAccountFlows::AddAccountFlows(ManagedObjectContext* context, AddAccountFlowsDelegate* delegate)
    : m_context(context), m_delegate(delegate) {}

// Destroying the flows releases m_life, so completions still pending find their weak reference
// expired and return without touching the object.
AddAccountFlows::~AddAccountFlows() = default;

void AddAccountFlows::saveAccount(int serviceType, const Credentials& credentials,
                                  Account* accountToRelogin) {
    // finishLogin leaves the type and title of an existing account alone and replaces only its
    // credentials, so a mismatched type would put one service's token into another service's
    // account. The refusal comes before any flow has started.
    if (accountToRelogin &&
        (accountToRelogin->serviceType() != serviceType || !accountToRelogin->canLogin())) {
        qWarning("Cannot log in again to the %s account as service type %d",
                 qPrintable(accountToRelogin->service()), serviceType);
        return;
    }
    // beginAttempt reads this member while the switch below runs. It is cleared afterwards, so a
    // flow that is called directly later adds an account instead of refreshing this one.
    m_accountToRelogin = accountToRelogin;
    switch (serviceType) {
    case Instapaper:
        addInstapaperAccount(credentials);
        break;
    case Pocket:
        addPocketAccount();
        break;
    case Pinboard:
        addPinboardAccount(credentials);
        break;
    case NewsBlur:
        addNewsBlurAccount(credentials);
        break;
    case LocalRSS:
        enableLocalRSSAccount();
        break;
    case Fever:
        addFeverAccount(credentials);
        break;
    case FeedWrangler:
        addFeedWranglerAccount(credentials);
        break;
    case Feedbin:
        addFeedbinAccount(credentials);
        break;
    case Feedly:
        addFeedlyAccount();
        break;
    default:
        break;
    }
    m_accountToRelogin = nullptr;
}

// Takes down what the completion will need later. The account is kept as an object ID and not as a
// pointer, because it can be deleted while the login runs; reloginAccount looks it up again at the
// end.
AddAccountFlows::Attempt AddAccountFlows::beginAttempt(bool spinner) const {
    Attempt attempt;
    if (m_accountToRelogin)
        attempt.relogin = m_accountToRelogin->objectID();
    attempt.spinner = spinner;
    // The null text also hides the error left by an earlier try.
    if (spinner)
        m_delegate->updateLoginProgressWithErrorText(QString(), true);
    return attempt;
}

// The flows -----------------------------------------------------------------------------------

void AddAccountFlows::addInstapaperAccount(const Credentials& credentials) {
    const Attempt attempt = beginAttempt(true);
    auto client = QVInstapaperClient::initWithConsumerKeyUsername(
        QVInstapaperClient::baseURLSetting(), QVInstapaperClient::consumerKeySetting(),
        QVInstapaperClient::consumerSecretSetting(), credentials.username, credentials.password);
    // The completion can run after the caller's credentials are gone, so it captures its own copy
    // of the user name.
    const QString username = credentials.username;
    // The completion holds the client: its reply must not outlive it.
    client->authenticate([this, client, attempt, username, alive = std::weak_ptr<char>(m_life)](
                             const QString& token, const QString& secret, const Error& error) {
        if (!alive.lock())
            return;
        if (error)
            return showLoginFailure(error, FailedLoginMessage);
        // The secret goes before the token here, the reverse of the completion's parameters,
        // because Login lists tokenSecret first. The password is not passed on.
        finishLogin(attempt, {Instapaper, username, secret, token, {}, {}});
    });
}

void AddAccountFlows::addPocketAccount() {
    // The user signs in through the browser, so the sheet shows no spinner and finishLogin has
    // none to stop.
    const Attempt attempt = beginAttempt(false);
    m_pocketClient = QVPocketClient::initWithConsumerKey(QVPocketClient::baseURLSetting(),
                                                         QVPocketClient::consumerKeySetting());
    // The delegate gets the client before the login starts, so that the redirect already has a
    // receiver when it arrives.
    m_delegate->setSharedPocketClient(m_pocketClient);
    // The client keeps this completion until its redirect arrives: it must not hold the client.
    m_pocketClient->authenticate(
        [this, attempt, alive = std::weak_ptr<char>(m_life)](const QString& accessToken,
                                                             const QString& username, const Error& error) {
            if (!alive.lock())
                return;
            // Declined or abandoned in the browser says nothing; a service out of reach does.
            if (error) {
                showIfServerUnreachable(error);
                return;
            }
            // The access token takes the place of the secret. The token field stays null, so
            // storeSecrets writes one item only.
            finishLogin(attempt, {Pocket, username, accessToken, {}, {}, {}});
        });
}

void AddAccountFlows::addPinboardAccount(const Credentials& credentials) {
    const Attempt attempt = beginAttempt(true);
    auto client = QVPinboardClient::initWithUsernamePassword(QVPinboardClient::baseURLSetting(),
                                                             credentials.username, credentials.password);
    const QString username = credentials.username;
    client->authenticate([this, client, attempt, username,
                          alive = std::weak_ptr<char>(m_life)](const QString& apiToken, const Error& error) {
        if (!alive.lock())
            return;
        if (error)
            return showLoginFailure(error, FailedLoginMessage);
        // What is kept is the API token the service returned, not the password.
        finishLogin(attempt, {Pinboard, username, apiToken, {}, {}, {}});
    });
}

void AddAccountFlows::addFeedlyAccount() {
    // This login has two stages: the browser login yields the tokens but no user name, and a
    // profile request then supplies the e-mail address that serves as one. The spinner starts only
    // with the second stage.
    const Attempt attempt = beginAttempt(false);
    m_feedlyClient = std::make_shared<QVFeedlyClient>(QVFeedlyClient::defaultClientSecret());
    m_delegate->setSharedFeedlyClient(m_feedlyClient);
    std::weak_ptr<QVFeedlyClient> weakClient = m_feedlyClient;
    m_feedlyClient->authenticate([this, attempt, weakClient, alive = std::weak_ptr<char>(m_life)](
                                     const QString& accessToken, const QString& refreshToken,
                                     const QDateTime& expire, const Error& error) {
        // The completion captures the client weakly, so that the client does not keep itself
        // alive. The strong reference taken here goes to the worker and keeps the client through
        // the profile call, even if a new attempt replaces m_feedlyClient meanwhile.
        const std::shared_ptr<QVFeedlyClient> client = weakClient.lock();
        if (!alive.lock() || !client)
            return;
        if (error) {
            showIfServerUnreachable(error);
            return;
        }
        // The profile call is synchronous: it runs on a worker while the sheet's spinner turns.
        m_delegate->updateLoginProgressWithErrorText(QString(), true);
        // The refresh token goes in as the second secret; the user name is filled in on the
        // worker.
        Login login{Feedly, {}, accessToken, refreshToken, expire, {}};
        // The worker touches only the client and its own copy of the login. Members are used again
        // after the hop to the main thread, where the weak reference is tested first.
        DispatchQueue::global().async([this, alive, client, attempt, login]() mutable {
            Error profileError;
            login.username =
                client->getProfile(&profileError).toMap().value(QStringLiteral("email")).toString();
            DispatchQueue::main().async([this, alive, attempt, login, profileError] {
                if (!alive.lock())
                    return;
                // For an error other than an unreachable server the text is null, which stops the
                // spinner and hides the error field.
                if (profileError)
                    return showFailure(unreachableServerMessageOfError(profileError));
                // The attempt was recorded without a spinner, but one has been started since. The
                // changed copy makes finishLogin stop it.
                Attempt withSpinner = attempt;
                withSpinner.spinner = true;
                finishLogin(withSpinner, login);
            });
        });
    });
}

void AddAccountFlows::addNewsBlurAccount(const Credentials& credentials) {
    const Attempt attempt = beginAttempt(true);
    auto client = std::make_shared<QVNewsBlurClient>(credentials.username, credentials.password);
    // The password itself is the stored secret here, so the whole Login is known before the
    // service answers and can be carried through both thread changes.
    const Login login{NewsBlur, credentials.username, credentials.password, {}, {}, {}};
    // A logout first ends any session the service still holds for this login; its answer does not
    // matter. It is a synchronous call, so it runs on a worker and the login follows on the main thread.
    DispatchQueue::global().async([this, client, attempt, login, alive = std::weak_ptr<char>(m_life)] {
        client->logoutSynchronously(nullptr);
        DispatchQueue::main().async([this, client, attempt, login, alive] {
            if (!alive.lock())
                return;
            // The completion holds the client, as nothing else does once this block has returned.
            client->login([this, client, attempt, login, alive](const QVariant&, const Error& error) {
                if (!alive.lock())
                    return;
                if (error)
                    return showLoginFailure(error, FailedLoginMessage);
                finishLogin(attempt, login);
            });
        });
    });
}

void AddAccountFlows::addFeverAccount(const Credentials& credentials) {
    // The address is checked before beginAttempt, so a bad one shows its message without the
    // spinner ever starting.
    const QString endpoint = feverEndpointFromDomain(credentials.domain);
    if (endpoint.isNull()) {
        m_delegate->updateLoginProgressWithErrorText(InvalidURLMessage, false);
        return;
    }
    const Attempt attempt = beginAttempt(true);
    auto client = std::make_shared<QVFeverClient>(QUrl(endpoint), credentials.username, credentials.password);
    const QString username = credentials.username;
    const QString password = credentials.password;
    client->login([this, client, attempt, username, password, endpoint,
                   alive = std::weak_ptr<char>(m_life)](const QVariant&, const Error& error) {
        if (!alive.lock())
            return;
        if (error)
            return showLoginFailure(error, FailedLoginMessage);
        // The endpoint is the checked text, prefix included, and finishLogin writes it to the
        // account.
        finishLogin(attempt, {Fever, username, password, {}, {}, endpoint});
    });
}

void AddAccountFlows::addFeedWranglerAccount(const Credentials& credentials) {
    const Attempt attempt = beginAttempt(true);
    auto client = std::make_shared<QVFeedWranglerClient>(credentials.username, credentials.password,
                                                         QVFeedWranglerClient::defaultClientKey());
    const QString username = credentials.username;
    client->authenticate([this, client, attempt, username, alive = std::weak_ptr<char>(m_life)](
                             const QString& accessToken, const Error& error) {
        if (!alive.lock())
            return;
        // The error's own text is shown here, where the Instapaper, Pinboard, NewsBlur and Fever
        // flows show the fixed message about user name and password.
        if (error)
            return showLoginFailure(error, messageOfError(error));
        finishLogin(attempt, {FeedWrangler, username, accessToken, {}, {}, {}});
    });
}

void AddAccountFlows::addFeedbinAccount(const Credentials& credentials) {
    const Attempt attempt = beginAttempt(true);
    auto client = std::make_shared<QVFeedbinClient>(credentials.username, credentials.password);
    const QString username = credentials.username;
    const QString password = credentials.password;
    client->authenticate([this, client, attempt, username, password,
                          alive = std::weak_ptr<char>(m_life)](const QVariant&, const Error& error) {
        if (!alive.lock())
            return;
        if (error)
            return showLoginFailure(error, messageOfError(error));
        // No token comes back from this service, so the password is kept as the secret.
        finishLogin(attempt, {Feedbin, username, password, {}, {}, {}});
    });
}

void AddAccountFlows::enableLocalRSSAccount() {
    // The account is looked up with the same user name that is set below, so enabling the feeds a
    // second time ends here.
    if (Account::isServiceExists(LocalRSS, QStringLiteral(""), m_context)) {
        m_delegate->updateLoginProgressWithErrorText(DuplicateAccountMessage, false);
        return;
    }
    auto* account = m_context->insertNewObject<Account>(Account::EntityName);
    account->setTitle(titleOfService(LocalRSS));
    account->setServiceType(LocalRSS);
    // New accounts go to the end of the list: with none listed the last position is 0 and this one
    // gets 1.
    account->setPos(m_delegate->getLastAccountPos() + 1);
    account->setUsername(QStringLiteral(""));
    // The built-in account keeps no secret: this touches no keyring.
    account->setTokenSecret(QStringLiteral(""));
    m_delegate->addAccount(account);
    Error error;
    if (!m_context->save(&error))
        qWarning("Could not save the new feed account: %s", qPrintable(error.debugDescription()));
    m_delegate->closeAddAccount();
}

// The common ending ---------------------------------------------------------------------------

void AddAccountFlows::showFailure(const QString& text) {
    m_delegate->updateLoginProgressWithErrorText(text, false);
}

bool AddAccountFlows::showIfServerUnreachable(const Error& error) {
    const QString text = unreachableServerMessageOfError(error);
    if (text.isEmpty())
        return false;
    showFailure(text);
    return true;
}

// A request that never reached the service says nothing about the password, so that case is tested
// first and `otherwise` is used only when it does not apply.
void AddAccountFlows::showLoginFailure(const Error& error, const QString& otherwise) {
    if (!showIfServerUnreachable(error))
        showFailure(otherwise);
}

Account* AddAccountFlows::reloginAccount(const Attempt& attempt) const {
    // Null is returned both when an account is being added and when the account to refresh has
    // gone. finishLogin tells the two apart by testing attempt.relogin itself.
    if (attempt.relogin.isNull())
        return nullptr;
    // The context may still return an object that is marked as deleted, so that is tested as well.
    auto* account = dynamic_cast<Account*>(m_context->existingObjectWithID(attempt.relogin));
    return account && !account->isDeleted() ? account : nullptr;
}

// The token secret is written for every service, the token only when it is not null: Instapaper
// and Feedly store two items, Fever and Pocket one. The first failure ends the work and leaves its
// cause in `error`.
bool AddAccountFlows::storeSecrets(Account* account, const Login& login, Error* error) {
    if (!account->setTokenSecret(login.tokenSecret, error))
        return false;
    return login.token.isNull() || account->setToken(login.token, error);
}

// Clears what the previous login had fetched. Only Instapaper, Pocket and Pinboard accounts are
// affected; for the other services nothing is removed.
void AddAccountFlows::deleteStaleObjects(Account* account) {
    const int type = account->serviceType();
    if (type != Instapaper && type != Pocket && type != Pinboard)
        return;
    // The IDs are collected first and the objects deleted afterwards, because deleting while
    // walking a relationship could change the list being walked.
    QList<ManagedObjectID> stale;
    for (ManagedObject* bookmark : account->toMany(QStringLiteral("bookmarks")))
        stale.append(bookmark->objectID());
    if (type == Instapaper) {
        for (ManagedObject* folder : account->toMany(QStringLiteral("folders")))
            if (!isFixedInstapaperFolder(folder->valueForKey(QStringLiteral("folder_id")).toString()))
                stale.append(folder->objectID());
    }
    ManagedObjectContext* context = account->managedObjectContext();
    for (const ManagedObjectID& id : stale) {
        // Each object is looked up again, since an earlier deletion in this loop may have taken it
        // along.
        ManagedObject* object = context->existingObjectWithID(id);
        if (object && !object->isDeleted())
            context->deleteObject(object);
    }
}

void AddAccountFlows::finishLogin(const Attempt& attempt, const Login& login) {
    // The order below matters: nothing is stored before the duplicate check, and the account list,
    // the stale objects and the old keyring items are left alone until the new secrets are in the
    // keyring.
    Account* relogin = reloginAccount(attempt);
    if (!attempt.relogin.isNull() && !relogin) {
        // Removed while its login ran: there is nothing left to log in to.
        qWarning("The account to log in again is gone");
        // The null text stops the spinner and shows no error.
        return showFailure(QString());
    }
    // One account per service and user name: a second would share the first one's keyring item.
    const bool sameUser = relogin && relogin->username() == login.username;
    // An account logged in again under its own name would be found as its own duplicate, so the
    // check is skipped then. Logging in "ann" again as "ann" passes straight through; changing to
    // "bob" is refused if a "bob" account exists for that service.
    if (!sameUser && Account::isServiceExists(login.serviceType, login.username, m_context))
        return showFailure(DuplicateAccountMessage);

    Account* account = relogin;
    QString oldUsername, oldIdentifier;
    // Both values are read before the user name changes: the name to restore it on failure, the
    // identifier to find the old user's keyring items.
    if (account) {
        oldUsername = account->username();
        oldIdentifier = account->uniqueIdentifier();
    } else {
        account = m_context->insertNewObject<Account>(Account::EntityName);
        account->setTitle(titleOfService(login.serviceType));
        account->setServiceType(login.serviceType);
        account->setPos(m_delegate->getLastAccountPos() + 1);
    }
    // The name is set before the secrets are stored because the keyring item belongs to a service
    // and user name.
    if (!sameUser)
        account->setUsername(login.username);

    // The secrets first: an account whose secret the keyring would not take is not added, and an
    // account logged in again keeps what it had.
    Error error;
    if (!storeSecrets(account, login, &error)) {
        qWarning("Could not store the account's secret: %s", qPrintable(error.debugDescription()));
        // Undoes what was done so far: a new account leaves the context, having never reached the
        // delegate's list, and an existing one gets its old user name back.
        if (!relogin)
            m_context->deleteObject(account);
        else if (!sameUser)
            account->setUsername(oldUsername);
        return showFailure(messageOfError(error));
    }

    if (relogin) {
        // The last sync time is cleared along with the objects that earlier syncs brought in.
        account->setLast_sync(QDateTime());
        deleteStaleObjects(account);
        // With an unchanged user these items are the ones just written, so deleting them would
        // lose the new secrets.
        if (!sameUser) {
            // The old user's items belong to nobody now.
            KSKeychain::deletePasswordForService(Account::KeychainService, oldIdentifier);
            KSKeychain::deletePasswordForService(Account::KeychainService,
                                                 oldIdentifier + Account::TokenItemSuffix);
        }
        // The next API client is made from the new credentials.
        account->resetApiClient();
    } else {
        m_delegate->addAccount(account);
    }
    // Only Feedly hands over an expiry date and only Fever an endpoint; for the others these
    // fields stay untouched.
    if (login.tokenExpire.isValid())
        account->setToken_expire(login.tokenExpire);
    if (!login.apiEndpoint.isNull())
        account->setApi_endpoint(login.apiEndpoint);

    Error saveError;
    // One save covers the account, its new fields and the deletions. It comes before startSync, so
    // the sync begins after the changes have been handed to the store.
    if (!m_context->save(&saveError))
        qWarning("Could not save the account: %s", qPrintable(saveError.debugDescription()));
    // A Pocket login never started the spinner, so it skips this call.
    if (attempt.spinner)
        m_delegate->updateLoginProgressWithErrorText(QString(), false);
    m_delegate->closeAddAccount();
    m_delegate->startSync(account);
}

// Helpers -------------------------------------------------------------------------------------

QString AddAccountFlows::feverEndpointFromDomain(const QString& domain) {
    QString text = domain.trimmed();
    if (!text.isEmpty() && !text.startsWith(QLatin1String("http://")) &&
        !text.startsWith(QLatin1String("https://")) && !text.startsWith(QLatin1String("ftp://")))
        text = QStringLiteral("http://%1").arg(text);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    // The text is returned as the user wrote it, not in the form QUrl would give it.
    return text;
}

QString AddAccountFlows::messageOfError(const Error& error) {
    const QString description = error.localizedDescription();
    const QString suggestion = error.localizedRecoverySuggestion();
    // A suggestion that only repeats the description is not shown twice.
    if (suggestion.isEmpty() || suggestion == description)
        return description;
    // "Login failed" and "Try again" become "Login failed. Try again"; a description that already
    // ends a sentence gets just the space.
    const bool closed =
        description.endsWith(u'.') || description.endsWith(u'!') || description.endsWith(u'?');
    return description + (closed ? QStringLiteral(" ") : QStringLiteral(". ")) + suggestion;
}

QString AddAccountFlows::unreachableServerMessageOfError(const Error& error) {
    // The network error may be wrapped in another one, so the whole chain is searched and not just
    // the outermost error.
    const Error unreachable = error.firstInChain([](const Error& e) {
        // The codes have this meaning only in the URL error domain; the same number in another
        // domain must not match.
        if (e.domain() != Error::URLErrorDomain)
            return false;
        switch (e.code()) {
        case -1001: // timed out
        case -1003: // host not found
        case -1004: // cannot connect (refused)
        case -1005: // connection lost
        case -1006: // DNS lookup failed
        case -1009: // not connected
            return true;
        default:
            return false;
        }
    });
    if (!unreachable)
        return QString();
    // The wording follows the code of the error found in the chain, which can differ from that of
    // the error passed in.
    return UnreachableServerMessage.arg(QVKindURLErrorMessage::messageForURLErrorCode(unreachable.code()) +
                                        QLatin1Char('.'));
}
