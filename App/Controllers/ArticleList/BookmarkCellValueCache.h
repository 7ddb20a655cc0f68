#pragma once

#include "BookmarkCellPainter.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

class BookmarksPanelViewController;
class QVFaviconProvider;

// What the rows of the article list paint, made from the list's loaded values for the rows about to
// be shown (never reading the store) and kept until the model says they changed, for the rows near
// the visible ones. Painting asks only this cache; a row not prepared yet paints its background
// only. Favicons come from the provider, whose arrivals update the rows of that site. Main thread only.
class BookmarkCellValueCache : public QObject {
    Q_OBJECT
public:
    struct Entry {
        bool isSection = false;
        QString sectionTitle;    // header rows
        BookmarkCellValue value; // article rows; favicon framed, placeholder while not cached
        QUrl siteURL;            // the site of the icon address, empty without one
    };

    BookmarkCellValueCache(BookmarksPanelViewController* model, QVFaviconProvider* favicons,
                           QObject* parent = nullptr);

    // At most this many rows are kept: a screen's worth many times over.
    static constexpr int MaximumEntries = 1000;

    // Makes what rows first..last show, for those not cached yet.
    void prepareRows(int first, int last);
    // The cached entry of a row, or null when it was not prepared.
    const Entry* entryForRow(int row) const;
    int count() const { return int(m_entries.size()); }
    void clear();

signals:
    // Rows of these objects show something new (a favicon arrived).
    void rowsNeedDisplay();

private:
    void faviconDidArrive(const QUrl& siteURL);
    void forgetRows(int first, int last);

    QPointer<BookmarksPanelViewController> m_model;
    QPointer<QVFaviconProvider> m_favicons;
    QHash<quintptr, Entry> m_entries; // by the row's represented object
};
