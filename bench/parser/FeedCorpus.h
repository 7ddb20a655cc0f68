#pragma once

#include <QByteArray>
#include <QList>

// Feeds of real-world shapes, made up on the spot: RSS 2.0, Atom and RSS 1.0 in turn, with CDATA,
// entities, HTML content, enclosures and several date forms. `totalBytes` is the least total size.
QList<QByteArray> makeFeedCorpus(qsizetype totalBytes, unsigned seed = 7);
