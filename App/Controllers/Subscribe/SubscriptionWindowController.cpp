/*
 * Runs a window-modal dialog that subscribes an account to a feed, starting from an address the
 * user types. Add turns the text into a web address and looks for feed links there: a single link
 * is subscribed at once, several are offered in a popup for a second Add, and none leaves the
 * address open for correction. Both ways meet in completeFeedAddition, which hands the feed to the
 * account's service, and the outcome comes back through feedAdditionDidFinished. The account popup
 * runs parallel to m_offeredAccounts and the feed popup to m_feedLinkItems, so a row index in one
 * is an index in the other. Controls are disabled while a lookup or subscription runs, and
 * callbacks check a lifetime token before they touch the object.
 */
#include "SubscriptionWindowController.h"

#include "Account.h"
#include "AppImages.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "ManagedObjectContext.h"
#include "QVFeedLinkParser.h"
#include "QVModalError.h"
#include "Service.h"
#include "SubscriptionWindowControllerDelegate.h"

#include <QCollator>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Compared with Account::serviceType(), so they must stay equal to the values stored there. The
// type decides three things here: Fever accounts are not offered, FeedWrangler accounts get no
// folder choice, and local accounts are checked for duplicates before subscribing.
constexpr int NewsBlurType = 6;
constexpr int LocalRSSType = 7;
constexpr int FeverType = 8;
constexpr int FeedWranglerType = 9;
constexpr int FeedbinType = 10;
constexpr int FeedlyType = 11;

// Expects the scheme without its colon. Case is ignored because the typed text is tested before
// QUrl has normalised it, so "HTTP" passes while "feed" and an empty scheme do not.
bool isWebScheme(const QString& scheme) {
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

Error subscriptionError(SubscriptionWindowController::ErrorCode code, const QString& description) {
    return Error::make(SubscriptionWindowController::ErrorDomain, code, description);
}

// Shared by the two places where a foreign scheme can turn up: the typed address and a link
// announced by a page.
Error unsupportedAddressError() {
    return subscriptionError(SubscriptionWindowController::UnsupportedAddress,
                             QStringLiteral("Only web addresses (http or https) can be subscribed"));
}

// Discovery that found nothing it could offer: a page without feed links, or something that is
// neither a page nor a feed.
bool isNoFeedError(const Error& error) {
    // The domain is compared first because a code has a meaning only within its own domain; the
    // same number from another source must still be reported as a real failure.
    return error.domain() == QVFeedLinkParser::ErrorDomain &&
           (error.code() == QVFeedLinkParser::NoFeedLinks ||
            error.code() == QVFeedLinkParser::UnknownMIMEType);
}

QIcon serviceIcon(const Account* account) {
    return AppImages::icon(account->valueForKey(QStringLiteral("serviceIconName")).toString());
}

} // namespace

// The widgets must exist before windowDidLoad fills them. Everything is set up before show, so the
// popups and a given address are already in place when the dialog opens.
SubscriptionWindowController::SubscriptionWindowController(const QList<Account*>& accounts,
                                                           Account* selectedAccount, Folder* selectedFolder,
                                                           const QString& url, QObject* parent)
    : QObject(parent), m_accounts(accounts), m_selectedAccount(selectedAccount),
      m_selectedFolder(selectedFolder), m_url(url) {
    buildWindow();
    windowDidLoad();
}

// The dialog is the parent of the controls through its layout, so deleting it deletes them too.
SubscriptionWindowController::~SubscriptionWindowController() {
    delete m_window;
}

void SubscriptionWindowController::buildWindow() {
    m_window = new QDialog;
    m_window->setObjectName(QStringLiteral("subscriptionWindow"));
    m_window->setWindowTitle(QStringLiteral("Add Feed Subscription"));
    m_window->setWindowModality(Qt::WindowModal);
    m_window->setMinimumWidth(460);

    m_servicePopUpButton = new QComboBox;
    m_servicePopUpButton->setObjectName(QStringLiteral("servicePopUpButton"));
    m_foldersPopUpButton = new QComboBox;
    m_foldersPopUpButton->setObjectName(QStringLiteral("foldersPopUpButton"));
    m_urlTextField = new QLineEdit;
    m_urlTextField->setObjectName(QStringLiteral("urlTextField"));
    m_urlTextField->setPlaceholderText(QStringLiteral("Address of a feed or a web page"));
    m_feedLinkItemsPopupButton = new QComboBox;
    m_feedLinkItemsPopupButton->setObjectName(QStringLiteral("feedLinkItemsPopupButton"));
    m_urlLabel = new QLabel(QStringLiteral("Address:"));
    m_feedLinkItemsLabel = new QLabel(QStringLiteral("Feed:"));
    m_errorTextField = new QLabel;
    m_errorTextField->setObjectName(QStringLiteral("errorTextField"));
    m_errorTextField->setWordWrap(true);
    m_errorTextField->setStyleSheet(QStringLiteral("color: #c0392b;"));
    m_errorTextField->setVisible(false);
    m_progressIndicator = new QProgressBar;
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage, as
    // the length of a lookup is not known.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setMaximumSize(80, 12);
    // A hidden widget normally gives up its place in a layout. Keeping the space stops the button
    // row from shifting each time the spinner comes and goes.
    QSizePolicy keepSpace = m_progressIndicator->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_progressIndicator->setSizePolicy(keepSpace);
    m_progressIndicator->setVisible(false);
    m_dismissButton = new QPushButton(QStringLiteral("Cancel"));
    m_dismissButton->setObjectName(QStringLiteral("dismissButton"));
    // Push buttons in a dialog are auto-default, so a focused Cancel would take over the Return
    // key. Switching that off leaves Return to Add.
    m_dismissButton->setAutoDefault(false);
    m_acceptButton = new QPushButton(QStringLiteral("Add"));
    m_acceptButton->setObjectName(QStringLiteral("acceptButton"));
    m_acceptButton->setDefault(true);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("Account:"), m_servicePopUpButton);
    form->addRow(QStringLiteral("Folder:"), m_foldersPopUpButton);
    form->addRow(m_urlLabel, m_urlTextField);
    form->addRow(m_feedLinkItemsLabel, m_feedLinkItemsPopupButton);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_progressIndicator);
    buttons->addStretch(1);
    buttons->addWidget(m_dismissButton);
    buttons->addWidget(m_acceptButton);

    // Adding the rows to the dialog's own layout gives the widgets their parent. Until then they
    // are top-level widgets, and making one visible would open it as a window of its own.
    auto* layout = new QVBoxLayout(m_window);
    layout->addLayout(form);
    layout->addWidget(m_errorTextField);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The activated signal comes from the user's choice and not from setCurrentIndex, so
    // switchService can refill this same popup without calling itself again.
    connect(m_servicePopUpButton, &QComboBox::activated, this, [this] { switchService(); });
    connect(m_acceptButton, &QPushButton::clicked, this, [this] { acceptSheet(); });
    connect(m_dismissButton, &QPushButton::clicked, this, [this] { cancelSheet(); });
    // Escape and the window's close button end the sheet like Cancel.
    connect(m_window, &QDialog::rejected, this, [this] { Q_EMIT sheetEnded(); });
}

void SubscriptionWindowController::windowDidLoad() {
    // Comes before the folder popup and the fields, because it may replace m_selectedAccount and
    // both of those depend on it.
    setupServicePopupButton();
    if (!m_selectedAccount && m_servicePopUpButton->currentIndex() >= 0)
        m_selectedAccount = m_offeredAccounts.value(m_servicePopUpButton->currentIndex());
    // Visibility is set explicitly because isAddressEntry reads the field's hidden flag to tell
    // which of the two steps the dialog is in.
    m_urlLabel->setVisible(true);
    m_urlTextField->setVisible(true);
    m_feedLinkItemsLabel->setVisible(false);
    m_feedLinkItemsPopupButton->setVisible(false);
    setupFolderPopupButton();
    setupFields();
    if (!m_url.isEmpty())
        m_urlTextField->setText(m_url);
}

bool SubscriptionWindowController::isAddressEntry() const {
    // Uses isHidden and not !isVisible: a field in a dialog that is not on screen is not visible
    // either, but it counts as hidden only when it was hidden itself.
    return !m_urlTextField->isHidden();
}

void SubscriptionWindowController::show(QWidget* parentWindow) {
    QWidget* parent = parentWindow ? parentWindow : QVModalError::applicationMainWindow();
    // The Qt::Dialog flag keeps the dialog a window of its own; with a plain setParent it would be
    // embedded in the parent. The parent is set before opening because window modality blocks the
    // windows above it in that chain.
    if (parent)
        m_window->setParent(parent, Qt::Dialog);
    // Returns at once, without a nested event loop. The end of the dialog is reported by
    // sheetEnded.
    m_window->open();
    m_urlTextField->setFocus();
}

void SubscriptionWindowController::setupServicePopupButton() {
    m_servicePopUpButton->clear();
    m_offeredAccounts.clear();
    for (Account* account : m_accounts) {
        // Skipped accounts get neither a row nor an entry in m_offeredAccounts. With accounts A,
        // Fever, B the popup rows 0 and 1 are A and B, so a row must be looked up in
        // m_offeredAccounts and not in m_accounts.
        if (!account || !account->isFeedService() || account->serviceType() == FeverType)
            continue;
        const QString title = account->username().isEmpty()
                                  ? account->title()
                                  : QStringLiteral("%1 - %2").arg(account->title(), account->username());
        m_servicePopUpButton->addItem(serviceIcon(account), title);
        m_offeredAccounts.append(account);
    }
    // Gives -1 for a null account or one that was filtered out. The first offered account then
    // takes its place, so that the popup and m_selectedAccount agree.
    const qsizetype selected = m_offeredAccounts.indexOf(m_selectedAccount);
    if (selected >= 0) {
        m_servicePopUpButton->setCurrentIndex(int(selected));
    } else if (!m_offeredAccounts.isEmpty()) {
        m_servicePopUpButton->setCurrentIndex(0);
        m_selectedAccount = m_offeredAccounts.first();
    }
    if (m_offeredAccounts.isEmpty())
        m_acceptButton->setEnabled(false);
}

void SubscriptionWindowController::setupFolderPopupButton() {
    m_foldersPopUpButton->clear();
    // Carries no data, which completeFeedAddition reads as a null folder. The first item added
    // also becomes the current one, so this is the choice when no folder below matches
    // m_selectedFolder.
    m_foldersPopUpButton->addItem(QStringLiteral("Top Level"));
    m_foldersPopUpButton->insertSeparator(1);
    if (!m_selectedAccount)
        return;
    QList<FeedFolder*> folders;
    // The static_cast checks nothing at run time, so the kind test has to come before it.
    for (ManagedObject* object : m_selectedAccount->toMany(QStringLiteral("folders")))
        if (entitykind::isExactly(object, EntityKind::FeedFolder))
            folders.append(static_cast<FeedFolder*>(object));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Compares by the locale's rules without regard to case. The stable sort keeps folders whose
    // titles compare equal in the order they were read.
    std::stable_sort(folders.begin(), folders.end(), [&collator](const FeedFolder* a, const FeedFolder* b) {
        return collator.compare(a->title(), b->title()) < 0;
    });
    // The item's data is the pointer as a number. It is cast to Folder* first because it is later
    // read back as Folder*; a FeedFolder* stored directly need not have the same address.
    for (FeedFolder* folder : folders) {
        // Indented one level below "Top Level".
        m_foldersPopUpButton->addItem(QStringLiteral("    ") + folder->title(),
                                      QVariant::fromValue(quintptr(static_cast<Folder*>(folder))));
        if (folder == m_selectedFolder)
            m_foldersPopUpButton->setCurrentIndex(m_foldersPopUpButton->count() - 1);
    }
}

void SubscriptionWindowController::setupFeedLinkItemsPopupButton() {
    m_feedLinkItemsPopupButton->clear();
    // Added in list order without filtering, because acceptSheet uses the chosen row as an index
    // into m_feedLinkItems.
    for (const QVFeedLinkItem& item : m_feedLinkItems)
        m_feedLinkItemsPopupButton->addItem(item.title().isEmpty() ? QStringLiteral("Feed") : item.title(),
                                            item.URL());
}

void SubscriptionWindowController::setupFields() {
    if (!m_selectedAccount)
        return;
    // Called again by enableControls, which first enables the folder popup for every account. A
    // type not named here leaves the popup's state as it is.
    switch (m_selectedAccount->serviceType()) {
    case NewsBlurType:
    case LocalRSSType:
    case FeedbinType:
    case FeedlyType:
        m_foldersPopUpButton->setEnabled(true);
        break;
    case FeedWranglerType:
        m_foldersPopUpButton->setEnabled(false);
        break;
    default:
        break;
    }
}

void SubscriptionWindowController::switchService() {
    m_selectedAccount = m_offeredAccounts.value(m_servicePopUpButton->currentIndex(), m_selectedAccount);
    // The folder belonged to the previous account. It is cleared before the folder popup is
    // rebuilt, so the new account starts at "Top Level".
    m_selectedFolder = nullptr;
    setupServicePopupButton();
    setupFolderPopupButton();
    setupFields();
}

QString SubscriptionWindowController::addressFromInput(const QString& input, Error* error) {
    const QString text = input.trimmed();
    const auto fail = [error](const Error& failure) {
        if (error)
            *error = failure;
        return QString();
    };
    if (text.isEmpty())
        return fail(subscriptionError(UnsupportedAddress,
                                      QStringLiteral("Please enter the address of a feed or a web page")));
    QString address = text;
    static const QRegularExpression schemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"));
    static const QRegularExpression portAndPath(QStringLiteral("^[0-9]+(/.*)?$"));
    const QRegularExpressionMatch match = schemePrefix.match(text);
    if (match.hasMatch() && !portAndPath.match(match.captured(2)).hasMatch()) {
        // A scheme of its own: only the web's are taken, never a file or anything else.
        if (!isWebScheme(match.captured(1)))
            return fail(unsupportedAddressError());
    } else {
        // A bare host (with or without port and path).
        address = QStringLiteral("http://%1").arg(text);
    }
    // Strict parsing refuses malformed text that the default mode would try to repair. The host is
    // tested separately because "http:feed" parses as a scheme and a path, with no host to
    // contact.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return fail(subscriptionError(UnsupportedAddress, QStringLiteral("The address is not valid")));
    return address;
}

void SubscriptionWindowController::acceptSheet() {
    // Second step: the feeds have been listed and Add takes the chosen one. The index is -1 when
    // nothing is selected.
    if (!isAddressEntry()) {
        const int chosen = m_feedLinkItemsPopupButton->currentIndex();
        if (chosen < 0 || chosen >= m_feedLinkItems.size())
            return;
        startSpinner();
        // No second Add while this one runs: it would subscribe twice.
        disableControls();
        // Fully encoded, so characters outside ASCII reach the service percent-encoded, as in the
        // single-feed case below.
        completeFeedAddition(m_feedLinkItems.at(chosen).URL().toString(QUrl::FullyEncoded));
        return;
    }
    Error invalid;
    const QString address = addressFromInput(m_urlTextField->text(), &invalid);
    if (address.isNull()) {
        showError(invalid);
        return;
    }
    m_errorTextField->setVisible(false);
    startSpinner();
    disableControls();
    // The lookup can outlast this object. The callback captures a bare this, so it must test the
    // weak pointer before it uses any member.
    std::weak_ptr<char> life = m_life;
    auto parser = QVFeedLinkParser::create(QUrl(address));
    parser->getFeedLinks([this, life, parser](const QList<QVFeedLinkItem>& items, const Error& error) {
        if (life.expired())
            return;
        // A page without feeds is not treated as a failure here: it goes on to the empty-list case
        // below, which shows its own message. Other errors, such as a failed load, are shown as
        // they came.
        if (error && !isNoFeedError(error)) {
            feedAdditionDidFinished(error);
            return;
        }
        // With one feed there is nothing to choose. The spinner and the disabled controls stay on
        // through the subscription, until feedAdditionDidFinished resets them.
        if (items.size() == 1) {
            completeFeedAddition(items.first().URL().toString(QUrl::FullyEncoded));
            return;
        }
        stopSpinner();
        enableControls();
        if (items.isEmpty()) {
            // Nothing to choose from: the user can correct the address.
            showError(subscriptionError(NoFeedFound, QStringLiteral("No feed found at this address")));
            return;
        }
        showFeedItems(items);
    });
}

// When the dialog is not on screen the signal is emitted directly, so that listeners still learn
// of the end.
void SubscriptionWindowController::cancelSheet() {
    if (m_window && m_window->isVisible())
        m_window->done(0); // emits rejected, which ends the sheet
    else
        Q_EMIT sheetEnded();
}

void SubscriptionWindowController::showFeedItems(const QList<QVFeedLinkItem>& items) {
    // Stored before the popup is filled from it. Hiding the address field below is also what makes
    // the next Add use the popup.
    m_feedLinkItems = items;
    setupFeedLinkItemsPopupButton();
    m_urlLabel->setVisible(false);
    m_urlTextField->setVisible(false);
    m_feedLinkItemsLabel->setVisible(true);
    m_feedLinkItemsPopupButton->setVisible(true);
}

void SubscriptionWindowController::completeFeedAddition(const QString& url) {
    // Read at the moment of adding, so the user's last choice counts. "Top Level" has no data,
    // which converts to 0 and so to a null folder.
    m_selectedFolder = reinterpret_cast<Folder*>(m_foldersPopUpButton->currentData().value<quintptr>());
    // A page may announce feeds of any scheme; only web feeds are subscribed.
    if (!isWebScheme(QUrl(url).scheme())) {
        feedAdditionDidFinished(unsupportedAddressError());
        return;
    }
    Service* service = m_selectedAccount ? m_selectedAccount->serviceObject() : nullptr;
    if (!service) {
        feedAdditionDidFinished(subscriptionError(
            UnsupportedAddress, QStringLiteral("There is no account that could accept feed subscriptions")));
        return;
    }
    // Made for local accounts alone; for other types the request goes to the service without this
    // check.
    if (m_selectedAccount->serviceType() == LocalRSSType && isAlreadySubscribed(url)) {
        feedAdditionDidFinished(
            subscriptionError(AlreadySubscribed, QStringLiteral("You are already subscribed to this feed")));
        return;
    }
    std::weak_ptr<char> life = m_life;
    // The service may answer after this object is gone, so the token is tested here as well.
    service->addFeedWithUrl(url, m_selectedFolder, [this, life](const Error& error) {
        if (!life.expired())
            feedAdditionDidFinished(error);
    });
}

bool SubscriptionWindowController::isAlreadySubscribed(const QString& url) const {
    // The built-in account keeps a feed's address as its folder_id.
    const QUrl wanted(url);
    for (ManagedObject* object : m_selectedAccount->feeds()) {
        auto* feed = dynamic_cast<Feed*>(object);
        if (feed && !feed->isDeleted() && QUrl(feed->folder_id()) == wanted)
            return true;
    }
    return false;
}

void SubscriptionWindowController::feedAdditionDidFinished(const Error& error) {
    // Done for success and failure alike, since the dialog stays open after an error and the user
    // must be able to try again or cancel.
    enableControls();
    stopSpinner();
    if (error) {
        showError(error);
        return;
    }
    // Not null at this point: success is reported by a service, and completeFeedAddition obtains
    // that from the selected account.
    Account* account = m_selectedAccount;
    if (ManagedObjectContext* context = account->managedObjectContext()) {
        Error saveError;
        // Saved before the delegate is told. If saving fails, the dialog stays open with the error
        // and the delegate is not called.
        if (!context->save(&saveError)) {
            showError(saveError);
            return;
        }
    }
    if (m_delegate)
        m_delegate->subscriptionWindow(this, account);
    // Comes last because it emits sheetEnded, and a listener may let go of this object in
    // response; no member is used afterwards.
    cancelSheet();
}

void SubscriptionWindowController::disableControls() {
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_servicePopUpButton, m_urlTextField, m_foldersPopUpButton, m_dismissButton, m_acceptButton})
        control->setEnabled(false);
}

void SubscriptionWindowController::enableControls() {
    for (QWidget* control : std::initializer_list<QWidget*>{m_servicePopUpButton, m_urlTextField,
                                                            m_foldersPopUpButton, m_dismissButton})
        control->setEnabled(true);
    // Stays off when no account can take a feed, as setupServicePopupButton left it.
    m_acceptButton->setEnabled(!m_offeredAccounts.isEmpty());
    // Must follow the loop, which has just enabled the folder popup even for a FeedWrangler
    // account.
    setupFields();
}

void SubscriptionWindowController::startSpinner() {
    m_progressIndicator->setVisible(true);
}

void SubscriptionWindowController::stopSpinner() {
    m_progressIndicator->setVisible(false);
}

void SubscriptionWindowController::showError(const Error& error) {
    // The text stays until another error replaces it or the next address lookup hides it.
    m_errorTextField->setText(error.localizedDescription());
    m_errorTextField->setVisible(true);
}
