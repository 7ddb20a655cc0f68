#pragma once

#include "KSKeychain.h"
#include "SettingsFolder.h"
#include "SharingServices.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <memory>

// A registry over a settings file of its own in a temporary folder (the program's settings, where the
// clients read their service addresses), links captured instead of opened, errors collected
// instead of shown, and the profile pictures kept in the folder.
struct SharingFixture {
    SettingsFolder dir;
    UserDefaults* defaults = nullptr;
    std::unique_ptr<SharingServices> registry;
    QList<QUrl> opened;
    bool openerAnswers = true;
    QList<QPair<QString, QString>> presented; // (title, description)

    explicit SharingFixture(const QVariantMap& settings = {}) {
        UserDefaults::setStandardUserDefaultsFile(settingsPath());
        defaults = &UserDefaults::standardUserDefaults();
        for (auto it = settings.begin(); it != settings.end(); ++it)
            defaults->setObject(it.value(), it.key());
        makeRegistry();
    }
    // A registry made again over the same settings, as at the next start.
    void makeRegistry() {
        registry = std::make_unique<SharingServices>(*defaults);
        registry->setDesktopOpener([this](const QUrl& url) {
            opened.append(url);
            return openerAnswers;
        });
        registry->setErrorPresenter([this](const Error& error, const QString& title) {
            presented.append({title, error.localizedDescription()});
        });
        registry->setAvatarCacheDirectory(QDir(dir.path()).filePath(QStringLiteral("services")));
    }
    QString settingsPath() const { return QDir(dir.path()).filePath(QStringLiteral("Skimlark.ini")); }
    // The settings file as it is on disk.
    QByteArray settingsText() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QVariantMap sharingSetting() const { return defaults->dictionaryForKey(SharingServices::SettingsKey); }
    SharingService* service(quint64 type) const { return registry->serviceForSharingServiceType(type); }

    // The keyring item of a target; null when there is none.
    static QString keyringItem(const QString& typeString, Error* error = nullptr) {
        return KSKeychain::passwordForService(SharingService::KeychainService, typeString, error);
    }
    static void removeKeyringItem(const QString& typeString) {
        KSKeychain::deletePasswordForService(SharingService::KeychainService, typeString);
    }
};
