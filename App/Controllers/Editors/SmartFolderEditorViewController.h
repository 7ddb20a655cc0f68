#pragma once

#include <QObject>
#include <QDialog>
#include <QPointer>

class Account;
class QCheckBox;
class QComboBox;

class QLineEdit;
class QPushButton;
class QWidget;
class RuleEditor;
class SmartFolder;
class SmartFolderEditorViewController;

class SmartFolderEditorViewControllerDelegate {
public:
    virtual ~SmartFolderEditorViewControllerDelegate() = default;
    // The folder was written (not saved to disk: the delegate saves).
    virtual void smartFolderEditor(SmartFolderEditorViewController* editor, SmartFolder* smartFolder) = 0;
};

// The sheet that makes or edits a smart folder: its title, its rules, whether new matches are
// announced, and how its article list groups, sorts and badges. A new folder exists in the store
// only once saved; Cancel writes nothing. Main thread only.
class SmartFolderEditorViewController : public QObject {
    Q_OBJECT
public:
    // `smartFolder` null for a new folder of `account` (the smart-folders account).
    SmartFolderEditorViewController(SmartFolder* smartFolder, Account* account, QObject* parent = nullptr);
    ~SmartFolderEditorViewController() override;

    SmartFolder* smartFolder() const { return m_smartFolder; }
    Account* account() const { return m_account; }
    void setDelegate(SmartFolderEditorViewControllerDelegate* delegate) { m_delegate = delegate; }

    // Makes the sheet on `window` (the application's main window when null) and fills it.
    void loadView(QWidget* window = nullptr);
    // A new folder starts with one condition; then the sheet opens, window-modal.
    void showPanel();

    void saveSmartFolder();
    void closeSmartFolderPanel();

    bool canSaveSmartFolder() const;
    // The largest `pos` among the account's folders; 0 when it has none.
    qint64 getLastSmartFolderPos() const;

    QDialog* smartFolderPanel() const { return m_panel; }
    QLineEdit* titleTextField() const { return m_titleTextField; }
    RuleEditor* predicateEditor() const { return m_predicateEditor; }
    QCheckBox* notificationCheckBox() const { return m_notificationCheckBox; }
    QComboBox* groupByPopUpButton() const { return m_groupByPopUpButton; }
    QComboBox* sortPopUpButton() const { return m_sortPopUpButton; }
    QComboBox* badgePopUpButton() const { return m_badgePopUpButton; }
    QPushButton* saveButton() const { return m_saveButton; }

signals:
    void canSaveSmartFolderChanged(bool canSave);

private:
    void controlTextDidChange();
    void fillFromSmartFolder();

    SmartFolder* m_smartFolder = nullptr;
    Account* m_account = nullptr;
    SmartFolderEditorViewControllerDelegate* m_delegate = nullptr;
    QPointer<QDialog> m_panel;
    QLineEdit* m_titleTextField = nullptr;
    RuleEditor* m_predicateEditor = nullptr;
    QCheckBox* m_notificationCheckBox = nullptr;
    QComboBox* m_groupByPopUpButton = nullptr;
    QComboBox* m_sortPopUpButton = nullptr;
    QComboBox* m_badgePopUpButton = nullptr;
    QPushButton* m_saveButton = nullptr;
};
