/*
 * Shows one favicon and fades from the old image to the new one. setImageURL reduces an address to
 * its site and asks the loader, which later calls setImageAnimated by name; that starts the fade,
 * and each step of it repaints the widget. The view stores no pending URL but asks the loader
 * which one it waits for.
 */
#include "QVFaviconImageView.h"

#include "ImageFilters.h"
#include "QVFaviconImageLoader.h"

#include <QPainter>
#include <QVariantAnimation>

QVFaviconImageView::QVFaviconImageView(QWidget* parent) : QWidget(parent) {
    setUp();
}

void QVFaviconImageView::setUp() {
    m_crossfadeImages = true;
    m_crossfadeDuration = 0.2;
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // Reaching the end releases the old image. A fade stopped halfway does not get here, so
    // setImage has to clear it itself.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        m_previousImage = QImage();
        update();
    });
}

QVFaviconImageView::~QVFaviconImageView() {
    m_fade->stop();
    // Withdraw, so the loader never delivers to a view that is gone.
    if (m_askedLoader) {
        // This lookup would create the shared loader if there is none yet, hence the test that the
        // view has ever asked.
        const QUrl pending = imageURL();
        if (QVFaviconImageLoader* l = loader(); l && !pending.isEmpty())
            l->cancelLoadingURL(pending, this);
    }
}

void QVFaviconImageView::setLoader(QVFaviconImageLoader* loader) {
    m_loader = loader;
    // Stays set after the loader is gone, so loader() then gives null instead of falling back to
    // the shared one.
    m_ownLoader = true;
}

QVFaviconImageLoader* QVFaviconImageView::loader() const {
    return m_ownLoader ? m_loader.data() : &QVFaviconImageLoader::sharedLoader();
}

QUrl QVFaviconImageView::baseURL(const QUrl& URL) {
    const QString scheme = URL.scheme().toLower();
    if (!URL.isValid() || URL.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    // User name, path, query and fragment are left out, so the pages of one site yield equal keys.
    // Without an explicit port, port() is -1, which leaves it unset here too.
    QUrl base;
    base.setScheme(URL.scheme().toLower());
    base.setHost(URL.host());
    // A site on another port serves its page and icon there, not on the default port.
    base.setPort(URL.port());
    if (!base.isValid() || base.host().isEmpty())
        return QUrl();
    return base;
}

void QVFaviconImageView::setImageURL(const QUrl& URL) {
    if (URL.isEmpty())
        return;
    QVFaviconImageLoader* l = loader();
    if (!l)
        return;
    m_askedLoader = true;
    const QUrl site = baseURL(URL);
    // A reused view must not end up with the icon of the site it showed before.
    const QUrl pending = imageURL();
    // A pending request for the same site is left alone. An address that is no web site gives an
    // empty site, which differs from the pending one and so withdraws it.
    if (!pending.isEmpty() && pending != site)
        l->cancelLoadingURL(pending, this);
    if (!site.isEmpty())
        l->loadImageWithURL(site, this, ImageAction);
}

QUrl QVFaviconImageView::imageURL() const {
    QVFaviconImageLoader* l = loader();
    return l ? l->URLForTarget(this, ImageAction) : QUrl();
}

QImage QVFaviconImageView::imageFromCacheForURL(const QUrl& URL) const {
    const QUrl site = baseURL(URL);
    QVFaviconImageLoader* l = loader();
    return site.isEmpty() || !l ? QImage() : l->imageFromCacheForURL(site);
}

void QVFaviconImageView::setImage(const QImage& image) {
    m_fade->stop();
    m_previousImage = QImage();
    m_image = image;
    update();
}

bool QVFaviconImageView::isCrossfading() const {
    return m_fade->state() == QAbstractAnimation::Running;
}

void QVFaviconImageView::setImageAnimated(const QImage& image) {
    const QImage framed = imagefilters::faviconWithBorder(image);
    if (!m_crossfadeImages || m_crossfadeDuration <= 0) {
        setImage(framed);
        return;
    }
    m_fade->stop();
    // An icon that arrives during a fade starts a new one from the image that was fading in.
    m_previousImage = m_image;
    m_image = framed;
    m_fade->setDuration(int(m_crossfadeDuration * 1000));
    m_fade->start();
}

void QVFaviconImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // At a progress of 0.25 the old image is drawn at 0.75 and the new one at 0.25. Without a
    // fade, 1.0 leaves just the new one.
    const double progress = isCrossfading() ? m_fade->currentValue().toDouble() : 1.0;
    const auto draw = [&](const QImage& image, double opacity) {
        if (image.isNull() || opacity <= 0)
            return;
        painter.setOpacity(opacity);
        // A 32x16 image in a 22x22 view is drawn 22x11, at y = 5.
        const QSize size = image.size().scaled(this->size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                          image);
    };
    draw(m_previousImage, 1.0 - progress);
    draw(m_image, progress);
}
