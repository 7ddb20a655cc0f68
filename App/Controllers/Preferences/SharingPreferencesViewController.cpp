/*
 * Keeps three things in step: the list's current row, m_selectedService and the adapter object the
 * shortcut recorder is bound to. A row change runs selectionChanged, which points the adapter at
 * the new target and then refreshes the login line and the account controls. Edits are made on the
 * target itself, after which preferenceChanged saves the registry and posts the notification. The
 * recorder reaches the target through the key path "selectedService.shortcut", and its write is
 * saved when the recording ends.
 */
#include "SharingPreferencesViewController.h"

#include "KeyValueCoding.h"
#include "KeyValueObserving.h"
#include "NotificationCenter.h"
#include "PaneShortcutRecording.h"
#include "SharingServices.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("SharingPreferences", text);
}

// First half of the recorder's key path; viewWillAppear joins it with ShortcutKey. Binding answers
// this half and SelectedService the other.
const QString SelectedServiceKey = QStringLiteral("selectedService");
QString unavailableText() {
    return tr("Not available on this desktop");
}

QString loginLine(const SharingService& service) {
    return service.isAvailable() ? tr("Logged in as %1").arg(service.username()) : unavailableText();
}
const QString ShortcutKey = QStringLiteral("shortcut");

} // namespace

// What the recorder binds to: "selectedService" of the pane, then "shortcut" of that target. A new
// selection is announced, so the recorder moves to the new target's shortcut.
class SharingPreferencesViewController::Binding : public KeyValueCoding {
public:
    // One instance serves every target: a new selection changes only `service`, so the object the
    // key path runs through stays the same. A null `service` stands for no selection.
    class SelectedService : public KeyValueCoding {
    public:
        explicit SelectedService(Binding& owner) : m_owner(owner) {}
        SharingService* service = nullptr;

        // An empty map comes back as an invalid value, because that is how the recorder knows "no
        // shortcut".
        QVariant valueForKey(const QString& key) const override {
            if (key != ShortcutKey || !service || service->shortcut().isEmpty())
                return QVariant();
            return service->shortcut();
        }
        bool hasKey(const QString& key) const override { return key == ShortcutKey; }
        // A cleared shortcut arrives as an invalid value; toMap turns it into an empty map, which
        // valueForKey reports as invalid again. Nothing is saved here:
        // shortcutRecorderDidEndRecording does that.
        bool setValueForKey(const QVariant& value, const QString& key) override {
            if (key != ShortcutKey || !service)
                return false;
            m_owner.registry.willChangeValueForKey(this, key);
            service->setShortcut(value.toMap());
            m_owner.registry.didChangeValueForKey(this, key);
            return true;
        }

    private:
        Binding& m_owner;
    };

    KeyValueObserverRegistry registry;
    // The constructor only stores the reference, so *this can be passed while the outer object is
    // still being built.
    SelectedService selected{*this};

    QVariant valueForKey(const QString& key) const override {
        return key == SelectedServiceKey && selected.service ? kvc::wrap(&selected) : QVariant();
    }
    bool hasKey(const QString& key) const override { return key == SelectedServiceKey; }

    // Moving from one target to another leaves the wrapped object the same, so its pointer alone
    // shows no change. The announcement around the assignment is what makes observers read the
    // path again.
    void select(SharingService* service) {
        registry.willChangeValueForKey(this, SelectedServiceKey);
        selected.service = service;
        registry.didChangeValueForKey(this, SelectedServiceKey);
    }
};

SharingPreferencesViewController::SharingPreferencesViewController(SharingServices& registry, const QIcon& image)
    : m_registry(registry), m_image(image), m_binding(std::make_unique<Binding>()) {}

// Defined here because deleting m_binding needs the complete Binding, which the header only
// declares.
SharingPreferencesViewController::~SharingPreferencesViewController() = default;

QString SharingPreferencesViewController::toolbarItemLabel() const {
    return tr("Sharing");
}

// Builds the widgets on the first call and returns the same ones afterwards. They are children of
// m_view and go with it.
QWidget* SharingPreferencesViewController::view() {
    if (m_view)
        return m_view.get();
    m_view = std::make_unique<QWidget>();
    m_view->setObjectName(identifier());
    // As wide as the toolbar above it, which would otherwise fold its last items away.
    m_view->setMinimumWidth(740);
    auto* layout = new QHBoxLayout(m_view.get());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    m_servicesTableView = new QListWidget(m_view.get());
    m_servicesTableView->setObjectName(QStringLiteral("servicesTableView"));
    m_servicesTableView->setIconSize(QSize(20, 20));
    m_servicesTableView->setFixedWidth(200);
    // Rows are added in the order of services(), unavailable targets included, so a row number is
    // also an index into that list. selectionChanged depends on this; leaving out or sorting rows
    // here would select the wrong target.
    for (SharingService* service : m_registry.services()) {
        auto* item = new QListWidgetItem(service->icon(), service->title());
        // Listed as the registry has it, but greyed and out of reach: nothing set here could act.
        if (!service->isAvailable()) {
            // These flags stop the user from picking the row, but selectRow doesn't look at them,
            // so updateAccountControls checks availability again.
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            item->setToolTip(unavailableText());
        }
        m_servicesTableView->addItem(item);
    }
    QObject::connect(m_servicesTableView, &QListWidget::currentRowChanged, m_view.get(),
                     [this](int) { selectionChanged(); });
    layout->addWidget(m_servicesTableView);

    auto* details = new QVBoxLayout;
    m_usernameTextField = new QLabel(m_view.get());
    m_usernameTextField->setObjectName(QStringLiteral("usernameTextField"));
    m_usernameTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details->addWidget(m_usernameTextField);

    auto* account = new QHBoxLayout;
    m_loginButton = new QPushButton(tr("Log In..."), m_view.get());
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setAutoDefault(false);
    QObject::connect(m_loginButton, &QPushButton::clicked, m_view.get(), [this] { logIn(); });
    m_resetButton = new QPushButton(tr("Reset Account"), m_view.get());
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_resetButton->setAutoDefault(false);
    QObject::connect(m_resetButton, &QPushButton::clicked, m_view.get(), [this] { resetAccount(); });
    account->addWidget(m_loginButton);
    account->addWidget(m_resetButton);
    account->addStretch();
    details->addLayout(account);

    m_enabledCheckBox = new QCheckBox(tr("Show in the Sharing menu"), m_view.get());
    m_enabledCheckBox->setObjectName(QStringLiteral("enabledCheckBox"));
    // `clicked` comes from the user only, while `toggled` would also fire for the setChecked in
    // updateAccountControls, and merely selecting another target would then save and announce.
    QObject::connect(m_enabledCheckBox, &QCheckBox::clicked, m_view.get(), [this](bool checked) {
        if (!m_selectedService)
            return;
        m_selectedService->setEnabled(checked);
        preferenceChanged();
    });
    details->addWidget(m_enabledCheckBox, 0, Qt::AlignLeft);

    auto* shortcutRow = new QHBoxLayout;
    m_shortcutRecorder = new SRRecorderControl(m_view.get());
    m_shortcutRecorder->setObjectName(QStringLiteral("shortcutRecorder"));
    m_shortcutRecorder->setDelegate(this);
    auto* name = new QLabel(tr("Shortcut:"), m_view.get());
    name->setBuddy(m_shortcutRecorder);
    shortcutRow->addWidget(name);
    shortcutRow->addWidget(m_shortcutRecorder);
    shortcutRow->addStretch();
    details->addLayout(shortcutRow);
    m_errorField = paneshortcuts::makeErrorField(m_view.get());
    details->addWidget(m_errorField);
    details->addStretch();
    layout->addLayout(details, 1);
    return m_view.get();
}

// Binds before selecting, so that the selection made by selectRow(0) is announced to a recorder
// that already observes the path. Each appearance of the pane goes back to the first row.
void SharingPreferencesViewController::viewWillAppear() {
    view();
    paneshortcuts::setUpRecorder(m_shortcutRecorder);
    m_shortcutRecorder->bind(SRRecorderControl::ValueBinding, m_binding.get(),
                             SelectedServiceKey + QLatin1Char('.') + ShortcutKey, &m_binding->registry);
    selectRow(0);
}

// setCurrentRow signals only a real change. With row 0 already current, asking for 0 would signal
// nothing, hence the direct call.
void SharingPreferencesViewController::selectRow(int row) {
    view();
    if (m_servicesTableView->currentRow() == row)
        selectionChanged(); // the same row again still fills the login line
    else
        m_servicesTableView->setCurrentRow(row);
}

// The row is checked against a freshly fetched list. With three targets, rows 0 to 2 are taken,
// while -1 (no current row) and 3 end with no selection.
void SharingPreferencesViewController::selectionChanged() {
    const int row = m_servicesTableView->currentRow();
    const QList<SharingService*> services = m_registry.services();
    if (row < 0 || row >= services.size()) {
        // The login line keeps its last text.
        m_selectedService = nullptr;
        // With no target the path yields an invalid value and the adapter's setValueForKey refuses
        // writes.
        m_binding->select(nullptr);
        updateAccountControls();
        return;
    }
    m_selectedService = services.at(row);
    m_binding->select(m_selectedService);
    m_usernameTextField->setText(loginLine(*m_selectedService));
    updateAccountControls();
}

void SharingPreferencesViewController::updateAccountControls() {
    // A target this desktop cannot offer takes no setting: it never shows in the menu.
    SharingService* service =
        m_selectedService && m_selectedService->isAvailable() ? m_selectedService : nullptr;
    // `service` is null both without a selection and for an unavailable target, so one test covers
    // both. For an OAuth target the log-in button stays visible and is enabled only while there is
    // nothing to reset; for other targets it is hidden.
    m_resetButton->setEnabled(service && service->canResetService());
    m_loginButton->setVisible(service && service->isOAuthClient());
    m_loginButton->setEnabled(service && service->isOAuthClient() && !service->canResetService());
    m_enabledCheckBox->setEnabled(service != nullptr);
    m_enabledCheckBox->setChecked(service && service->isEnabled());
    m_shortcutRecorder->setEnabled(service != nullptr);
}

void SharingPreferencesViewController::announce() {
    NotificationCenter::defaultCenter().postNotificationName(SharingPreferenceChangedNotification,
                                                             Notification::pointer(m_selectedService));
}

// Saving comes first, so that observers who read the stored settings find the new ones.
void SharingPreferencesViewController::preferenceChanged() {
    m_registry.saveServices();
    announce();
}

// The login line and buttons are read back from the target after its credentials are gone, as
// username() and canResetService() may answer differently then.
void SharingPreferencesViewController::resetAccount() {
    if (!m_selectedService)
        return;
    m_selectedService->clearCredentials();
    preferenceChanged();
    m_usernameTextField->setText(loginLine(*m_selectedService));
    updateAccountControls();
}

void SharingPreferencesViewController::logIn() {
    if (!m_selectedService)
        return;
    // The reply can come after the pane is gone. The view is owned by this controller, so a null
    // `alive` also covers a destroyed controller, and the callback must test it before touching
    // any member.
    QPointer<QWidget> alive = m_view.get();
    SharingService* service = m_selectedService;
    // Keeps a second click from starting another login. The button is enabled again by
    // updateAccountControls, either in the reply or when another row is selected in the meantime.
    m_loginButton->setEnabled(false);
    m_registry.login(service->sharingServiceType(), [this, alive, service](const Error&) {
        if (!alive)
            return;
        // The registry saved it; the line and buttons follow only while the target is still shown.
        if (m_selectedService == service) {
            // Runs after success and failure alike: the target's own state decides what is shown,
            // and a target that still has nothing to reset gets its log-in button back.
            m_usernameTextField->setText(loginLine(*service));
            updateAccountControls();
        }
        announce();
    });
}

bool SharingPreferencesViewController::shortcutRecorderCanRecordShortcut(SRRecorderControl*,
                                                                         const QVariantMap& shortcut) {
    return paneshortcuts::canRecordShortcut(this, m_errorField, shortcut);
}

// Cancelled recordings end here too, so they also save and announce. Hiding the field removes a
// message left by a candidate refused earlier in the same recording.
void SharingPreferencesViewController::shortcutRecorderDidEndRecording(SRRecorderControl*) {
    preferenceChanged();
    m_errorField->hide();
}
