#include "ArticlePaneLoader.h"
#include "CommandTarget.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// Whether a library whose file name holds `name` is mapped into this process.
bool isMapped(const QString& name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLocal8Bit(maps.readAll()).contains(name);
}

} // namespace

// The article pane's module through the loader the window uses: the real module loads (and only
// then maps the web engine) and makes a pane; a module that is missing, is not the pane, or needs a
// symbol nobody has is refused with the reason, and the process goes on.
class TestArticlePaneLoader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { ArticlePaneLoader::setModulePath(QString()); }

    void loadsThePaneModule() {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
        QVERIFY2(!isMapped(QStringLiteral("libQt6WebEngineCore")),
                 "the web engine is mapped before the pane");

        ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
        QString error;
        std::unique_ptr<ArticlePane> pane = ArticlePaneLoader::createPane(defaults, &error);
        QVERIFY2(pane, qPrintable(error));
        QVERIFY(error.isEmpty());
        QVERIFY(isMapped(QStringLiteral("libQt6WebEngineCore")));
        QVERIFY(pane->view());
        QCOMPARE(pane->view()->objectName(), QStringLiteral("articleView"));
        QVERIFY(!pane->isViewLoaded()); // web views only on loadView
        QVERIFY(pane->articleViewController());
        QVERIFY(pane->commandTarget().respondsToAction(QStringLiteral("viewOriginal")));
        QVERIFY(!pane->commandTarget().respondsToAction(QStringLiteral("addSubscription")));

        // A second pane comes from the module already loaded.
        std::unique_ptr<ArticlePane> second = ArticlePaneLoader::createPane(defaults, &error);
        QVERIFY2(second, qPrintable(error));
        QVERIFY(second->view() != pane->view());
    }

    void refusesBrokenModules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        const QString missing = QDir::temp().filePath(QStringLiteral("no-such-dir/skimlark-articlepane.so"));
        QTest::newRow("missing file") << missing << missing;
        QTest::newRow("no factory") << QStringLiteral(NO_FACTORY_MODULE)
                                    << QStringLiteral("skimlark_createArticlePane");
        QTest::newRow("unresolved symbol")
            << QStringLiteral(UNRESOLVED_MODULE) << QStringLiteral("skimlark_test_missing_symbol");
    }

    void refusesBrokenModules() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
        ArticlePaneLoader::setModulePath(path);
        QString error;
        std::unique_ptr<ArticlePane> pane = ArticlePaneLoader::createPane(defaults, &error);
        QVERIFY(!pane);
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    void modulePathFallsBackToTheCandidates() {
        // Nothing next to this test or in the install folder: no module, and the message names both.
        ArticlePaneLoader::setModulePath(QString());
        const QStringList candidates = ArticlePaneLoader::candidatePaths();
        QCOMPARE(candidates.size(), 2);
        QCOMPARE(candidates.first(),
                 QDir(QCoreApplication::applicationDirPath()).filePath(ArticlePaneLoader::ModuleFileName));
        for (const QString& candidate : candidates)
            QVERIFY2(QDir::isAbsolutePath(candidate), qPrintable(candidate));
        if (QFile::exists(candidates.last()))
            QSKIP("a module is installed on this machine");
        QCOMPARE(ArticlePaneLoader::modulePath(), QString());
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
        QString error;
        QVERIFY(!ArticlePaneLoader::createPane(defaults, &error));
        for (const QString& candidate : candidates)
            QVERIFY2(error.contains(candidate), qPrintable(error));
    }
};

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestArticlePaneLoader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_articlepaneloader.moc"
