/*
 * Shows the accounts in a table that can be reordered, with the selected account's settings beside
 * it, and runs the sheet that adds an account or logs one in again. Selecting a row sets
 * m_selectedAccount, which fills the controls; a change to a control is written to that account's
 * preferences. Logging in and removing both wait for the account's sync to stop first. Removal
 * then deletes in batches in a child context off the main thread and renumbers the remaining
 * accounts. view() builds the widgets and has to run before they are used.
 */
#include "AccountsPreferencesViewController.h"

#include "Account.h"
#include "AccountsTableModel.h"
#include "AlertConfirmation.h"
#include "AppImages.h"
#include "DesktopOpener.h"
#include "Dispatch.h"
#include "FetchRequest.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "NotificationCenter.h"
#include "Predicate.h"
#include "PreferenceIcons.h"
#include "QVAccountPreferences.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIODevice>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Limits how many objects one fetch returns and so how much is saved at once. In the folder pass
// it counts folders, so a batch may delete many more objects than this through their bookmarks.
constexpr int DeletionBatchSize = 100;

const QString AddAccountAction = QStringLiteral("addAccount");
const QString RemoveAccountAction = QStringLiteral("removeAccount");
const QString ReauthenticateAccountAction = QStringLiteral("reauthenticateAccount");

// The per-account settings the pane shows.
const QString AutoSyncIntervalIndexKey = QStringLiteral("autoSyncIntervalIndex");
const QString SyncOnStartKey = QStringLiteral("syncOnStart");
const QString CacheImagesKey = QStringLiteral("cacheImages");
const QString ShowOnDockKey = QStringLiteral("showOnDock");
// The group, sort and sync interval settings store the position of the chosen pop-up item, not its
// meaning.
const QString GroupIndexKey = QStringLiteral("groupIndex");
const QString SortIndexKey = QStringLiteral("sortIndex");
const QString SyncFeverSparksKey = QStringLiteral("syncFeverSparks");
const QString RefreshOnFeverServerKey = QStringLiteral("refreshOnFeverServer");

// The object names of one tab's input fields. makeServicePage gives the fields these names and
// credentialsForTabIdentifier finds them again by the same names, so both have to go through this
// table. A null domain means that the tab has no server address.
struct CredentialFields {
    int identifier;
    const char* username;
    const char* password;
    const char* domain;
};

constexpr CredentialFields CredentialFieldTable[] = {
    {1, "instapaperUsernameTextField", "instapaperPasswordTextField", nullptr},
    {4, "pinboardUsernameTextField", "pinboardPasswordTextField", nullptr},
    {7, "newsblurUsernameTextField", "newsblurPasswordTextField", nullptr},
    {8, "feverUsernameTextField", "feverPasswordTextField", "feverDomainTextField"},
    {9, "feedWranglerUsernameTextField", "feedWranglerPasswordTextField", nullptr},
    {10, "feedbinUsernameTextField", "feedbinPasswordTextField", nullptr},
};

// Looks up by tab identifier, not by service type: 7 is the NewsBlur tab here, while service type
// 7 is the built-in feed account. Null means that the tab has no fields to fill in, and its page
// shows an explanation instead.
const CredentialFields* credentialFields(int identifier) {
    for (const CredentialFields& fields : CredentialFieldTable)
        if (fields.identifier == identifier)
            return &fields;
    return nullptr;
}

// The label of the user-name field by tab identifier.
QString usernameLabel(int identifier) {
    switch (identifier) {
    case 1:
        return QStringLiteral("Email or username:");
    case 8:
    case 9:
    case 10:
        return QStringLiteral("Email:");
    default:
        return QStringLiteral("Username:");
    }
}

// What a tab without fields says.
QString serviceExplanation(int identifier) {
    switch (identifier) {
    case 2:
        return QStringLiteral("Skimlark opens the Pocket sign-in page in your web browser. Sign in there and "
                              "allow Skimlark to use your account.");
    case 6:
        return QStringLiteral("Skimlark opens the Feedly sign-in page in your web browser. Sign in there and "
                              "allow Skimlark to use your account.");
    case AccountsPreferencesViewController::LocalRSSTabIdentifier:
        return QStringLiteral("Skimlark fetches your feeds itself, with no service account. Enable the "
                              "built-in account, then subscribe to feeds by their address or import an "
                              "OPML file.");
    default:
        return QString();
    }
}

// An empty result means that the tab has no link: makeServicePage then adds none and
// openServicePage does nothing.
QString serviceHomePage(int identifier) {
    if (identifier == 2)
        return QStringLiteral("https://getpocket.com/");
    if (identifier == 1)
        return QStringLiteral("https://www.instapaper.com/");
    return QString();
}

// Deletes, batch by batch, the objects of `entity` that belong to the account, saving the child
// and the parent after each batch. `deleteOne` deletes one object (and what goes with it);
// `afterSave` runs on the parent's queue after each batch was saved.
void deleteInBatches(ManagedObjectContext* child, ManagedObjectContext* parent, Account* account,
                     const QString& entity, bool includesSubentities, const QStringList& prefetch,
                     const std::function<void(ManagedObject*)>& deleteOne,
                     const std::function<void()>& afterSave) {
    // Each round fetches from the start again, without an offset, since the previous round's
    // objects are gone. With 250 objects the rounds delete 100, 100 and 50, and a fourth finds
    // nothing and ends the loop.
    for (;;) {
        bool deleted = false;
        child->performAndWait([&] {
            FetchRequest request(entity);
            // The account is an object of the child context, because the fetch runs there; callers
            // pass the child's own copy.
            request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account)}));
            request.setFetchLimit(DeletionBatchSize);
            request.setResultType(FetchRequest::ResultType::ManagedObjectID);
            request.setIncludesSubentities(includesSubentities);
            request.setRelationshipKeyPathsForPrefetching(prefetch);
            for (const ManagedObjectID& id : child->executeFetchRequestForObjectIDs(request)) {
                // An ID whose object can no longer be found is passed over and does not count as a
                // deletion, so it cannot keep the loop going.
                if (ManagedObject* object = child->existingObjectWithID(id)) {
                    deleteOne(object);
                    deleted = true;
                }
            }
        });
        // A batch that removed nothing would come back forever.
        if (!deleted)
            return;
        // The child is saved first because that is what hands the deletions to the parent; the
        // parent's save then passes them on. Saving the parent alone would leave this batch out.
        child->performAndWait([&] { child->save(); });
        parent->performAndWait([&] {
            parent->save();
            if (afterSave)
                afterSave();
        });
    }
}

} // namespace

// The order of this list fixes the index of each tab: the tab items, the stacked pages and the
// Ctrl shortcuts all follow it. Each entry ends with the tab identifier and then the service type,
// which often differ: Feedly is tab 6 and service type 11, NewsBlur is tab 7 and service type 6.
const QList<AccountsPreferencesViewController::ServiceTab>& AccountsPreferencesViewController::serviceTabs() {
    static const QList<ServiceTab> tabs = {
        {QStringLiteral("Instapaper"), QStringLiteral("instapaperTemplate"), 1, 1},
        {QStringLiteral("Pocket"), QStringLiteral("pocketTemplate"), 2, 2},
        {QStringLiteral("Pinboard"), QStringLiteral("pinboardTemplate"), 4, 4},
        {QStringLiteral("Feedly"), QStringLiteral("feedlyTemplate"), 6, 11},
        {QStringLiteral("NewsBlur"), QStringLiteral("newsBlurTemplate"), 7, 6},
        {QStringLiteral("Fever"), QStringLiteral("feverTemplate"), 8, 8},
        {QStringLiteral("Feed Wrangler"), QStringLiteral("feedWranglerTemplate"), 9, 9},
        {QStringLiteral("Feedbin"), QStringLiteral("feedbinTemplate"), 10, 10},
        {QStringLiteral("Built-in RSS"), QStringLiteral("localRSSTemplate"), LocalRSSTabIdentifier, 7},
    };
    return tabs;
}

// Returns a position in serviceTabs, or -1 when the service has no login to repeat. Service type
// 11 gives 3, the Feedly tab; type 7 is turned away before the search, although the built-in tab
// carries it.
int AccountsPreferencesViewController::tabIndexForReloginServiceType(int serviceType) {
    // The built-in feed account has nothing to log in to.
    if (serviceType == 7)
        return -1;
    const QList<ServiceTab>& tabs = serviceTabs();
    for (int index = 0; index < tabs.size(); ++index)
        if (tabs[index].serviceType == serviceType)
            return index;
    return -1;
}

// The list is kept by address, not copied, so later changes by its owner are seen here. It has to
// outlive the pane, as does the context.
AccountsPreferencesViewController::AccountsPreferencesViewController(
    const QList<Account*>& accounts, ManagedObjectContext* managedObjectContext)
    : m_accounts(&accounts), m_managedObjectContext(managedObjectContext) {}

// The sheet is created without a parent and later placed under a host window, not under m_view, so
// destroying the view does not delete it.
AccountsPreferencesViewController::~AccountsPreferencesViewController() {
    delete m_addAccountWindow;
}

QIcon AccountsPreferencesViewController::toolbarItemImage() const {
    return preferenceicons::toolbarIcon(QStringLiteral("system-users"), QStyle::SP_DirHomeIcon);
}

QWidget* AccountsPreferencesViewController::initialKeyView() {
    view();
    return m_accountsTableView;
}

bool AccountsPreferencesViewController::isFeverService() const {
    return m_selectedAccount && m_selectedAccount->serviceType() == Account::Fever;
}

// The accounts as the table shows them, by position and without the smart folders account. Row
// numbers in the table and in drag data are indexes into this order, not into m_accounts.
QList<Account*> AccountsPreferencesViewController::sortedAccounts() const {
    const QString smartFolders = Account::serviceNameWithType(Account::SmartFolders);
    QList<Account*> sorted;
    for (Account* account : *m_accounts)
        if (account->service() != smartFolders)
            sorted.append(account);
    // Stable: accounts sharing a position keep the list's order, which the reordering relies on.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](Account* a, Account* b) { return a->pos() < b->pos(); });
    return sorted;
}

// The view

QWidget* AccountsPreferencesViewController::view() {
    // Built on the first call and reused afterwards, so callers may call this just to make sure
    // that the widgets exist.
    if (m_view)
        return m_view.get();
    m_view = std::make_unique<QWidget>();
    m_view->setObjectName(QStringLiteral("AccountsPreferencesView"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QHBoxLayout(m_view.get());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);

    auto* listColumn = new QVBoxLayout;
    listColumn->setSpacing(6);
    m_tableModel = new AccountsTableModel(this, this);
    m_accountsTableView = new QTableView(m_view.get());
    m_accountsTableView->setObjectName(QStringLiteral("accountsTableView"));
    m_accountsTableView->setModel(m_tableModel);
    m_accountsTableView->horizontalHeader()->hide();
    m_accountsTableView->horizontalHeader()->setStretchLastSection(true);
    m_accountsTableView->verticalHeader()->hide();
    m_accountsTableView->verticalHeader()->setDefaultSectionSize(44);
    m_accountsTableView->setShowGrid(false);
    m_accountsTableView->setIconSize(QSize(28, 28));
    m_accountsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_accountsTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_accountsTableView->setWordWrap(false);
    m_accountsTableView->setMinimumWidth(220);
    listColumn->addWidget(m_accountsTableView, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    auto* add = new QPushButton(QStringLiteral("+"), m_view.get());
    add->setObjectName(QStringLiteral("addAccountButton"));
    add->setToolTip(QStringLiteral("Add an account"));
    add->setFixedWidth(36);
    connect(add, &QPushButton::clicked, this, [this] { addAccount(); });
    m_removeButton = new QPushButton(QStringLiteral("\u2212"), m_view.get());
    m_removeButton->setObjectName(QStringLiteral("removeAccountButton"));
    m_removeButton->setToolTip(QStringLiteral("Remove the selected account"));
    m_removeButton->setFixedWidth(36);
    connect(m_removeButton, &QPushButton::clicked, this, &AccountsPreferencesViewController::removeAccount);
    buttons->addWidget(add);
    buttons->addWidget(m_removeButton);
    buttons->addStretch(1);
    listColumn->addLayout(buttons);
    m_statusLabel = new QLabel(m_view.get());
    m_statusLabel->setObjectName(QStringLiteral("statusTextField"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->hide();
    listColumn->addWidget(m_statusLabel);
    layout->addLayout(listColumn, 2);
    layout->addWidget(makeAccountSettings(), 3);

    // The sheet has to exist before awakeFromNib, which selects its first tab and so uses the tab
    // bar, the pages and the login button. The settings are built by then too, as awakeFromNib
    // also fills them.
    makeAddAccountWindow();
    awakeFromNib();
    m_view->resize(m_view->sizeHint().expandedTo(QSize(740, 460)));
    return m_view.get();
}

// Builds the right-hand column. Its controls write to whichever account is selected when they are
// used, so they are connected once and need no reconnecting when the selection changes.
QWidget* AccountsPreferencesViewController::makeAccountSettings() {
    m_settingsView = new QWidget(m_view.get());
    m_settingsView->setObjectName(QStringLiteral("accountSettingsView"));
    auto* column = new QVBoxLayout(m_settingsView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_accountTitleLabel = new QLabel(m_settingsView);
    m_accountTitleLabel->setObjectName(QStringLiteral("accountTitleLabel"));
    // The title may contain the account's user name, which has to appear as typed and not be read
    // as markup.
    m_accountTitleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = m_accountTitleLabel->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    m_accountTitleLabel->setFont(titleFont);
    column->addWidget(m_accountTitleLabel);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    auto popUp = [this](const char* name, const QStringList& items) {
        auto* box = new QComboBox(m_settingsView);
        box->setObjectName(QString::fromLatin1(name));
        box->addItems(items);
        return box;
    };
    auto checkBox = [this](const char* name, const QString& title) {
        auto* box = new QCheckBox(title, m_settingsView);
        box->setObjectName(QString::fromLatin1(name));
        return box;
    };
    // The index of the item is what gets stored: "Every 10 minutes" is saved as 2. Inserting or
    // moving an item would change the meaning of settings already saved; the same holds for the
    // group and sort pop-ups.
    m_autoSyncIntervalPopUp =
        popUp("autoSyncIntervalPopUp", {QStringLiteral("Manually"), QStringLiteral("Every 5 minutes"),
                                        QStringLiteral("Every 10 minutes"),
                                        QStringLiteral("Every 30 minutes"), QStringLiteral("Every hour")});
    form->addRow(QStringLiteral("Sync:"), m_autoSyncIntervalPopUp);
    m_syncOnStartCheckBox = checkBox("syncOnStartCheckBox", QStringLiteral("Sync when Skimlark starts"));
    form->addRow(QString(), m_syncOnStartCheckBox);
    m_cacheImagesCheckBox =
        checkBox("cacheImagesCheckBox", QStringLiteral("Keep article images on this computer"));
    form->addRow(QString(), m_cacheImagesCheckBox);
    m_showOnDockCheckBox =
        checkBox("showOnDockCheckBox", QStringLiteral("Count unread articles on the launcher icon"));
    form->addRow(QString(), m_showOnDockCheckBox);
    m_groupPopUp =
        popUp("groupPopUp", {QStringLiteral("None"), QStringLiteral("By source"), QStringLiteral("By date")});
    form->addRow(QStringLiteral("Group articles:"), m_groupPopUp);
    m_sortPopUp = popUp("sortPopUp", {QStringLiteral("Newest first"), QStringLiteral("Oldest first"),
                                      QStringLiteral("By title")});
    form->addRow(QStringLiteral("Sort articles:"), m_sortPopUp);

    // The two Fever options sit in a widget of their own so that updateAccountSettings can show or
    // hide them together.
    m_feverSettings = new QWidget(m_settingsView);
    m_feverSettings->setObjectName(QStringLiteral("feverSettingsView"));
    auto* fever = new QVBoxLayout(m_feverSettings);
    fever->setContentsMargins(0, 0, 0, 0);
    m_syncFeverSparksCheckBox = new QCheckBox(QStringLiteral("Sync and show Sparks"), m_feverSettings);
    m_syncFeverSparksCheckBox->setObjectName(QStringLiteral("syncFeverSparksCheckBox"));
    m_refreshOnFeverServerCheckBox =
        new QCheckBox(QStringLiteral("Have the server refresh its feeds before each sync"), m_feverSettings);
    m_refreshOnFeverServerCheckBox->setObjectName(QStringLiteral("refreshOnFeverServerCheckBox"));
    fever->addWidget(m_syncFeverSparksCheckBox);
    fever->addWidget(m_refreshOnFeverServerCheckBox);
    form->addRow(QString(), m_feverSettings);

    m_reloginButton = new QPushButton(QStringLiteral("Log In Again..."), m_settingsView);
    m_reloginButton->setObjectName(QStringLiteral("reloginButton"));
    form->addRow(QString(), m_reloginButton);
    column->addLayout(form);
    column->addStretch(1);

    // The pop-ups are connected to activated and the check boxes to clicked, which setCurrentIndex
    // and setChecked do not emit. Filling the controls for another account therefore writes
    // nothing back.
    connect(m_autoSyncIntervalPopUp, &QComboBox::activated, this,
            [this](int index) { setSelectedAccountPreference(AutoSyncIntervalIndexKey, qint64(index)); });
    connect(m_syncOnStartCheckBox, &QCheckBox::clicked, this,
            [this](bool on) { setSelectedAccountPreference(SyncOnStartKey, on); });
    connect(m_cacheImagesCheckBox, &QCheckBox::clicked, this,
            [this](bool on) { setSelectedAccountPreference(CacheImagesKey, on); });
    // The preference is stored before the notification is posted, so an observer that reads it
    // gets the new value. The group, sort and Sparks handlers below keep the same order.
    connect(m_showOnDockCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        setSelectedAccountPreference(ShowOnDockKey, on);
        showOnDockChanged();
    });
    connect(m_groupPopUp, &QComboBox::activated, this, [this](int index) {
        setSelectedAccountPreference(GroupIndexKey, qint64(index));
        bookmarksOrderChanged();
    });
    connect(m_sortPopUp, &QComboBox::activated, this, [this](int index) {
        setSelectedAccountPreference(SortIndexKey, qint64(index));
        bookmarksOrderChanged();
    });
    connect(m_syncFeverSparksCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        setSelectedAccountPreference(SyncFeverSparksKey, on);
        sparksValueChanged();
    });
    connect(m_refreshOnFeverServerCheckBox, &QCheckBox::clicked, this,
            [this](bool on) { setSelectedAccountPreference(RefreshOnFeverServerKey, on); });
    connect(m_reloginButton, &QPushButton::clicked, this,
            &AccountsPreferencesViewController::reauthenticateAccount);
    return m_settingsView;
}

// Builds the sheet with one tab item and one page for each entry of serviceTabs, then the row with
// progress, error text and buttons. It is opened later by addAccount.
void AccountsPreferencesViewController::makeAddAccountWindow() {
    auto* sheet = new QDialog;
    sheet->setObjectName(QStringLiteral("addAccountWindow"));
    sheet->setWindowTitle(QStringLiteral("Add Account"));
    sheet->setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    m_tabBar = new TabBar(sheet);
    m_tabBar->setObjectName(QStringLiteral("tabBar"));
    m_tabBar->setFixedHeight(54);
    layout->addWidget(m_tabBar);

    m_servicesTabView = new QStackedWidget(sheet);
    m_servicesTabView->setObjectName(QStringLiteral("servicesTabView"));
    layout->addWidget(m_servicesTabView, 1);

    const QList<ServiceTab>& tabs = serviceTabs();
    // Emptied first, because the sheet may be built again and the items have to match the new
    // pages one to one.
    m_tabItems.clear();
    for (int index = 0; index < tabs.size(); ++index) {
        const ServiceTab& tab = tabs[index];
        auto item = std::make_unique<TabBarItem>(AppImages::icon(tab.iconName), index);
        item->tabBarItemButton()->setObjectName(tab.iconName);
        item->setToolTip(tab.title);
        // Ctrl and the tab's number, 1 to 9.
        item->setKeyEquivalent(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + index)));
        m_tabItems.push_back(std::move(item));
        m_servicesTabView->addWidget(makeServicePage(tab));
    }
    // Runs after the loop because it hands the finished items to the tab bar and picks them by
    // their index in serviceTabs.
    offerTabs(false);
    m_tabBar->handleTabBarItemSelection([this](int type, TabBarItem* item, int) {
        if (type == 1)
            selectTabAtIndex(item->tag());
    });

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    m_loginProgressIndicator = new QProgressBar(sheet);
    m_loginProgressIndicator->setObjectName(QStringLiteral("loginProgressIndicator"));
    // An empty range makes the bar a busy indicator, as a login has no measurable progress.
    m_loginProgressIndicator->setRange(0, 0);
    m_loginProgressIndicator->setTextVisible(false);
    m_loginProgressIndicator->setFixedSize(64, 10);
    m_loginProgressIndicator->hide();
    m_errorTextField = new QLabel(sheet);
    m_errorTextField->setObjectName(QStringLiteral("errorTextField"));
    // Messages are shown literally, so angle brackets in an error do not turn into formatting.
    m_errorTextField->setTextFormat(Qt::PlainText);
    m_errorTextField->setWordWrap(true);
    m_errorTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette errorPalette = m_errorTextField->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xe0, 0x4f, 0x46));
    m_errorTextField->setPalette(errorPalette);
    m_errorTextField->hide();
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), sheet);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Buttons in a QDialog are auto-default, so Cancel would take over the Enter key while it has
    // the focus. Turning that off keeps Enter on the login button.
    m_cancelButton->setAutoDefault(false);
    m_loginButton = new QPushButton(QStringLiteral("Login"), sheet);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setDefault(true);
    m_loginButton->setMinimumWidth(90);
    bottom->addWidget(m_loginProgressIndicator, 0, Qt::AlignVCenter);
    bottom->addWidget(m_errorTextField, 1);
    bottom->addStretch(0); // keeps the buttons at their size while the error field is hidden
    bottom->addWidget(m_cancelButton);
    bottom->addWidget(m_loginButton);
    layout->addLayout(bottom);

    connect(m_loginButton, &QPushButton::clicked, this, &AccountsPreferencesViewController::saveAccount);
    connect(m_cancelButton, &QPushButton::clicked, this, &AccountsPreferencesViewController::closeAddAccount);
    // Escape or the window's close button end the sheet as Cancel does.
    connect(sheet, &QDialog::rejected, this, [this] {
        // closeAddAccount sets m_closingSheet while it ends the dialog itself, so that a rejection
        // during that time does not start it again.
        if (!m_closingSheet)
            closeAddAccount();
    });
    sheet->setMinimumSize(560, 330);
    m_addAccountWindow = sheet;
}

// Makes the page of one tab: input fields if the credential table has an entry for it, otherwise
// an explanation, and below either one a link if the service has a home page. The page gets its
// parent when it is added to the stacked widget.
QWidget* AccountsPreferencesViewController::makeServicePage(const ServiceTab& tab) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tab%1").arg(tab.identifier));
    // selectedTabIdentifier reads this property back, so the page itself carries the identifier
    // and no table from index to identifier is needed.
    page->setProperty("identifier", tab.identifier);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(12);
    auto* title = new QLabel(tab.title, page);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    layout->addWidget(title);

    if (const CredentialFields* fields = credentialFields(tab.identifier)) {
        auto* form = new QFormLayout;
        form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->setHorizontalSpacing(10);
        form->setVerticalSpacing(8);
        auto field = [page](const char* name, bool secret) {
            auto* edit = new QLineEdit(page);
            edit->setObjectName(QString::fromLatin1(name));
            if (secret)
                edit->setEchoMode(QLineEdit::Password);
            return edit;
        };
        // In the table only the Fever entry has a domain, so only that page asks for a server
        // address.
        if (fields->domain) {
            QLineEdit* domain = field(fields->domain, false);
            domain->setPlaceholderText(QStringLiteral("https://fever.example.com"));
            form->addRow(QStringLiteral("Server address:"), domain);
        }
        form->addRow(usernameLabel(tab.identifier), field(fields->username, false));
        form->addRow(QStringLiteral("Password:"), field(fields->password, true));
        layout->addLayout(form);
    } else {
        auto* text = new QLabel(serviceExplanation(tab.identifier), page);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    if (!serviceHomePage(tab.identifier).isEmpty()) {
        // The label shows rich text, so the title is escaped before it is put in. The address in
        // the link is not used on a click: openServicePage looks the page up from the selected
        // tab.
        auto* link = new QLabel(QStringLiteral("<a href=\"%1\">Visit the %2 website</a>")
                                    .arg(serviceHomePage(tab.identifier), tab.title.toHtmlEscaped()),
                                page);
        link->setObjectName(QStringLiteral("openServicePageLink"));
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(link, &QLabel::linkActivated, this, &AccountsPreferencesViewController::openServicePage);
        layout->addWidget(link);
    }
    layout->addStretch(1);
    return page;
}

// Completes the set-up once the table, the settings and the sheet exist: drag and drop, the first
// rows, the selection handling and the first tab.
void AccountsPreferencesViewController::awakeFromNib() {
    m_accountsTableView->setDragEnabled(true);
    m_accountsTableView->setAcceptDrops(true);
    m_accountsTableView->setDropIndicatorShown(true);
    m_accountsTableView->setDragDropMode(QAbstractItemView::DragDrop);
    m_accountsTableView->setDefaultDropAction(Qt::MoveAction);
    m_accountsTableView->setDragDropOverwriteMode(false);
    // The rows are filled before the connections are made, so this first load calls no selection
    // handler; updateAccountSettings at the end sets the initial state. The selection model
    // connected below belongs to the model set in view(), and setting another model would replace
    // it and lose these connections.
    reloadData();
    connect(m_accountsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AccountsPreferencesViewController::tableViewSelectionDidChange);
    // A reset clears the selection without emitting selectionChanged, so m_selectedAccount would
    // otherwise keep an account that is no longer highlighted.
    connect(m_tableModel, &QAbstractItemModel::modelReset, this,
            &AccountsPreferencesViewController::tableViewSelectionDidChange);
    // The row the table highlights as current (it takes the first one with the focus) is the
    // selected account, so the settings shown are always those of the highlighted row.
    connect(m_accountsTableView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && !m_accountsTableView->selectionModel()->isRowSelected(current.row()))
                    m_accountsTableView->selectRow(current.row());
            });
    selectTabAtIndex(0);
    updateAccountSettings();
}

// Found by the name from the credential table; null until the sheet has been built.
QLineEdit* AccountsPreferencesViewController::instapaperUsernameTextField() const {
    return m_addAccountWindow
               ? m_addAccountWindow->findChild<QLineEdit*>(QStringLiteral("instapaperUsernameTextField"))
               : nullptr;
}

// The accounts table and the selected account's settings

void AccountsPreferencesViewController::reloadData() {
    // The rows are taken afresh from sortedAccounts, so this is the call to make after accounts
    // were added or their positions changed. Before view() has run it does nothing.
    if (m_tableModel)
        m_tableModel->setRows(sortedAccounts());
}

// Turns the table's selection into m_selectedAccount. No selected row means no account, which
// disables the settings and the remove button.
void AccountsPreferencesViewController::tableViewSelectionDidChange() {
    const QModelIndexList rows =
        m_accountsTableView ? m_accountsTableView->selectionModel()->selectedRows() : QModelIndexList();
    setSelectedAccount(rows.isEmpty() ? nullptr : m_tableModel->accountAtRow(rows.first().row()));
}

void AccountsPreferencesViewController::setSelectedAccount(Account* account) {
    m_selectedAccount = account;
    updateAccountSettings();
}

// Fills the controls from m_selectedAccount, which has to be set first because isFeverService
// reads it as well. It does nothing until the settings have been built.
void AccountsPreferencesViewController::updateAccountSettings() {
    if (!m_settingsView)
        return;
    Account* account = m_selectedAccount;
    m_settingsView->setEnabled(account != nullptr);
    m_removeButton->setEnabled(account != nullptr);
    m_feverSettings->setVisible(isFeverService());
    // Hidden for services without a login tab, such as the built-in feed account, where
    // tabIndexForReloginServiceType gives -1.
    m_reloginButton->setVisible(account && tabIndexForReloginServiceType(account->serviceType()) >= 0);
    // Without an account there are no preferences to read. The controls keep their last values but
    // are disabled together with the settings view.
    if (!account) {
        m_accountTitleLabel->setText(QStringLiteral("No account selected"));
        return;
    }
    // A title "Feedbin" with user name "ann" reads "Feedbin (ann)"; without a user name the title
    // stands alone.
    m_accountTitleLabel->setText(account->username().isEmpty()
                                     ? account->title()
                                     : QStringLiteral("%1 (%2)").arg(account->title(), account->username()));
    QVAccountPreferences* preferences = account->preferences();
    auto number = [preferences](const QString& key) {
        return int(preferences->valueForKey(key).toLongLong());
    };
    auto flag = [preferences](const QString& key) { return preferences->valueForKey(key).toBool(); };
    // The controls stay silent until the function returns, so listeners to their change signals do
    // not take the filling for a choice by the user.
    const QSignalBlocker blockers[] = {QSignalBlocker(m_autoSyncIntervalPopUp),
                                       QSignalBlocker(m_syncOnStartCheckBox),
                                       QSignalBlocker(m_cacheImagesCheckBox),
                                       QSignalBlocker(m_showOnDockCheckBox),
                                       QSignalBlocker(m_groupPopUp),
                                       QSignalBlocker(m_sortPopUp),
                                       QSignalBlocker(m_syncFeverSparksCheckBox),
                                       QSignalBlocker(m_refreshOnFeverServerCheckBox)};
    m_autoSyncIntervalPopUp->setCurrentIndex(number(AutoSyncIntervalIndexKey));
    m_syncOnStartCheckBox->setChecked(flag(SyncOnStartKey));
    m_cacheImagesCheckBox->setChecked(flag(CacheImagesKey));
    m_showOnDockCheckBox->setChecked(flag(ShowOnDockKey));
    m_groupPopUp->setCurrentIndex(number(GroupIndexKey));
    m_sortPopUp->setCurrentIndex(number(SortIndexKey));
    m_syncFeverSparksCheckBox->setChecked(flag(SyncFeverSparksKey));
    m_refreshOnFeverServerCheckBox->setChecked(flag(RefreshOnFeverServerKey));
}

// Takes the key first, while setValueForKey takes the value first. Without a selected account the
// change is dropped.
void AccountsPreferencesViewController::setSelectedAccountPreference(const QString& key,
                                                                     const QVariant& value) {
    if (m_selectedAccount)
        m_selectedAccount->preferences()->setValueForKey(value, key);
}

void AccountsPreferencesViewController::showOnDockChanged() {
    NotificationCenter::defaultCenter().postNotificationName(DockIconNeedsUpdateNotification);
}

void AccountsPreferencesViewController::bookmarksOrderChanged() {
    if (auto appController = delegate())
        appController->bookmarksOrderDidChanged();
}

// The Sparks setting changes what the account shows, so the account is reloaded through the
// callback, if one was set.
void AccountsPreferencesViewController::sparksValueChanged() {
    if (m_reloadAccount && m_selectedAccount)
        m_reloadAccount(m_selectedAccount);
}

void AccountsPreferencesViewController::openServicePage() {
    const QString page = serviceHomePage(selectedTabIdentifier());
    if (!page.isEmpty())
        desktopopener::openURLOrSay(QUrl(page));
}

// The add-account sheet

void AccountsPreferencesViewController::selectTabAtIndex(int index) {
    if (!m_servicesTabView || index < 0 || index >= m_servicesTabView->count())
        return;
    // A failure belongs to the tab whose login failed: another tab starts without it.
    if (index != m_servicesTabView->currentIndex() && m_errorTextField) {
        m_errorTextField->clear();
        m_errorTextField->hide();
    }
    // The page, the tab item and the entry in serviceTabs share this index. The page is switched
    // first, because the button text below is chosen from the identifier of the current page.
    m_servicesTabView->setCurrentIndex(index);
    m_tabBar->setSelectedTabBarItem(m_tabItems[size_t(index)].get());
    m_loginButton->setText(selectedTabIdentifier() == LocalRSSTabIdentifier ? QStringLiteral("Enable")
                                                                            : QStringLiteral("Login"));
}

int AccountsPreferencesViewController::selectedTabIndex() const {
    return m_servicesTabView ? m_servicesTabView->currentIndex() : -1;
}

// Returns 0 when the sheet has not been built or has no current page.
int AccountsPreferencesViewController::selectedTabIdentifier() const {
    QWidget* page = m_servicesTabView ? m_servicesTabView->currentWidget() : nullptr;
    return page ? page->property("identifier").toInt() : 0;
}

// Reads the fields of a tab by the names in the credential table. Tabs without fields, such as
// Pocket and Feedly, give empty credentials, and the domain stays empty where the table names no
// field for it.
AddAccountCredentials AccountsPreferencesViewController::credentialsForTabIdentifier(int identifier) const {
    AddAccountCredentials credentials;
    const CredentialFields* fields = credentialFields(identifier);
    if (!fields || !m_addAccountWindow)
        return credentials;
    auto text = [this](const char* name) {
        if (!name)
            return QString();
        auto* field = m_addAccountWindow->findChild<QLineEdit*>(QString::fromLatin1(name));
        return field ? field->text() : QString();
    };
    credentials.username = text(fields->username);
    credentials.password = text(fields->password);
    credentials.domain = text(fields->domain);
    return credentials;
}

// Opens the sheet over the given window, or over the pane's own window when there is none. It is
// used both for a new account and, through reauthenticateAccount, for logging in again, so it
// leaves m_accountToRelogin and the chosen tab as they are, except for a built-in tab that is no
// longer offered.
void AccountsPreferencesViewController::addAccount(QWidget* window) {
    view();
    if (!m_addAccountWindow)
        makeAddAccountWindow();
    QWidget* host = window ? window->window() : m_view->window();
    m_panelWindow = host;
    // Clears what an earlier login or wait left behind. Removing an account also writes its
    // waiting text into the hidden sheet.
    updateLoginProgressWithErrorText(QString(), false);
    offerBuiltInTabOnlyWithoutBuiltInAccount();
    // Reparenting resets the window and hides it, so it is done only when the host has changed.
    if (m_addAccountWindow->parentWidget() != host)
        m_addAccountWindow->setParent(host, Qt::Dialog);
    // Window-modal has no visible window to block while the host is hidden, so the sheet then
    // blocks the whole application.
    m_addAccountWindow->setWindowModality(host->isVisible() ? Qt::WindowModal : Qt::ApplicationModal);
    m_addAccountWindow->open();
}

// The program keeps one built-in feed account: once it is there, its tab is not offered.
void AccountsPreferencesViewController::offerBuiltInTabOnlyWithoutBuiltInAccount() {
    // An account of the built-in type counts only with an empty user name; one that has a user
    // name does not hide the tab.
    const bool enabled = std::any_of(m_accounts->cbegin(), m_accounts->cend(), [](const Account* account) {
        return account->serviceType() == Account::LocalRSS && account->username().isEmpty();
    });
    offerTabs(enabled);
    const QList<ServiceTab>& tabs = serviceTabs();
    // The hidden tab's page could still be the current one, so the selection moves to the first
    // tab. Other selections stay, which reauthenticateAccount relies on after choosing its tab.
    for (int index = 0; index < tabs.size(); ++index)
        if (tabs[index].identifier == LocalRSSTabIdentifier && enabled && selectedTabIndex() == index)
            selectTabAtIndex(0);
}

// Hands the whole list to the tab bar and then hides or shows the built-in item. The item is
// picked by its index in serviceTabs, so the list has to be complete and in that order.
void AccountsPreferencesViewController::offerTabs(bool withoutBuiltIn) {
    const QList<ServiceTab>& tabs = serviceTabs();
    QList<TabBarItem*> items;
    for (const std::unique_ptr<TabBarItem>& item : m_tabItems)
        items.append(item.get());
    m_tabBar->setTabBarItems(items);
    for (int index = 0; index < tabs.size(); ++index)
        if (tabs[index].identifier == LocalRSSTabIdentifier)
            m_tabBar->setItemHidden(items[index], withoutBuiltIn);
}

// Opens the sheet for the selected account with its service's tab chosen. m_accountToRelogin is
// what sets this apart from adding: it stays set until closeAddAccount clears it, and saveAccount
// passes it on. The menu can call this without a selection, hence the early return.
void AccountsPreferencesViewController::reauthenticateAccount() {
    m_accountToRelogin = m_selectedAccount;
    if (!m_accountToRelogin)
        return;
    const int index = tabIndexForReloginServiceType(m_accountToRelogin->serviceType());
    if (index < 0) {
        m_accountToRelogin = nullptr;
        return;
    }
    view();
    if (!m_addAccountWindow)
        makeAddAccountWindow();
    selectTabAtIndex(index);
    // The account's service is fixed, so the tabs are hidden to keep the user from switching to
    // another one. closeAddAccount shows them again.
    m_tabBar->hide();
    addAccount();
}

// Handles the login button. Both buttons stay disabled while the sync is being stopped, so neither
// a second login nor Cancel can be clicked in between; they are enabled again after the login was
// handed over. For a new account m_accountToRelogin is null.
void AccountsPreferencesViewController::saveAccount() {
    m_loginButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    // The wait may end after the pane is gone; the guarded pointer is then null and the rest is
    // skipped.
    QPointer<AccountsPreferencesViewController> self(this);
    waitAccountToFinishSync(m_accountToRelogin, [self] {
        if (!self)
            return;
        self->updateLoginProgressWithErrorText(QString(), false);
        // Reset before the login is handed over and after the sync has stopped, so no sync is
        // using the client at that point.
        if (self->m_accountToRelogin)
            self->m_accountToRelogin->resetApiClient();
        self->processAccountAddition();
        if (self->m_loginButton)
            self->m_loginButton->setEnabled(true);
        if (self->m_cancelButton)
            self->m_cancelButton->setEnabled(true);
    });
}

// Finds the entry for the current tab and passes on its service type, not its identifier: the
// NewsBlur tab has identifier 7 but passes 6. The account to log in again goes along, or null when
// a new one is to be added.
void AccountsPreferencesViewController::processAccountAddition() {
    const int identifier = selectedTabIdentifier();
    for (const ServiceTab& tab : serviceTabs()) {
        if (tab.identifier != identifier)
            continue;
        if (!m_saveAccountHandler) {
            updateLoginProgressWithErrorText(
                QStringLiteral("Adding accounts is not available in this version."), false);
            return;
        }
        m_saveAccountHandler(tab.serviceType, credentialsForTabIdentifier(identifier), m_accountToRelogin);
        return;
    }
}

// Ends the sheet after a login, on Cancel and on Escape. It undoes what reauthenticateAccount set
// up, goes back to the first tab and reloads the table so that a new account appears.
void AccountsPreferencesViewController::closeAddAccount() {
    m_accountToRelogin = nullptr;
    if (m_tabBar)
        m_tabBar->show();
    selectTabAtIndex(0);
    reloadData();
    // After Escape or the close button the dialog is already hidden, so it is not ended a second
    // time.
    if (m_addAccountWindow && m_addAccountWindow->isVisible()) {
        m_closingSheet = true;
        m_addAccountWindow->done(QDialog::Accepted);
        m_closingSheet = false;
    }
}

// isVisible controls the busy indicator alone. The text has its own rule: a null string hides the
// field, while any other string, even an empty one, shows it. Passing QString() and false
// therefore clears both.
void AccountsPreferencesViewController::updateLoginProgressWithErrorText(const QString& text,
                                                                         bool isVisible) {
    if (m_loginProgressIndicator)
        m_loginProgressIndicator->setVisible(isVisible);
    if (m_errorTextField) {
        m_errorTextField->setText(text.isNull() ? QString() : text);
        m_errorTextField->setVisible(!text.isNull());
    }
}

bool AccountsPreferencesViewController::isLoginProgressRunning() const {
    // Asks isHidden rather than isVisible, because a child of a closed sheet is never visible;
    // this way the answer is the state that was set, whether or not the sheet is open.
    return m_loginProgressIndicator && !m_loginProgressIndicator->isHidden();
}

// Gives 0 when there are no accounts, so the position after it is 1, where reindexAccountPositions
// also starts counting.
qint64 AccountsPreferencesViewController::getLastAccountPos() const {
    const QList<Account*> sorted = sortedAccounts();
    return sorted.isEmpty() ? 0 : sorted.last()->pos();
}

// Runs the handler once the account's sync has ended. Without a delegate there is nobody to stop a
// sync, and the handler runs at once, before this returns; callers have to cope with both.
void AccountsPreferencesViewController::waitAccountToFinishSync(Account* account,
                                                                std::function<void()> handler) {
    // The waiting text goes into the sheet's error field with the busy indicator on. The handler
    // has to clear it, as saveAccount does; after a removal addAccount clears it when the sheet
    // next opens.
    updateLoginProgressWithErrorText(WaitingForSyncText, true);
    if (auto appController = delegate())
        appController->cancelAndWaitSyncOperationOfAccount(account, std::move(handler));
    else if (handler)
        handler();
}

// Removing an account

void AccountsPreferencesViewController::removeAccount() {
    if (!m_accountsTableView)
        return;
    const QModelIndexList rows = m_accountsTableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int row = rows.first().row();
    Account* account = m_tableModel->accountAtRow(row);
    if (!account)
        return;
    // The question is answered later, so the callback keeps a guarded pointer to the pane and
    // finds the row again from the account. An account no longer listed gives row -1.
    QPointer<AccountsPreferencesViewController> self(this);
    alertconfirmation::confirmWithMessage(
        QStringLiteral("Remove the account \u201c%1\u201d?").arg(account->title()),
        QStringLiteral("Its folders, feeds and articles are deleted from this computer."),
        QStringLiteral("Remove"), QStringLiteral("Cancel"), m_view->window(), true, [self, account] {
            if (!self)
                return;
            // The table may have changed while the question was open.
            self->removeAccountAtRow(int(self->m_tableModel->rows().indexOf(account)));
        });
}

// Takes the account out of sight first and deletes it afterwards: the delegate is told, the row
// goes, the selection is cleared, and only when the sync has stopped does removeAccountFromMoc
// touch the store. A sync still writing would otherwise meet objects that are being deleted.
void AccountsPreferencesViewController::removeAccountAtRow(int row) {
    Account* account = m_tableModel->accountAtRow(row);
    if (!account)
        return;
    if (auto appController = delegate())
        appController->removeAccount(account);
    m_tableModel->removeRowAt(row);
    // Nothing stays highlighted: no account is selected now.
    m_accountsTableView->selectionModel()->clear();
    // Called directly as well, so that the settings are cleared even if clearing the selection
    // changed nothing and sent no signal.
    setSelectedAccount(nullptr);
    // The sheet is closed now: the pane says what it waits for.
    setStatusText(WaitingForSyncText);
    QPointer<AccountsPreferencesViewController> self(this);
    waitAccountToFinishSync(account, [self, account] {
        if (!self)
            return;
        self->setStatusText(QString());
        self->removeAccountFromMoc(account);
    });
}

void AccountsPreferencesViewController::setStatusText(const QString& text) {
    if (!m_statusLabel)
        return;
    m_statusLabel->setText(text);
    m_statusLabel->setVisible(!text.isEmpty());
}

// Deletes the account and what belongs to it in a child context on a background queue. The task
// captures an ID, a weak delegate and a guarded pointer instead of objects or this, because it may
// still be running when the pane is gone.
void AccountsPreferencesViewController::removeAccountFromMoc(Account* account) {
    if (!account || !m_managedObjectContext)
        return;
    ManagedObjectContext* parent = m_managedObjectContext;
    // Managed objects belong to their own context, so just the ID crosses over to the worker,
    // which looks up the child's copy with it.
    const ManagedObjectID accountID = account->objectID();
    const std::weak_ptr<AppControllerDelegate> appControllerDelegate = m_appControllerDelegate;
    QPointer<AccountsPreferencesViewController> self(this);
    auto remove = [parent, accountID, appControllerDelegate,
                   self](std::unique_ptr<ManagedObjectContext> child) {
        {
            Account* account = nullptr;
            child->performAndWait(
                [&] { account = dynamic_cast<Account*>(child->existingObjectWithID(accountID)); });
            // If the account can no longer be found, nothing is deleted, but the positions are
            // still renumbered below.
            if (account) {
                const auto deleteObject = [&child](ManagedObject* object) { child->deleteObject(object); };
                // Told on the main thread, inside the parent's save.
                const auto accountUpdated = [parent, accountID, appControllerDelegate] {
                    auto appController = appControllerDelegate.lock();
                    // The delegate is given the parent's object, not the child's, since it works
                    // on the main thread.
                    auto* shown = dynamic_cast<Account*>(parent->objectWithID(accountID));
                    if (appController && shown)
                        appController->syncOperationDidUpdateAccount(shown);
                };
                // Smart folders, bookmarks and folders go in that order, each in batches with a
                // save between them. The delegate hears only about bookmark batches, so the shown
                // account can shrink as the work goes on.
                deleteInBatches(child.get(), parent, account, QStringLiteral("SmartFolder"), false, {},
                                deleteObject, nullptr);
                deleteInBatches(child.get(), parent, account, QStringLiteral("Bookmark"), true, {},
                                deleteObject, accountUpdated);
                deleteInBatches(
                    child.get(), parent, account, QStringLiteral("Folder"), true,
                    {QStringLiteral("bookmarks")},
                    [&child](ManagedObject* folder) {
                        // Bookmarks still attached to a folder are deleted before the folder
                        // itself. The lookup passes over those the child can no longer find, for
                        // example one already deleted with an earlier folder.
                        for (ManagedObject* bookmark : folder->toMany(QStringLiteral("bookmarks")))
                            if (child->existingObjectWithID(bookmark->objectID()))
                                child->deleteObject(bookmark);
                        child->deleteObject(folder);
                    },
                    nullptr);
                // The account goes last: the fetch of every batch selects by it, so deleting it
                // earlier would leave the remaining objects without a match.
                child->performAndWait([&] {
                    child->deleteObject(account);
                    child->save();
                });
                parent->performAndWait([&] {
                    parent->save();
                    // Told after the parent was saved, so the account is gone from the parent
                    // context when the delegate reacts.
                    if (auto appController = appControllerDelegate.lock())
                        appController->accountDidDeleted();
                });
            }
        }
        // The positions are put right once the removal has ended.
        child.reset();
        // Renumbering uses the pane and the main thread's accounts, so it runs there. The worker
        // waits for it, which keeps it part of the removal that a quit waits for.
        DispatchQueue::main().sync([self] {
            if (self)
                self->reindexAccountPositions();
        });
    };
    // A quit waits for the removal, queued or running, before the store closes.
    parent->performInNewChild(DispatchQueue::global(), QStringLiteral("AccountRemoval"), std::move(remove));
}

// Numbers the accounts 1, 2, 3 and so on in their current order and saves. After the second of
// four is removed, positions 1, 3, 4 become 1, 2, 3. The order does not change, so the table needs
// no reload.
void AccountsPreferencesViewController::reindexAccountPositions() {
    const QList<Account*> sorted = sortedAccounts();
    if (sorted.isEmpty())
        return;
    for (int index = 0; index < sorted.size(); ++index)
        sorted[index]->setPos(index + 1);
    // All the accounts are saved through the context of the first one, so they have to share it.
    if (ManagedObjectContext* context = sorted.first()->managedObjectContext())
        context->save();
}

// Reordering by drag and drop

QMimeData* AccountsPreferencesViewController::tableViewWriteRowsWithIndexes(const QList<int>& rows) const {
    // The dragged rows travel as a serialized list of integers, which tableViewAcceptDrop reads
    // back in the same format. The caller takes over the returned object.
    QByteArray archive;
    QDataStream stream(&archive, QIODevice::WriteOnly);
    stream << rows;
    auto* data = new QMimeData;
    data->setData(AccountIndexPasteBoardType, archive);
    return data;
}

Qt::DropAction AccountsPreferencesViewController::tableViewValidateDrop(int, DropOperation operation) const {
    // Accounts can be dropped between rows; a drop onto a row has no meaning here and is refused.
    return operation == DropAbove ? Qt::MoveAction : Qt::IgnoreAction;
}

// Moves the dragged account so that it stands before the given row, counted while it is still in
// its old place. With A, B, C, D and A dropped at row 3, B gets 1, C gets 2, D gets 4 and A gets
// 3, which gives B, C, A, D. Only the first row in the data is moved.
bool AccountsPreferencesViewController::tableViewAcceptDrop(const QMimeData* data, int row) {
    if (!data)
        return false;
    QByteArray archive = data->data(AccountIndexPasteBoardType);
    QDataStream stream(&archive, QIODevice::ReadOnly);
    QList<int> rows;
    stream >> rows;
    // Data that is missing, cut short or holds no row is refused before any position changes.
    if (stream.status() != QDataStream::Ok || rows.isEmpty())
        return false;
    // value() gives null for a row outside the list, so a row number that no longer exists ends
    // the drop here.
    Account* dragged = sortedAccounts().value(rows.first());
    if (!dragged)
        return false;
    const qsizetype count = sortedAccounts().size();
    for (qsizetype index = 0; index < count; ++index) {
        Account* account = sortedAccounts().value(index); // positions change as the loop goes
        // Accounts before the target row take their index, the others one more, which leaves
        // exactly the number row free for the dragged account.
        if (account && account != dragged)
            account->setPos(index < row ? index : index + 1);
    }
    dragged->setPos(row);
    reloadData();
    // The loop counts from 0 and may leave gaps; this brings the positions back to 1, 2, 3 and
    // saves them. The delegate is told afterwards, so it finds the final positions.
    reindexAccountPositions();
    if (auto appController = delegate())
        appController->accountsDidReordered();
    return true;
}

// Command chain

bool AccountsPreferencesViewController::respondsToAction(const QString& action) const {
    // Has to name the same actions as performAction, which ignores any other.
    return action == AddAccountAction || action == RemoveAccountAction ||
           action == ReauthenticateAccountAction;
}

// Without a selection, removing and logging in again do nothing, as their buttons say.
bool AccountsPreferencesViewController::validateMenuItem(QAction*) {
    return true;
}

// Runs the same methods as the pane's buttons. removeAccount and reauthenticateAccount check for a
// selection themselves, because validateMenuItem leaves their menu items enabled without one.
void AccountsPreferencesViewController::performAction(const QString& action, QAction*) {
    if (action == AddAccountAction)
        addAccount();
    else if (action == RemoveAccountAction)
        removeAccount();
    else if (action == ReauthenticateAccountAction)
        reauthenticateAccount();
}
