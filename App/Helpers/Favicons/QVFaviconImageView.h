#pragma once

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QVariantAnimation;
class QVFaviconImageLoader;

// Shows a site's framed favicon by any URL of the site, cross-fading from the image shown before.
class QVFaviconImageView : public QWidget {
    Q_OBJECT
public:
    static inline const QByteArray ImageAction = QByteArrayLiteral("setImageAnimated");

    explicit QVFaviconImageView(QWidget* parent = nullptr);
    ~QVFaviconImageView() override;

    // The loader this view asks; the shared loader unless set.
    void setLoader(QVFaviconImageLoader* loader);
    // Null when the loader set went away.
    QVFaviconImageLoader* loader() const;

    // The site URL (scheme, host and port) of any URL; empty without an http or https scheme or a
    // host.
    static QUrl baseURL(const QUrl& URL);

    // Loads the icon of the URL's site. An empty URL changes nothing; any other withdraws the
    // request still pending for an earlier site.
    void setImageURL(const QUrl& URL);
    // The site URL this view waits for; empty when none.
    QUrl imageURL() const;
    QImage imageFromCacheForURL(const QUrl& URL) const;

    QImage image() const { return m_image; }
    void setImage(const QImage& image);

    bool crossfadeImages() const { return m_crossfadeImages; }
    void setCrossfadeImages(bool on) { m_crossfadeImages = on; }
    double crossfadeDuration() const { return m_crossfadeDuration; }
    void setCrossfadeDuration(double seconds) { m_crossfadeDuration = seconds; }
    bool isCrossfading() const;

    QSize sizeHint() const override { return QSize(22, 22); }

public slots:
    // The loader's success action: fades to the framed icon, or to nothing.
    void setImageAnimated(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setUp();

    QPointer<QVFaviconImageLoader> m_loader;
    bool m_ownLoader = false;
    bool m_askedLoader = false;
    QImage m_image;
    QImage m_previousImage;
    bool m_crossfadeImages = true;
    double m_crossfadeDuration = 0.2;
    QVariantAnimation* m_fade = nullptr;
};
