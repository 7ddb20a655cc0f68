/*
 * Builds the window-modal sheet, copies a smart folder's stored values into its widgets and writes
 * them back on Save. loadView has to run before the widget pointers are usable; showPanel calls it
 * first. The title text alone drives canSaveSmartFolderChanged, which enables the Save button.
 * Saving creates the folder if there is none yet, sets its fields, tells the delegate and closes
 * the sheet. Both Save and Cancel end in closeSmartFolderPanel, which lets go of the folder.
 */
#include "SmartFolderEditorViewController.h"

#include "Account.h"
#include "ManagedObjectContext.h"
#include "QVModalError.h"
#include "RuleEditor.h"
#include "SmartFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The pop-ups' items and the stored numbers they stand for (the article list reads groupIndex 1 as
// no grouping, 2 by source, anything else by date; sortIndex 2 oldest first, 3 by title, anything
// else newest first; the badge counts matches unless badgeIndex is 0).
QComboBox* taggedPopUp(QWidget* parent, const char* name, const QList<QPair<int, QString>>& items) {
    // The stored number travels as the item's user data, so items can be reordered or translated
    // without changing what is saved.
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    for (const auto& item : items)
        box->addItem(item.second, item.first);
    return box;
}

// A number with no item leaves the selection as it was: a stored groupIndex of 7 keeps the Date
// item that loadView chose beforehand.
void selectTag(QComboBox* box, qint64 tag) {
    const int index = box->findData(int(tag));
    if (index >= 0)
        box->setCurrentIndex(index);
}

qint64 selectedTag(const QComboBox* box) {
    return box->currentData().toLongLong();
}

} // namespace

SmartFolderEditorViewController::SmartFolderEditorViewController(SmartFolder* smartFolder, Account* account,
                                                                 QObject* parent)
    : QObject(parent), m_smartFolder(smartFolder), m_account(account) {}

// The parent window may have deleted the sheet already; the QPointer is then null and the delete
// does nothing. The child widgets go with the sheet.
SmartFolderEditorViewController::~SmartFolderEditorViewController() {
    delete m_panel;
}

void SmartFolderEditorViewController::loadView(QWidget* window) {
    // Widgets are made and filled once. A later call, such as the one in showPanel, keeps what is
    // already in them.
    if (m_panel)
        return;
    if (!window)
        window = QVModalError::applicationMainWindow();
    m_panel = new QDialog(window, Qt::Dialog);
    m_panel->setObjectName(QStringLiteral("smartFolderPanel"));
    m_panel->setWindowTitle(m_smartFolder ? tr("Edit Smart Folder") : tr("New Smart Folder"));
    m_panel->setWindowModality(Qt::WindowModal);
    m_panel->setMinimumSize(680, 420);

    auto* layout = new QVBoxLayout(m_panel);
    auto* titleRow = new QFormLayout;
    m_titleTextField = new QLineEdit(m_panel);
    m_titleTextField->setObjectName(QStringLiteral("titleTextField"));
    m_titleTextField->setPlaceholderText(tr("Smart folder name"));
    titleRow->addRow(tr("Name:"), m_titleTextField);
    layout->addLayout(titleRow);

    layout->addWidget(new QLabel(tr("Show articles that match:"), m_panel));
    // Made without a parent because the scroll area takes ownership in setWidget. The editor keeps
    // only a reference to the templates, which are a function static and so outlive it.
    m_predicateEditor = new RuleEditor(RuleTemplates::smartFolderTemplates());
    auto* scroll = new QScrollArea(m_panel);
    scroll->setWidget(m_predicateEditor);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(200);
    layout->addWidget(scroll, 1);

    m_notificationCheckBox = new QCheckBox(tr("Show a notification for new matching articles"), m_panel);
    m_notificationCheckBox->setObjectName(QStringLiteral("notificationCheckBox"));
    layout->addWidget(m_notificationCheckBox);

    auto* choices = new QFormLayout;
    choices->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_groupByPopUpButton = taggedPopUp(m_panel, "groupByPopUpButton",
                                       {{1, tr("None")}, {2, tr("Source")}, {3, tr("Date")}});
    m_sortPopUpButton = taggedPopUp(m_panel, "sortPopUpButton",
                                    {{1, tr("Newest First")}, {2, tr("Oldest First")}, {3, tr("Title")}});
    m_badgePopUpButton = taggedPopUp(m_panel, "badgePopUpButton",
                                     {{0, tr("Unread Articles")}, {1, tr("All Matching Articles")}});
    choices->addRow(tr("Group by:"), m_groupByPopUpButton);
    choices->addRow(tr("Sort by:"), m_sortPopUpButton);
    choices->addRow(tr("Badge shows:"), m_badgePopUpButton);
    // Defaults for a new folder, set before fillFromSmartFolder can replace them. The badge pop-up
    // needs none: its first item, 0, is current from the start.
    selectTag(m_groupByPopUpButton, 3);
    selectTag(m_sortPopUpButton, 1);
    layout->addLayout(choices);

    auto* buttons = new QDialogButtonBox(m_panel);
    m_saveButton = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, m_panel, &QDialog::reject);

    // Save does not accept the dialog by itself, so the sheet stays open when saveSmartFolder
    // returns early. Cancel goes through reject(), whose rejected signal leads to
    // closeSmartFolderPanel.
    connect(m_saveButton, &QPushButton::clicked, this, &SmartFolderEditorViewController::saveSmartFolder);
    connect(m_panel, &QDialog::rejected, this, &SmartFolderEditorViewController::closeSmartFolderPanel);
    connect(m_titleTextField, &QLineEdit::textChanged, this, &SmartFolderEditorViewController::controlTextDidChange);
    connect(this, &SmartFolderEditorViewController::canSaveSmartFolderChanged, m_saveButton,
            &QPushButton::setEnabled);

    fillFromSmartFolder();
    // For a new folder fillFromSmartFolder returns without emitting anything, so the button's
    // first state has to be set here.
    m_saveButton->setEnabled(canSaveSmartFolder());
}

void SmartFolderEditorViewController::fillFromSmartFolder() {
    if (!m_smartFolder)
        return;
    m_titleTextField->setText(m_smartFolder->title());
    m_predicateEditor->setPredicate(m_smartFolder->predicate());
    m_notificationCheckBox->setChecked(m_smartFolder->showNotification());
    // Group and sort have no item for 0, so 0 is shown as Date (3) and Newest First (1), the way
    // the article list reads it. Saving then stores 3 and 1 in place of the 0s.
    selectTag(m_groupByPopUpButton, m_smartFolder->groupIndex() == 0 ? 3 : m_smartFolder->groupIndex());
    selectTag(m_sortPopUpButton, m_smartFolder->sortIndex() == 0 ? 1 : m_smartFolder->sortIndex());
    selectTag(m_badgePopUpButton, m_smartFolder->badgeIndex());
    emit canSaveSmartFolderChanged(canSaveSmartFolder());
}

void SmartFolderEditorViewController::showPanel() {
    loadView();
    // Only an empty tree gets the starting condition, so showing the sheet again adds no second
    // one.
    if (!m_smartFolder && m_predicateEditor->root().children.isEmpty())
        m_predicateEditor->addCondition({});
    // open() returns at once; the outcome arrives through the signals connected in loadView.
    m_panel->open();
    m_titleTextField->setFocus();
}

bool SmartFolderEditorViewController::canSaveSmartFolder() const {
    return m_titleTextField && !m_titleTextField->text().isEmpty();
}

void SmartFolderEditorViewController::controlTextDidChange() {
    emit canSaveSmartFolderChanged(canSaveSmartFolder());
}

// Positions 2, 7 and 4 give 7, and a folder at -3 alone gives 0, so a new folder is placed at 1 or
// later.
qint64 SmartFolderEditorViewController::getLastSmartFolderPos() const {
    qint64 last = 0;
    bool any = false;
    if (m_account)
        for (ManagedObject* folder : m_account->toMany(QStringLiteral("folders"))) {
            const qint64 pos = folder->valueForKey(QStringLiteral("pos")).toLongLong();
            last = any ? qMax(last, pos) : pos;
            any = true;
        }
    return qMax<qint64>(last, 0);
}

void SmartFolderEditorViewController::saveSmartFolder() {
    if (!m_panel || !canSaveSmartFolder() || !m_account)
        return;
    qint64 pos = 0;
    if (m_smartFolder) {
        pos = m_smartFolder->pos();
    } else {
        // The position is worked out before the new folder exists in the account, so it cannot
        // count itself. An edited folder keeps its place.
        pos = getLastSmartFolderPos() + 1;
        m_smartFolder = m_account->managedObjectContext()->insertNewObject<SmartFolder>(SmartFolder::EntityName);
    }
    SmartFolder* folder = m_smartFolder;
    // A folder already in the account is not added a second time.
    if (folder->account() != m_account)
        m_account->addToMany(QStringLiteral("folders"), folder);
    folder->setTitle(m_titleTextField->text());
    folder->setPos(pos);
    // FolderNameRowTemplate compares against this same string to leave smart folders out; the two
    // must stay equal.
    folder->setFolder_id(QStringLiteral("smart-folder"));
    folder->setShowNotification(m_notificationCheckBox->isChecked());
    folder->setGroupIndex(selectedTag(m_groupByPopUpButton));
    folder->setSortIndex(selectedTag(m_sortPopUpButton));
    folder->setBadgeIndex(selectedTag(m_badgePopUpButton));
    Error error;
    // A refusal is logged only: the other fields are already set, and the delegate is still told.
    if (!folder->setPredicate(m_predicateEditor->predicate(), &error))
        qWarning("Smart folder \"%s\": rules not stored: %s", qPrintable(folder->title()),
                 qPrintable(error.debugDescription()));
    // The delegate is called before closing, while smartFolder() still returns the folder.
    if (m_delegate)
        m_delegate->smartFolderEditor(this, folder);
    closeSmartFolderPanel();
}

void SmartFolderEditorViewController::closeSmartFolderPanel() {
    // Cleared on each way out, so smartFolder() is null once the sheet has closed. When the call
    // comes from rejected the dialog is already hidden and the block below is skipped.
    m_smartFolder = nullptr;
    if (m_panel && m_panel->isVisible()) {
        // Our own reject() would come back here.
        QSignalBlocker blocker(m_panel);
        m_panel->reject();
    }
}
