#include "ManagedObjectContext.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // No window yet, so no display is needed.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.corvalen.Skimlark"));
    QCoreApplication::setApplicationName(QStringLiteral("Skimlark"));
    // Entities get their classes and accounts their service objects before anything is fetched.
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    // Opens (or creates) the store; a store that cannot be opened ends the process with status 1.
    QVDataManager& dataManager = QVDataManager::sharedInstance();
    dataManager.managedObjectContext();
    std::printf("Store: %s\n", qPrintable(dataManager.storeURL()));
    return 0;
}
