/*
 * Computes MD5 digests with Qt's hash class and gives them as hexadecimal text.
 */
#include "MD5.h"

#include <QCryptographicHash>
#include <QFile>

namespace md5 {

QString MD5Hash(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString stringWithMD5OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    char chunk[4096];
    qint64 n;
    // Reading in chunks keeps memory use flat for large files; a read error ends the loop just as
    // the end does.
    while ((n = file.read(chunk, sizeof chunk)) > 0)
        hash.addData(QByteArrayView(chunk, n));
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace md5
