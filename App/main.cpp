#include "ManagedObjectContext.h"
#include "QVDataManager.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("com.corvalen.Skimlark"));
    QApplication::setApplicationName(QStringLiteral("Skimlark"));
    // Opens (or creates) the store; a store that cannot be opened ends the process with status 1.
    QVDataManager& dataManager = QVDataManager::sharedInstance();
    dataManager.managedObjectContext();
    std::printf("Store: %s\n", qPrintable(dataManager.storeURL()));
    return 0;
}
