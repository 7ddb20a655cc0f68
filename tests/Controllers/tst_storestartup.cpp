#include "AppController.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "ProgressViewController.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVModelVersions.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

std::shared_ptr<const ManagedObjectModel> versionModel(const QString& name) {
    for (const QVModelVersion& v : QVModelVersions::versions())
        if (v.name == name)
            return v.model;
    return nullptr;
}

// A store the previous model version wrote, with enough articles for the migration to report
// progress along the way.
bool writeOlderStore(const QString& folder, int articles) {
    QDir().mkpath(folder);
    PersistentStoreCoordinator coordinator(versionModel(QStringLiteral("Skimlark-2.40")));
    if (!coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType,
                                                QDir(folder).filePath(QStringLiteral("Skimlark.storedata")),
                                                nullptr))
        return false;
    ManagedObjectContext context(ManagedObjectContext::ConcurrencyType::MainQueue);
    context.setPersistentStoreCoordinator(&coordinator);
    for (int i = 0; i < articles; ++i) {
        ManagedObject* b = context.insertNewObjectForEntityForName(QStringLiteral("Bookmark"));
        b->setValueForKey(QStringLiteral("Article %1").arg(i), QStringLiteral("title"));
        b->setValueForKey(QStringLiteral("<p>Body %1</p>").arg(i), QStringLiteral("html"));
    }
    return context.save();
}

std::shared_ptr<AppController> makeController(QVDataManager& dataManager) {
    auto controller = std::make_shared<AppController>(dataManager, UserDefaults::standardUserDefaults());
    controller->setStartupDelays({0, 0, 0});
    controller->setReachabilityCheck([] { return false; });
    controller->setTerminateHandler([] {});
    return controller;
}

} // namespace

// The store as the program meets it at start: a migration behind its progress panel.
class TestStoreStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
    }
    void cleanup() {
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void migrationMovesTheProgressBar() {
        const QString folder = m_dir->filePath(QStringLiteral("files"));
        QVERIFY(writeOlderStore(folder, 300));
        QVDataManager dataManager(folder);
        auto controller = makeController(dataManager);
        controller->setupApp();
        // The migration runs behind the panel; its progress comes to the main thread.
        ProgressViewController* panel = controller->progressViewController();
        QVERIFY(panel);
        QVERIFY(panel->progressPanel()->isVisible());
        QList<int> values;
        connect(panel->progressIndicator(), &QProgressBar::valueChanged, this,
                [&](int value) { values.append(value); });
        QTRY_VERIFY_WITH_TIMEOUT(controller->isSetupFinished(), 120000);
        QVERIFY(!controller->progressViewController());
        // The bar went through the steps between the ends, forward only, to the end.
        QVERIFY2(values.size() >= 10, qPrintable(QString::number(values.size())));
        QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
        QVERIFY(std::any_of(values.cbegin(), values.cend(), [](int v) {
            return v > ProgressViewController::ProgressSteps / 4 &&
                   v < ProgressViewController::ProgressSteps * 3 / 4;
        }));
        QCOMPARE(values.last(), ProgressViewController::ProgressSteps);
        FetchRequest articles(QStringLiteral("Bookmark"));
        QCOMPARE(controller->managedObjectContext()->countForFetchRequest(articles), 300);
        controller.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    TestStoreStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storestartup.moc"
