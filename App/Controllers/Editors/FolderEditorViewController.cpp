/*
 * Runs a small window-modal sheet with one name field and passes the name to the account's
 * service, which creates or renames the folder. The sheet is built on first use, and
 * canSaveFolderChanged keeps its Save button in step with the text and with a save under way. The
 * service's answer comes back through a callback that tells the delegate on success and closes the
 * sheet either way.
 */
#include "FolderEditorViewController.h"

#include "Account.h"
#include "FeedFolder.h"
#include "QVModalError.h"
#include "Service.h"
#include "SourceTitle.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// A given account wins; without one the folder's own is used, and with neither it stays null,
// which makes saveFolder do nothing.
FolderEditorViewController::FolderEditorViewController(FeedFolder* folder, Account* account, QObject* parent)
    : QObject(parent), m_folder(folder), m_account(account ? account : folder ? folder->account() : nullptr) {}

FolderEditorViewController::~FolderEditorViewController() {
    // The parent window may have deleted the sheet already; the QPointer is null then and the
    // delete does nothing.
    delete m_panel;
}

void FolderEditorViewController::loadView(QWidget* window) {
    // A second call keeps the sheet and whatever was typed. To use another window than the main
    // one, call this before showPanel, whose own call passes none.
    if (m_panel)
        return;
    if (!window)
        window = QVModalError::applicationMainWindow();
    m_panel = new QDialog(window, Qt::Dialog);
    m_panel->setObjectName(QStringLiteral("folderPanel"));
    m_panel->setWindowTitle(m_folder ? tr("Rename") : tr("New Folder"));
    m_panel->setWindowModality(Qt::WindowModal);
    m_panel->setMinimumWidth(360);

    auto* layout = new QVBoxLayout(m_panel);
    auto* form = new QFormLayout;
    m_folderNameTextField = new QLineEdit(m_panel);
    m_folderNameTextField->setObjectName(QStringLiteral("folderNameTextField"));
    form->addRow(tr("Name:"), m_folderNameTextField);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(m_panel);
    m_saveButton = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, m_panel, &QDialog::reject);

    if (m_folder) {
        // NewsBlur nests folders by name: only the last part is this folder's own.
        const bool newsBlur = m_account && m_account->serviceType() == 6;
        // The name as the source list shows it, never the markup a feed or service sent with it.
        m_shownName = sourcetitle::shown(
            m_folder, newsBlur ? m_folder->titleOfLastComponent() : m_folder->title());
        m_folderNameTextField->setText(m_shownName);
    }

    connect(m_saveButton, &QPushButton::clicked, this, &FolderEditorViewController::saveFolder);
    connect(m_panel, &QDialog::rejected, this, &FolderEditorViewController::closeFolderPanel);
    connect(m_folderNameTextField, &QLineEdit::textChanged, this, &FolderEditorViewController::controlTextDidChange);
    connect(this, &FolderEditorViewController::canSaveFolderChanged, m_saveButton, &QPushButton::setEnabled);
    // The text was set before textChanged was connected, so the button's first state has to be set
    // by hand.
    m_saveButton->setEnabled(canSaveFolder());
}

void FolderEditorViewController::showPanel() {
    loadView();
    m_panel->open();
    m_folderNameTextField->setFocus();
}

bool FolderEditorViewController::canSaveFolder() const {
    return m_folderNameTextField && !m_folderNameTextField->text().isEmpty() && !m_saving;
}

void FolderEditorViewController::controlTextDidChange() {
    emit canSaveFolderChanged(canSaveFolder());
}

void FolderEditorViewController::saveFolder() {
    if (!canSaveFolder() || !m_account || !m_account->serviceObject())
        return;
    // The name left as it was shown renames nothing: a feed keeps its own title.
    if (m_folder && m_folderNameTextField->text() == m_shownName) {
        closeFolderPanel();
        return;
    }
    // Set before the request goes out, so typing while the service works cannot enable Save again:
    // canSaveFolder stays false.
    m_saving = true;
    emit canSaveFolderChanged(false);
    // The callback may run after the editor is destroyed. m_alive dies with the editor, so the
    // weak pointer has expired by then and nothing touches this.
    std::weak_ptr<int> alive = m_alive;
    m_account->serviceObject()->addOrRenameFolder(
        m_folderNameTextField->text(), m_folder, [this, alive](FeedFolder* folder, const Error& error) {
            if (alive.expired())
                return;
            if (error)
                QVModalError::displayError(error, tr("Failed to create folder"));
            // A failure closes the sheet too, but without a call to the delegate.
            finished(error ? nullptr : folder);
        });
}

void FolderEditorViewController::finished(FeedFolder* folder) {
    m_saving = false;
    if (folder && m_delegate)
        m_delegate->folderEditor(this, folder);
    closeFolderPanel();
}

void FolderEditorViewController::closeFolderPanel() {
    m_folder = nullptr;
    // After Cancel the sheet is already hidden when its rejected signal arrives here, so only the
    // folder is cleared. A save under way is not withdrawn, and its answer still reaches the
    // delegate.
    if (m_panel && m_panel->isVisible()) {
        QSignalBlocker blocker(m_panel); // our own reject() would come back here
        m_panel->reject();
    }
}
