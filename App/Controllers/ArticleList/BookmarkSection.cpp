/*
 * Derives a group header's text from the kind of value the section stands for: date, source object
 * or plain text. The caller may pass the clock reading that dates are measured against.
 */
#include "BookmarkSection.h"

#include "Account.h"
#include "BookmarkCellLayout.h"
#include "Clock.h"
#include "DateUtilities.h"
#include "Feed.h"
#include "KeyValueCoding.h"

#include <QCoreApplication>

BookmarkSection::BookmarkSection(const QVariant& representedObject)
    : m_representedObject(representedObject) {}

QString BookmarkSection::title() const {
    return title(Clock::now());
}

QString BookmarkSection::title(const QDateTime& now) const {
    if (m_representedObject.metaType() == QMetaType::fromType<QDateTime>()) {
        const QDateTime date = m_representedObject.toDateTime();
        // Calendar days are compared, not elapsed hours: at 00:10, a date of 23:50 the evening
        // before is "Yesterday", though 20 minutes old.
        const QDate day = date.toLocalTime().date();
        const QDate today = now.toLocalTime().date();
        if (day == today)
            return QCoreApplication::translate("BookmarkSection", "Today");
        if (day == today.addDays(-1))
            return QCoreApplication::translate("BookmarkSection", "Yesterday");
        return dates::relativeDate(date, now);
    }
    if (kvc::isObject(m_representedObject)) {
        KeyValueCoding* object = kvc::object(m_representedObject);
        if (auto* feed = dynamic_cast<Feed*>(object))
            return bookmarkcell::feedTitleText(feed->title(), feed->is_renamed());
        if (auto* account = dynamic_cast<Account*>(object))
            return account->title();
        // Objects of another class give an empty header and never reach the text conversion below.
        return QString();
    }
    return m_representedObject.toString();
}
