/*
 * Gives services the default answers for operations they do not override, and reads their
 * properties by key. Each default operation ignores its arguments, builds an "unsupported" error
 * and queues the caller's completion on the main queue, so the completion comes asynchronously as
 * it would from a real request. The key lookup rests on one ordered list shared by keys(),
 * hasKey() and valueForKey().
 */
#include "Service.h"

#include "Account.h"
#include "Dispatch.h"

Service::~Service() = default;

// The service's name fills the text: a descriptionName() of "Example" gives "Example accounts
// cannot do this."
Error Service::unsupportedError(const QString& title) const {
    return Error::make(ErrorDomain, UnsupportedErrorCode, title,
                       QStringLiteral("%1 accounts cannot do this.").arg(descriptionName()));
}

namespace {
// The blocks hold copies of the completion and the error, not the service, so they can run after
// the service is gone. The completion must not be empty, since calling an empty std::function
// throws.
template <class F> void completeOnMain(F block) {
    DispatchQueue::main().async(std::move(block));
}
} // namespace

void Service::addFeedWithUrl(const QString&, Folder*, Completion onCompleted) {
    const Error error = unsupportedError(QStringLiteral("Failed to add feed"));
    completeOnMain([onCompleted, error] { onCompleted(error); });
}

// The folder is null on this path, so callers must look at the error before using it.
void Service::addOrRenameFolder(const QString&, FeedFolder*, FolderCompletion onCompleted) {
    const Error error = unsupportedError(QStringLiteral("Failed to add folder"));
    completeOnMain([onCompleted, error] { onCompleted(nullptr, error); });
}

void Service::moveFeed(Feed*, Folder*, Completion onComplete) {
    const Error error = unsupportedError(QStringLiteral("Failed to move feed"));
    completeOnMain([onComplete, error] { onComplete(error); });
}

void Service::deleteFeed(Feed*, Completion handler) {
    const Error error = unsupportedError(QStringLiteral("Failed to delete feed"));
    completeOnMain([handler, error] { handler(error); });
}

void Service::deleteFolder(FeedFolder*, Completion onComplete) {
    const Error error = unsupportedError(QStringLiteral("Failed to delete folder"));
    completeOnMain([onComplete, error] { onComplete(error); });
}

void Service::addBookmarkWithUrl(const QString&, const QString&, const QString&, Completion onCompleted) {
    const Error error = unsupportedError(QStringLiteral("%1: Failed to add bookmark").arg(descriptionName()));
    completeOnMain([onCompleted, error] { onCompleted(error); });
}

// The order matters: valueForKey() switches on the position in this list. A new key goes at the
// end together with a new case there.
const QStringList& Service::keys() {
    static const QStringList list{QStringLiteral("isFeedService"),
                                  QStringLiteral("isReadLaterService"),
                                  QStringLiteral("isBookmarkService"),
                                  QStringLiteral("isTagAccount"),
                                  QStringLiteral("isSmartFolderAccount"),
                                  QStringLiteral("canLogin"),
                                  QStringLiteral("descriptionName"),
                                  QStringLiteral("serviceIconName"),
                                  QStringLiteral("account")};
    return list;
}

bool Service::hasKey(const QString& key) const {
    return keys().contains(key);
}

// For example "canLogin" is at index 5 and reaches case 5. An unknown key gives -1, matches no
// case and yields an invalid QVariant, in step with hasKey() returning false.
QVariant Service::valueForKey(const QString& key) const {
    switch (keys().indexOf(key)) {
    case 0:
        return isFeedService();
    case 1:
        return isReadLaterService();
    case 2:
        return isBookmarkService();
    case 3:
        return isTagAccount();
    case 4:
        return isSmartFolderAccount();
    case 5:
        return canLogin();
    case 6:
        return descriptionName();
    case 7:
        return serviceIconName();
    case 8:
        return kvc::wrap(account());
    }
    return QVariant();
}
