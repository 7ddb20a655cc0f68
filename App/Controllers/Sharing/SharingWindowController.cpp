/*
 * Leads one share from the request to its end. show() runs a built-in target directly; for the
 * others it goes through a login view if credentials are missing, then a details or Buffer view if
 * the target wants one, and then sends. All steps use one dialog whose stacked views are switched,
 * and the accept button acts on whichever view is visible. Replies come back through callbacks
 * that watch the controller with a QPointer, while m_busy keeps a second click from starting
 * another request. The finished() signal marks the end, also after Cancel or a failure.
 */
#include "SharingWindowController.h"

#include "Account.h"
#include "BufferAccountItem.h"
#include "FetchRequest.h"
#include "ManagedObjectContext.h"
#include "Predicate.h"
#include "SharingTargets.h"
#include "StringHelpers.h"
#include "UserDefaults.h"
#include "ViewAdditions.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QStringListModel>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Service text reaches the widgets as typed: a title with markup shows its markup.
QLabel* plainLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Returns the widget with its own type, so that it can be created, named and assigned in one
// expression.
template <class T>
T* named(T* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// Turns "News, news ,big  data,," into "News" and "big data". Order is kept, and the first
// spelling of a tag wins.
QStringList splitTags(const QString& text) {
    QStringList tags;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // A part made of blanks passes SkipEmptyParts and becomes empty only here, hence the
        // second check below.
        const QString tag = part.simplified();
        if (tag.isEmpty())
            continue;
        // One spelling per tag: a second one differing only in case is dropped.
        bool seen = false;
        for (const QString& kept : std::as_const(tags))
            seen = seen || kept.compare(tag, Qt::CaseInsensitive) == 0;
        if (!seen)
            tags.append(tag);
    }
    return tags;
}

} // namespace

// MARK: - Buffer profiles

BufferAccountsView::BufferAccountsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bufferAccountsView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(5);
    // The stretch stays the last item of the row; updateButtons() counts on that when it inserts
    // buttons in front of it.
    row->addStretch(1);
    setMinimumHeight(60);
    // A busy bar in the middle of the row until the profiles are in.
    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    // A range from 0 to 0 is how Qt shows a bar that is busy without known progress.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setFixedSize(64, 10);
    row->insertWidget(0, m_progressIndicator, 0, Qt::AlignCenter);
}

// Used when loading the profiles failed. Once updateButtons() has run the bar is deleted and its
// pointer null, so the call then does nothing.
void BufferAccountsView::stopProgressIndicator() {
    if (!m_progressIndicator)
        return;
    // Any real range ends the busy animation.
    m_progressIndicator->setRange(0, 1);
    m_progressIndicator->hide();
}

void BufferAccountsView::setBufferAccounts(const QList<BufferAccountItem*>& accounts) {
    // Items missing from the new list are released, while those in both lists are kept. Deletion
    // is deferred to the event loop, since the buttons still refer to the old items until
    // updateButtons() has replaced them.
    for (BufferAccountItem* item : std::as_const(m_accounts))
        if (!accounts.contains(item))
            item->deleteLater();
    m_accounts = accounts;
    for (BufferAccountItem* item : accounts) {
        // Makes the view the owner, so the items are deleted along with it.
        item->setParent(this);
        // Must come before updateButtons(), which asks each item for its picture.
        item->setCacheDirectory(m_cacheDirectory);
    }
    updateButtons();
}

// Rebuilds the row from m_accounts. After this, the button at index i belongs to the account at
// index i, and the methods that read the selection rely on it.
void BufferAccountsView::updateButtons() {
    delete m_progressIndicator;
    // Cleared so that neither a second rebuild nor stopProgressIndicator() touches the deleted
    // bar.
    m_progressIndicator = nullptr;
    // Deleting a widget also takes it out of its layout, so just the stretch is left in the row.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    // The constructor installed this layout, so its type is known.
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (BufferAccountItem* item : std::as_const(m_accounts)) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("bufferAccountButton"));
        button->setCheckable(true);
        // Set before toggled is connected, so that the starting states cause no signals of their
        // own; one signal at the end covers them all.
        button->setChecked(item->isDefaultProfile());
        button->setIconSize(QSize(48, 48));
        button->setFixedSize(48, 48);
        button->setAutoRaise(true);
        // Tool tips guess rich text: the profile's names are escaped into a rich one instead.
        button->setToolTip(QStringLiteral("<qt>%1</qt>").arg(
            QStringLiteral("%1 - %2").arg(item->service(), item->username()).toHtmlEscaped()));
        button->setIcon(QIcon(item->avatarWithServiceOverlay()));
        QPointer<QToolButton> guard(button);
        // With the button as context the connection ends when the button is deleted, which matters
        // for items that stay through a rebuild. The item is the sender, so it exists while the
        // slot runs.
        connect(item, &BufferAccountItem::avatarDownloaded, button, [guard, item] {
            if (guard)
                guard->setIcon(QIcon(item->avatarWithServiceOverlay()));
        });
        connect(button, &QToolButton::toggled, this, &BufferAccountsView::profileStateDidChange);
        // Inserts before the stretch: with two buttons in place the count is 3, so the next one
        // goes to index 2.
        row->insertWidget(row->count() - 1, button);
        m_buttons.append(button);
    }
    emit profileStateDidChange();
}

// Pairs buttons and accounts by index, stopping at the shorter list, and returns the accounts in
// the order of the row.
QList<BufferAccountItem*> BufferAccountsView::enabledAccounts() const {
    QList<BufferAccountItem*> enabled;
    for (int i = 0; i < m_accounts.size() && i < m_buttons.size(); ++i)
        if (m_buttons.at(i)->isChecked())
            enabled.append(m_accounts.at(i));
    return enabled;
}

bool BufferAccountsView::isAccountEnabled(int network) const {
    for (int i = 0; i < m_accounts.size() && i < m_buttons.size(); ++i)
        if (m_accounts.at(i)->serviceType() == network)
            return m_buttons.at(i)->isChecked();
    return false;
}

// The tighter limit is tested first: with both networks on the answer is 140, with App.net alone
// 256. Zero means no limit and is handled as such by charactersRemaining().
int BufferAccountsView::characterLimit() const {
    if (isAccountEnabled(BufferAccountItem::Twitter))
        return 140;
    if (isAccountEnabled(BufferAccountItem::AppDotNet))
        return 256;
    return 0;
}

// MARK: - The share sheet

SharingWindowController::SharingWindowController(const SharingItem& item, SharingServices& registry,
                                                 QWidget* window)
    : m_registry(registry), m_mainWindow(window), m_item(item),
      m_service(registry.serviceForSharingServiceType(item.sharingServiceType)) {
    // The two switches start as the last Pinboard share left them; other targets do not read these
    // settings.
    if (item.sharingServiceType == sharingtype::Pinboard) {
        m_isRead = registry.defaults().boolForKey(SharePinboardAsReadKey);
        m_isShared = registry.defaults().boolForKey(SharePinboardAsSharedKey);
    }
}

SharingWindowController::~SharingWindowController() {
    // The dialog's parent is the main window, not this controller, so it would otherwise remain
    // after the controller is gone.
    delete m_window;
}

// Entry point for the whole request. Two of its paths end before it returns, with finished()
// emitted inside the call, so a receiver must be connected beforehand.
void SharingWindowController::show() {
    // No target was found for the requested type. The later methods use m_service without a check
    // and depend on this return.
    if (!m_service) {
        emit finished();
        return;
    }
    if (m_service->isBuiltInService()) {
        Error error;
        if (!m_service->shareUrl(m_item, m_isRead, m_isShared, &error)) {
            // A target may return false without filling the error; the general text makes sure the
            // user still sees a reason.
            if (!error)
                error = Error::make(SharingService::ErrorDomain, 0, QStringLiteral("An unknown error has occurred"),
                                    QStringLiteral("An unknown error has occurred during the sharing operation."));
            m_registry.presentError(error, error.localizedDescription());
        }
        emit finished();
        return;
    }
    if (m_service->isAuthenticationRequired())
        showLoginView();
    else
        saveOrDisplayDetailsView();
}

// Creates the dialog on first use, and later calls return at once. It must run before any other
// method touches a widget, which is why both methods that show a view begin with it.
void SharingWindowController::loadWindow() {
    if (m_window)
        return;
    m_window = new QDialog(m_mainWindow);
    m_window->setObjectName(QStringLiteral("sharingWindow"));
    m_window->setWindowModality(Qt::WindowModal);
    m_window->setWindowTitle(m_service->title());
    auto* column = new QVBoxLayout(m_window);
    m_stack = new QStackedWidget(m_window);
    // The array is indexed by the View values, and setContentView() and visibleView() translate
    // between index and view the same way.
    m_views[LoginView] = makeLoginView();
    m_views[DetailsView] = makeDetailsView();
    m_views[OAuthLoginView] = makeOAuthLoginView();
    m_views[BufferView] = makeBufferView();
    // The views are created without a parent; the stack takes ownership of them here.
    for (QWidget* view : m_views)
        m_stack->addWidget(view);
    column->addWidget(m_stack, 1);
    m_errorTextField = plainLabel(QStringLiteral("errorTextField"), m_window);
    m_errorTextField->setStyleSheet(QStringLiteral("color: #c0392b"));
    m_errorTextField->hide();
    column->addWidget(m_errorTextField);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_dismissButton = named(new QPushButton(QStringLiteral("Cancel"), m_window), QStringLiteral("dismissButton"));
    m_acceptButton = named(new QPushButton(QStringLiteral("OK"), m_window), QStringLiteral("acceptButton"));
    // Lets Return in a line edit press this button.
    m_acceptButton->setDefault(true);
    buttons->addWidget(m_dismissButton);
    buttons->addWidget(m_acceptButton);
    column->addLayout(buttons);
    connect(m_acceptButton, &QPushButton::clicked, this, &SharingWindowController::acceptClicked);
    connect(m_dismissButton, &QPushButton::clicked, this, &SharingWindowController::closeWindow);
    // Escape, or the window sheets closing it, ends the request as Cancel does.
    connect(m_window, &QDialog::rejected, this, &SharingWindowController::closeWindow);
}

// Either field can make the form complete or incomplete, so both trigger updateAcceptButton().
QWidget* SharingWindowController::makeLoginView() {
    auto* view = named(new QWidget, QStringLiteral("loginView"));
    auto* form = new QFormLayout(view);
    m_loginTitle = plainLabel(QStringLiteral("loginTitle"), view);
    form->addRow(m_loginTitle);
    m_usernameTextField = named(new QLineEdit(view), QStringLiteral("usernameTextField"));
    m_passwordTextField = named(new QLineEdit(view), QStringLiteral("passwordTextField"));
    m_passwordTextField->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), m_usernameTextField);
    form->addRow(QStringLiteral("Password:"), m_passwordTextField);
    for (QLineEdit* field : {m_usernameTextField, m_passwordTextField})
        connect(field, &QLineEdit::textChanged, this, &SharingWindowController::updateAcceptButton);
    return view;
}

QWidget* SharingWindowController::makeDetailsView() {
    auto* view = named(new QWidget, QStringLiteral("bookmarkView"));
    auto* form = new QFormLayout(view);
    m_detailTitle = plainLabel(QStringLiteral("detailTitle"), view);
    form->addRow(m_detailTitle);
    m_titleTextField = named(new QLineEdit(view), QStringLiteral("titleTextField"));
    m_tagsField = named(new QLineEdit(view), QStringLiteral("tagsField"));
    m_tagsField->setPlaceholderText(QStringLiteral("Tags, separated by commas"));
    m_descriptionTextField = named(new QPlainTextEdit(view), QStringLiteral("descriptionTextField"));
    // Tab moves on to the next field instead of being typed into the text.
    m_descriptionTextField->setTabChangesFocus(true);
    m_isReadButton = named(new QCheckBox(QStringLiteral("Read"), view), QStringLiteral("isReadButton"));
    m_isSharedButton = named(new QCheckBox(QStringLiteral("Shared"), view), QStringLiteral("isSharedButton"));
    form->addRow(QStringLiteral("Title:"), m_titleTextField);
    form->addRow(QStringLiteral("Tags:"), m_tagsField);
    form->addRow(QStringLiteral("Description:"), m_descriptionTextField);
    auto* switches = new QHBoxLayout;
    switches->addWidget(m_isReadButton);
    switches->addWidget(m_isSharedButton);
    switches->addStretch(1);
    form->addRow(switches);
    connect(m_titleTextField, &QLineEdit::textChanged, this, &SharingWindowController::updateAcceptButton);
    // Completes the tag being typed (after the last comma), leaving the others as they are.
    m_tagCompleter = new QCompleter(new QStringListModel(this), this);
    m_tagCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    // The completer is only attached to the field, not installed with setCompleter(), which would
    // match against and replace the whole text. The two connections below do that work for one
    // tag.
    m_tagCompleter->setWidget(m_tagsField);
    // textEdited reports the user's typing alone, so the setText() that inserts a chosen tag does
    // not open the list again.
    connect(m_tagsField, &QLineEdit::textEdited, this, [this](const QString& text) {
        // For "news, c+" this is "c+". After a trailing comma it is empty, and no list is shown.
        const QString typed = text.section(QLatin1Char(','), -1).trimmed();
        const QStringList found = typed.isEmpty() ? QStringList() : tagCompletions(typed);
        static_cast<QStringListModel*>(m_tagCompleter->model())->setStringList(found);
        if (found.isEmpty()) {
            m_tagCompleter->popup()->hide();
            return;
        }
        m_tagCompleter->setCompletionPrefix(typed);
        m_tagCompleter->complete();
    });
    connect(m_tagCompleter, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& tag) {
        const QString text = m_tagsField->text();
        // With "news, c+" and the choice "c++" the comma is at 4, so "news," is kept and the
        // result is "news, c++". Without a comma the choice replaces the whole text.
        const int comma = text.lastIndexOf(QLatin1Char(','));
        m_tagsField->setText(comma < 0 ? tag : text.left(comma + 1) + QLatin1Char(' ') + tag);
    });
    // The switches are remembered at once for the next Pinboard share.
    connect(m_isReadButton, &QCheckBox::toggled, this, [this](bool on) {
        // Other targets can show the same form, and their switches must not change what is
        // remembered for Pinboard.
        if (m_item.sharingServiceType == sharingtype::Pinboard)
            m_registry.defaults().setBool(on, SharePinboardAsReadKey);
    });
    connect(m_isSharedButton, &QCheckBox::toggled, this, [this](bool on) {
        if (m_item.sharingServiceType == sharingtype::Pinboard)
            m_registry.defaults().setBool(on, SharePinboardAsSharedKey);
    });
    return view;
}

QWidget* SharingWindowController::makeOAuthLoginView() {
    auto* view = named(new QWidget, QStringLiteral("OAuthLoginView"));
    auto* column = new QVBoxLayout(view);
    m_oauthLoginTitle = plainLabel(QStringLiteral("oauthLoginTitle"), view);
    m_oauthLoginDescription = plainLabel(QStringLiteral("oauthLoginDescription"), view);
    column->addWidget(m_oauthLoginTitle);
    column->addWidget(m_oauthLoginDescription);
    column->addStretch(1);
    return view;
}

// Both the text and the chosen profiles decide whether an update can be sent, so a change in
// either one leads to updateBufferUI().
QWidget* SharingWindowController::makeBufferView() {
    auto* view = named(new QWidget, QStringLiteral("bufferView"));
    auto* column = new QVBoxLayout(view);
    m_bufferTextField = named(new QPlainTextEdit(view), QStringLiteral("bufferTextField"));
    m_bufferTextField->setTabChangesFocus(true);
    m_bufferCharacterCountTextField = plainLabel(QStringLiteral("bufferCharacterCountTextField"), view);
    m_bufferCharacterCountTextField->setAlignment(Qt::AlignRight);
    m_bufferAccountsView = new BufferAccountsView(view);
    // Set while the view is still empty, since setBufferAccounts() passes the directory on to the
    // items it receives.
    m_bufferAccountsView->setAvatarCacheDirectory(m_registry.avatarCacheDirectory());
    m_bufferNowButton = named(new QCheckBox(QStringLiteral("Share now"), view), QStringLiteral("bufferNowButton"));
    column->addWidget(m_bufferTextField, 1);
    column->addWidget(m_bufferCharacterCountTextField);
    column->addWidget(m_bufferAccountsView);
    column->addWidget(m_bufferNowButton);
    connect(m_bufferTextField, &QPlainTextEdit::textChanged, this, &SharingWindowController::updateBufferUI);
    connect(m_bufferAccountsView, &BufferAccountsView::profileStateDidChange, this,
            &SharingWindowController::updateBufferUI);
    connect(m_bufferNowButton, &QCheckBox::toggled, this,
            [this](bool on) { m_registry.defaults().setBool(on, ShareBufferAsNowKey); });
    return view;
}

// Returns the known tags that start with the typed text, ignoring case, with exact duplicates
// dropped.
QStringList SharingWindowController::tagCompletions(const QString& substring) {
    if (!m_serviceTags) {
        // The tags are fetched once for this controller. The empty list is stored before looking
        // for a context, so the context has to be set before the first completion; setting it
        // later has no effect.
        m_serviceTags = QStringList();
        if (m_context) {
            // Only a Pinboard share has tags to offer; no account is named "N/A".
            const QString service = m_item.sharingServiceType == sharingtype::Pinboard
                                        ? Account::serviceNameWithType(4)
                                        : QStringLiteral("N/A");
            FetchRequest request(QStringLiteral("Token"));
            request.setPredicate(Predicate::parse(QStringLiteral("account.service == %@"), {service}));
            // Titles are copied out as strings, so later calls need neither the fetched objects
            // nor the context.
            for (ManagedObject* token : m_context->executeFetchRequest(request))
                m_serviceTags->append(token->valueForKey(QStringLiteral("title")).toString());
        }
    }
    QStringList found;
    for (const QString& title : std::as_const(*m_serviceTags))
        if (title.startsWith(substring, Qt::CaseInsensitive) && !found.contains(title))
            found.append(title);
    return found;
}

void SharingWindowController::setContentView(View view) {
    // The sheet takes the size of the view it shows, not of the largest one.
    for (int i = 0; i < 4; ++i)
        m_views[i]->setSizePolicy(i == view ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                  i == view ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // The policies above must be set first: a stacked layout leaves views with an Ignored policy
    // out of its size, and adjustSize() reads that result.
    m_stack->setCurrentWidget(m_views[view]);
    m_window->adjustSize();
}

// open() shows the dialog without blocking, so the code goes on and replies arrive through the
// event loop. When details follow a login the dialog is already up, and only its content changes.
void SharingWindowController::beginSheet() {
    if (!m_window->isVisible())
        m_window->open();
}

// Finds the view from the stack itself, so there is no separate state to keep in step. Before
// loadWindow() there is no stack and the answer is NoView.
SharingWindowController::View SharingWindowController::visibleView() const {
    if (!m_stack)
        return NoView;
    for (int i = 0; i < 4; ++i)
        if (m_stack->currentWidget() == m_views[i])
            return View(i);
    return NoView;
}

void SharingWindowController::showLoginView() {
    loadWindow();
    m_acceptButton->setText(QStringLiteral("Login"));
    // A browser login needs no input here, so its view holds text only; the other one asks for
    // name and password.
    if (m_service->isOAuthClient()) {
        m_oauthLoginTitle->setText(QStringLiteral("Log into %1").arg(m_service->title()));
        m_oauthLoginDescription->setText(m_service->oauthLoginDescription());
        setContentView(OAuthLoginView);
    } else {
        m_loginTitle->setText(QStringLiteral("Log into %1").arg(m_service->title()));
        setContentView(LoginView);
    }
    // Has to follow setContentView(), because the rule for the button depends on the visible view.
    updateAcceptButton();
    beginSheet();
}

void SharingWindowController::showDetailsView() {
    loadWindow();
    m_acceptButton->setText(QStringLiteral("OK"));
    if (m_item.sharingServiceType == sharingtype::Buffer) {
        // Prefills the update with the title and the address joined by a colon, or the address
        // alone when there is no title.
        m_bufferTextField->setPlainText(m_item.title.isEmpty()
                                            ? m_item.url
                                            : QStringLiteral("%1: %2").arg(m_item.title, m_item.url));
        m_bufferNowButton->setChecked(m_registry.defaults().boolForKey(ShareBufferAsNowKey));
        setContentView(BufferView);
        // The signals from filling in the text above came while another view was visible and were
        // ignored by updateBufferUI(), so count and button are brought up to date here.
        updateBufferUI();
        if (auto* buffer = qobject_cast<SharingServiceBuffer*>(m_service.data())) {
            QPointer<SharingWindowController> self(this);
            buffer->getBufferProfiles([self](const QList<BufferAccountItem*>& profiles, const Error& error) {
                if (!self) {
                    // The callback's receiver owns the items; with the sheet gone nobody else
                    // would delete them.
                    qDeleteAll(profiles);
                    return;
                }
                if (error) {
                    // The sheet stays open with the message. With no profiles loaded, the accept
                    // button stays disabled and the user can only cancel.
                    self->showError(QStringLiteral("Authentication failed"));
                    self->m_bufferAccountsView->stopProgressIndicator();
                    return;
                }
                self->m_errorTextField->hide();
                // Also replaces the busy bar with the buttons and, through its signal, refreshes
                // the accept button for the profiles that are on by default.
                self->m_bufferAccountsView->setBufferAccounts(profiles);
            });
        }
    } else {
        // Only values that the item really has are written, so an empty one does not wipe the
        // field.
        if (!m_item.title.isEmpty())
            m_titleTextField->setText(m_item.title);
        if (!m_item.descriptionText.isEmpty())
            m_descriptionTextField->setPlainText(m_item.descriptionText);
        if (!m_item.tags.isEmpty())
            m_tagsField->setText(m_item.tags.join(QLatin1Char(',')));
        m_isReadButton->setEnabled(m_item.sharingServiceType == sharingtype::Pinboard);
        {
            // The toggled handlers store the switches as new Pinboard settings; showing the
            // current values must not count as a choice by the user.
            const QSignalBlocker read(m_isReadButton), shared(m_isSharedButton);
            m_isReadButton->setChecked(m_isRead);
            m_isSharedButton->setChecked(m_isShared);
        }
        m_detailTitle->setText(QStringLiteral("Send to %1").arg(m_service->title()));
        setContentView(DetailsView);
        updateAcceptButton();
    }
    beginSheet();
}

// Reached directly from show() when credentials exist, and from loginEnded() after a login, so
// both ways go on alike.
void SharingWindowController::saveOrDisplayDetailsView() {
    if (m_service->isDetailsRequired())
        showDetailsView();
    else
        saveUrl();
}

// Covers all views with one button. A click while a login or a send is pending is dropped here, as
// the button itself is not disabled for that time.
void SharingWindowController::acceptClicked() {
    if (m_busy)
        return;
    switch (visibleView()) {
    case LoginView:
        handleLogin();
        break;
    case DetailsView:
        handleDetail();
        break;
    case OAuthLoginView:
        handleOAuthLogin();
        break;
    case BufferView:
        saveBufferUrl();
        break;
    case NoView:
        break;
    }
}

void SharingWindowController::handleLogin() {
    if (m_usernameTextField->text().isEmpty() || m_passwordTextField->text().isEmpty())
        return;
    // Must be on the service before authenticate(), which builds its client from them.
    m_service->setUsername(m_usernameTextField->text());
    m_service->setPassword(m_passwordTextField->text());
    // Set before the call, because loginEnded() resets it and a target may answer before
    // authenticate() returns.
    m_busy = true;
    QPointer<SharingWindowController> self(this);
    m_service->authenticate([self](const Error& error) {
        if (self)
            self->loginEnded(error);
    });
}

// Nothing is read from the sheet, which stays open while the user approves in the browser. Cancel
// still works meanwhile, as closeWindow() does not look at m_busy.
void SharingWindowController::handleOAuthLogin() {
    m_busy = true;
    QPointer<SharingWindowController> self(this);
    m_service->authenticate([self](const Error& error) {
        if (self)
            self->loginEnded(error);
    });
}

void SharingWindowController::loginEnded(const Error& error) {
    m_busy = false;
    if (error) {
        // The name and password were stored on the service just for this attempt. Clearing and
        // saving keeps a refused login from being used by the next share.
        m_service->clearCredentials();
        m_registry.saveServices();
        showError(QStringLiteral("Authentication failed"));
        return;
    }
    Error keychainError;
    if (!m_registry.saveServices(&keychainError)) {
        // The login is not kept anywhere when the keyring cannot hold it.
        m_service->clearCredentials();
        // Saves once more so that the stored state matches the cleared service; the error shown
        // below is the one from the first save.
        m_registry.saveServices();
        showError(keychainError.localizedRecoverySuggestion().isEmpty()
                      ? keychainError.localizedDescription()
                      : keychainError.localizedRecoverySuggestion());
        return;
    }
    m_errorTextField->clear();
    m_errorTextField->hide();
    // The share that asked for the login goes on by itself, without being started again.
    saveOrDisplayDetailsView();
}

// Copies the form back into the item, since saveUrl() sends the item and not the fields.
void SharingWindowController::handleDetail() {
    m_item.title = m_titleTextField->text();
    m_item.tags = splitTags(m_tagsField->text());
    m_item.descriptionText = m_descriptionTextField->toPlainText();
    m_isRead = m_isReadButton->isChecked();
    m_isShared = m_isSharedButton->isChecked();
    saveUrl();
}

// Also runs without any sheet when a logged-in target needs no details; the members used here
// exist without loadWindow().
void SharingWindowController::saveUrl() {
    m_busy = true;
    m_service->shareUrl(m_item, m_isRead, m_isShared, sendCompletion());
}

// Registers the start of a send and returns the callback that registers its end. Call it exactly
// once per send, and make sure the callback runs, or the registry's start and end calls no longer
// pair up.
SharingService::Completion SharingWindowController::sendCompletion() {
    // The registry hears the end even when this sheet has gone meanwhile.
    m_registry.shareDidStart();
    QPointer<SharingServices> registry(&m_registry);
    QPointer<SharingWindowController> self(this);
    return [registry, self](const Error& error) {
        // The registry comes first because shareEnded() emits finished(), whose receiver may
        // delete this controller. Each pointer is checked by itself, as either object can go
        // before the other.
        if (registry)
            registry->shareDidEnd();
        if (self)
            self->shareEnded(error);
    };
}

void SharingWindowController::addPulseAnimationToToolbarButton(QWidget* button) {
    if (!button)
        return;
    QPointer<QWidget> target(button);
    // Queued, so the animation starts from the event loop after the current work is done. If the
    // button is deleted before that, Qt drops the call.
    QMetaObject::invokeMethod(
        button, [target] { viewadditions::addPulseAnimation(target); }, Qt::QueuedConnection);
}

// Sends the text as edited, with the address and the item's title as separate values. The
// identifiers follow the order of the buttons.
void SharingWindowController::saveBufferUrl() {
    auto* buffer = qobject_cast<SharingServiceBuffer*>(m_service.data());
    if (!buffer)
        return;
    QStringList ids;
    for (BufferAccountItem* item : m_bufferAccountsView->enabledAccounts())
        ids.append(item->identifier());
    // Set only after the type check above; set earlier, the early return would leave the accept
    // button dead.
    m_busy = true;
    buffer->shareUrl(m_item.url, m_item.title, m_bufferTextField->toPlainText(), ids,
                     m_bufferNowButton->isChecked(), sendCompletion());
}

// The sheet closes after a failure too; the error is shown by the registry and does not depend on
// the sheet.
void SharingWindowController::shareEnded(const Error& error) {
    m_busy = false;
    if (error)
        m_registry.presentError(error, QStringLiteral("Failed to save item"));
    closeWindow();
}

// Common end for Cancel, Escape and a finished send. When Escape brought us here the dialog is
// already hidden, so just the signal is left to emit.
void SharingWindowController::closeWindow() {
    if (m_window && m_window->isVisible()) {
        // Closing a visible QDialog emits rejected, which is connected to this method; without the
        // blocker finished() would be emitted twice.
        const QSignalBlocker quiet(m_window);
        m_window->close();
    }
    emit finished();
}

// Needs the widgets from loadWindow(). Its callers handle replies to requests that were started
// from a visible view, so the label exists by then.
void SharingWindowController::showError(const QString& text) {
    m_errorTextField->setText(text);
    m_errorTextField->show();
}

void SharingWindowController::updateAcceptButton() {
    switch (visibleView()) {
    case LoginView:
        m_acceptButton->setEnabled(!m_usernameTextField->text().isEmpty() && !m_passwordTextField->text().isEmpty());
        break;
    case DetailsView:
        // A title is the one thing the form insists on; tags and description may be empty.
        m_acceptButton->setEnabled(!m_titleTextField->text().isEmpty());
        break;
    case OAuthLoginView:
        m_acceptButton->setEnabled(true);
        break;
    case BufferView:
        // The Buffer view has its own rule, which also depends on the character count.
        updateBufferUI();
        break;
    case NoView:
        break;
    }
}

// Limit minus the counted length: a text counted as 150 against a limit of 140 gives -10. The
// count comes from numberOfCharactersInATweet() rather than from the string's own length.
qint64 SharingWindowController::charactersRemaining() const {
    const int limit = m_bufferAccountsView ? m_bufferAccountsView->characterLimit() : 0;
    // The largest value stands for no limit, so the test for a negative rest never blocks such an
    // update. Returning here also keeps the text field untouched when the sheet has not been
    // built.
    if (limit == 0)
        return std::numeric_limits<qint64>::max();
    return limit - strings::numberOfCharactersInATweet(m_bufferTextField->toPlainText());
}

// Refreshes the view before reading, so the button and label agree with the number returned.
QString SharingWindowController::charactersRemainingText() {
    updateBufferUI();
    return QString::number(charactersRemaining());
}

void SharingWindowController::updateBufferUI() {
    // The connected signals also fire while the sheet is being prepared or another view is shown,
    // and the accept button then belongs to that view.
    if (visibleView() != BufferView)
        return;
    const qint64 remaining = charactersRemaining();
    m_bufferCharacterCountTextField->setText(QString::number(remaining));
    m_bufferCharacterCountTextField->setVisible(!m_bufferAccountsView->isCharacterLimitHidden());
    // Exactly 0 is still allowed; only a text over the limit blocks sending.
    if (remaining < 0) {
        m_acceptButton->setEnabled(false);
        m_bufferCharacterCountTextField->setStyleSheet(QStringLiteral("color: red"));
    } else {
        // Within the limit, at least one profile must be switched on, so the button stays off
        // until the profiles have arrived.
        m_acceptButton->setEnabled(!m_bufferAccountsView->enabledAccounts().isEmpty());
        m_bufferCharacterCountTextField->setStyleSheet(QString());
    }
}
