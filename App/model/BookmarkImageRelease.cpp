#include "BookmarkImageRelease.h"

#include "Content.h"
#include "FetchRequest.h"
#include "ManagedObjectContext.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStringList>

namespace {

// Addresses looked for per query: one pass over the articles' HTML for each batch.
constexpr int AddressesPerQuery = 64;

struct PendingRelease {
    QList<BookmarkImage> images;
    int observer = 0;
};

QMutex& pendingMutex() {
    static QMutex mutex;
    return mutex;
}

// Per context, the images of the articles its running save deleted.
QHash<ManagedObjectContext*, PendingRelease>& pending() {
    static QHash<ManagedObjectContext*, PendingRelease> map;
    return map;
}

} // namespace

void BookmarkImageRelease::releaseAfterSave(ManagedObjectContext* context,
                                            const QList<BookmarkImage>& images) {
    if (!context || images.isEmpty())
        return;
    QMutexLocker lock(&pendingMutex());
    PendingRelease& entry = pending()[context];
    entry.images += images;
    if (entry.observer)
        return;
    // The did-save announcement follows the objects' did-save calls of the same save.
    entry.observer =
        context->addObserver(ContextNotification::Name::DidSave, [context](const ContextNotification&) {
            PendingRelease taken;
            {
                QMutexLocker lock(&pendingMutex());
                taken = pending().take(context);
            }
            context->removeObserver(taken.observer);
            removeUnreferenced(context, taken.images);
        });
}

void BookmarkImageRelease::removeUnreferenced(ManagedObjectContext* context,
                                              const QList<BookmarkImage>& images) {
    QHash<QString, QString> files; // address -> cache file, of the images cached now
    for (const BookmarkImage& image : images)
        if (image.isCached())
            files.insert(image.urlString(), image.cachedFilePath());
    const QStringList addresses = files.keys();
    for (qsizetype first = 0; first < addresses.size(); first += AddressesPerQuery) {
        const QStringList batch = addresses.mid(first, AddressesPerQuery);
        QStringList terms;
        QVariantList arguments;
        for (const QString& address : batch) {
            terms.append(QStringLiteral("html CONTAINS %@"));
            arguments.append(address);
        }
        FetchRequest request(Content::EntityName);
        request.setPredicate(Predicate::parse(terms.join(QStringLiteral(" OR ")), arguments));
        request.setResultType(FetchRequest::ResultType::Dictionary);
        request.setPropertiesToFetch({QStringLiteral("html")});
        Error error;
        const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &error);
        if (error) {
            qWarning().noquote() << QStringLiteral("Cached images kept, the articles could not be read: %1")
                                        .arg(error.debugDescription());
            for (const QString& address : batch)
                files.remove(address);
            continue;
        }
        for (const QVariantMap& row : rows) {
            const QString html = row.value(QStringLiteral("html")).toString();
            for (const QString& address : batch)
                if (html.contains(address))
                    files.remove(address);
        }
    }
    for (const QString& path : std::as_const(files))
        QFile::remove(path);
}
