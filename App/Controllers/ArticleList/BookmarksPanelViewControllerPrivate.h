#pragma once

// What the view controller's files (BookmarksPanelViewController*.cpp) share.

#include "Bookmark.h"
#include "Predicate.h"

#include <QString>
#include <QVariantList>

class ManagedObjectContext;

// From this many articles a source is read in passes (and its objects let go once it is left); set
// by setLoadInPasses.
extern qsizetype s_loadFromArticles;
// Reads the rows of the objects (or ids) that are not loaded yet with one fetch: one read per
// article is what made large lists slow.
void fetchRows(ManagedObjectContext* context, const QVariantList& objects,
               const QString& entity = Bookmark::EntityName);
// What selects the source's own articles (a smart folder's stored members), and of which entity;
// none for a source that lists no articles.
PredicatePtr membersOf(ManagedObject* source, QString* entityName);
