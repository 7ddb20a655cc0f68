#pragma once

#include "AFHTTPRequestOperation.h"
#include "OperationQueue.h"
#include "TextEncoding.h"
#include "URLRequest.h"

#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

class AFStreamingMultipartFormData;
class Reachability;

enum AFHTTPClientParameterEncoding {
    AFFormURLParameterEncoding = 0,
    AFJSONParameterEncoding = 1,
    AFPropertyListParameterEncoding = 2,
};

enum AFNetworkReachabilityStatus {
    AFNetworkReachabilityStatusUnknown = -1,
    AFNetworkReachabilityStatusNotReachable = 0,
    AFNetworkReachabilityStatusReachableViaWiFi = 2,
};

inline const QString AFNetworkingReachabilityDidChangeNotification =
    QStringLiteral("com.alamofire.networking.reachability.change");
inline const QString AFNetworkingReachabilityNotificationStatusItem =
    QStringLiteral("AFNetworkingReachabilityNotificationStatusItem");

// Settings of one call that take the place of the client's own, so that concurrent calls on one
// client never see each other's switches.
struct AFRequestSettings {
    std::optional<AFHTTPClientParameterEncoding> parameterEncoding;
    // Candidate operation classes for this call, first = highest priority.
    std::optional<QStringList> registeredHTTPOperationClassNames;
    // Synchronous calls only: polled while waiting; once true the call ends with -999.
    std::function<bool()> isCancelled;
};

// One remote service: its base URL, the headers every request carries, how parameters are encoded,
// the response-operation classes to choose from, and its own operation queue. Builds requests,
// wraps them in operations and runs them; completions come back on the main queue.
class AFHTTPClient {
public:
    using MultipartBlock = std::function<void(AFStreamingMultipartFormData& formData)>;
    using BatchProgress = std::function<void(int finished, int total)>;
    using BatchCompletion = std::function<void(const QList<AFHTTPRequestOperationPtr>& operations)>;

    explicit AFHTTPClient(const QUrl& baseURL);
    virtual ~AFHTTPClient();
    AFHTTPClient(const AFHTTPClient&) = delete;
    AFHTTPClient& operator=(const AFHTTPClient&) = delete;
    static std::shared_ptr<AFHTTPClient> clientWithBaseURL(const QUrl& url);

    virtual QString className() const { return QStringLiteral("AFHTTPClient"); }
    QString description() const;

    QUrl baseURL() const { return m_baseURL; }
    TextEncoding stringEncoding() const;
    void setStringEncoding(const TextEncoding& encoding);
    AFHTTPClientParameterEncoding parameterEncoding() const;
    void setParameterEncoding(AFHTTPClientParameterEncoding encoding);
    QStringList registeredHTTPOperationClassNames() const;
    URLRequest::HeaderList defaultHeaders() const;
    URLCredential defaultCredential() const;
    void setDefaultCredential(const URLCredential& credential);
    AFURLConnectionOperationSSLPinningMode defaultSSLPinningMode() const;
    void setDefaultSSLPinningMode(AFURLConnectionOperationSSLPinningMode mode);
    bool allowsInvalidSSLCertificate() const;
    void setAllowsInvalidSSLCertificate(bool allow);
    OperationQueue& operationQueue() { return m_operationQueue; }

    // Nothing (a null value) removes the header.
    void setDefaultHeader(const QString& header, const QString& value);
    QString defaultValueForHeader(const QString& header) const;
    void setAuthorizationHeaderWithUsername(const QString& username, const QString& password);
    void setAuthorizationHeaderWithToken(const QString& token);
    void clearAuthorizationHeader();

    // False, changing nothing, for a name that is not an AFHTTPRequestOperation class; else moves
    // or puts the name at the front.
    bool registerHTTPOperationClass(const QString& className);
    template <typename T> bool registerHTTPOperationClass() {
        return registerHTTPOperationClass(T::staticClassName());
    }
    void unregisterHTTPOperationClass(const QString& className);
    template <typename T> void unregisterHTTPOperationClass() {
        unregisterHTTPOperationClass(T::staticClassName());
    }

    // Subclasses override this to sign or add parameters, calling it first.
    virtual URLRequest requestWithMethod(const QString& method, const QString& path,
                                         const QVariantMap& parameters,
                                         const AFRequestSettings& settings = {});
    virtual URLRequest multipartFormRequestWithMethod(const QString& method, const QString& path,
                                                      const QVariantMap& parameters,
                                                      const MultipartBlock& block,
                                                      const AFRequestSettings& settings = {});
    AFHTTPRequestOperationPtr HTTPRequestOperationWithRequest(const URLRequest& request,
                                                              AFSuccessBlock success, AFFailureBlock failure,
                                                              const AFRequestSettings& settings = {});
    void enqueueHTTPRequestOperation(const AFHTTPRequestOperationPtr& operation);
    void cancelAllHTTPOperationsWithMethod(const QString& method, const QString& path);
    void enqueueBatchOfHTTPRequestOperationsWithRequests(const QList<URLRequest>& requests,
                                                         BatchProgress progress, BatchCompletion completion);
    void enqueueBatchOfHTTPRequestOperations(const QList<AFHTTPRequestOperationPtr>& operations,
                                             BatchProgress progress, BatchCompletion completion);

    void getPath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                 AFFailureBlock failure, const AFRequestSettings& settings = {});
    void postPath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                  AFFailureBlock failure, const AFRequestSettings& settings = {});
    void putPath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                 AFFailureBlock failure, const AFRequestSettings& settings = {});
    void deletePath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                    AFFailureBlock failure, const AFRequestSettings& settings = {});
    void patchPath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                   AFFailureBlock failure, const AFRequestSettings& settings = {});

    // Synchronous calls: block the calling thread (any but the network thread) until the request
    // ends; on the main thread events keep being processed meanwhile. A time-out above 0 replaces
    // the request's. The result is the operation's responseObject, also when it failed.
    QVariant synchronouslyPerformMethod(const QString& method, const QString& path,
                                        const QVariantMap& parameters, double timeout,
                                        AFHTTPRequestOperationPtr* operation, Error* error,
                                        const AFRequestSettings& settings = {});
    QVariant synchronouslyGetPath(const QString& path, const QVariantMap& parameters, double timeout,
                                  AFHTTPRequestOperationPtr* operation, Error* error,
                                  const AFRequestSettings& settings = {});
    QVariant synchronouslyPostPath(const QString& path, const QVariantMap& parameters, double timeout,
                                   AFHTTPRequestOperationPtr* operation, Error* error,
                                   const AFRequestSettings& settings = {});
    QVariant synchronouslyPutPath(const QString& path, const QVariantMap& parameters, double timeout,
                                  AFHTTPRequestOperationPtr* operation, Error* error,
                                  const AFRequestSettings& settings = {});
    QVariant synchronouslyDeletePath(const QString& path, const QVariantMap& parameters, double timeout,
                                     AFHTTPRequestOperationPtr* operation, Error* error,
                                     const AFRequestSettings& settings = {});
    QVariant synchronouslyPatchPath(const QString& path, const QVariantMap& parameters, double timeout,
                                    AFHTTPRequestOperationPtr* operation, Error* error,
                                    const AFRequestSettings& settings = {});

    // Reachability of the base URL's host.
    void startMonitoringNetworkReachability();
    void stopMonitoringNetworkReachability();
    // The handle watching the base URL's host; nothing while monitoring is off.
    std::shared_ptr<Reachability> networkReachability() const;
    AFNetworkReachabilityStatus networkReachabilityStatus() const;
    void setReachabilityStatusChangeBlock(std::function<void(AFNetworkReachabilityStatus)> block);

    // "en;q=1, fr;q=0.9": at most six languages, q falling by 0.1 from 1.
    static QString acceptLanguageHeader(const QStringList& preferredLanguages);
    // The user's languages as the system lists them, each once, without the "C" locale and the
    // script forms Qt adds beside each ("de-Latn-DE" after "de-DE"); "en" when none is left.
    static QStringList preferredLanguages(const QStringList& uiLanguages);
    // "<program>/<version> (<system> <version>)".
    static QString userAgentHeader();

private:
    void performAsync(const QString& method, const QString& path, const QVariantMap& parameters,
                      AFSuccessBlock success, AFFailureBlock failure, const AFRequestSettings& settings);
    struct ReachabilityState;

    QUrl m_baseURL;
    mutable std::mutex m_mutex; // guards the settings below
    TextEncoding m_stringEncoding = TextEncoding::utf8();
    AFHTTPClientParameterEncoding m_parameterEncoding = AFFormURLParameterEncoding;
    QStringList m_registeredClassNames;
    URLRequest::HeaderList m_defaultHeaders;
    URLCredential m_defaultCredential;
    AFURLConnectionOperationSSLPinningMode m_pinningMode = AFSSLPinningModeNone;
    bool m_allowsInvalidSSLCertificate = false;
    std::shared_ptr<Reachability> m_reachability;
    // Held weakly by the reachability callbacks, which may run while the client goes away.
    std::shared_ptr<ReachabilityState> m_reachabilityState;
    OperationQueue m_operationQueue;
};
