/*
 * Edits a working copy of the stored shortcut dictionary, with one recorder bound to each
 * command's key. A recorder's write changes only the copy; the end of the recording stores the
 * whole copy and posts the notification. A reset runs the other way: the stored entry is removed
 * and the copy is filled from what the settings then answer. Recorders and commands are paired by
 * index, so m_recorders must keep the order of rows().
 */
#include "ShortcutPreferencesViewController.h"

#include "AlertConfirmation.h"
#include "KeyValueObserving.h"
#include "NotificationCenter.h"
#include "PaneShortcutRecording.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ShortcutPreferences", text);
}

} // namespace

// The working dictionary as an object the recorders bind to: a write announces the key, and a
// cleared shortcut leaves no entry (the settings store no empty values).
class ShortcutPreferencesViewController::WorkingShortcuts : public KeyValueCoding {
public:
    // Filled directly once, in shortcuts(), before any recorder is bound. Later changes have to go
    // through setValueForKey, or the bound recorders aren't told.
    QVariantMap values;
    KeyValueObserverRegistry registry;

    // A missing key gives an invalid value, which the recorder shows as no shortcut.
    QVariant valueForKey(const QString& key) const override { return values.value(key); }
    // A command without a shortcut has no entry in `values`, yet its key must still count as
    // present for a recorder to bind to it.
    bool hasKey(const QString&) const override { return true; }
    bool setValueForKey(const QVariant& value, const QString& key) override {
        registry.willChangeValueForKey(this, key);
        // Only an invalid value removes the entry; an empty map is still a valid value and would
        // be stored.
        if (value.isValid())
            values.insert(key, value);
        else
            values.remove(key);
        registry.didChangeValueForKey(this, key);
        return true;
    }
};

// The list is built on the first call and shared from then on. Its order sets both the layout in
// view() and the pairing with m_recorders.
const QList<ShortcutPreferencesViewController::Row>& ShortcutPreferencesViewController::rows() {
    static const QList<Row> rows = [] {
        // Columns are the settings key, the recorder's object name and the untranslated title. The
        // first two need not match: "readability" goes with "webParserRecorder".
        const char* const table[][3] = {
            {"sync", "syncRecorder", "Sync"},
            {"redownloadArticle", "redownloadArticleRecorder", "Redownload Article"},
            {"addFeed", "addFeedRecorder", "Add Feed Subscription"},
            {"focusMode", "focusModeRecorder", "Enter Focus Mode"},
            {"showFolderList", "showFolderListRecorder", "Show Folder List"},
            {"showTagList", "showTagListRecorder", "Show Tag List"},
            {"hideReadItems", "hideReadItemsRecorder", "Hide Read Items"},
            {"markAllAsRead", "markAllAsReadRecorder", "Mark All as Read"},
            {"clearReadItems", "clearReadItemsRecorder", "Clear Read Items"},
            {"previousFolder", "previousFolderRecorder", "Previous Folder"},
            {"nextFolder", "nextFolderRecorder", "Next Folder"},
            {"previousItem", "previousItemRecorder", "Previous Item"},
            {"nextItem", "nextItemRecorder", "Next Item"},
            {"favorite", "favoriteRecorder", "Mark as Favorite"},
            {"archive", "archiveRecorder", "Mark as Read"},
            {"viewOriginal", "viewOriginalRecorder", "View Original"},
            {"openInBrowser", "openInBrowserRecorder", "Open in Default Browser"},
            {"readability", "webParserRecorder", "View with Mercury Parser"},
            {"displayTags", "displayTagsRecorder", "Display Tags"},
        };
        QList<Row> list;
        for (const auto& row : table)
            list.append({QString::fromLatin1(row[0]), QString::fromLatin1(row[1]), QString::fromLatin1(row[2])});
        return list;
    }();
    return rows;
}

ShortcutPreferencesViewController::ShortcutPreferencesViewController(UserDefaults& defaults, const QIcon& image)
    : m_defaults(defaults), m_image(image) {}

// Defined here, where WorkingShortcuts is complete, as its deletion requires.
ShortcutPreferencesViewController::~ShortcutPreferencesViewController() = default;

QString ShortcutPreferencesViewController::toolbarItemLabel() const {
    return tr("Shortcuts");
}

QWidget* ShortcutPreferencesViewController::view() {
    if (m_view)
        return m_view.get();
    m_view = std::make_unique<QWidget>();
    m_view->setObjectName(identifier());
    auto* layout = new QVBoxLayout(m_view.get());
    layout->setContentsMargins(24, 20, 24, 20);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    // Two columns of commands, the recorders right of their names.
    const int half = int((rows().size() + 1) / 2);
    // The 19 commands give a half of 10: indexes 0 to 9 fill the left side and 10 to 18 the right.
    // Index 12, for example, lands in grid row 2, with its name in column 2 and its recorder in
    // column 3. Rounding up puts the odd command on the left.
    for (int i = 0; i < rows().size(); ++i) {
        const Row& row = rows().at(i);
        auto* recorder = new SRRecorderControl(m_view.get());
        recorder->setObjectName(row.outlet);
        recorder->setDelegate(this);
        auto* name = new QLabel(tr(qPrintable(row.title)) + QLatin1Char(':'), m_view.get());
        name->setBuddy(recorder);
        const int column = i < half ? 0 : 2;
        grid->addWidget(name, i % half, column, Qt::AlignRight);
        grid->addWidget(recorder, i % half, column + 1);
        // Appended in step with rows(), so index i means the same command in both lists;
        // viewWillAppear and recorder() rely on it.
        m_recorders.append(recorder);
    }
    // Column 2 holds the right side's names, aligned right, so the minimum width sets them apart
    // from the recorders on the left.
    grid->setColumnMinimumWidth(2, 160);
    layout->addLayout(grid);
    m_errorField = paneshortcuts::makeErrorField(m_view.get());
    layout->addWidget(m_errorField);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_resetButton = new QPushButton(tr("Reset to Default"), m_view.get());
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_resetButton->setAutoDefault(false);
    QObject::connect(m_resetButton, &QPushButton::clicked, m_view.get(), [this] { resetToDefault(); });
    bottom->addWidget(m_resetButton);
    layout->addLayout(bottom);
    return m_view.get();
}

// Reads the settings only on the first call; later changes to them come in through
// updateShortcutsFromDefaults. The result is a copy, so changing it leaves the working dictionary
// alone. Other methods call this just to make sure m_shortcuts exists.
QVariantMap ShortcutPreferencesViewController::shortcuts() {
    if (!m_shortcuts) {
        m_shortcuts = std::make_unique<WorkingShortcuts>();
        m_shortcuts->values = m_defaults.dictionaryForKey(ShortcutsKey);
    }
    return m_shortcuts->values;
}

// Goes through the keys of both maps, so that entries missing from the new one are removed. From
// {a:1, b:2} to {b:2, c:3}, a is removed, b is left alone without an announcement and c is added.
// A key found in both maps comes up twice, but the second time its values are already equal. The
// settings aren't written here.
void ShortcutPreferencesViewController::setShortcuts(const QVariantMap& shortcuts) {
    this->shortcuts();
    for (const QString& key : m_shortcuts->values.keys() + shortcuts.keys())
        if (m_shortcuts->values.value(key) != shortcuts.value(key))
            m_shortcuts->setValueForKey(shortcuts.value(key), key);
}

void ShortcutPreferencesViewController::viewWillAppear() {
    view();
    // Must come before the binding below, which takes pointers to m_shortcuts and its registry.
    // The object is created once and never replaced, so those pointers hold for later appearances
    // too.
    shortcuts();
    for (SRRecorderControl* recorder : std::as_const(m_recorders))
        paneshortcuts::setUpRecorder(recorder);
    for (int i = 0; i < m_recorders.size(); ++i)
        m_recorders.at(i)->bind(SRRecorderControl::ValueBinding, m_shortcuts.get(), rows().at(i).key,
                                &m_shortcuts->registry);
}

// Writes each entry through setValueForKey, even an unchanged one, so that bound recorders are
// told of it.
void ShortcutPreferencesViewController::updateShortcutsFromDefaults() {
    shortcuts();
    const QVariantMap current = m_defaults.dictionaryForKey(ShortcutsKey);
    for (auto it = current.constBegin(); it != current.constEnd(); ++it)
        m_shortcuts->setValueForKey(it.value(), it.key());
}

void ShortcutPreferencesViewController::resetToDefault() {
    // Asked on the preferences window, where the button was pressed: a question on the main
    // window could sit behind it.
    QWidget* window = m_view ? m_view->window() : nullptr;
    alertconfirmation::confirmWithMessage(tr("Reset shortcuts?"), tr("Are you sure want to reset all shortcuts?"),
                                          tr("Yes"), tr("No"), window, true, [this] {
                                              // The order matters: the stored entry has to go
                                              // before the settings are read again, and the
                                              // working copy has to be updated before observers
                                              // hear of the change. None of this happens until the
                                              // question's callback runs.
                                              m_defaults.removeObjectForKey(ShortcutsKey);
                                              updateShortcutsFromDefaults();
                                              NotificationCenter::defaultCenter().postNotificationName(
                                                  ShortcutPreferenceChangedNotification, nullptr);
                                          });
}

// Returns null for an unknown key, and for every key until view() has created the recorders.
SRRecorderControl* ShortcutPreferencesViewController::recorder(const QString& key) const {
    for (int i = 0; i < m_recorders.size(); ++i)
        if (rows().at(i).key == key)
            return m_recorders.at(i);
    return nullptr;
}

bool ShortcutPreferencesViewController::shortcutRecorderCanRecordShortcut(SRRecorderControl*,
                                                                          const QVariantMap& shortcut) {
    return paneshortcuts::canRecordShortcut(this, m_errorField, shortcut);
}

// Runs for cancelled recordings as well. The whole working dictionary is stored, not just the
// changed key, and before the notification, so observers that read the settings find the new
// shortcuts.
void ShortcutPreferencesViewController::shortcutRecorderDidEndRecording(SRRecorderControl*) {
    m_errorField->hide();
    m_defaults.setObject(shortcuts(), ShortcutsKey);
    NotificationCenter::defaultCenter().postNotificationName(ShortcutPreferenceChangedNotification, nullptr);
}
