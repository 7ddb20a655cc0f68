#pragma once

#include "Error.h"
#include "QVFeedLinkItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class Account;
class Folder;
class QComboBox;
#include <QDialog>
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;
class SubscriptionWindowControllerDelegate;

// The subscribe sheet: the user picks a feed account and a folder and types an address; the sheet
// finds the feeds the address is or announces, subscribes at once to a single one and offers the
// choice when there are several. Only http and https addresses are taken. Main thread only.
class SubscriptionWindowController : public QObject {
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark.Subscription");
    enum ErrorCode { UnsupportedAddress = 1, NoFeedFound = 2, AlreadySubscribed = 3 };

    // `selectedAccount`, `selectedFolder` and `url` may be null.
    SubscriptionWindowController(const QList<Account*>& accounts, Account* selectedAccount,
                                 Folder* selectedFolder, const QString& url, QObject* parent = nullptr);
    ~SubscriptionWindowController() override;

    const QList<Account*>& accounts() const { return m_accounts; }
    Account* selectedAccount() const { return m_selectedAccount; }
    Folder* selectedFolder() const { return m_selectedFolder; }
    const QList<QVFeedLinkItem>& feedLinkItems() const { return m_feedLinkItems; }
    SubscriptionWindowControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(SubscriptionWindowControllerDelegate* delegate) { m_delegate = delegate; }

    QDialog* window() const { return m_window; }
    QComboBox* servicePopUpButton() const { return m_servicePopUpButton; }
    QComboBox* foldersPopUpButton() const { return m_foldersPopUpButton; }
    QLineEdit* urlTextField() const { return m_urlTextField; }
    QComboBox* feedLinkItemsPopupButton() const { return m_feedLinkItemsPopupButton; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QLabel* errorTextField() const { return m_errorTextField; }
    QPushButton* dismissButton() const { return m_dismissButton; }
    QPushButton* acceptButton() const { return m_acceptButton; }
    // Address entry (true) or the choice among the found feeds (false).
    bool isAddressEntry() const;

    // Opens the sheet on the window (the application's main window when null).
    void show(QWidget* parentWindow = nullptr);

    void setupServicePopupButton();
    void setupFolderPopupButton();
    void setupFeedLinkItemsPopupButton();
    void setupFields();
    void switchService();
    void acceptSheet();
    void cancelSheet();
    void showFeedItems(const QList<QVFeedLinkItem>& items);
    void completeFeedAddition(const QString& url);
    void feedAdditionDidFinished(const Error& error);
    void disableControls();
    void enableControls();

    // The address as typed, made into the one that is looked up: "http://" in front when it names
    // no scheme; a null string and the error when its scheme is not http or https.
    static QString addressFromInput(const QString& text, Error* error);

Q_SIGNALS:
    // The sheet ended (subscribed or cancelled).
    void sheetEnded();

private:
    void windowDidLoad();
    void buildWindow();
    void startSpinner();
    void stopSpinner();
    void showError(const Error& error);
    bool isAlreadySubscribed(const QString& url) const;

    QList<Account*> m_accounts;
    Account* m_selectedAccount = nullptr;
    Folder* m_selectedFolder = nullptr;
    QString m_url;
    QList<Account*> m_offeredAccounts;
    QList<QVFeedLinkItem> m_feedLinkItems;
    SubscriptionWindowControllerDelegate* m_delegate = nullptr;
    // Discovery and subscription answers find the sheet gone when it was closed meanwhile.
    std::shared_ptr<char> m_life = std::make_shared<char>();

    QPointer<QDialog> m_window;
    QComboBox* m_servicePopUpButton = nullptr;
    QComboBox* m_foldersPopUpButton = nullptr;
    QLineEdit* m_urlTextField = nullptr;
    QComboBox* m_feedLinkItemsPopupButton = nullptr;
    QLabel* m_urlLabel = nullptr;
    QLabel* m_feedLinkItemsLabel = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QLabel* m_errorTextField = nullptr;
    QPushButton* m_dismissButton = nullptr;
    QPushButton* m_acceptButton = nullptr;
};
