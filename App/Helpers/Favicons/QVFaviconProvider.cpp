#include "QVFaviconProvider.h"

#include "Error.h"
#include "ImageFilters.h"
#include "QVColorThemeManager.h"
#include "QVFaviconImageLoader.h"
#include "QVFaviconImageView.h"

#include <functional>

namespace {

// The loader's target for one site: its actions carry no URL, so each site gets its own.
class FaviconRequest : public QObject {
    Q_OBJECT
public:
    FaviconRequest(const QUrl& site, std::function<void(const QUrl&, bool)> done, QObject* parent)
        : QObject(parent), m_site(site), m_done(std::move(done)) {}

public slots:
    void imageLoaded(const QImage& image) { m_done(m_site, !image.isNull()); }
    void imageFailed(const Error&) { m_done(m_site, false); }

private:
    QUrl m_site;
    std::function<void(const QUrl&, bool)> m_done;
};

} // namespace

QVFaviconProvider::QVFaviconProvider(QVFaviconImageLoader* loader, QObject* parent)
    : QObject(parent), m_loader(loader), m_ownLoader(loader != nullptr) {
    // Frames follow the theme's border colour.
    connect(&QVColorThemeManager::sharedManager(), &QVColorThemeManager::colorThemeDidChange, this,
            [this] { m_framed.clear(); });
}

QVFaviconProvider::~QVFaviconProvider() {
    if (QVFaviconImageLoader* l = loader())
        for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
            l->cancelLoadingURL(it.key(), it.value());
}

QVFaviconImageLoader* QVFaviconProvider::loader() const {
    return m_ownLoader ? m_loader.data() : &QVFaviconImageLoader::sharedLoader();
}

QImage QVFaviconProvider::faviconForURL(const QUrl& URL) {
    const QUrl site = QVFaviconImageView::baseURL(URL);
    QVFaviconImageLoader* l = loader();
    if (site.isEmpty() || !l)
        return QImage();
    if (const auto framed = m_framed.constFind(site); framed != m_framed.constEnd())
        return *framed;
    const QImage icon = l->imageFromCacheForURL(site);
    if (!icon.isNull())
        return *m_framed.insert(site, imagefilters::faviconWithBorder(icon));
    if (!m_pending.contains(site)) {
        auto* request = new FaviconRequest(
            site, [this](const QUrl& s, bool arrived) { finished(s, arrived); }, this);
        m_pending.insert(site, request);
        l->loadImageWithURL(site, request, "imageLoaded", "imageFailed");
    }
    return QImage();
}

void QVFaviconProvider::finished(const QUrl& siteURL, bool arrived) {
    if (QObject* request = m_pending.take(siteURL))
        request->deleteLater();
    if (arrived)
        emit faviconDidArrive(siteURL);
}

#include "QVFaviconProvider.moc"
