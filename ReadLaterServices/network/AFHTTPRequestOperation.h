#pragma once

#include "AFURLConnectionOperation.h"

#include <QSet>
#include <QStringList>
#include <QVariant>

class AFHTTPRequestOperation;
class DispatchQueue;
using AFHTTPRequestOperationPtr = std::shared_ptr<AFHTTPRequestOperation>;
using AFSuccessBlock =
    std::function<void(const AFHTTPRequestOperationPtr& operation, const QVariant& responseObject)>;
using AFFailureBlock = std::function<void(const AFHTTPRequestOperationPtr& operation, const Error& error)>;

// A set of status codes, kept as sorted runs.
class AFIndexSet {
public:
    AFIndexSet() = default;
    AFIndexSet(int first, int length) { addRange(first, length); }
    void addRange(int first, int length);
    void unite(const AFIndexSet& other);
    bool contains(int value) const;
    // "200-299", runs joined with ",".
    QString runsDescription() const;

private:
    QList<QPair<int, int>> m_runs; // first, last
};

// What the HTTP client needs to know about a response-operation class: its name, whether it
// takes a request, and how to make one.
struct AFHTTPOperationClass {
    QString name;
    std::function<bool(const URLRequest&)> canProcessRequest;
    std::function<AFHTTPRequestOperationPtr(const URLRequest&)> make;
};

// An operation with HTTP meaning: acceptable status codes and content types, the error built from
// them, the text encoding of the body, resumable pausing, and the success and failure blocks.
class AFHTTPRequestOperation : public AFURLConnectionOperation {
public:
    explicit AFHTTPRequestOperation(const URLRequest& request);
    static AFHTTPRequestOperationPtr create(const URLRequest& request);

    QString className() const override { return QStringLiteral("AFHTTPRequestOperation"); }
    static QString staticClassName() { return QStringLiteral("AFHTTPRequestOperation"); }

    // Class-level answers; subclasses hide these with their own.
    static AFIndexSet acceptableStatusCodes();
    // Nothing: any content type.
    static std::optional<QSet<QString>> acceptableContentTypes() { return std::nullopt; }
    static bool canProcessRequest(const URLRequest&) { return true; }
    // Whether the media types of the request's "Accept" share one with the given set.
    static bool acceptHeaderMatches(const URLRequest& request, const QSet<QString>& types);
    // The extension of the URL path's last component ("json" for /a/b.json), empty when none.
    static QString pathExtension(const URLRequest& request);

    // The operation classes known by name: this one, the JSON, XML, property-list and image
    // operations, and any a program adds. The client chooses among the registered ones.
    static void registerOperationClass(const AFHTTPOperationClass& cls);
    static std::optional<AFHTTPOperationClass> operationClassNamed(const QString& name);
    template <typename T> static AFHTTPOperationClass operationClassFor() {
        return {T::staticClassName(), [](const URLRequest& r) { return T::canProcessRequest(r); },
                [](const URLRequest& r) -> AFHTTPRequestOperationPtr { return T::create(r); }};
    }

    // The acceptable sets of this object's class (the status set widened by addAcceptableStatusCodes).
    virtual AFIndexSet statusCodes() const;
    virtual std::optional<QSet<QString>> contentTypes() const;
    // Widen the sets of the named class (and what its objects and canProcessRequest answer).
    static void addAcceptableStatusCodes(const QString& className, const AFIndexSet& codes);
    static void addAcceptableContentTypes(const QString& className, const QSet<QString>& types);
    static AFIndexSet addedStatusCodes(const QString& className);
    static QSet<QString> addedContentTypes(const QString& className);

    bool hasAcceptableStatusCode() const;
    bool hasAcceptableContentType() const;
    Error error() const override;
    TextEncoding responseStringEncoding() const override;
    void pause();

    // What success blocks receive and synchronous calls return: the raw body here.
    virtual QVariant responseObject() const;

    // Success and failure run on their queues (the main queue when none is set).
    virtual void setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure);
    void setSuccessCallbackQueue(DispatchQueue* queue);
    void setFailureCallbackQueue(DispatchQueue* queue);
    DispatchQueue* successCallbackQueue() const;
    DispatchQueue* failureCallbackQueue() const;

    // Writes a failed operation into the "dump" folder of the data folder, when that folder exists.
    void dumpOperationWithError(const Error& error) const;

protected:
    // A decoding failure recorded by a subclass; error() reports it before the HTTP-level error.
    std::optional<Error> decodingError() const;
    void setDecodingError(const Error& error) const;
    // Completion of the decoding subclasses: decode on the queue, then the success block with the
    // value or the failure block with the error. With failFast an HTTP-level error fails at once.
    void setDecodingCompletion(AFSuccessBlock success, AFFailureBlock failure, DispatchQueue& queue,
                               std::function<QVariant()> decode, bool failFast);
    AFHTTPRequestOperationPtr selfPtr() {
        return std::static_pointer_cast<AFHTTPRequestOperation>(shared_from_this());
    }
    void deliverSuccess(const AFSuccessBlock& success, const QVariant& object);
    void deliverFailure(const AFFailureBlock& failure, const Error& error);

private:
    mutable std::optional<Error> m_HTTPError;
    mutable std::optional<Error> m_decodingError;
    DispatchQueue* m_successQueue = nullptr;
    DispatchQueue* m_failureQueue = nullptr;
};
