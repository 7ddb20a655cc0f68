#include "AppController.h"
#include "ArticlePageSchemeHandler.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "SingleInstance.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QUrl>

namespace {

// The web engine takes URL schemes only before the application object exists.
void registerWebURLSchemes() {
    ArticlePageSchemeHandler::registerUrlScheme();
}

// The first argument that is not an option, as a URL ("feed:" links, addresses, local files).
QUrl urlFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url = QUrl::fromUserInput(argument, QString(), QUrl::AssumeLocalFile);
        if (url.isValid())
            return url;
    }
    return QUrl();
}

} // namespace

int main(int argc, char** argv) {
    registerWebURLSchemes();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.corvalen.Skimlark"));
    QCoreApplication::setApplicationName(QStringLiteral("Skimlark"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.corvalen.Skimlark"));
    // The launcher's Sync action starts the program with this option.
    const bool syncRequest = QCoreApplication::arguments().contains(QStringLiteral("--sync"));
    QGuiApplication::setQuitOnLastWindowClosed(false); // the shut-down path decides

    const QUrl url = urlFromArguments(QCoreApplication::arguments());
    SingleInstance instance;
    if (!instance.tryToBecomePrimary()) {
        // Another start owns the store: hand over and leave.
        if (syncRequest && !url.isValid())
            return instance.forwardSyncRequest() ? 0 : 1;
        if (instance.forwardToRunningInstance(url))
            return 0;
        qWarning("Skimlark is already running but did not answer.");
        return 1;
    }

    // Entities get their classes and accounts their service objects before anything is fetched.
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();

    auto controller = std::make_shared<AppController>(QVDataManager::sharedInstance(),
                                                      UserDefaults::standardUserDefaults());
    // Listening first: a URL that comes while the store opens waits for the set-up to finish.
    QObject::connect(&instance, &SingleInstance::urlReceived, controller.get(),
                     &AppController::handleOpenURL);
    QObject::connect(&instance, &SingleInstance::raiseRequested, controller.get(), &AppController::reopen);
    QObject::connect(&instance, &SingleInstance::syncRequested, controller.get(),
                     &AppController::requestSync);
    instance.listen();
    if (url.isValid())
        controller->handleOpenURL(url);
    if (syncRequest)
        controller->requestSync();

    QObject::connect(&app, &QGuiApplication::commitDataRequest, controller.get(),
                     [&controller] { controller->terminate(); });
    controller->setupApp();
    controller->applicationDidFinishLaunching();
    const int status = QApplication::exec();
    controller.reset();
    return status;
}
