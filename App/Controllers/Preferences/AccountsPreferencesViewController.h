#pragma once

#include "AddAccountCredentials.h"
#include "CommandTarget.h"
#include "PreferencesViewController.h"
#include "SyncDelegates.h"
#include "TabBar.h"

#include <QDialog>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <functional>
#include <memory>
#include <vector>

class Account;
class AccountsTableModel;
class ManagedObjectContext;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMimeData;
class QTableView;

// The Accounts pane: the accounts in display order (reordered by dragging), removal of an account
// with everything stored for it, the selected account's own settings, and the add-account sheet
// with one tab per service, also used to log an account in again. The logins themselves run
// behind the save-account handler, which reports back through updateLoginProgressWithErrorText,
// getLastAccountPos and closeAddAccount. Main thread only, but for the deletion of a removed
// account's data.
class AccountsPreferencesViewController : public QObject,
                                          public PreferencesViewController,
                                          public CommandTarget {
    Q_OBJECT
public:
    static inline const QString AccountIndexPasteBoardType = QStringLiteral("QVAccountIndexPasteBoardType");
    static inline const QString DockIconNeedsUpdateNotification =
        QStringLiteral("QVDockIconNeedsUpdateNotification");
    static inline const QString WaitingForSyncText = QStringLiteral("Waiting for sync to finish...");

    // The sheet's tabs in order: tab identifier and the service type of the account it makes.
    struct ServiceTab {
        QString title;
        QString iconName;
        int identifier;
        int serviceType;
    };
    static const QList<ServiceTab>& serviceTabs();
    // The tab of a service that can log in again, -1 for any other service type.
    static int tabIndexForReloginServiceType(int serviceType);
    static constexpr int LocalRSSTabIdentifier = 11;

    enum DropOperation { DropOn, DropAbove };

    // Login or Enable was pressed (after any sync of the account being logged in again stopped):
    // the account's service type, the tab's fields, and the account to log in again (null while
    // adding one).
    using SaveAccountHandler = std::function<void(int serviceType, const AddAccountCredentials& credentials,
                                                  Account* accountToRelogin)>;

    // `accounts` is the application controller's list, read live; the pane never changes it.
    AccountsPreferencesViewController(const QList<Account*>& accounts,
                                      ManagedObjectContext* managedObjectContext);
    ~AccountsPreferencesViewController() override;

    // PreferencesViewController
    QString identifier() const override { return QStringLiteral("AccountsPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return QStringLiteral("Accounts"); }
    QWidget* view() override;
    // Accounts may have come or gone through another sheet meanwhile.
    void viewWillAppear() override { reloadData(); }
    QWidget* initialKeyView() override;
    CommandTarget* commandTarget() override { return this; }

    ManagedObjectContext* managedObjectContext() const { return m_managedObjectContext; }
    const QList<Account*>& accounts() const { return *m_accounts; }
    // The accounts without the smart-folders account, by "pos"; every table row indexes it.
    QList<Account*> sortedAccounts() const;
    Account* selectedAccount() const { return m_selectedAccount; }
    bool isFeverService() const;
    Account* accountToRelogin() const { return m_accountToRelogin; }

    void setAppControllerDelegate(std::weak_ptr<AppControllerDelegate> delegate) {
        m_appControllerDelegate = std::move(delegate);
    }
    // The source list's reload of one account.
    void setReloadAccountHandler(std::function<void(Account*)> handler) {
        m_reloadAccount = std::move(handler);
    }
    void setSaveAccountHandler(SaveAccountHandler handler) { m_saveAccountHandler = std::move(handler); }

    // Outlets (made with the view).
    QDialog* addAccountWindow() const { return m_addAccountWindow; }
    QStackedWidget* servicesTabView() const { return m_servicesTabView; }
    TabBar* tabBar() const { return m_tabBar; }
    QTableView* accountsTableView() const { return m_accountsTableView; }
    AccountsTableModel* accountsTableModel() const { return m_tableModel; }
    QPushButton* loginButton() const { return m_loginButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QProgressBar* loginProgressIndicator() const { return m_loginProgressIndicator; }
    QLabel* errorTextField() const { return m_errorTextField; }
    QLineEdit* instapaperUsernameTextField() const;
    QWidget* panelWindow() const { return m_panelWindow; }
    bool isLoginProgressRunning() const;

    // Actions.
    // Opens the sheet on `window`, or on the pane's own window without one.
    void addAccount(QWidget* window = nullptr);
    void reauthenticateAccount();
    void saveAccount();
    void closeAddAccount();
    // Asks, then removes the selected account (rows and data).
    void removeAccount();
    void openServicePage();
    void showOnDockChanged();
    void bookmarksOrderChanged();
    void sparksValueChanged();

    void waitAccountToFinishSync(Account* account, std::function<void()> handler);
    void reindexAccountPositions();
    qint64 getLastAccountPos() const;
    void updateLoginProgressWithErrorText(const QString& text, bool isVisible);
    void processAccountAddition();
    // Deletes the account's smart folders, articles, folders and itself in batches, off the main
    // thread, then renumbers the remaining accounts.
    void removeAccountFromMoc(Account* account);

    // The sheet's tabs.
    void selectTabAtIndex(int index);
    int selectedTabIndex() const;
    int selectedTabIdentifier() const;
    AddAccountCredentials credentialsForTabIdentifier(int identifier) const;

    // Accounts table: selection and drag and drop.
    void tableViewSelectionDidChange();
    void reloadData();
    QMimeData* tableViewWriteRowsWithIndexes(const QList<int>& rows) const;
    Qt::DropAction tableViewValidateDrop(int proposedRow, DropOperation operation) const;
    bool tableViewAcceptDrop(const QMimeData* data, int row);

    // CommandTarget: the pane's actions.
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

private:
    void awakeFromNib();
    QWidget* makeAccountSettings();
    void makeAddAccountWindow();
    QWidget* makeServicePage(const ServiceTab& tab);
    void offerBuiltInTabOnlyWithoutBuiltInAccount();
    // The bar offers every service's tab, or all but the built-in feed account's.
    void offerTabs(bool withoutBuiltIn);
    void setSelectedAccount(Account* account);
    void updateAccountSettings();
    void setSelectedAccountPreference(const QString& key, const QVariant& value);
    void removeAccountAtRow(int row);
    void setStatusText(const QString& text);
    std::shared_ptr<AppControllerDelegate> delegate() const { return m_appControllerDelegate.lock(); }

    const QList<Account*>* m_accounts;
    ManagedObjectContext* m_managedObjectContext;
    Account* m_selectedAccount = nullptr;
    Account* m_accountToRelogin = nullptr;
    QPointer<QWidget> m_panelWindow;
    std::weak_ptr<AppControllerDelegate> m_appControllerDelegate;
    std::function<void(Account*)> m_reloadAccount;
    SaveAccountHandler m_saveAccountHandler;
    bool m_closingSheet = false;

    std::unique_ptr<QWidget> m_view;
    QPointer<QDialog> m_addAccountWindow;
    AccountsTableModel* m_tableModel = nullptr;
    QTableView* m_accountsTableView = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_removeButton = nullptr;
    QWidget* m_settingsView = nullptr;
    QLabel* m_accountTitleLabel = nullptr;
    QComboBox* m_autoSyncIntervalPopUp = nullptr;
    QCheckBox* m_syncOnStartCheckBox = nullptr;
    QCheckBox* m_cacheImagesCheckBox = nullptr;
    QCheckBox* m_showOnDockCheckBox = nullptr;
    QComboBox* m_groupPopUp = nullptr;
    QComboBox* m_sortPopUp = nullptr;
    QWidget* m_feverSettings = nullptr;
    QCheckBox* m_syncFeverSparksCheckBox = nullptr;
    QCheckBox* m_refreshOnFeverServerCheckBox = nullptr;
    QPushButton* m_reloginButton = nullptr;

    // The sheet's outlets live while the sheet does.
    QPointer<QStackedWidget> m_servicesTabView;
    QPointer<TabBar> m_tabBar;
    // One item per service tab, in the tabs' order; the bar shows those on offer.
    std::vector<std::unique_ptr<TabBarItem>> m_tabItems;
    QPointer<QPushButton> m_loginButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QProgressBar> m_loginProgressIndicator;
    QPointer<QLabel> m_errorTextField;
};
