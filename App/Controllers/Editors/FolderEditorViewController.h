#pragma once

#include <QObject>
#include <QDialog>
#include <QPointer>

#include <memory>

class Account;
class FeedFolder;
class FolderEditorViewController;

class QLineEdit;
class QPushButton;
class QWidget;

class FolderEditorViewControllerDelegate {
public:
    virtual ~FolderEditorViewControllerDelegate() = default;
    // After the service made or renamed the folder (null when the renamed folder went away meanwhile).
    virtual void folderEditor(FolderEditorViewController* editor, FeedFolder* folder) = 0;
};

// The sheet that names a new folder of a feed account or renames a folder (or a built-in feed).
// The account's service does the work; the sheet stays until it answers, with Save disabled so a
// second click cannot ask twice. Main thread only.
class FolderEditorViewController : public QObject {
    Q_OBJECT
public:
    // `folder` null for a new folder; `account` null for the folder's own account.
    FolderEditorViewController(FeedFolder* folder, Account* account, QObject* parent = nullptr);
    ~FolderEditorViewController() override;

    FeedFolder* folder() const { return m_folder; }
    Account* account() const { return m_account; }
    void setDelegate(FolderEditorViewControllerDelegate* delegate) { m_delegate = delegate; }

    // Makes the sheet on `window` (the application's main window when null) and fills the name.
    void loadView(QWidget* window = nullptr);
    void showPanel();

    void saveFolder();
    void closeFolderPanel();

    // The name is not empty and no save is waiting for the service.
    bool canSaveFolder() const;
    bool isSaving() const { return m_saving; }

    QDialog* folderPanel() const { return m_panel; }
    QLineEdit* folderNameTextField() const { return m_folderNameTextField; }
    QPushButton* saveButton() const { return m_saveButton; }

signals:
    void canSaveFolderChanged(bool canSave);

private:
    void controlTextDidChange();
    void finished(FeedFolder* folder);

    FeedFolder* m_folder = nullptr;
    Account* m_account = nullptr;
    FolderEditorViewControllerDelegate* m_delegate = nullptr;
    QPointer<QDialog> m_panel;
    QLineEdit* m_folderNameTextField = nullptr;
    QPushButton* m_saveButton = nullptr;
    // The renamed folder's name as the field first showed it.
    QString m_shownName;
    bool m_saving = false;
    // Lets a late answer of the service find out that the editor is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
