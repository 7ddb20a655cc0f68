#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

// Serves the article pages from the program's own scheme: the template, its stylesheets and scripts
// from the resources, the theme stylesheets, and the cached article images of exactly the "images"
// folder. Every other path is refused, so a page shown here never reaches local files.
class ArticlePageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static inline const QString SchemeName = QStringLiteral("skimlark-page");
    static inline const QString Host = QStringLiteral("article");

    // Must run before the QApplication exists.
    static void registerUrlScheme();
    // Makes the page resources (":/article/") available; the library that holds them is static.
    static void initResources();

    static QUrl baseUrl();
    static QUrl templateUrl();
    // The address under which a file of the images folder is served.
    static QUrl imageUrl(const QString& fileName);
    // The scheme's address of a theme stylesheet resource (":/themes/NAME.css" or "qrc:/themes/NAME.css");
    // empty for anything else.
    static QUrl themeStylesheetUrl(const QUrl& resourceUrl);
    static bool isSchemeUrl(const QUrl& url);

    // What a request resolves to: a resource or a file to send, or nothing (refused).
    struct Resolution {
        QString filePath; // a ":/" resource path or a file inside the images folder; empty: refused
        QByteArray mimeType;
        bool isImage = false;
    };
    // Pure: decides from the address and the requesting page's origin (empty for our own loads).
    static Resolution resolve(const QUrl& url, const QUrl& initiator, const QString& imagesDirectory);

    // `imagesDirectory`: the application files folder's "images" folder.
    explicit ArticlePageSchemeHandler(const QString& imagesDirectory, QObject* parent = nullptr);
    const QString& imagesDirectory() const { return m_imagesDirectory; }

    // Installs one handler on the profile unless it has one already.
    static void installOn(class QWebEngineProfile* profile, const QString& imagesDirectory);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QString m_imagesDirectory;
};
