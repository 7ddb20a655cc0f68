#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The program's own images by the names the model gives them ("feedbinTemplate", "folderTemplate",
// "defaultFaviconRSS" ...): the service glyphs, the source list's folder glyphs and the favicon
// placeholders, each at 32 px with a 64 px "@2x" twin for dense screens.
class AppImages {
public:
    static inline const QString Prefix = QStringLiteral(":/images/");

    // The image file of the name, or empty when the program has none by that name.
    static QString path(const QString& name);
    // Null when there is no image by that name. Any thread.
    static QImage image(const QString& name);
    // Both sizes; null when there is no image by that name. Main thread only.
    static QIcon icon(const QString& name);
    // Decodes every image ahead of its first use (for a thread of its own at start): decoding the
    // ones the window first draws would otherwise hold up its first paint. Those asked for before
    // their turn are decoded by the caller. Any thread.
    static void decodeAll();
};
