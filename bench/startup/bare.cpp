// An empty main window, shown: prints "bare: started" once it has painted and the event loop has
// nothing left to do, then ends. The same moment the start-up probe of the program waits for.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMainWindow>
#include <QWindow>
#include <cstdio>

namespace {

class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    PaintWatch watch;
    window.installEventFilter(&watch);
    window.resize(1180, 760);
    window.show();
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app,
                     [&] {
                         if (!watch.painted || !window.windowHandle() || !window.windowHandle()->isExposed())
                             return;
                         QObject::disconnect(QAbstractEventDispatcher::instance(), nullptr, &app, nullptr);
                         std::puts("bare: started");
                         std::fflush(stdout);
                         QCoreApplication::exit(0);
                     });
    return QApplication::exec();
}
