/*
 * Supplies the default settings and shortcuts and tidies up stored values from earlier settings.
 * registerUserDefaults registers the defaults and then replaces stored choices that no longer
 * exist. deleteObsoleteUserDefaultsEntries lets each account migrate its old settings and
 * afterwards removes the retired keys; it does nothing once the account preferences have an entry
 * of their own.
 */
#include "QVSettingsDefaults.h"

#include "Account.h"
#include "QVAccountPreferences.h"
#include "UserDefaults.h"

namespace {

// Each modifier is a separate bit, so they combine with a bitwise or: Command | Shift is 0x120000.
constexpr qint64 Command = 0x100000;
constexpr qint64 Shift = 0x20000;

QVariantMap shortcut(qint64 keyCode, qint64 modifierFlags) {
    return {{QStringLiteral("keyCode"), keyCode}, {QStringLiteral("modifierFlags"), modifierFlags}};
}

} // namespace

// A shortcut is told apart by key code and modifiers together, so one code can serve twice: 15
// with Command is sync, and with Command and Shift it is redownloadArticle. A new entry needs a
// pair that is not in the list yet. Modifier flags of 0 mean the bare key.
QVariantMap QVSettingsDefaults::defaultShortcuts() {
    return {
        {QStringLiteral("sync"), shortcut(15, Command)},
        {QStringLiteral("redownloadArticle"), shortcut(15, Command | Shift)},
        {QStringLiteral("addFeed"), shortcut(45, Command)},
        {QStringLiteral("focusMode"), shortcut(37, Command | Shift)},
        {QStringLiteral("hideReadItems"), shortcut(32, Command | Shift)},
        {QStringLiteral("markAllAsRead"), shortcut(0, Shift)},
        {QStringLiteral("clearReadItems"), shortcut(8, 0)},
        {QStringLiteral("previousFolder"), shortcut(35, 0)},
        {QStringLiteral("nextFolder"), shortcut(45, 0)},
        {QStringLiteral("previousItem"), shortcut(40, 0)},
        {QStringLiteral("nextItem"), shortcut(38, 0)},
        {QStringLiteral("favorite"), shortcut(3, 0)},
        {QStringLiteral("archive"), shortcut(46, 0)},
        {QStringLiteral("viewOriginal"), shortcut(9, 0)},
        {QStringLiteral("openInBrowser"), shortcut(11, 0)},
        {QStringLiteral("readability"), shortcut(5, 0)},
        {QStringLiteral("displayTags"), shortcut(17, Command | Shift)},
        {QStringLiteral("showFolderList"), shortcut(18, Command)},
        {QStringLiteral("showTagList"), shortcut(19, Command)},
    };
}

// For example, 1.66f becomes the double 1.65999996..., not 1.66, so a comparison with the plain
// double literal 1.66 would fail.
QVariantMap QVSettingsDefaults::defaultValues() {
    // Floats are registered as the doubles nearest their 32-bit values, as a float setting reads.
    return {
        {QStringLiteral("Favicons"), QVariantMap()},
        {QStringLiteral("ArticleFontFamily"), QStringLiteral("Avenir")},
        {QStringLiteral("ArticleFontSize"), double(16.0f)},
        {QStringLiteral("ArticleLineHeight"), double(1.66f)},
        {QStringLiteral("ArticleWidth"), double(1.0f)},
        {QStringLiteral("ArticleThemeIndex"), qint64(0)},
        {QStringLiteral("ArticleAlignmentIsJustify"), false},
        {QStringLiteral("IconBadgeDisplayIndex"), qint64(0)},
        {QStringLiteral("BookmarkCountDisplayIndex"), qint64(1)},
        {QStringLiteral("OpenLinksInBackground"), false},
        {QStringLiteral("OpenLinksInBrowser"), false},
        {QStringLiteral("SelectedContextTab"), qint64(0)},
        {QStringLiteral("ResponsiveArticleWidth"), false},
        {QStringLiteral("ShowFavicons"), true},
        {QStringLiteral("BookmarkListHeight"), qint64(3)},
        {QStringLiteral("BookmarkListFontSize"), qint64(1)},
        {QStringLiteral("SaveAndRestoreReadingPositions"), false},
        {QStringLiteral("ConfirmBookmarkDelete"), true},
        {QStringLiteral("ConfirmMarkAllAsRead"), true},
        {QStringLiteral("DaysKeepFeedReadItemsIndex"), qint64(4)},
        {QStringLiteral("DoNotShowDefaultRSSQuestionPanelAgain"), false},
        {QStringLiteral("NotificationCenterIndex"), qint64(1)},
        {QStringLiteral("DisplayUnreadItemsOnly"), false},
        {QStringLiteral("AutoMarkOnSelection"), true},
        {QStringLiteral("EnableBrowserPlugins"), false},
        {QStringLiteral("ConcurrentSyncOperationsIndex"), qint64(0)},
        {QStringLiteral("SharePinboardAsRead"), false},
        {QStringLiteral("SharePinboardAsShared"), false},
        {QStringLiteral("LogDebugMessages"), false},
        {QStringLiteral("AutoExpandExternalBrowser"), true},
        {QStringLiteral("HighlightSyntaxOfCodeSnippets"), true},
        {QStringLiteral("RightKeyBehaviorIndex"), qint64(0)},
        {QStringLiteral("Shortcuts"), defaultShortcuts()},
        {QStringLiteral("HelpPageURL"), QStringLiteral("https://skimlark.corvalen.com/help")},
    };
}

// None of these keys appears in defaultValues(). A setting that comes back into use must leave
// this list, or the clean-up would remove its stored value.
const QStringList& QVSettingsDefaults::obsoleteKeys() {
    static const QStringList keys{
        QStringLiteral("BookmarksSortIndex"),    QStringLiteral("BookmarksGroupIndex"),
        QStringLiteral("AutoSyncIntervalIndex"), QStringLiteral("SyncOnStart"),
        QStringLiteral("CacheImagesLocally"),    QStringLiteral("CacheRSSImagesLocally"),
        QStringLiteral("RefreshOnFeverServer"),
    };
    return keys;
}

// The defaults go in before the stored values are examined. They are 4 and 1 for the two keys
// checked here, which both checks leave alone, so only values stored by the user are rewritten. A
// second run finds nothing more to change.
void QVSettingsDefaults::registerUserDefaults(UserDefaults& defaults) {
    defaults.registerDefaults(defaultValues());
    // 99 was the "keep for ever" choice of older versions; 7 is its closest remaining choice.
    const QString keepKey = QStringLiteral("DaysKeepFeedReadItemsIndex");
    if (defaults.integerForKey(keepKey) == 99)
        defaults.setInteger(7, keepKey);
    const QString countKey = QStringLiteral("BookmarkCountDisplayIndex");
    // Choices 0 and 1 stay as they are; anything higher, such as 3, falls back to 1, which is also
    // the default.
    if (defaults.integerForKey(countKey) >= 2)
        defaults.setInteger(1, countKey);
    defaults.synchronize();
}

void QVSettingsDefaults::deleteObsoleteUserDefaultsEntries(UserDefaults& defaults,
                                                           const QList<Account*>& accounts) {
    // An entry under AccountsKey ends the method before anything is migrated or removed, so
    // existing account preferences are not migrated over.
    if (defaults.objectForKey(QVAccountPreferences::AccountsKey).isValid())
        return;
    // The accounts must migrate while the old entries are still stored; if the removal below ran
    // first, those values would be gone by then. Null accounts and accounts without preferences
    // are skipped.
    for (Account* account : accounts)
        if (account && account->preferences())
            account->preferences()->migrateOldUserDefaults();
    // This runs even when the account list is empty, so the retired keys are then removed without
    // having been migrated to any account.
    for (const QString& key : obsoleteKeys())
        defaults.removeObjectForKey(key);
}
