// The program on stores of 10,000, 100,000 and 1,000,000 stories.
//
// "bench_scale --build-only DIR STORIES" only makes a store of about that many stories in DIR, to
// start the program on: DIR is its data folder ("Skimlark" below XDG_DATA_HOME).
#include "ScaleStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

int buildOnly(const QString& folder, qint64 stories) {
    const scalestore::Shape shape = scalestore::scaleShape(stories);
    QElapsedTimer timer;
    timer.start();
    QString message;
    if (!scalestore::ensureStore(folder, shape, &message)) {
        std::fprintf(stderr, "scale benchmark: %s\n", qPrintable(message));
        return 2;
    }
    std::printf(
        "a store of %lld stories (%d feeds of %d in %d folders, a feed of %d) in %s, made in %.1f s\n",
        static_cast<long long>(shape.stories()), shape.feeds, shape.storiesPerFeed, shape.folders,
        shape.smallFeedStories, qPrintable(folder), timer.elapsed() / 1000.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--build-only"))
        return buildOnly(arguments.at(2), arguments.at(3).toLongLong());
    std::fprintf(stderr, "usage: bench_scale [--build-only DIR STORIES]\n");
    return 2;
}
