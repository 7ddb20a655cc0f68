#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

// The user's settings: an INI file in the XDG config folder, with defaults registered at start-up
// answering for keys that hold no value. Values are property-list kinds and come back with their
// kind through the file: bool, integer (qlonglong), double, string, date (UTC), data, and lists and
// dictionaries of these. Thread-safe.
class UserDefaults {
public:
    // ~/.config/com.corvalen.Skimlark/Skimlark.ini (XDG_CONFIG_HOME honoured).
    static UserDefaults& standardUserDefaults();
    // Points the shared instance at another file and forgets its registered defaults (tests).
    static void setStandardUserDefaultsFile(const QString& filePath);

    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString fileName() const;

    // Adds to the registered defaults; stored values are left alone.
    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant objectForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    float floatForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    QDateTime dateForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;

    // Stores a value; an invalid value removes the key. A value that is not a property-list kind is
    // refused with a warning and changes nothing. The file is written on a thread of its own, before
    // any instance opens or synchronizes the same file, and at the latest when the program ends.
    bool setObject(const QVariant& value, const QString& key);
    void setBool(bool value, const QString& key);
    void setInteger(qint64 value, const QString& key);
    void setDouble(double value, const QString& key);
    void removeObjectForKey(const QString& key);

    // Writes pending changes (false when the file could not be written) and reads what other writers
    // left in the file.
    bool synchronize();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
