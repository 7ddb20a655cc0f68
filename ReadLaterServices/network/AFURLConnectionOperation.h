#pragma once

#include "Error.h"
#include "HTTPURLResponse.h"
#include "Operation.h"
#include "TextEncoding.h"
#include "URLRequest.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QSslCertificate>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

enum AFURLConnectionOperationSSLPinningMode : unsigned {
    AFSSLPinningModeNone = 0,
    AFSSLPinningModePublicKey = 1,
    AFSSLPinningModeCertificate = 2,
};

inline const QString AFNetworkingErrorDomain = QStringLiteral("AFNetworkingErrorDomain");
// Posted on the main thread with the operation as object.
inline const QString AFNetworkingOperationDidStartNotification =
    QStringLiteral("com.alamofire.networking.operation.start");
inline const QString AFNetworkingOperationDidFinishNotification =
    QStringLiteral("com.alamofire.networking.operation.finish");

// User name and password for servers that ask for HTTP authentication.
struct URLCredential {
    QString user;
    QString password;
    bool isEmpty() const { return user.isEmpty() && password.isEmpty(); }
};

// Runs one URL request from start to end and keeps its outcome (response, body, error). All network
// I/O happens on the one network thread "AFNetworking"; the operation may be driven from any thread.
// Only http and https URLs are loaded, and server certificates are always verified. An asynchronous
// operation: it finishes when its reply ends, and its completion block then runs on a worker thread.
class AFURLConnectionOperation : public Operation {
public:
    enum State : qint16 { Paused = -1, Ready = 1, Executing = 2, Finished = 3 };
    using ProgressBlock = std::function<void(qint64 bytes, qint64 totalBytes, qint64 totalBytesExpected)>;
    using RedirectResponseBlock =
        std::function<URLRequest(const URLRequest& request, const HTTPURLResponse& redirect)>;

    // Body limits when the request sets none: replies held in memory (feeds, JSON and the like), and
    // images and bodies written to an output stream (the image cache's files).
    static constexpr qint64 DefaultMaximumBodySize = 64LL * 1024 * 1024;
    static constexpr qint64 DefaultMaximumDownloadSize = 32LL * 1024 * 1024;

    explicit AFURLConnectionOperation(const URLRequest& request);
    virtual ~AFURLConnectionOperation();
    AFURLConnectionOperation(const AFURLConnectionOperation&) = delete;
    AFURLConnectionOperation& operator=(const AFURLConnectionOperation&) = delete;

    virtual QString className() const { return QStringLiteral("AFURLConnectionOperation"); }
    QString description() const;

    // The shared network thread and its access manager (created on first use).
    static QThread* networkRequestThread();

    void cancel() override;
    void pause();
    // A paused operation goes on: at once when it had started, else when its queue (or, outside a
    // queue, this call) starts it.
    void resume();
    State state() const { return m_state.load(); }
    bool isPaused() const { return state() == Paused; }
    // Not paused, not yet started, and its dependencies met.
    bool isReady() const override;
    // The connection's own state; through Operation these answer the queue's view, in which a
    // paused operation that had started is still executing.
    bool isExecuting() const { return state() == Executing; }
    bool isFinished() const { return state() == Finished; }
    bool isConcurrent() const override { return true; }
    // Blocks until finished. With a check, polls it and cancels the operation once it says so.
    void waitUntilFinished(const std::function<bool()>& shouldCancel = {});

    URLRequest request() const;
    std::optional<HTTPURLResponse> response() const;
    virtual Error error() const;
    // The body, or an empty array when the caller gave an output stream of its own.
    QByteArray responseData() const;
    QString responseString() const;
    // The same text without keeping it: for a body read once, whose text may be large.
    QString responseStringOnce() const;
    virtual TextEncoding responseStringEncoding() const;
    qint64 totalBytesRead() const { return m_totalBytesRead.load(); }
    // The request's limit, else the default for this kind of load; 0 or less: none. A larger body
    // fails the operation with -1103 and what had arrived is dropped.
    qint64 maximumBodySize() const;

    std::shared_ptr<AFMultipartBodyStream> inputStream() const;
    void setInputStream(std::shared_ptr<AFMultipartBodyStream> stream);
    // A device the body is written to instead of memory (for example an open file).
    std::shared_ptr<QIODevice> outputStream() const;
    void setOutputStream(std::shared_ptr<QIODevice> stream);

    void setUploadProgressBlock(ProgressBlock block);
    void setDownloadProgressBlock(ProgressBlock block);
    void setRedirectResponseBlock(RedirectResponseBlock block);

    // Kept for the clients that hand it on; invalid certificates are refused whatever it says.
    bool allowsInvalidSSLCertificate() const { return m_allowsInvalidSSLCertificate; }
    void setAllowsInvalidSSLCertificate(bool allow) { m_allowsInvalidSSLCertificate = allow; }
    // Kept for the clients that hand it on; credentials are never shared between operations.
    bool shouldUseCredentialStorage() const { return m_shouldUseCredentialStorage; }
    void setShouldUseCredentialStorage(bool use) { m_shouldUseCredentialStorage = use; }
    URLCredential credential() const;
    void setCredential(const URLCredential& credential);
    AFURLConnectionOperationSSLPinningMode SSLPinningMode() const { return m_pinningMode; }
    void setSSLPinningMode(AFURLConnectionOperationSSLPinningMode mode) { m_pinningMode = mode; }
    // Certificates (DER or PEM files ending in ".cer" beside the executable) the pinning modes accept.
    static const QList<QSslCertificate>& pinnedCertificates();
    QVariantMap userInfo() const;
    void setUserInfo(const QVariantMap& info);

protected:
    void main() override;
    // Applies the transition rules; a refused change is ignored.
    void setState(State state);
    std::recursive_mutex& lock() const { return m_lock; }
    void setRequest(const URLRequest& request);
    // Bytes written so far to the output (its position, or the in-memory length).
    qint64 outputOffset() const;
    // The limit when the request sets none.
    virtual qint64 defaultMaximumBodySize() const;

private:
    std::shared_ptr<AFURLConnectionOperation> strongSelf();
    void beginConnection();
    void operationDidStart();
    void cancelConnection(bool withError);
    void sendRequest(const URLRequest& request);
    void onMetaData(QNetworkReply* reply);
    void onReadyRead(QNetworkReply* reply);
    void onFinished(QNetworkReply* reply);
    bool followRedirect(QNetworkReply* reply);
    bool answerChallenge(QNetworkReply* reply);
    bool willAnswerChallenge(QNetworkReply* reply) const;
    void failWith(const Error& error);
    void finishOperation();
    void dropConnection();
    void restartTimeout();
    bool exceedsMaximumBodySize(qint64 moreBytes) const;
    void failTooLarge();
    void postOnMain(const QString& name);
    bool pinningAccepts(QNetworkReply* reply) const;
    Error cancelError() const;

    mutable std::recursive_mutex m_lock;
    std::mutex m_waitMutex;
    std::condition_variable m_finishedCondition;
    std::atomic<State> m_state{Ready};
    std::atomic<qint64> m_totalBytesRead{0};

    URLRequest m_request;
    std::optional<HTTPURLResponse> m_response;
    Error m_error;
    QByteArray m_data;
    std::shared_ptr<QIODevice> m_outputStream;
    mutable std::optional<QString> m_responseString;
    mutable std::optional<TextEncoding> m_responseEncoding;

    ProgressBlock m_uploadProgress;
    ProgressBlock m_downloadProgress;
    RedirectResponseBlock m_redirectBlock;
    bool m_allowsInvalidSSLCertificate = false;
    bool m_shouldUseCredentialStorage = true;
    URLCredential m_credential;
    AFURLConnectionOperationSSLPinningMode m_pinningMode = AFSSLPinningModeNone;
    QVariantMap m_userInfo;

    // Network-thread state.
    QNetworkReply* m_reply = nullptr;
    class QTimer* m_timer = nullptr;
    URLRequest m_currentRequest;
    int m_redirects = 0;
    bool m_timedOut = false;
    QDeadlineTimer m_deadline;
    qint64 m_bodyBytes = 0;      // held by this operation, over every reply
    qint64 m_replyBodyBytes = 0; // of the current reply
    int m_authAttempts = 0;
    qint64 m_bytesSent = 0;
};

using AFURLConnectionOperationPtr = std::shared_ptr<AFURLConnectionOperation>;
