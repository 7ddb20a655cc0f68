/*
 * Talks to the Feedly cloud API for one account: browser sign-in, token renewal, reads that block
 * the caller and writes that complete later. Sign-in stores its completion with a random state,
 * opens the browser, and resumes when the callback URL repeats that state and brings a code to
 * exchange for tokens. Category, subscription, stream and entry reads first pass a token check,
 * which probes the profile and renews the access token on a 401. Writes go through the same check
 * on a queue of their own. The pending sign-in and the date of the last check are shared by the
 * whole process, while tokens and profile id belong to each client.
 */
#include "QVFeedlyClient.h"

#include "Clock.h"
#include "Dispatch.h"
#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"
#include "UserDefaults.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>

Q_LOGGING_CATEGORY(lcFeedly, "skimlark.feedly")

namespace {

// A finished check lets later calls skip the profile probe for this long, provided the token also
// outlives ExpiryMargin.
constexpr qint64 CheckInterval = 21600; // 6 hours
// A token with less than this left is probed however recent the last check was; a renewal still
// follows only if the probe answers 401.
constexpr qint64 ExpiryMargin = 86400;  // 24 hours
const QString MarkTitle = QStringLiteral("Failed to mark entry");
const QString IdsTitle = QStringLiteral("Failed to fetch entry ids");
const QString ProfileTitle = QStringLiteral("Failed to get profile info");
const QString Count = QStringLiteral("10000");

// Process-wide: the one pending browser authorization and the date of the last token check.
struct SharedState {
    // Guards the fields below. Completions and the opener are taken out first and called after the
    // lock is released, so they may start another sign-in.
    std::mutex mutex;
    // Empty when no sign-in is waiting. It is moved out before it is called, so it runs at most
    // once.
    QVFeedlyClient::AuthCompletion pending;
    // Random text that the callback URL must repeat; set together with pending.
    QString pendingState;
    // An invalid date means that no check counts yet, which forces the next one to ask the
    // service.
    QDateTime lastCheck;
    QVFeedlyClient::URLOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
};

SharedState& shared() {
    static SharedState state;
    return state;
}

// The plain flag changes only the class that handles the reply; the parameter encoding stays JSON
// either way.
AFRequestSettings jsonCall(bool plain = false) {
    AFRequestSettings settings;
    settings.parameterEncoding = AFJSONParameterEncoding;
    settings.registeredHTTPOperationClassNames = QStringList{
        plain ? AFHTTPRequestOperation::staticClassName() : QVJSONRequestOperation::staticClassName()};
    return settings;
}

// Token requests send form fields instead of JSON, while their reply still goes through the JSON
// operation.
AFRequestSettings formCall() {
    AFRequestSettings settings = jsonCall();
    settings.parameterEncoding = AFFormURLParameterEncoding;
    return settings;
}

// On the main thread the block runs at once, before the caller continues, so callers must not hold
// a lock that the block may need.
void onMain(std::function<void()> block) {
    if (DispatchQueue::isMainThread())
        block();
    else
        DispatchQueue::main().async(std::move(block));
}

Error refreshError(const QString& suggestion) {
    return Error::make(QVFeedlyClient::ErrorDomain, 400, QStringLiteral("Failed to refresh token"),
                       suggestion);
}

// The reply's "expires_in" seconds from now.
QDateTime expiryOf(const QVariantMap& reply) {
    // A missing or unreadable value counts as 0, so the token expires now and the next check
    // cannot skip the probe. With 604800 the expiry lies seven days ahead.
    return Clock::now().addSecs(reply.value(QStringLiteral("expires_in")).toLongLong());
}

} // namespace

// One queued change. Callers fill it by position in braces, so the order of the fields must match
// the calls below.
struct QVFeedlyClient::Write {
    QString method;
    // Ignored when profilePath is set.
    QString path;
    // Builds the path from the profile id, for the calls that need one.
    std::function<QString(const QString& profileId)> profilePath;
    QVariantMap parameters;
    // Passed to jsonCall: true for the calls that mark entries, false for folder and feed changes.
    bool plain = false;
    QString title;
    // Called without a test for emptiness, so callers must supply one.
    Completion completion;
};

QUrl QVFeedlyClient::defaultBaseURL() {
    const QString endpoint = UserDefaults::standardUserDefaults().stringForKey(EndpointKey);
    return QUrl(endpoint.isEmpty() ? QStringLiteral("https://cloud.feedly.com") : endpoint);
}

QString QVFeedlyClient::defaultClientSecret() {
    const QString secret = UserDefaults::standardUserDefaults().stringForKey(ClientSecretKey);
    return secret.isEmpty() ? QStringLiteral("QWX7PL3RZ9NKTV4MBYCS2HDJ") : secret;
}

QVFeedlyClient::QVFeedlyClient(const QString& clientSecret, const QUrl& baseURL)
    : AFHTTPClient(baseURL), m_clientSecret(clientSecret),
      m_writeQueue(
          std::make_unique<DispatchQueue>(QStringLiteral("com.corvalen.Skimlark.feedlyClient.writes"))) {
    // The requests below name their encoding and reply class again in their own settings, so a
    // change here must be made in jsonCall and formCall too.
    setParameterEncoding(AFJSONParameterEncoding);
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/json"));
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

QVFeedlyClient::QVFeedlyClient(const QString& clientSecret, const QString& accessToken,
                               const QString& refreshToken, const QDateTime& expire, const QUrl& baseURL)
    : QVFeedlyClient(clientSecret, baseURL) {
    {
        // The date is shared by all clients, so a check made for another account's token must not
        // cover this one. Clearing it makes the first call probe.
        std::lock_guard guard(shared().mutex);
        shared().lastCheck = QDateTime();
    }
    m_refreshToken = refreshToken;
    // With an invalid date m_expire stays unset, and the probe is not skipped until a renewal
    // supplies one.
    setAccessToken(accessToken, expire);
}

// The empty block runs after those queued earlier, so destruction can take as long as their token
// checks and profile reads.
QVFeedlyClient::~QVFeedlyClient() {
    // Queued writes use this client: let them go out first.
    m_writeQueue->sync([] {});
}

// Tokens can change on worker threads, so the getters return copies made under the lock.
QString QVFeedlyClient::accessToken() const {
    std::lock_guard guard(m_stateMutex);
    return m_accessToken;
}

QString QVFeedlyClient::refreshToken() const {
    std::lock_guard guard(m_stateMutex);
    return m_refreshToken;
}

QDateTime QVFeedlyClient::expire() const {
    std::lock_guard guard(m_stateMutex);
    return m_expire;
}

// Held weakly: the client does not keep the delegate alive, and refreshAndRecord skips the call
// once it is gone.
void QVFeedlyClient::setDelegate(std::weak_ptr<QVFeedlyClientProtocol> delegate) {
    std::lock_guard guard(m_stateMutex);
    m_delegate = std::move(delegate);
}

// The stored token is replaced in every case, but an invalid date keeps the earlier expiry and a
// null token keeps the current Authorization header. An empty token that is not null does replace
// the header.
void QVFeedlyClient::setAccessToken(const QString& token, const QDateTime& expire) {
    {
        std::lock_guard guard(m_stateMutex);
        m_accessToken = token;
        if (expire.isValid())
            m_expire = expire;
    }
    if (!token.isNull())
        setDefaultHeader(QStringLiteral("Authorization"), QStringLiteral("OAuth %1").arg(token));
}

void QVFeedlyClient::setURLOpener(URLOpener opener) {
    std::lock_guard guard(shared().mutex);
    shared().opener = std::move(opener);
}

QString QVFeedlyClient::path(const QString& format, const QStringList& segments) const {
    // One pass: an encoded segment ("%2F...") must never be read as a placeholder.
    QStringList encoded;
    // Each segment is encoded whole, so a slash inside an id does not split the path: "user/ab"
    // becomes "user%2Fab".
    for (const QString& segment : segments)
        encoded << urlEncodedStringFromString(segment);
    switch (encoded.size()) {
    case 0:
        return format.arg(APIVersion);
    case 1:
        return format.arg(APIVersion, encoded[0]);
    // Two segments are the limit; a third would be dropped silently.
    default:
        return format.arg(APIVersion, encoded[0], encoded[1]);
    }
}

// Authorization -------------------------------------------------------------------------------

void QVFeedlyClient::authenticate(AuthCompletion completion) {
    // Only one sign-in can wait at a time, so one that is still pending is replaced and told that
    // it was cancelled.
    AuthCompletion replaced;
    {
        std::lock_guard guard(shared().mutex);
        replaced = std::move(shared().pending);
        shared().pending = std::move(completion);
        // Two 64-bit values from the system generator, in hex without padding, so at most 32
        // characters.
        shared().pendingState =
            QString::fromLatin1(QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                                QByteArray::number(QRandomGenerator::system()->generate64(), 16));
    }
    if (replaced) {
        const Error cancelled = QVKindURLErrorMessage::kindErrorFromNSURLError(
            Error(Error::URLErrorDomain, -999), QStringLiteral("Failed to authenticate"));
        // Queued rather than called, so the old completion does not run inside this call.
        DispatchQueue::main().async([replaced, cancelled] { replaced({}, {}, {}, cancelled); });
    }
    fetchAuthCode();
}

void QVFeedlyClient::fetchAuthCode() {
    // Both are copied under the lock and used after it, since the opener runs unshown code of its
    // own and may call setURLOpener.
    URLOpener opener;
    QString state;
    {
        std::lock_guard guard(shared().mutex);
        opener = shared().opener;
        state = shared().pendingState;
    }
    // path() starts with a slash, so trailing slashes on the root would double it.
    QString root = baseURL().toString(QUrl::FullyEncoded);
    while (root.endsWith(u'/'))
        root.chop(1);
    // The four values go in with one arg call, so percent escapes in them are not taken for
    // placeholders.
    const QString query =
        QStringLiteral("response_type=code&client_id=%1&redirect_uri=%2&scope=%3&state=%4")
            .arg(urlEncodedStringFromString(ClientId), urlEncodedStringFromString(redirectURL()),
                 urlEncodedStringFromString(root + QStringLiteral("/subscriptions")),
                 urlEncodedStringFromString(state));
    // The text is already percent-encoded; fromEncoded keeps the escapes instead of encoding them
    // again.
    const QUrl url = QUrl::fromEncoded((root + path(QStringLiteral("/%1/auth/auth?")) + query).toUtf8());
    if (opener && opener(url))
        return;
    // No browser, no callback: the pending authorization ends here, once.
    qCWarning(lcFeedly) << "Could not open the browser for the Feedly authorization";
    AuthCompletion completion;
    {
        // Another sign-in may have replaced this one while the opener ran. The state then differs,
        // and the newer completion must be left alone.
        std::lock_guard guard(shared().mutex);
        if (shared().pendingState != state)
            return;
        completion = std::move(shared().pending);
        shared().pending = nullptr;
        shared().pendingState.clear();
    }
    if (completion) {
        const Error error = QVKindURLErrorMessage::kindErrorFromNSURLError(
            Error(Error::URLErrorDomain, -1002), QStringLiteral("Failed to authenticate"));
        DispatchQueue::main().async([completion, error] { completion({}, {}, {}, error); });
    }
}

// Returns true when the URL belongs to the pending sign-in, and false to leave it to others. A
// matching state with neither code nor error returns true but keeps the sign-in pending.
bool QVFeedlyClient::handleOpenURL(const QUrl& url) {
    if (url.scheme() != URLScheme() || !url.hasQuery())
        return false;
    // The URL stays encoded until its pairs are split, so an escaped ampersand or equals sign
    // inside a value does not cut it.
    const QVariantMap parameters = parametersFromQueryString(url.toString(QUrl::FullyEncoded));
    const QString code = parameters.value(QStringLiteral("code")).toString();
    const QString refusal = parameters.value(QStringLiteral("error")).toString();
    AuthCompletion completion;
    {
        std::lock_guard guard(shared().mutex);
        // Only the pending authorization's own callback, and only once.
        if (!shared().pending ||
            parameters.value(QStringLiteral("state")).toString() != shared().pendingState)
            return false;
        if (code.isEmpty() && refusal.isEmpty())
            return true;
        // Completion and state are taken together under the lock, so a second copy of the same URL
        // finds nothing pending and gets false.
        completion = std::move(shared().pending);
        shared().pending = nullptr;
        shared().pendingState.clear();
    }
    if (!code.isEmpty()) {
        convertAccessTokenFromAuthCode(code, std::move(completion));
    } else {
        // Without a description, the error value itself becomes the reason.
        const QString reason = parameters.value(QStringLiteral("error_description"), refusal).toString();
        const Error error = Error::make(ErrorDomain, 100, QStringLiteral("Failed to authenticate"), reason);
        onMain([completion, error] { completion({}, {}, {}, error); });
    }
    return true;
}

// Exchanges the code for tokens and stores them in this client before the completion sees them.
void QVFeedlyClient::convertAccessTokenFromAuthCode(const QString& code, AuthCompletion completion) {
    const QVariantMap parameters{{QStringLiteral("code"), code},
                                 {QStringLiteral("client_id"), ClientId},
                                 {QStringLiteral("client_secret"), m_clientSecret},
                                 {QStringLiteral("redirect_uri"), redirectURL()},
                                 {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}};
    postPath(
        path(QStringLiteral("/%1/auth/token")), parameters,
        [this, completion](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
            const QVariantMap map = reply.toMap();
            const QString token = map.value(QStringLiteral("access_token")).toString();
            const QString refresh = map.value(QStringLiteral("refresh_token")).toString();
            const QDateTime expiry = expiryOf(map);
            {
                // The lock ends before setAccessToken, which takes the same mutex itself.
                std::lock_guard guard(m_stateMutex);
                m_refreshToken = refresh;
            }
            setAccessToken(token, expiry);
            completion(token, refresh, expiry, {});
        },
        [completion](const AFHTTPRequestOperationPtr&, const Error& error) { completion({}, {}, {}, error); },
        formCall());
}

// Lower case matters: QUrl lower-cases the scheme it parses, and handleOpenURL compares the two
// exactly. "com.example.Reader" gives "reader".
QString QVFeedlyClient::lastComponentOfBundleIdentifier() {
    return BundleIdentifier.section(u'.', -1).toLower();
}

QString QVFeedlyClient::URLScheme() {
    return lastComponentOfBundleIdentifier();
}

// Used twice in a sign-in, for the browser query and for the token request; OAuth requires the two
// to be equal.
QString QVFeedlyClient::redirectURL() {
    return QStringLiteral("%1://feedly/auth").arg(URLScheme());
}

QVariantMap QVFeedlyClient::parametersFromQueryString(const QString& text) {
    QVariantMap out;
    if (text.isNull())
        return out;
    // Accepts a whole URL or a bare query: without a question mark, the full text is parsed.
    const qsizetype mark = text.lastIndexOf(u'?');
    const QString query = mark < 0 ? text : text.mid(mark + 1);
    for (const QString& pair : query.split(u'&')) {
        // The first equals sign splits the pair, so later ones stay in the value.
        const qsizetype equals = pair.indexOf(u'=');
        // Pairs without an equals sign, a name or a value are dropped: "a=1&b=&=2&c" gives only a.
        // A repeated name keeps its last value.
        if (equals <= 0 || equals == pair.size() - 1)
            continue;
        out.insert(QUrl::fromPercentEncoding(pair.left(equals).toUtf8()),
                   QUrl::fromPercentEncoding(pair.mid(equals + 1).toUtf8()));
    }
    return out;
}

// Token upkeep --------------------------------------------------------------------------------

QString QVFeedlyClient::refreshToken(QDateTime* expire, Error* error) {
    // Blocks for one token request. The new access token and expiry are stored, while the refresh
    // token is kept as it is for the next renewal.
    const QVariantMap parameters{
        {QStringLiteral("refresh_token"), refreshToken().isNull() ? QString("") : refreshToken()},
        {QStringLiteral("client_id"), ClientId},
        {QStringLiteral("client_secret"), m_clientSecret.isNull() ? QString("") : m_clientSecret},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
    Error failure;
    const QVariantMap reply = synchronouslyPostPath(path(QStringLiteral("/%1/auth/token")), parameters, 0,
                                                    nullptr, &failure, formCall())
                                  .toMap();
    if (failure) {
        setError(error, failure);
        return {};
    }
    const QString token = reply.value(QStringLiteral("access_token")).toString();
    const QDateTime expiry = expiryOf(reply);
    // If the reply has no token, the header stays unchanged and the empty result makes
    // refreshAndRecord report a failed renewal.
    setAccessToken(token, expiry);
    if (expire)
        *expire = expiry;
    return token;
}

// Runs with m_checkMutex held by checkTokenAndRefreshIfNeeded, which protects m_lastRefreshError
// and keeps renewals one at a time.
bool QVFeedlyClient::refreshAndRecord(Error* error) {
    qCInfo(lcFeedly) << "Token refresh required!";
    Error failure;
    QDateTime expiry;
    const QString token = refreshToken(&expiry, &failure);
    // Failed attempts count too, so callers waiting on the check mutex share the outcome instead
    // of trying again.
    ++m_refreshes;
    if (token.isEmpty()) {
        {
            std::lock_guard guard(m_stateMutex);
            m_accessToken.clear();
        }
        qCWarning(lcFeedly).noquote() << "Failed to refresh token:" << failure.debugDescription();
        Error refused = refreshError(QStringLiteral(
            "An unexpected error happened while trying to renew authentication token. Change your login "
            "credentials on the \"Accounts\" tab of preferences."));
        // What kept the renewal from working goes along: a queued change waits for the next sync
        // when the service could not be reached or could not answer, as for any other call.
        refused.userInfo().insert(Error::UnderlyingErrorKey, QVariant::fromValue(failure));
        m_lastRefreshError = QVKindURLErrorMessage::withStatusOf(refused, failure);
        setError(error, m_lastRefreshError);
        return false;
    }
    // Waiting callers read this, so an earlier failure must not outlive a successful renewal.
    m_lastRefreshError = Error();
    qCInfo(lcFeedly) << "Token refresh completed!";
    std::shared_ptr<QVFeedlyClientProtocol> delegate;
    {
        // The state lock is held just long enough to get a strong pointer, so the delegate may
        // read the tokens. The check mutex is still held, so token checks on other threads wait
        // until the delegate returns.
        std::lock_guard guard(m_stateMutex);
        delegate = m_delegate.lock();
    }
    if (delegate)
        delegate->feedlyTokenRefreshed(token, expiry);
    return true;
}

// Returns false only when a renewal failed and the caller passed an error; with a null error the
// call goes on regardless. A probe without an answer, or with one that cannot be decoded, returns
// true and counts as a check.
bool QVFeedlyClient::checkTokenAndRefreshIfNeeded(Error* error) {
    // Read before waiting for the mutex. If two threads both see 3 and the first renews, making it
    // 4, the second finds 4 and takes that outcome instead of sending another refresh.
    const quint64 refreshesBefore = m_refreshes.load();
    std::lock_guard check(m_checkMutex);
    const QDateTime now = Clock::now();
    // Returns true so that an exit can record the date and report success in one statement.
    const auto markChecked = [&now] {
        std::lock_guard guard(shared().mutex);
        shared().lastCheck = now;
        return true;
    };
    // A renewal that ran while this caller waited answers for it too.
    if (m_refreshes.load() != refreshesBefore) {
        if (m_lastRefreshError && error) {
            *error = m_lastRefreshError;
            return false;
        }
        return markChecked();
    }
    {
        // expire() takes m_stateMutex while the shared mutex is held, so no code may lock the two
        // in the opposite order.
        std::lock_guard guard(shared().mutex);
        // A check made 5 hours ago with 30 hours of token life left returns here; with 20 hours
        // left, the probe below runs.
        if (shared().lastCheck.isValid() && shared().lastCheck > now.addSecs(-CheckInterval) &&
            expire().isValid() && expire() > now.addSecs(ExpiryMargin))
            return true;
    }
    AFHTTPRequestOperationPtr operation;
    Error failure;
    // The profile serves only as a probe here: its content is dropped, and what counts is whether
    // the request failed.
    synchronouslyGetPath(path(QStringLiteral("/%1/profile")), {}, 0, &operation, &failure, jsonCall());
    if (!failure)
        return markChecked();
    const QByteArray body = operation ? operation->responseData() : QByteArray();
    // Without a body there is no errorCode to judge the token by. The error is filled in, but the
    // true result lets the caller's own request decide.
    if (body.isEmpty()) {
        qCWarning(lcFeedly).noquote() << "Failed to check token status:" << failure.debugDescription();
        setError(error,
                 refreshError(QStringLiteral("An unexpected error happened while trying to renew "
                                             "authentication token. Please check system logs for details.")));
        return markChecked();
    }
    // Fragments allowed: wrap the body so any JSON value parses.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcFeedly).noquote() << "Failed to decode response:" << parseError.errorString();
        return markChecked();
    }
    // first() undoes the wrapping. A value that is not an object gives an empty map, so errorCode
    // reads as 0 and no renewal starts.
    const QVariant decoded = document.array().first().toVariant();
    if (decoded.toMap().value(QStringLiteral("errorCode")).toLongLong() != 401)
        return markChecked();
    if (!refreshAndRecord(error) && error)
        return false;
    return markChecked();
}

// Profile -------------------------------------------------------------------------------------

QVariant QVFeedlyClient::getProfile(Error* error) {
    // Makes no token check, since the check itself reads this same path. A reply with an id also
    // fills the cache behind profileId().
    Error failure;
    const QVariant reply =
        synchronouslyGetPath(path(QStringLiteral("/%1/profile")), {}, 0, nullptr, &failure, jsonCall());
    if (failure) {
        setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(failure, ProfileTitle));
        return {};
    }
    // A request can succeed and still carry an error object in its body.
    if (isResponseError(reply)) {
        setError(error, errorFromResponseObject(reply, failure, ProfileTitle));
        return {};
    }
    const QString id = reply.toMap().value(QStringLiteral("id")).toString();
    if (!id.isEmpty())
        setProfileId(id);
    return reply;
}

QString QVFeedlyClient::profileId() {
    return profileId(nullptr);
}

QString QVFeedlyClient::profileId(Error* error) {
    {
        std::lock_guard guard(m_stateMutex);
        if (!m_profileId.isEmpty())
            return m_profileId;
    }
    Error failure;
    // Fetched without the lock, because getProfile stores the id through setProfileId, which takes
    // the same mutex.
    getProfile(&failure);
    std::lock_guard guard(m_stateMutex);
    // A profile can arrive without an id and without a failure, so that case gets an error of its
    // own and an empty id is not left unexplained.
    if (m_profileId.isEmpty())
        setError(error, failure ? failure
                                : Error::make(ErrorDomain, 100, ProfileTitle,
                                              QStringLiteral("The profile carries no user id.")));
    return m_profileId;
}

void QVFeedlyClient::setProfileId(const QString& profileId) {
    std::lock_guard guard(m_stateMutex);
    m_profileId = profileId;
}

// Reads ---------------------------------------------------------------------------------------

QVariant QVFeedlyClient::read(const QString& method, const QString& path, const QVariantMap& parameters,
                              const QString& title, Error* error) {
    // A transport failure and an error object in a successful reply end alike: an invalid
    // QVariant, with the error under the caller's title.
    Error failure;
    const QVariant reply =
        synchronouslyPerformMethod(method, path, parameters, 0, nullptr, &failure, jsonCall());
    if (failure) {
        setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(failure, title));
        return {};
    }
    if (isResponseError(reply)) {
        setError(error, errorFromResponseObject(reply, {}, title));
        return {};
    }
    return reply;
}

bool QVFeedlyClient::tokenCheckLetsThrough(Error* error) {
    // The check's error counts only when the check stops the call: a check that goes on leaves the
    // outcome to the call itself.
    Error checkError;
    // Passing null when the caller wants no error also means that a failed renewal cannot stop the
    // call.
    if (checkTokenAndRefreshIfNeeded(error ? &checkError : nullptr))
        return true;
    setError(error, checkError);
    return false;
}

QVariant QVFeedlyClient::getCategories(Error* error) {
    if (!tokenCheckLetsThrough(error))
        return {};
    return read(QStringLiteral("GET"), path(QStringLiteral("/%1/categories")), {},
                QStringLiteral("Failed to fetch categories"), error);
}

QVariant QVFeedlyClient::getSubscriptions(Error* error) {
    if (!tokenCheckLetsThrough(error))
        return {};
    return read(QStringLiteral("GET"), path(QStringLiteral("/%1/subscriptions")), {},
                QStringLiteral("Failed to fetch subscriptions"), error);
}

// The parameters come by value because the stream, count and continuation are added to them here.
QVariant QVFeedlyClient::readStream(const QString& stream, QVariantMap parameters, const QString& continuation,
                                    Error* error) {
    if (!tokenCheckLetsThrough(error))
        return {};
    // Without the user id there is no stream to ask for: never "user//...".
    Error profileError;
    const QString user = profileId(&profileError);
    if (user.isEmpty()) {
        setError(error, profileError);
        return {};
    }
    // For the user "ab12", "user/%1/tag/global.saved" becomes "user/ab12/tag/global.saved".
    parameters.insert(QStringLiteral("streamId"), stream.arg(user));
    parameters.insert(QStringLiteral("count"), Count);
    if (!continuation.isEmpty())
        parameters.insert(QStringLiteral("continuation"), continuation);
    return read(QStringLiteral("GET"), path(QStringLiteral("/%1/streams/ids")), parameters, IdsTitle, error);
}

// One call reads one page; a continuation that is not empty is sent along to fetch the following
// one.
QVariant QVFeedlyClient::getUnreadEntryIds(Error* error, const QString& continuation) {
    return readStream(QStringLiteral("user/%1/category/global.all"),
                      {{QStringLiteral("unreadOnly"), QStringLiteral("true")}}, continuation, error);
}

QVariant QVFeedlyClient::getStarredEntryIds(Error* error, const QString& continuation) {
    return readStream(QStringLiteral("user/%1/tag/global.saved"), {}, continuation, error);
}

QVariant QVFeedlyClient::getReadEntryIdsSince(const QDateTime& since, Error* error, const QString& continuation) {
    // The value goes out in milliseconds but with whole-second precision: the seconds are rounded
    // and "000" is appended, so 1700000000250 ms is sent as "1700000000000".
    const double seconds = double(since.toMSecsSinceEpoch()) / 1000.0;
    return readStream(QStringLiteral("user/%1/tag/global.read"),
                      {{QStringLiteral("newerThan"), QString::asprintf("%.f000", seconds)}}, continuation, error);
}

QVariant QVFeedlyClient::getEntriesWithIds(const QVariantList& ids, Error* error) {
    if (!tokenCheckLetsThrough(error))
        return {};
    // A read sent as POST, so the ids travel in the JSON body and not in the URL.
    return read(QStringLiteral("POST"), path(QStringLiteral("/%1/entries/.mget")),
                {{QStringLiteral("ids"), ids}}, QStringLiteral("Failed to fetch entries"), error);
}

// Writes --------------------------------------------------------------------------------------

void QVFeedlyClient::write(Write w) {
    // The token check and the profile read block; they run here, off the caller's thread, in order.
    m_writeQueue->async([this, w] {
        // The block ends once the request is handed over, so the queue orders the sending and not
        // the replies.
        const Completion completion = w.completion;
        const auto fail = [completion](const Error& error) {
            onMain([completion, error] { completion({}, error); });
        };
        Error error;
        // An error is passed here, so a failed renewal stops the write before anything is sent.
        if (!checkTokenAndRefreshIfNeeded(&error))
            return fail(error);
        QString target = w.path;
        // The path is built this late because the id may need a blocking profile read.
        if (w.profilePath) {
            const QString user = profileId(&error);
            if (user.isEmpty())
                return fail(error);
            target = w.profilePath(user);
        }
        AFSuccessBlock success = [completion](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
            completion(reply, {});
        };
        AFFailureBlock failure = [completion, title = w.title](const AFHTTPRequestOperationPtr&,
                                                               const Error& e) {
            completion({}, QVKindURLErrorMessage::kindErrorFromNSURLError(e, title));
        };
        const AFRequestSettings settings = jsonCall(w.plain);
        if (w.method == u"PUT")
            putPath(target, w.parameters, success, failure, settings);
        else if (w.method == u"DELETE")
            deletePath(target, w.parameters, success, failure, settings);
        else
            postPath(target, w.parameters, success, failure, settings);
    });
}

void QVFeedlyClient::markStories(const QVariantList& ids, bool readed, Completion completion) {
    if (readed)
        markStoriesReaded(ids, std::move(completion));
    else
        markStoriesUnread(ids, std::move(completion));
}

// Marking read and unread use the same path and differ only in the action.
void QVFeedlyClient::markStoriesReaded(const QVariantList& ids, Completion completion) {
    write({QStringLiteral("POST"),
           path(QStringLiteral("/%1/markers")),
           nullptr,
           {{QStringLiteral("action"), QStringLiteral("markAsRead")},
            {QStringLiteral("type"), QStringLiteral("entries")},
            {QStringLiteral("entryIds"), ids}},
           true,
           MarkTitle,
           std::move(completion)});
}

void QVFeedlyClient::markStoriesUnread(const QVariantList& ids, Completion completion) {
    write({QStringLiteral("POST"),
           path(QStringLiteral("/%1/markers")),
           nullptr,
           {{QStringLiteral("action"), QStringLiteral("keepUnread")},
            {QStringLiteral("type"), QStringLiteral("entries")},
            {QStringLiteral("entryIds"), ids}},
           true,
           MarkTitle,
           std::move(completion)});
}

void QVFeedlyClient::markStory(const QVariant& entryId, bool starred, Completion completion) {
    if (starred)
        markStoriesStarred({entryId}, std::move(completion));
    else
        markStoriesUnstarred({entryId}, std::move(completion));
}

void QVFeedlyClient::markStoriesStarred(const QVariantList& ids, Completion completion) {
    write({QStringLiteral("PUT"),
           {},
           [this](const QString& user) {
               // The stream id goes in as one encoded segment: "user%2Fab12%2Ftag%2Fglobal.saved".
               return path(QStringLiteral("/%1/tags/%2"),
                           {QStringLiteral("user/%1/tag/global.saved").arg(user)});
           },
           {{QStringLiteral("entryIds"), ids}},
           true,
           MarkTitle,
           std::move(completion)});
}

void QVFeedlyClient::markStoriesUnstarred(const QVariantList& ids, Completion completion) {
    QStringList texts;
    for (const QVariant& id : ids)
        texts << id.toString();
    // The ids travel in the path here, joined into a single segment: "a/1" and "b" are sent as
    // "a%2F1%2Cb".
    const QString joined = texts.join(u',');
    write({QStringLiteral("DELETE"),
           {},
           [this, joined](const QString& user) {
               return path(QStringLiteral("/%1/tags/%2/%3"),
                           {QStringLiteral("user/%1/tag/global.saved").arg(user), joined});
           },
           {},
           true,
           MarkTitle,
           std::move(completion)});
}

// The caller supplies the full category id, so no profile read is needed; its slashes are encoded
// by path().
void QVFeedlyClient::renameFolder(const QString& categoryId, const QString& title, Completion completion) {
    write({QStringLiteral("POST"),
           path(QStringLiteral("/%1/categories/%2"), {categoryId}),
           nullptr,
           {{QStringLiteral("label"), title}},
           false,
           QStringLiteral("Failed to rename folder"),
           std::move(completion)});
}

void QVFeedlyClient::deleteFeed(const QString& subscriptionId, Completion completion) {
    write({QStringLiteral("DELETE"),
           path(QStringLiteral("/%1/subscriptions/%2"), {subscriptionId}),
           nullptr,
           {},
           false,
           QStringLiteral("Failed to delete feed"),
           std::move(completion)});
}

namespace {

QVariantList categories(const QString& folderId, const QString& folderName) {
    return {QVariantMap{{QStringLiteral("id"), folderId}, {QStringLiteral("label"), folderName}}};
}

} // namespace

void QVFeedlyClient::addFeedWithUrl(const QString& url, const QString& folderId, const QString& folderName,
                                    Completion completion) {
    QVariantMap body{{QStringLiteral("id"), QStringLiteral("feed/%1").arg(url)}};
    // The test is for null, not for empty: an empty string that is not null counts as given, and
    // both parts are needed for the key to be sent.
    if (!folderId.isNull() && !folderName.isNull())
        body.insert(QStringLiteral("categories"), categories(folderId, folderName));
    write({QStringLiteral("POST"), path(QStringLiteral("/%1/subscriptions")), nullptr, body, false,
           QStringLiteral("Failed to add feed"), std::move(completion)});
}

// Posts to the same path as addFeedWithUrl, but takes a complete subscription id and adds no
// "feed/" prefix.
void QVFeedlyClient::moveFeed(const QString& subscriptionId, const QString& title, const QString& folderId,
                              const QString& folderName, Completion completion) {
    QVariantMap body{{QStringLiteral("id"), subscriptionId}};
    // Title and categories go together; without a folder, the body holds just the id.
    if (!folderId.isNull() && !folderName.isNull()) {
        body.insert(QStringLiteral("title"), title);
        body.insert(QStringLiteral("categories"), categories(folderId, folderName));
    }
    write({QStringLiteral("POST"), path(QStringLiteral("/%1/subscriptions")), nullptr, body, false,
           QStringLiteral("Failed to move feed"), std::move(completion)});
}

// Reply checks --------------------------------------------------------------------------------

bool QVFeedlyClient::isResponseError(const QVariant& reply) {
    // Only an object with a message that is not empty counts as an error; a list does not,
    // whatever it holds.
    return reply.typeId() == QMetaType::QVariantMap &&
           !reply.toMap().value(QStringLiteral("message")).toString().isEmpty();
}

Error QVFeedlyClient::errorFromResponseObject(const QVariant& reply, const Error& error,
                                              const QString& titleMessage) {
    if (!isResponseError(reply))
        return {};
    // A given error lends its domain and code; an empty one gives ErrorDomain and 100. The detail
    // text is the service's own message.
    return Error::make(error ? error.domain() : ErrorDomain, error ? error.code() : 100, titleMessage,
                       reply.toMap().value(QStringLiteral("message")).toString());
}

// Letters, digits, hyphen, dot, underscore and tilde stay as they are. The rest is escaped, so
// slashes or ampersands in a value cannot break a path or query.
QString QVFeedlyClient::urlEncodedStringFromString(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
