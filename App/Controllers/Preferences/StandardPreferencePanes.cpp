/*
 * Builds the forms of five settings panes and acts on what the user changes in them. Each pane's
 * buildForm ties rows to settings keys, and gives each row a tag; valueChanged receives the tag
 * and either posts a notification, calls the app controller or does nothing more. The General and
 * Images panes also refresh what they show when they are about to appear. Questions about the
 * default feed reader run on a background queue and come back to the main queue before a widget is
 * touched. The font is the exception to the plain rows: a dialog picks it, and changeFont stores
 * it and announces it.
 */
#include "StandardPreferencePanes.h"

#include "ArticleFont.h"
#include "Dispatch.h"
#include "ImageCacheFolder.h"
#include "NotificationCenter.h"
#include "QVColorThemeManager.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// The article font is kept as two settings, a family name and a point size. changeFont writes
// both, and currentFont and the label read them back.
const QString ArticleFontFamilyKey = QStringLiteral("ArticleFontFamily");
const QString ArticleFontSizeKey = QStringLiteral("ArticleFontSize");

// The pane goes along as the notification's object. Callers store the new value before posting, so
// an observer that reads the settings at once finds it.
void post(const QString& name, const QObject* pane) {
    NotificationCenter::defaultCenter().postNotificationName(name, pane);
}

// The locked pointer keeps the controller alive for the length of the call. When the controller is
// gone or was not set, the call is dropped silently, so a pane works without one.
template <class Call>
void tellAppController(const std::weak_ptr<AppControllerDelegate>& delegate, Call call) {
    if (std::shared_ptr<AppControllerDelegate> app = delegate.lock())
        call(*app);
}

// A row of a label and a button beside it.
QHBoxLayout* labelAndButton(QLabel* label, QPushButton* button) {
    // The row starts without a parent; the form takes ownership when the caller adds it. The
    // stretch at the end keeps the label and button together at the left.
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(label);
    row->addWidget(button);
    row->addStretch(1);
    return row;
}

} // namespace

// General

GeneralPreferencesViewController::GeneralPreferencesViewController(UserDefaults& defaults, ReaderSource reader)
    : PreferencePane(QStringLiteral("GeneralPreferences"), QStringLiteral("General"),
                     QIcon::fromTheme(QStringLiteral("preferences-system")), defaults),
      m_reader(std::move(reader)) {}

// The number that ends most rows is the tag given to valueChanged: 1 and 2 refresh the badges, and
// -1 asks for nothing beyond the stored setting. The reader list has no settings key, so it is
// built by hand and sends its own tag.
void GeneralPreferencesViewController::buildForm(QFormLayout* form) {
    m_rssApplicationPopupButton = new QComboBox(form->parentWidget());
    m_rssApplicationPopupButton->setObjectName(QStringLiteral("rssApplicationPopupButton"));
    // A fixed width: the list is filled after the pane has its size.
    m_rssApplicationPopupButton->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_rssApplicationPopupButton->setMinimumContentsLength(28);
    // Qt emits activated for a choice by the user and not for setCurrentIndex. Refilling the list
    // in showReaderChoices therefore does not set the default reader again, which would start
    // another refresh and go round without end.
    connect(m_rssApplicationPopupButton, &QComboBox::activated, this, [this] { valueChanged(DefaultReaderTag); });
    form->addRow(QStringLiteral("Default feed reader:"), m_rssApplicationPopupButton);
    addChoice(form, QStringLiteral("Dock badge:"), {QStringLiteral("None"), QStringLiteral("Unread count")},
              QStringLiteral("IconBadgeDisplayIndex"), 1);
    addChoice(form, QStringLiteral("Folder list counts:"), {QStringLiteral("None"), QStringLiteral("Unread count")},
              QStringLiteral("BookmarkCountDisplayIndex"), 2);
    addSwitch(form, QStringLiteral("Selection:"), QStringLiteral("Mark a feed item read when selected"),
              QStringLiteral("AutoMarkOnSelection"), -1);
    addSwitch(form, QStringLiteral("Confirm:"), QStringLiteral("Deleting bookmarks"),
              QStringLiteral("ConfirmBookmarkDelete"), -1);
    addSwitch(form, QString(), QStringLiteral("Marking all as read"), QStringLiteral("ConfirmMarkAllAsRead"), -1);
    addSwitch(form, QStringLiteral("Links:"), QStringLiteral("Open links in the default browser"),
              QStringLiteral("OpenLinksInBrowser"), -1);
    // Links leave through xdg-open, which has no way to keep the browser behind the window.
    QCheckBox* background = addSwitch(form, QString(), QStringLiteral("Open links in the background"),
                                      QStringLiteral("OpenLinksInBackground"), -1);
    // The row stays visible but cannot be changed here, and the tooltip tells the user why.
    background->setEnabled(false);
    background->setToolTip(QStringLiteral("Not available on this desktop: links open with xdg-open, which "
                                          "always brings the browser to the front."));
    addSwitch(form, QStringLiteral("Debugging:"), QStringLiteral("Log debug messages (from the next start)"),
              QStringLiteral("LogDebugMessages"), -1);
}

// Asked afresh at each appearance, because the default reader can be changed outside this program.
void GeneralPreferencesViewController::viewWillAppear() {
    refreshRSSAppList();
}

void GeneralPreferencesViewController::valueChanged(int tag) {
    // This choice belongs to the desktop and not to the settings, so it takes its own path and
    // returns before the badge check.
    if (tag == DefaultReaderTag) {
        setDefaultRSSApp();
        return;
    }
    // The badge choices; the other switches are read where they apply.
    if (tag == 1 || tag == 2)
        tellAppController(m_delegate, [](AppControllerDelegate& app) { app.badgeDisplayDidChanged(); });
}

void GeneralPreferencesViewController::bookmarksOrderChanged() {
    tellAppController(m_delegate, [](AppControllerDelegate& app) { app.bookmarksOrderDidChanged(); });
}

// Works only on its arguments, apart from describing a default that is not our own program. With
// default A, own program S and candidates A, B, S the result is A, separator, B, S. With no
// default and candidates B, S it is S, separator, B.
QList<GeneralPreferencesViewController::ReaderChoice> GeneralPreferencesViewController::readerChoices(
    const QList<DefaultFeedReader::Candidate>& candidates, const QString& defaultId,
    const DefaultFeedReader::Candidate& own) {
    // Desktop ids are compared without regard to case, so two spellings of one id do not give two
    // rows.
    const auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
    const QString current = defaultId.isEmpty() ? own.desktopId : defaultId;
    // Tells whether our own program has a row yet. It starts true when the first row is our own,
    // which makes the loop skip it among the candidates.
    bool ownListed = same(current, own.desktopId);
    QList<ReaderChoice> choices;
    // The default is described by its id, so it heads the list even when it is not among the
    // candidates. For our own program the caller's description is used, as refreshRSSAppList may
    // have filled in its name and icon.
    const DefaultFeedReader::Candidate shown = ownListed ? own : DefaultFeedReader::describe(current);
    choices.append({current, shown.name, shown.iconName});
    // An entry with an empty id, which showReaderChoices turns into a separator. It is added even
    // when no other reader follows.
    choices.append(ReaderChoice{});
    for (const DefaultFeedReader::Candidate& candidate : candidates) {
        if (same(candidate.desktopId, own.desktopId)) {
            if (ownListed)
                continue;
            // Set before the entry is appended below, so a second candidate with our own id is
            // skipped and the final check does not add it again.
            ownListed = true;
        }
        if (!same(candidate.desktopId, current))
            choices.append({candidate.desktopId, candidate.name, candidate.iconName});
    }
    // Our own program is offered even if the desktop does not list it: default A with candidates
    // A, B still ends in S.
    if (!ownListed)
        choices.append({own.desktopId, own.name, own.iconName});
    return choices;
}

void GeneralPreferencesViewController::refreshRSSAppList() {
    // Called for its effect: the form, and with it the popup, must exist before the results
    // arrive.
    view();
    // Numbers the requests so that the latest one wins. If refresh 1 answers after refresh 2 has
    // started, it finds the counter at 2 and its list is dropped.
    const quint64 generation = ++m_refreshGeneration;
    // The pane may be destroyed while the work is under way. The background part uses copies of
    // the reader and of our own entry, and the pane is looked at again only on the main queue.
    QPointer<GeneralPreferencesViewController> self(this);
    const DefaultFeedReader reader = m_reader();
    DefaultFeedReader::Candidate own = DefaultFeedReader::describe(reader.desktopId());
    // A description without an icon, or whose name is merely the desktop file name, is not fit to
    // show, so both name and icon are replaced.
    if (own.iconName.isEmpty() || own.name == QGuiApplication::desktopFileName()) {
        own.name = QGuiApplication::applicationDisplayName();
        own.iconName = QStringLiteral("com.corvalen.Skimlark");
    }
    // The desktop's answer comes from a process or files: not on the GUI thread.
    DispatchQueue::global().async([self, generation, reader, own] {
        const QList<ReaderChoice> choices = readerChoices(DefaultFeedReader::candidates(), reader.defaultHandler(), own);
        // Widgets may be touched on the GUI thread only, so the finished list is handed back to
        // the main queue.
        DispatchQueue::main().async([self, generation, choices] {
            // The pointer is tested first because the counter is read through it.
            if (self && generation == self->m_refreshGeneration)
                self->showReaderChoices(choices);
        });
    });
}

void GeneralPreferencesViewController::showReaderChoices(const QList<ReaderChoice>& choices) {
    QComboBox* popup = m_rssApplicationPopupButton;
    // The list is rebuilt from nothing each time, so rows of an earlier refresh do not linger.
    popup->clear();
    for (const ReaderChoice& choice : choices) {
        if (choice.desktopId.isEmpty()) {
            // A separator carries no desktop id as its data, which setDefaultRSSApp treats as
            // nothing chosen.
            popup->insertSeparator(popup->count());
            continue;
        }
        const QIcon icon = QIcon::fromTheme(choice.iconName);
        // The desktop id travels as the item's data, where setDefaultRSSApp finds it. A reader
        // whose icon is not in the theme gets the generic program icon.
        popup->addItem(icon.isNull() ? QIcon::fromTheme(QStringLiteral("application-x-executable")) : icon,
                       choice.name, choice.desktopId);
    }
    // readerChoices puts the current default first, so row 0 is the one to show as chosen.
    popup->setCurrentIndex(0);
    Q_EMIT rssAppListRefreshed();
}

void GeneralPreferencesViewController::setDefaultRSSApp() {
    // Read here on the GUI thread, before the work moves to the background queue, which must not
    // touch the popup.
    const QString desktopId = m_rssApplicationPopupButton->currentData().toString();
    if (desktopId.isEmpty())
        return;
    QPointer<GeneralPreferencesViewController> self(this);
    // Like the question, the change runs a process or writes a file: not on the GUI thread.
    DispatchQueue::global().async([self, reader = m_reader(), desktopId] {
        Error error;
        // A failure is logged and the refresh below runs all the same, so the popup returns to the
        // default the desktop really has and does not keep the failed choice.
        if (!reader.makeDefault(desktopId, &error))
            qWarning("%s", qPrintable(error.debugDescription()));
        DispatchQueue::main().async([self] {
            if (self)
                self->refreshRSSAppList();
        });
    });
}

// Syncing

SyncPreferencesViewController::SyncPreferencesViewController(UserDefaults& defaults)
    : PreferencePane(QStringLiteral("SyncPreferences"), QStringLiteral("Syncing"),
                     QIcon::fromTheme(QStringLiteral("view-refresh")), defaults) {}

void SyncPreferencesViewController::buildForm(QFormLayout* form) {
    addChoice(form, QStringLiteral("Accounts synced at once:"),
              {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("5")},
              QStringLiteral("ConcurrentSyncOperationsIndex"), ConcurrentSyncsTag);
    // The numbers pair with the labels by position and start at 1: "1 day" goes with 1, "1 week"
    // with 4 and "10 weeks" with 7. A label added or moved needs its number kept in step.
    addChoice(form, QStringLiteral("Keep read feed items:"),
              {QStringLiteral("1 day"), QStringLiteral("2 days"), QStringLiteral("3 days"), QStringLiteral("1 week"),
               QStringLiteral("2 weeks"), QStringLiteral("4 weeks"), QStringLiteral("10 weeks")},
              QStringLiteral("DaysKeepFeedReadItemsIndex"), 7, {1, 2, 3, 4, 5, 6, 7});
    addChoice(form, QStringLiteral("After a sync:"),
              {QStringLiteral("No notification"), QStringLiteral("Notify of new items")},
              QStringLiteral("NotificationCenterIndex"), 8);
    auto* note = new QLabel(QStringLiteral("Each account's own sync settings are in the Accounts pane."),
                            form->parentWidget());
    // Disabled so that the text is drawn greyed, as a remark and not a setting.
    note->setEnabled(false);
    form->addRow(QString(), note);
}

// The concurrent count is the one setting here that needs telling. The rows tagged 7 and 8 arrive
// too and are left alone.
void SyncPreferencesViewController::valueChanged(int tag) {
    // A running sync takes the new count from its next operation on.
    if (tag == ConcurrentSyncsTag)
        tellAppController(m_delegate, [](AppControllerDelegate& app) { app.setupConcurrentOperationCount(); });
}

// Appearance

AppearancePreferencesViewController::AppearancePreferencesViewController(UserDefaults& defaults)
    : PreferencePane(QStringLiteral("AppearancePreferences"), QStringLiteral("Appearance"),
                     QIcon::fromTheme(QStringLiteral("preferences-desktop-theme")), defaults) {}

void AppearancePreferencesViewController::buildForm(QFormLayout* form) {
    QStringList themes;
    QList<qint64> indexes;
    // Names and indexes grow in step. Each theme is paired with its own index, so the order of the
    // list does not decide which number stands for a theme.
    for (const auto& theme : QVColorThemeManager::sharedManager().colorLists()) {
        themes.append(theme->name());
        indexes.append(qint64(theme->index()));
    }
    addChoice(form, QStringLiteral("Theme:"), themes, QStringLiteral("ArticleThemeIndex"), ThemeTag, indexes);
    // The row height and the text size below share one tag, because both lead to the same
    // notification.
    addChoice(form, QStringLiteral("Article list rows:"),
              {QStringLiteral("Title only"), QStringLiteral("One line of text"), QStringLiteral("Two lines of text"),
               QStringLiteral("Three lines of text"), QStringLiteral("Four lines of text")},
              QStringLiteral("BookmarkListHeight"), ListAppearanceTag);
    addChoice(form, QStringLiteral("Article list text:"),
              {QStringLiteral("Smallest"), QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large"),
               QStringLiteral("Largest")},
              QStringLiteral("BookmarkListFontSize"), ListAppearanceTag);
    addSwitch(form, QStringLiteral("Article list:"), QStringLiteral("Show favicons"), QStringLiteral("ShowFavicons"),
              RowStyleTag);
}

// Maps each tag to one notification. The last branch takes ThemeTag and whatever else is not named
// above, so a new row with a tag of its own needs its own branch.
void AppearancePreferencesViewController::valueChanged(int tag) {
    if (tag == ListAppearanceTag)
        post(QStringLiteral("QVAppearanceChangedNotification"), this);
    else if (tag == RowStyleTag)
        post(QStringLiteral("QVBookmarkRowStyleChangedNotification"), this);
    else
        post(QStringLiteral("QVThemeDidChangeNotification"), this);
}

// Reading

ReadingPreferencesViewController::ReadingPreferencesViewController(UserDefaults& defaults)
    : PreferencePane(QStringLiteral("ReadingPreferences"), QStringLiteral("Reading"),
                     QIcon::fromTheme(QStringLiteral("accessories-text-editor")), defaults) {}

ReadingPreferencesViewController::~ReadingPreferencesViewController() {
    // The dialog's parent is the window or nothing, not this pane, so it has to be deleted here.
    // If the window has already deleted it, the guarded pointer is null and the delete does
    // nothing.
    delete m_fontPanel.data();
}

// The rows with a settings key all use tag 0, since valueChanged ignores the tag and posts the
// same notification for each. The font row has no key and goes through selectArticleFont.
void ReadingPreferencesViewController::buildForm(QFormLayout* form) {
    m_fontInfoTextField = new QLabel(form->parentWidget());
    m_fontInfoTextField->setObjectName(QStringLiteral("fontInfoTextField"));
    auto* select = new QPushButton(QStringLiteral("Select..."), form->parentWidget());
    select->setObjectName(QStringLiteral("selectArticleFontButton"));
    connect(select, &QPushButton::clicked, this, &ReadingPreferencesViewController::selectArticleFont);
    form->addRow(QStringLiteral("Article font:"), labelAndButton(m_fontInfoTextField, select));
    addSlider(form, QStringLiteral("Line height:"), QStringLiteral("ArticleLineHeight"), 1.0, 2.5, 0.02, 0);
    addSlider(form, QStringLiteral("Article width:"), QStringLiteral("ArticleWidth"), 0.0, 2.0, 0.05, 0);
    addSwitch(form, QStringLiteral("Layout:"), QStringLiteral("Justify text"), QStringLiteral("ArticleAlignmentIsJustify"),
              0);
    addSwitch(form, QString(), QStringLiteral("Fit the article to the window's width"),
              QStringLiteral("ResponsiveArticleWidth"), 0);
    addSwitch(form, QStringLiteral("Code:"), QStringLiteral("Highlight the syntax of code snippets"),
              QStringLiteral("HighlightSyntaxOfCodeSnippets"), 0);
    addSwitch(form, QStringLiteral("Position:"), QStringLiteral("Remember where I stopped reading"),
              QStringLiteral("SaveAndRestoreReadingPositions"), 0);
    addChoice(form, QStringLiteral("Right arrow key:"),
              {QStringLiteral("Opens the original page"), QStringLiteral("Opens the readable text"),
               QStringLiteral("Does nothing")},
              QStringLiteral("RightKeyBehaviorIndex"), 0);
    addSwitch(form, QStringLiteral("Browser:"), QStringLiteral("Hide the folders while the browser shows"),
              QStringLiteral("AutoExpandExternalBrowser"), 0);
    // Fills the label at once; otherwise it would stay empty until a font is chosen.
    updateFontInfoText();
}

void ReadingPreferencesViewController::valueChanged(int) {
    post(QStringLiteral("QVArticleFontChangedNotification"), this);
}

QFont ReadingPreferencesViewController::currentFont() const {
    const double size = defaults().doubleForKey(ArticleFontSizeKey);
    const QString family = defaults().stringForKey(ArticleFontFamilyKey);
    QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt rejects point sizes of zero or less, so with such a stored value the font keeps the size
    // it came with.
    if (size > 0)
        font.setPointSizeF(size);
    return font;
}

void ReadingPreferencesViewController::selectArticleFont() {
    // Made on first use and kept for later. Should its parent window have deleted it, the pointer
    // is null again and a new dialog is made.
    if (!m_fontPanel) {
        m_fontPanel = new QFontDialog(viewIfMade() ? viewIfMade()->window() : nullptr);
        m_fontPanel->setObjectName(QStringLiteral("fontPanel"));
        m_fontPanel->setWindowTitle(QStringLiteral("Article Font"));
        connect(m_fontPanel, &QFontDialog::fontSelected, this, &ReadingPreferencesViewController::changeFont);
    }
    // Named by its face, or the dialog takes the first face it lists, an oblique or bold one in some
    // families.
    QFont font = currentFont();
    font.setStyleName(QFontInfo(font).styleName());
    m_fontPanel->setCurrentFont(font);
    // open returns at once; the choice arrives later through fontSelected. The raise brings
    // forward a dialog that was already open.
    m_fontPanel->open();
    m_fontPanel->raise();
}

void ReadingPreferencesViewController::changeFont(const QFont& font) {
    // A family name, which fontconfig and the page's style sheet both understand.
    defaults().setObject(articlefont::familyName(font.family()), ArticleFontFamilyKey);
    // Rounded to single precision: 12.5 is stored exactly, while 12.1 becomes about 12.1000004.
    defaults().setDouble(double(float(font.pointSizeF())), ArticleFontSizeKey);
    // Both settings are written by now, which matters because the label is filled from them.
    updateFontInfoText();
    post(QStringLiteral("QVArticleFontChangedNotification"), this);
}

void ReadingPreferencesViewController::updateFontInfoText() {
    // There is no label until the form is built, yet changeFont can be called before that.
    if (!m_fontInfoTextField)
        return;
    // The family the page uses, which is another where the stored one is not installed.
    const QString family = articlefont::installedFamily(defaults().stringForKey(ArticleFontFamilyKey));
    // The size is shown without decimals, so a family "Serif" at 13.6 reads "Serif - 14" while the
    // setting keeps the fraction.
    m_fontInfoTextField->setText(
        QString::asprintf("%s - %.0f", qPrintable(family), defaults().doubleForKey(ArticleFontSizeKey)));
}

// Images

ImagePreferencesViewController::ImagePreferencesViewController(UserDefaults& defaults, const QString& imagesDirectory)
    : PreferencePane(QStringLiteral("ImagePreferences"), QStringLiteral("Images"),
                     QIcon::fromTheme(QStringLiteral("image-x-generic")), defaults),
      m_imagesDirectory(imagesDirectory) {}

void ImagePreferencesViewController::buildForm(QFormLayout* form) {
    m_imageCacheSizeTextField = new QLabel(form->parentWidget());
    m_imageCacheSizeTextField->setObjectName(QStringLiteral("imageCacheSizeTextField"));
    // Room for the usual texts, so the button beside the label does not shift as the size changes.
    m_imageCacheSizeTextField->setMinimumWidth(90);
    auto* empty = new QPushButton(QStringLiteral("Empty Cache"), form->parentWidget());
    empty->setObjectName(QStringLiteral("emptyImageCacheButton"));
    empty->setMinimumWidth(empty->sizeHint().width() + 16);
    connect(empty, &QPushButton::clicked, this, &ImagePreferencesViewController::emptyImageCache);
    form->addRow(QStringLiteral("Cached images:"), labelAndButton(m_imageCacheSizeTextField, empty));
    auto* note = new QLabel(QStringLiteral("Whether an account keeps its articles' images is set in the Accounts pane."),
                            form->parentWidget());
    note->setEnabled(false);
    form->addRow(QString(), note);
}

// Measured again at each appearance, as the cache can grow or shrink while the pane is not shown.
void ImagePreferencesViewController::viewWillAppear() {
    calculateImageCacheSize();
}

void ImagePreferencesViewController::emptyImageCache() {
    imagecachefolder::empty(m_imagesDirectory);
    // The folder is measured again instead of showing zero, so the label tells what is really
    // left.
    calculateImageCacheSize();
}

void ImagePreferencesViewController::calculateImageCacheSize() {
    // Makes the form first if need be, since the label does not exist before it.
    view();
    m_imageCacheSizeTextField->setText(transformedValue(imagecachefolder::size(m_imagesDirectory)));
}

// Starts at mebibytes and moves up a unit for each further 1024: 1610612736 bytes are 1536 MB,
// then 1.5, shown as "1.50 GB". Zero gives "0.00 MB".
QString ImagePreferencesViewController::transformedValue(qint64 bytes) {
    static const char* const units[] = {"MB", "GB", "TB"};
    double value = double(bytes) / 1024.0 / 1024.0;
    size_t unit = 0;
    // Exactly 1024 does not move up and shows as "1024.00 MB". The second test stops at the last
    // unit, so larger sizes stay in TB and the index stays inside the table.
    while (value > 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    // QString::asprintf formats in the C locale.
    return QString::asprintf("%4.2f %s", value, units[unit]);
}
