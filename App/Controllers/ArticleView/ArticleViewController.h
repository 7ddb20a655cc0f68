#pragma once

#include "ArticlePageContent.h"
#include "ArticleViewControllerDelegate.h"
#include "CommandTarget.h"
#include "Error.h"
#include "NotificationCenter.h"
#include "QVWebView.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

class ArticlePaneWindowDelegate;
class CNBaseView;
class QLabel;
class QVBottomToolbar;
class QVLoadProgressIndicator;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWidget;
class UserDefaults;

// Runs the article pane: shows the selected article in the themed page, switches it (or the page
// of the in-app browser) to the readable text of the extraction service and back, runs the in-app
// browser as a second web view in place of the article, and routes link clicks, feed documents and
// load failures. The web views are made once, on `loadView`, and reused for every article.
// Main thread only.
class ArticleViewController : public QObject, public ArticleViewControllerDelegate, public CommandTarget {
    Q_OBJECT
public:
    static inline const QString WebParserDidStartLoadingNotification =
        QStringLiteral("QVWebParserDidStartLoadingNotification");
    // Object: none while extracted text is (about to be) shown, a null pointer (QVariant of
    // std::nullptr_t) for the page's own content, the Error when the extraction failed.
    static inline const QString WebParserDidFinishLoadingNotification =
        QStringLiteral("QVWebParserDidFinishLoadingNotification");
    static inline const QString ExtractionErrorTitle =
        QStringLiteral("Mercury web parser couldn't fetch the page");

    using ExtractionHandler = std::function<void(const QVariantMap& article, const Error& error)>;
    // Fetches the readable text of a page; the handler runs once, on the main thread.
    using TextExtractor = std::function<void(const QString& url, ExtractionHandler handler)>;
    using UrlHandler = std::function<void(const QUrl&)>;

    // `profile`: the web profile of both views (not owned); null makes a private one on `loadView`.
    explicit ArticleViewController(UserDefaults& defaults, QWebEngineProfile* profile = nullptr,
                                   QObject* parent = nullptr);
    ~ArticleViewController() override;

    // The pane ("articleView"); it holds the placeholder until `loadView` makes the web views.
    QWidget* view() const { return m_view; }
    // Makes both web views (once) and loads the template into the article web view.
    void loadView();
    bool isViewLoaded() const { return m_webView != nullptr; }

    QVWebView* webView() const { return m_webView; }
    QVWebView* externalWebView() const { return m_externalWebView; }
    CNBaseView* articleBackgroundView() const { return m_articleBackgroundView; }
    QVBottomToolbar* bottomToolbar() const { return m_bottomToolbar; }
    QLabel* linkInfoTextField() const;
    QVLoadProgressIndicator* loadProgressIndicator() const { return m_loadProgressIndicator; }

    // Seams: the extraction service (default: the Mercury client), where links leave the program
    // (default: the desktop), how an error is shown (default: a box on the main window), and the
    // main window's subscription sheet for feed documents.
    void setTextExtractor(TextExtractor extractor) { m_textExtractor = std::move(extractor); }
    void setExternalOpener(UrlHandler opener);
    void setErrorPresenter(std::function<void(const Error&, const QString&)> presenter) {
        m_errorPresenter = std::move(presenter);
    }
    void setAddSubscriptionForUrl(std::function<void(const QString&)> handler) {
        m_addSubscriptionForUrl = std::move(handler);
    }

    // ArticleViewControllerDelegate
    void articleDidReloaded() override;
    void openInBrowser() override;
    void setTextOfBackgroundView(const QString& text) override;
    Bookmark* bookmark() const override { return m_bookmark; }
    void setBookmark(Bookmark* bookmark) override;
    QString searchKeyword() const override { return m_searchKeyword; }
    void setSearchKeyword(const QString& keyword) override;

    // Readable text: switching to it and back fades over the change of the page.
    static constexpr int ReadableTextFadeMs = 400;
    static QVWebView::Transition readableTextTransition();
    void toggleContentWithMercury();
    bool isWebParserContentVisible() const;
    const std::optional<QVariantMap>& webParserContent() const { return m_webParserContent; }
    const std::optional<QVariantMap>& externalWebParserContent() const { return m_externalWebParserContent; }

    // Printing: a window-modal print dialog ("printDialog") on the window; once accepted, the article
    // page, or the in-app browser's page while it shows, goes to the chosen printer.
    void printShownPage(QWidget* window);

    // The window that swaps the two web views (animated) and runs the folders pane; without one
    // the views swap in place. Not owned.
    void setMainWindowControllerDelegate(ArticlePaneWindowDelegate* delegate) { m_windowDelegate = delegate; }
    ArticlePaneWindowDelegate* mainWindowControllerDelegate() const { return m_windowDelegate; }
    // Shows or hides one web view alone (the window's swap); the browser takes its progress bar along.
    void setArticleWebViewVisible(bool visible);
    void setExternalWebViewVisible(bool visible);
    // What the web view shows now; null while it paints nothing (a grab of one colour).
    QPixmap snapshotOfWebView(QVWebView* view) const;

    // Arrow keys in a web view. Left: out of the browser, or out of focus mode. Right in the article:
    // by "RightKeyBehaviorIndex", 1 the item's readable text in the browser widened over the folders pane,
    // 2 nothing, else View Original; in the browser: focus mode. False where the window is to move the
    // keys on to the next or previous view: where the key means nothing, and after Left in the
    // article in focus mode.
    bool leftArrowPressed(QVWebView* view);
    bool rightArrowPressed(QVWebView* view);

    // The in-app browser
    void viewOriginal();
    void closeExternalBrowser() { hideExternalBrowser(); }
    // Back in the in-app browser: to the web page before this one, or from its first page back to
    // the article (never to the blank page that parts one browsing from the last).
    bool canGoBackInExternalBrowser() const { return isExternalBrowserVisible(); }
    void goBackInExternalBrowser();
    void stopReloadPage(int state);
    void showExternalBrowser();
    void hideExternalBrowser();
    bool isExternalBrowserVisible() const;
    bool isArticleWebViewVisible() const;
    void loadOriginalUrl();
    void externalBrowserLoadRequest(const QUrl& url, bool forced);
    QUrl externalBrowserURL() const { return m_externalBrowserURL; }

    // The page (template, fill, style, companion pages)
    void loadBaseHtml();
    void loadBaseHtmlInWebView(QVWebView* view);
    void updateArticleDOMWithContentInWebView(QVWebView* view);
    void updateArticleStyleInWebView();
    void updateArticleStyleInExternalWebView();
    void clearContentOfWebView(QVWebView* view);
    // Marks up the page's code blocks when "HighlightSyntaxOfCodeSnippets" is on, then calls `done`.
    void highlightSyntaxOfCodeSnippetsIfRequiredInWebView(QVWebView* view, const std::function<void()>& done);
    void loadEmptyHTMLToWebView(QVWebView* view);
    void loadOfflinePage();
    // What the article web view shows for the current article (empty without one).
    ArticlePageContent articlePageContent() const;
    // Asks the shown article's markup with its videos looked up; shows it when it differs from `shown`.
    void lookUpVideos(const QString& shown);
    // Whether the looked-up markup belongs to the article and markup shown now.
    bool hasVideoHtml() const;

    // Load failures as the web engine reports them: a cancelled load (-3) is silent; offline
    // (-106) in the in-app browser shows the offline page, any other failure there an alert
    // (LoadFailureTitle, below it `loadFailureText`) over the page before, not over the engine's
    // error page; the article web view's are logged. An HTTP
    // error that came with the server's page is no failure: that page shows.
    static inline const QString LoadFailureTitle = QStringLiteral("Failed to load page");
    void didFailLoad(QVWebView* view, int errorCode, const QString& description, const QUrl& url = QUrl());
    // Plain text for the engine's description of a failed load of `url` (a network error's name or
    // its error page's markup), naming the address.
    static QString loadFailureText(const QUrl& url, const QString& description);
    void updateProgressOfWebView(QVWebView* view, double value);

    QString hoverLink() const { return m_hoverLink; }
    void setHoverLink(const QString& link);
    void updateHoveredLink();

    // Re-reads the theme and the font settings, refilling the pages.
    void themeChanged();
    void setupControlColors();

    // CommandTarget
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

    static QUrl offlinePageUrl();

    // Reading position (while "SaveAndRestoreReadingPositions" is on): the shown article's scroll
    // position is stored as its progress before another article is shown and at quit, and scrolled
    // back to half a second after its page is filled.
    static inline const QString ReadProgressErrorTitle =
        QStringLiteral("Failed to update read progress on bookmark");
    void restoreScrollPosition();
    void updateScrollPosition();
    bool saveAndRestoreReadingPositions() const { return m_saveAndRestoreReadingPositions; }

Q_SIGNALS:
    void bookmarkChanged(Bookmark* bookmark);
    // The fill of a page has run (the template holds the article or the extracted text).
    void pageFilled(QVWebView* view);
    // The reading position of the item has been scrolled back to (or there was none to go to); from
    // here on the settle time runs before a new position counts.
    void readingPositionRestored(Bookmark* bookmark);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void displayTextContentInWebView();
    void showArticlePage();
    void showMercuryContent();
    void showReadableTextInWidenedBrowser();
    void hideMercuryContent();
    void postParserFinished(const QVariant& object);
    void setExternalBrowserVisible(bool visible);
    // Back to the article for another one (or none): never left behind the browser.
    void leaveExternalBrowserForArticle();
    void connectWebView(QVWebView* view);
    // The reader's text size (the view's zoom), kept across launches; Ctrl++ and Ctrl+- in a page step it.
    void setupTextSize(QVWebView* view);
    void changeTextSize(QVWebView* view, bool larger);
    bool handleTextSizeKey(QObject* receiver, QEvent* event);
    void webViewLoadFinished(QVWebView* view, bool ok);
    // Readies the hidden article web view to draw, once: shown and hidden with nothing on screen.
    void primeArticleWebView();
    void webViewLoadingChanged(QVWebView* view, const QWebEngineLoadingInfo& info);
    // Forgets the browsed page and its extracted text; a later extraction answer for it is dropped.
    void forgetExternalBrowserPage();
    void applyStyle(QVWebView* view, bool inAppBrowser);
    void announceRestore(quint64 fill);
    void layoutOverlays();
    void showArticleInBrowser(const QUrl& url);
    QString imagesDirectory() const;

    UserDefaults& m_defaults;
    QPointer<QWebEngineProfile> m_profile;
    bool m_ownsProfile = false;
    QPointer<QWidget> m_view;
    CNBaseView* m_articleBackgroundView = nullptr;
    QVBottomToolbar* m_bottomToolbar = nullptr;
    QVLoadProgressIndicator* m_loadProgressIndicator = nullptr;
    QPointer<QVWebView> m_webView;
    QPointer<QVWebView> m_externalWebView;

    Bookmark* m_bookmark = nullptr;
    QString m_searchKeyword;
    QString m_hoverLink;
    std::optional<QVariantMap> m_webParserContent;
    // The shown article's markup with its video players filled in by the background lookup, for the
    // content generation and stored markup it was asked for (the page shows first, the players when
    // it answers).
    std::optional<QString> m_videoHtml;
    QString m_videoSourceHtml;
    quint64 m_videoGeneration = 0;
    quint64 m_videoLookupGeneration = 0;
    std::optional<QVariantMap> m_externalWebParserContent;
    QUrl m_externalBrowserURL;
    // The article web view holds the loaded template (filled in place), or one is on its way.
    bool m_templateReady = false;
    bool m_templateLoading = false;
    bool m_articleWebViewPrimed = false;
    // Bumped whenever the article or the browsed page changes, so a late extraction answer is dropped.
    quint64 m_contentGeneration = 0;
    // Per view, counts fills and template loads: a fill that finishes after a newer one started
    // (the highlighter makes fills slow) announces nothing.
    QHash<const QVWebView*, quint64> m_fills;
    // Set as the controller goes: a page going with its view answers its pending scripts then, and
    // those answers must not reach the half-destroyed view.
    bool m_closing = false;
    bool m_saveAndRestoreReadingPositions = false;
    // Since the last position restore; invalid before the first.
    QElapsedTimer m_dateOpened;
    // The shown item's position is not restored yet: nothing the page shows is its to save.
    bool m_restorePending = false;

    TextExtractor m_textExtractor;
    UrlHandler m_externalOpener;
    std::function<void(const Error&, const QString&)> m_errorPresenter;
    std::function<void(const QString&)> m_addSubscriptionForUrl;
    ArticlePaneWindowDelegate* m_windowDelegate = nullptr;
    QList<NotificationCenter::Token> m_observers;
};
