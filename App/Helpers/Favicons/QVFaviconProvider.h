#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QVFaviconImageLoader;

// Favicons for painted cells (the article list, the source list), which have no view per row to
// hand to the loader: answers the framed icon of any URL's site when it is cached, else asks the
// loader once per site and announces the arrival so the list repaints the rows of that site.
class QVFaviconProvider : public QObject {
    Q_OBJECT
public:
    explicit QVFaviconProvider(QVFaviconImageLoader* loader = nullptr, QObject* parent = nullptr);
    ~QVFaviconProvider() override;

    // The framed icon, or a null image while it is not cached (the caller paints its placeholder).
    QImage faviconForURL(const QUrl& URL);
    bool isLoading(const QUrl& siteURL) const { return m_pending.contains(siteURL); }
    // The framed placeholder shown until a site's icon arrives, made once per image name.
    static QImage placeholderFavicon(const QString& name);

signals:
    // The icon of this site URL (see QVFaviconImageView::baseURL) is now cached.
    void faviconDidArrive(const QUrl& siteURL);

private:
    QVFaviconImageLoader* loader() const;
    void finished(const QUrl& siteURL, bool arrived);

    QPointer<QVFaviconImageLoader> m_loader;
    bool m_ownLoader = false;
    QHash<QUrl, QObject*> m_pending;
    QHash<QUrl, QImage> m_framed;
};
