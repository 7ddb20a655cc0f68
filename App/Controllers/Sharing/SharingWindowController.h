#pragma once

#include "SharingServices.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <limits>
#include <optional>

class BufferAccountItem;
class ManagedObjectContext;
class QCheckBox;
class QCompleter;

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The row of Buffer profiles to post to, one toggle per profile (on for the default one).
class BufferAccountsView : public QWidget {
    Q_OBJECT
public:
    explicit BufferAccountsView(QWidget* parent = nullptr);
    // Takes the items; the buttons are rebuilt and the progress indicator goes.
    void setBufferAccounts(const QList<BufferAccountItem*>& accounts);
    // Turns while the profiles load (from the view's making); stopped, it hides.
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    void stopProgressIndicator();
    QList<BufferAccountItem*> bufferAccounts() const { return m_accounts; }
    QList<QToolButton*> buttons() const { return m_buttons; }
    QList<BufferAccountItem*> enabledAccounts() const;
    // Whether the first profile of that network is on; false without one.
    bool isAccountEnabled(int network) const;
    // 140 with the first Twitter profile on, else 256 with the first App.net one on, else none (0).
    int characterLimit() const;
    bool isCharacterLimitHidden() const { return characterLimit() == 0; }
    void setAvatarCacheDirectory(const QString& directory) { m_cacheDirectory = directory; }

Q_SIGNALS:
    void profileStateDidChange();

private:
    void updateButtons();
    QList<BufferAccountItem*> m_accounts;
    QList<QToolButton*> m_buttons;
    QString m_cacheDirectory;
    QProgressBar* m_progressIndicator = nullptr;
};

// Runs one share request for one target: at once for a built-in target, else in a window-modal
// dialog on the main window that asks for a login, the details or the Buffer update as needed.
class SharingWindowController : public QObject {
    Q_OBJECT
public:
    enum View : qint64 {
        LoginView = 0,
        DetailsView = 1,
        OAuthLoginView = 2,
        BufferView = 3,
        NoView = std::numeric_limits<qint64>::max(),
    };
    static inline const QString SharePinboardAsReadKey = QStringLiteral("SharePinboardAsRead");
    static inline const QString SharePinboardAsSharedKey = QStringLiteral("SharePinboardAsShared");
    static inline const QString ShareBufferAsNowKey = QStringLiteral("ShareBufferAsNow");

    SharingWindowController(const SharingItem& item, SharingServices& registry, QWidget* window);
    ~SharingWindowController() override;

    void show();
    // The dialog, made when a view is first shown; null before.
    QDialog* window() const { return m_window; }
    SharingService* sharingService() const { return m_service; }
    View visibleView() const;
    bool isRead() const { return m_isRead; }
    bool isShared() const { return m_isShared; }
    qint64 charactersRemaining() const;
    QString charactersRemainingText();

    void acceptClicked();
    void closeWindow();
    // Starts the pulse of the view on the main queue; nothing for none.
    static void addPulseAnimationToToolbarButton(QWidget* button);
    // Where the tags to complete come from: the Pinboard account's tags; none without a store.
    void setManagedObjectContext(ManagedObjectContext* context) { m_context = context; }
    // The stored tags starting with the text, case-insensitively, each once.
    QStringList tagCompletions(const QString& substring);
    QCompleter* tagCompleter() const { return m_tagCompleter; }

Q_SIGNALS:
    // The request has ended (shared, failed or dismissed).
    void finished();

private:
    void loadWindow();
    void beginSheet();
    void setContentView(View view);
    void showLoginView();
    void showDetailsView();
    void saveOrDisplayDetailsView();
    void saveUrl();
    void saveBufferUrl();
    void handleLogin();
    void handleOAuthLogin();
    void handleDetail();
    void loginEnded(const Error& error);
    void shareEnded(const Error& error);
    // The completion of a send: it tells the registry and then this sheet.
    SharingService::Completion sendCompletion();
    void updateAcceptButton();
    void updateBufferUI();
    void showError(const QString& text);
    QWidget* makeLoginView();
    QWidget* makeDetailsView();
    QWidget* makeOAuthLoginView();
    QWidget* makeBufferView();

    SharingServices& m_registry;
    QPointer<QWidget> m_mainWindow;
    SharingItem m_item;
    bool m_isRead = false;
    bool m_isShared = false;
    QPointer<SharingService> m_service;

    QPointer<QDialog> m_window;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_views[4] = {};
    QLabel* m_loginTitle = nullptr;
    QLabel* m_detailTitle = nullptr;
    QLabel* m_oauthLoginTitle = nullptr;
    QLabel* m_oauthLoginDescription = nullptr;
    QLabel* m_errorTextField = nullptr;
    QLineEdit* m_usernameTextField = nullptr;
    QLineEdit* m_passwordTextField = nullptr;
    QLineEdit* m_titleTextField = nullptr;
    QPlainTextEdit* m_descriptionTextField = nullptr;
    QLineEdit* m_tagsField = nullptr;
    QPlainTextEdit* m_bufferTextField = nullptr;
    QLabel* m_bufferCharacterCountTextField = nullptr;
    QCheckBox* m_bufferNowButton = nullptr;
    QCheckBox* m_isReadButton = nullptr;
    QCheckBox* m_isSharedButton = nullptr;
    BufferAccountsView* m_bufferAccountsView = nullptr;
    QPushButton* m_acceptButton = nullptr;
    QPushButton* m_dismissButton = nullptr;
    QCompleter* m_tagCompleter = nullptr;
    ManagedObjectContext* m_context = nullptr;
    std::optional<QStringList> m_serviceTags;
    bool m_busy = false;
};
