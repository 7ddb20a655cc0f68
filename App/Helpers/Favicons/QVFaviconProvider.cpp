/*
 * Gives framed favicons to callers that need an answer at once. faviconForURL returns a cached
 * icon, or a null image after making sure that a load for the site is pending. The loader's answer
 * reaches a small request object, whose callback removes it and signals an arrival, so that the
 * caller can ask again. Framed copies are kept until the theme changes.
 */
#include "QVFaviconProvider.h"

#include "AppImages.h"
#include "Error.h"
#include "ImageFilters.h"
#include "QVColorThemeManager.h"
#include "QVFaviconImageLoader.h"
#include "QVFaviconImageView.h"

#include <QPainter>

#include <functional>

namespace {

// The loader's target for one site: its actions carry no URL, so each site gets its own.
class FaviconRequest : public QObject {
    Q_OBJECT
public:
    FaviconRequest(const QUrl& site, std::function<void(const QUrl&, bool)> done, QObject* parent)
        : QObject(parent), m_site(site), m_done(std::move(done)) {}

public slots:
    // A null image counts as no arrival. The loader finds these slots by the names given in
    // faviconForURL, so both places must agree.
    void imageLoaded(const QImage& image) { m_done(m_site, !image.isNull()); }
    void imageFailed(const Error&) { m_done(m_site, false); }

private:
    QUrl m_site;
    std::function<void(const QUrl&, bool)> m_done;
};

// A drawn stand-in for an icon image the program does not ship: a feed symbol or a blank page.
QImage drawnPlaceholder(const QString& name) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (name == QLatin1String("defaultFaviconRSS")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xf2, 0x8a, 0x1e));
        painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(4.5, 11.5), 1.6, 1.6);
        painter.setPen(QPen(Qt::white, 1.8));
        painter.setBrush(Qt::NoBrush);
        // Both rectangles are centred on the dot at (4.5, 11.5), with radii of 7.5 and 12.5.
        // Angles count in sixteenths of a degree, so 90 * 16 is a quarter circle from the right up
        // to the top.
        painter.drawArc(QRectF(-3, 4, 15, 15), 0 * 16, 90 * 16);
        painter.drawArc(QRectF(-8, -1, 25, 25), 0 * 16, 90 * 16);
    } else {
        painter.setPen(QPen(QColor(0x9a, 0x9a, 0x9a), 1.2));
        painter.setBrush(QColor(0xee, 0xee, 0xee));
        painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        painter.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        painter.drawEllipse(QRectF(5, 1.5, 6, 13));
    }
    return image;
}

} // namespace

QVFaviconProvider::QVFaviconProvider(QVFaviconImageLoader* loader, QObject* parent)
    : QObject(parent), m_loader(loader), m_ownLoader(loader != nullptr) {
    // Frames follow the theme's border colour.
    connect(&QVColorThemeManager::sharedManager(), &QVColorThemeManager::colorThemeDidChange, this,
            [this] { m_framed.clear(); });
}

QVFaviconProvider::~QVFaviconProvider() {
    // The requests are children of this object and are destroyed after this body, so they are
    // withdrawn while they still exist.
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
        // Entered before the load starts, because finished() must find the entry even if the
        // outcome comes at once. Further calls for the site start no second request while it is
        // there.
        m_pending.insert(site, request);
        // The failure slot matters as well: without it a failed site would stay in m_pending and
        // not be asked for again.
        l->loadImageWithURL(site, request, "imageLoaded", "imageFailed");
    }
    return QImage();
}

void QVFaviconProvider::finished(const QUrl& siteURL, bool arrived) {
    // Deleted later, because this runs inside a slot of that very request. The entry is gone
    // before the signal, so a listener can call faviconForURL again right away.
    if (QObject* request = m_pending.take(siteURL))
        request->deleteLater();
    if (arrived)
        emit faviconDidArrive(siteURL);
}

#include "QVFaviconProvider.moc"

QImage QVFaviconProvider::placeholderFavicon(const QString& name) {
    static QHash<QString, QImage> framed;
    // The frames carry the theme's border colour.
    static const QMetaObject::Connection themeChanges =
        QObject::connect(&QVColorThemeManager::sharedManager(), &QVColorThemeManager::colorThemeDidChange,
                         [] { framed.clear(); });
    Q_UNUSED(themeChanges);
    if (const auto it = framed.constFind(name); it != framed.constEnd())
        return *it;
    const QImage shipped = AppImages::image(name);
    const QImage icon = shipped.isNull() ? drawnPlaceholder(name) : shipped;
    return *framed.insert(name, imagefilters::faviconWithBorder(icon));
}
