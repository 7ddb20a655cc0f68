#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <functional>

class QWebEngineDownloadRequest;
class QWebEngineNewWindowRequest;

// What the page's focus script reports to: whether an editable element has the focus.
class QVWebPageEditingFocus : public QObject {
    Q_OBJECT
    // Written by the script: a property write needs no answer from here.
    Q_PROPERTY(bool editing READ isEditing WRITE setEditing NOTIFY editingChanged)
public:
    using QObject::QObject;
    bool isEditing() const { return m_editing; }
    void setEditing(bool editing);

Q_SIGNALS:
    void editingChanged(bool editing);

private:
    bool m_editing = false;
};

// The page of the article web view and of the in-app browser. It decides where every followed link
// goes: loaded here, shown in the in-app browser, handed to the default browser, or refused. Only
// http, https and mailto ever leave the program. Downloads never run: a feed document is handed to
// the subscription sheet, anything else is cancelled.
class QVWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    enum class Role { Article, Browser };
    // How a link reached the page: a navigation (a plain click among others), a request for a new
    // background tab (Ctrl-click, middle click: the default browser), or any other new window.
    enum class LinkOrigin { Navigation, NewBackgroundTab, NewWindow };
    enum class LinkAction { Load, Refuse, ShowInBrowser, OpenExternally };

    struct LinkRequest {
        QUrl url;
        Role role = Role::Article;
        LinkOrigin origin = LinkOrigin::Navigation;
        bool isMainFrame = true;
        bool openLinksInBrowser = false; // the "OpenLinksInBrowser" setting
    };
    static LinkAction decideLink(const LinkRequest& request);

    // "application/rss+xml", "application/atom+xml", "application/rdf+xml", exactly.
    static bool isFeedMIMEType(const QString& mimeType);

    // A loaded document that is a feed: the engine shows feeds as text or XML instead of handing
    // them over as downloads, so the document's type, root element or first characters tell.
    static bool isFeedDocument(const QString& contentType, const QString& rootElement,
                               const QString& textStart);

    using UrlHandler = std::function<void(const QUrl&)>;

    QVWebPage(Role role, QWebEngineProfile* profile, QObject* parent = nullptr);

    Role role() const { return m_role; }
    // An editable element of the shown document has the focus; false again at each new load.
    bool isEditing() const { return m_editingFocus->isEditing(); }

    // Where links leave the program; the default opens them with the desktop's browser or mail client.
    void setExternalOpener(UrlHandler opener) { m_externalOpener = std::move(opener); }
    // Article page: where a plain click goes when links stay in the program (the in-app browser).
    void setShowInBrowserHandler(UrlHandler handler) { m_showInBrowser = std::move(handler); }
    // The main window's subscription sheet, for a feed document that was about to download.
    void setAddSubscriptionForUrl(std::function<void(const QString&)> handler) {
        m_addSubscriptionForUrl = std::move(handler);
    }
    // Asked at each click; the default reads "OpenLinksInBrowser".
    void setOpenLinksInBrowser(std::function<bool()> setting) { m_openLinksInBrowser = std::move(setting); }

Q_SIGNALS:
    // In-app browser: its main frame moves to this page (the controller forgets extracted text).
    void mainFrameNavigationAccepted(const QUrl& url);
    void editingChanged(bool editing);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void handleNewWindow(QWebEngineNewWindowRequest& request);
    void handleDownload(QWebEngineDownloadRequest* download);
    void checkForFeedDocument(bool ok);
    // Carries out a decision that does not load the link here; true when it was carried out.
    void perform(LinkAction action, const QUrl& url);

    Role m_role;
    QVWebPageEditingFocus* m_editingFocus;
    UrlHandler m_externalOpener;
    UrlHandler m_showInBrowser;
    std::function<void(const QString&)> m_addSubscriptionForUrl;
    std::function<bool()> m_openLinksInBrowser;
    // The feed document being left, so that a second finish of it is not handled again.
    QUrl m_leavingFeed;
};
