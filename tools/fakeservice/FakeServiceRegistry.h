#pragma once

#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <functional>
#include <memory>

// A fake that tools/fakeservice can run. start() builds it from an optional seed, prints its URL and
// whatever an account needs to point at it (settings, credentials), and returns what keeps it alive.
struct FakeServiceEntry {
    QString name;
    QString summary;
    std::function<std::shared_ptr<void>(const QJsonObject& seed, QTextStream& out)> start;
};

namespace FakeServiceRegistry {
bool add(FakeServiceEntry entry);
const FakeServiceEntry* find(const QString& name);
QStringList names();
// Prints the line that points the program's setting at the fake, and where that line goes.
void printSetting(QTextStream& out, const QString& key, const QString& value);
}

// In a service's file: SKIM_REGISTER_FAKE_SERVICE(feedly, "summary", [](const QJsonObject& seed, QTextStream& out) {...})
#define SKIM_REGISTER_FAKE_SERVICE(id, summary, ...)                                                      \
    static const bool registered_##id = FakeServiceRegistry::add({QStringLiteral(#id), QStringLiteral(summary), __VA_ARGS__})
