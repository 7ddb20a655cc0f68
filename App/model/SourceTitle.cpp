#include "SourceTitle.h"

#include "Account.h"
#include "EntityKind.h"
#include "Feed.h"
#include "Folder.h"
#include "HTMLText.h"

namespace sourcetitle {

QString shown(const ManagedObject* source) {
    return source ? shown(source, source->valueForKey(QStringLiteral("title")).toString()) : QString();
}

QString shown(const ManagedObject* source, const QString& title) {
    if (!source || entitykind::isExactly(source, EntityKind::Account))
        return title;
    if (entitykind::isExactly(source, EntityKind::Feed))
        return static_cast<const Feed*>(source)->is_renamed() ? title : html::titleText(title);
    if (entitykind::isKindOf(source, EntityKind::Folder)) {
        // Smart folders and the built-in reader's folders are named by the user (or by their own
        // OPML file); any other account's folders are its service's tags, categories and groups.
        const Account* account = static_cast<const Folder*>(source)->account();
        if (entitykind::isExactly(source, EntityKind::SmartFolder) ||
            (account && account->serviceType() == Account::LocalRSS))
            return title;
        return html::titleText(title);
    }
    return html::stringByDecodingHTMLEntities(title);
}

} // namespace sourcetitle
