/*
 * Keeps typed settings in memory and mirrors them to an INI file as JSON text. A setter normalizes
 * the value, updates its instance's map and queues the encoded text in a PendingFile, which a
 * one-thread pool writes later; getters answer from the map, then from the registered defaults.
 * Instances on the same file share one PendingFile, and one instance sees another's change only
 * when it opens or synchronizes. Locks nest in one order: the instance's mutex, then ioMutex, then
 * the PendingFile's mutex. Keep that order, since setters and the writer thread meet on the last
 * of them.
 */
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimeZone>
#include <cmath>
#include <memory>
#include <optional>

namespace {

// Each value is stored as JSON text. JSON lacks dates, data and a double/integer split (an integral
// double reads back as an integer), so those are tagged objects; a dictionary that could be taken
// for a tag is wrapped.
const QString DateTag = QStringLiteral("$date");
const QString DataTag = QStringLiteral("$data");
const QString DoubleTag = QStringLiteral("$double");
const QString DictTag = QStringLiteral("$dict");

// Counts any single key starting with "$", not just the four tags: {"$x": 1} is stored as
// {"$dict": {"$x": 1}}. A map with two or more keys needs no wrapping, because fromJson looks for
// tags only in one-member objects.
bool looksTagged(const QVariantMap& map) {
    return map.size() == 1 && map.firstKey().startsWith(u'$');
}

// The value as a property-list kind, or nothing when it is not one.
std::optional<QVariant> normalized(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return value;
    // All integer types collapse into qlonglong, so toJson and the getters have a single integer
    // kind to handle.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULongLong:
        // Values above 2^63 - 1 are refused, as the signed conversion below could not hold them.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QVariant(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // JSON has no NaN or infinity, so neither could come back from the file.
        if (!std::isfinite(value.toDouble()))
            return std::nullopt;
        return QVariant(value.toDouble());
    case QMetaType::QDateTime:
        if (!value.toDateTime().isValid())
            return std::nullopt;
        // Converted to UTC here as well as in fromJson, so a date reads the same before and after
        // a trip through the file.
        return QVariant(value.toDateTime().toUTC());
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        // One unsupported child, at any depth, refuses the whole container, so a dictionary is
        // never stored with entries missing. An invalid QVariant as a child counts as unsupported
        // too.
        for (auto it = in.begin(); it != in.end(); ++it) {
            auto child = normalized(it.value());
            if (!child)
                return std::nullopt;
            out.insert(it.key(), *child);
        }
        return QVariant(out);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList out;
        const QVariantList in = value.toList();
        for (const QVariant& element : in) {
            auto child = normalized(element);
            if (!child)
                return std::nullopt;
            out.append(*child);
        }
        return QVariant(out);
    }
    default:
        return std::nullopt;
    }
}

// Takes a normalized value.
QJsonValue toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        // Without the tag 3.0 would be written as 3 and read back as an integer. So 3.0 becomes
        // {"$double": 3}, while 2.5 stays a plain number.
        if (number == std::floor(number))
            return QJsonObject{{DoubleTag, number}};
        return number;
    }
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QJsonObject{{DataTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return QJsonObject{{DateTag, value.toDateTime().toString(Qt::ISODateWithMs)}};
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QJsonObject object;
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        // Tested on the original map, after its children were converted, so wrapping adds one
        // level and leaves the content as it was.
        if (looksTagged(map))
            return QJsonObject{{DictTag, object}};
        return object;
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(toJson(element));
        return array;
    }
    default:
        return QJsonValue();
    }
}

QVariant fromJson(const QJsonValue& value);

// Decodes the members but does not look at the object's own key as a tag. That is how the content
// of a "$dict" wrapper such as {"$date": "x"} comes back as a dictionary and not as a date.
QVariantMap plainMap(const QJsonObject& object) {
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), fromJson(it.value()));
    return map;
}

QVariant fromJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        return number.typeId() == QMetaType::LongLong ? number : QVariant(number.toDouble());
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : value.toArray())
            list.append(fromJson(element));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // A one-member object whose key is none of the four tags falls through and is read as an
        // ordinary dictionary.
        if (object.size() == 1) {
            const QString tag = object.begin().key();
            const QJsonValue inner = object.begin().value();
            if (tag == DateTag)
                return QDateTime::fromString(inner.toString(), Qt::ISODateWithMs).toUTC();
            if (tag == DataTag)
                return QByteArray::fromBase64(inner.toString().toLatin1());
            if (tag == DoubleTag)
                return inner.toDouble();
            if (tag == DictTag)
                return plainMap(inner.toObject());
        }
        return plainMap(object);
    }
    default:
        return QVariant();
    }
}

// The value is put into a one-element array, because a JSON document is an array or object at its
// top, and the brackets are cut off again: true gives [true], then true.
QString encode(const QVariant& value) {
    const QByteArray text = QJsonDocument(QJsonArray{toJson(value)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// Puts the brackets back that encode cut off. An invalid QVariant means the text is not exactly
// one JSON value: hello fails to parse and 1,2 gives two elements. A bare null also ends up
// invalid.
QVariant decode(const QString& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson((u'[' + text + u']').toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return QVariant();
    return fromJson(document.array().first());
}

// The leading number of a text, as the platform reads numbers out of strings ("12abc" -> 12).
double leadingNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    int end = 0;
    while (end < trimmed.size() && (trimmed[end].isDigit() || QStringLiteral("+-.eE").contains(trimmed[end])))
        ++end;
    // The scan above accepts characters, not grammar, so the candidate is shortened until it
    // parses: "5e-" fails, "5e" fails, "5" gives 5. Text without a leading number gives 0.
    for (; end > 0; --end) {
        bool ok = false;
        const double number = trimmed.left(end).toDouble(&ok);
        if (ok)
            return number;
    }
    return 0;
}

// Skips signs and zeros, then judges by the first character left: "007" is true through its 7, "0"
// leaves nothing and is false, "no" is false. "0.5" is false as well, since the point comes first
// after the zero.
bool textIsTrue(const QString& text) {
    QString rest = text.trimmed();
    while (!rest.isEmpty() && (rest[0] == u'+' || rest[0] == u'-' || rest[0] == u'0'))
        rest.remove(0, 1);
    return !rest.isEmpty() && (QStringLiteral("YyTt123456789").contains(rest[0]));
}

QString standardFilePath() {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("com.corvalen.Skimlark"),
                       QStringLiteral("Skimlark"));
    return settings.fileName();
}

// The changes to one settings file not written yet, shared by every instance on that file. A set
// only queues its change: writing the file can take 100 ms while a sync writes the store on the
// same disk, and sets come from the window's thread.
struct PendingFile {
    explicit PendingFile(const QString& filePath) : path(filePath) {}
    const QString path;
    QMutex mutex;
    // Keyed by setting, so several sets of one key before a write leave only the last.
    QMap<QString, std::optional<QString>> changes; // encoded value, or nothing for a removed key
    // True from the first queued change until flush takes the queue, so a burst of sets starts one
    // job.
    bool scheduled = false;
    QMutex ioMutex; // one write or read of the file at a time
    // Read and changed only in flush, under ioMutex.
    QSettings::Status status = QSettings::NoError;

    // Queues a change; returns whether a write has to be scheduled for it.
    bool put(const QString& key, std::optional<QString> text) {
        QMutexLocker lock(&mutex);
        changes.insert(key, std::move(text));
        return !std::exchange(scheduled, true);
    }

    // Writes what is queued on the calling thread; the status of the last write.
    QSettings::Status flush() {
        QMutexLocker io(&ioMutex);
        QMap<QString, std::optional<QString>> taken;
        {
            // The queue's mutex is held just for the swap, so setters don't wait for the disk. The
            // flag is cleared in the same locked step: a change queued after it schedules a new
            // write, and one queued before it is in the batch taken here.
            QMutexLocker lock(&mutex);
            taken.swap(changes);
            scheduled = false;
        }
        // A failed write puts its changes back, so an empty queue means that the last write, if
        // there was one, succeeded.
        if (taken.isEmpty())
            return status;
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            if (it.value())
                settings.setValue(it.key(), *it.value());
            else
                settings.remove(it.key());
        }
        // Writes now, so that the status read next is the outcome of this batch.
        settings.sync();
        // The previous status limits the warning to the first failure in a row.
        const QSettings::Status before = std::exchange(status, settings.status());
        if (status != QSettings::NoError) {
            if (before == QSettings::NoError)
                qWarning("UserDefaults: could not write %s", qPrintable(path));
            // Kept for the next write, under what was changed since.
            QMutexLocker lock(&mutex);
            // Newer changes overwrite the failed batch: if a=1 failed and a=2 was queued
            // meanwhile, a=2 remains. No retry is scheduled here; the batch waits for the next
            // set, open, synchronize or the program's end.
            taken.insert(changes);
            changes.swap(taken);
        }
        return status;
    }
};

// Writes queued changes on a thread of its own, and whatever is still queued when the program ends.
class SettingsWriter {
public:
    static SettingsWriter& shared() {
        static SettingsWriter writer;
        return writer;
    }

    std::shared_ptr<PendingFile> fileFor(const QString& filePath) {
        // The absolute, cleaned path is the key, so "x.ini" and "sub/../x.ini" share one queue.
        const QString key = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
        QMutexLocker lock(&m_mutex);
        // The table holds weak pointers; instances and scheduled jobs own the PendingFile. Expired
        // entries are dropped whenever a new one is made, which keeps the table from growing.
        std::shared_ptr<PendingFile> file = m_files.value(key).lock();
        if (!file) {
            m_files.removeIf([](const auto& entry) { return entry.value().expired(); });
            file = std::make_shared<PendingFile>(filePath);
            m_files.insert(key, file);
        }
        return file;
    }

    void schedule(const std::shared_ptr<PendingFile>& file) {
        // The job holds its own reference, so the PendingFile outlives an instance destroyed
        // before the job runs.
        m_pool.start([file] { file->flush(); });
    }

    ~SettingsWriter() {
        QList<std::weak_ptr<PendingFile>> files;
        {
            // The list is copied so that the table's lock is not held during the file writes
            // below.
            QMutexLocker lock(&m_mutex);
            files = m_files.values();
        }
        for (const std::weak_ptr<PendingFile>& weak : files)
            if (std::shared_ptr<PendingFile> file = weak.lock())
                file->flush();
        m_pool.waitForDone();
    }

private:
    SettingsWriter() {
        // Settings' own globals are made first, so that they are still there when this writes at
        // the program's end.
        const QSettings first(QString(), QSettings::IniFormat);
        m_pool.setMaxThreadCount(1);
    }

    QMutex m_mutex;
    QHash<QString, std::weak_ptr<PendingFile>> m_files;
    QThreadPool m_pool;
};

} // namespace

// The mutex guards the other members. open, reload and put don't lock it themselves: apart from
// the constructor, callers must hold it already, and it is not recursive.
struct UserDefaults::Private {
    mutable QMutex mutex;
    std::shared_ptr<PendingFile> file;
    QVariantMap values;
    QVariantMap registered;

    void open(const QString& filePath) {
        file = SettingsWriter::shared().fileFor(filePath);
        reload();
    }
    // Writes what any instance queued for the file, then reads it; the status of the write.
    QSettings::Status reload() {
        // Flushing comes first, so the file read below includes what was queued. It must also
        // finish before ioMutex is taken here, because flush locks that mutex itself.
        const QSettings::Status written = file->flush();
        QMutexLocker io(&file->ioMutex);
        QSettings settings(file->path, QSettings::IniFormat);
        values.clear();
        const QStringList keys = settings.allKeys();
        for (const QString& key : keys) {
            // A value edited by hand into plain text is kept as that text.
            const QString text = settings.value(key).toString();
            const QVariant value = decode(text);
            values.insert(key, value.isValid() ? value : QVariant(text));
        }
        // The queue can be non-empty again, after a failed write or a set by another instance
        // since the flush. Laying it over the file's values keeps those changes from being undone
        // in memory.
        QMutexLocker lock(&file->mutex);
        for (auto it = file->changes.cbegin(); it != file->changes.cend(); ++it) {
            if (it.value())
                values.insert(it.key(), decode(*it.value()));
            else
                values.remove(it.key());
        }
        return written;
    }
    void put(const QString& key, std::optional<QString> text) {
        if (file->put(key, std::move(text)))
            SettingsWriter::shared().schedule(file);
    }
};

UserDefaults& UserDefaults::standardUserDefaults() {
    // Never deleted, so it stays usable while other static objects are destroyed. What it still
    // has queued is written by SettingsWriter's destructor.
    static UserDefaults* defaults = new UserDefaults(standardFilePath());
    return *defaults;
}

void UserDefaults::setStandardUserDefaultsFile(const QString& filePath) {
    UserDefaults& defaults = standardUserDefaults();
    QMutexLocker lock(&defaults.d->mutex);
    // Queued changes go to the old file before open switches to the new one.
    defaults.d->file->flush();
    defaults.d->registered.clear();
    defaults.d->open(filePath);
}

UserDefaults::UserDefaults(const QString& filePath) : d(std::make_unique<Private>()) {
    d->open(filePath);
}

UserDefaults::~UserDefaults() {
    // Writes on the calling thread, including what other instances queued for the same file.
    if (d->file)
        d->file->flush();
}

QString UserDefaults::fileName() const {
    QMutexLocker lock(&d->mutex);
    return d->file->path;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    QMutexLocker lock(&d->mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        // Defaults are normalized like stored values, so the getters see the same kinds from both.
        // An unsupported one is skipped and the rest are still registered; none is written to the
        // file.
        if (auto value = normalized(it.value()))
            d->registered.insert(it.key(), *value);
        else
            qWarning("UserDefaults: default of \"%s\" is not a property-list value", qPrintable(it.key()));
    }
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    QMutexLocker lock(&d->mutex);
    auto it = d->values.constFind(key);
    // Presence decides, not content: a stored false hides a registered true.
    if (it != d->values.constEnd())
        return *it;
    return d->registered.value(key);
}

// The typed getters go through objectForKey, which takes the lock, so they must not hold it
// themselves. Kinds with no truth value, such as dates and lists, give false.
bool UserDefaults::boolForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return textIsTrue(value.toString());
    if (value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::LongLong)
        return value.toBool();
    if (value.typeId() == QMetaType::Double)
        return value.toDouble() != 0;
    return false;
}

qint64 UserDefaults::integerForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        // The fraction is cut off towards zero: "12.9" gives 12 and "-2.9" gives -2.
        return qint64(leadingNumber(value.toString()));
    case QMetaType::Bool:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return qint64(value.toDouble());
    default:
        return 0;
    }
}

double UserDefaults::doubleForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return leadingNumber(value.toString());
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return 0;
    }
}

float UserDefaults::floatForKey(const QString& key) const {
    return float(doubleForKey(key));
}

QString UserDefaults::stringForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        // 17 significant digits are enough to read back the same double, at the price of 0.1
        // appearing as 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 17);
    default:
        return QString();
    }
}

// No conversion from other kinds: text that looks like a date still gives an invalid QDateTime.
// The dictionary and array getters are as strict and return empty containers.
QDateTime UserDefaults::dateForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

QVariantList UserDefaults::arrayForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

bool UserDefaults::setObject(const QVariant& value, const QString& key) {
    if (!value.isValid()) {
        removeObjectForKey(key);
        return true;
    }
    auto stored = normalized(value);
    if (!stored) {
        qWarning("UserDefaults: \"%s\" not stored: a %s is not a property-list value", qPrintable(key),
                 value.typeName());
        return false;
    }
    // The map and the queue change under one lock, so when two threads set the same key, memory
    // and file end with the same value.
    QMutexLocker lock(&d->mutex);
    d->values.insert(key, *stored);
    d->put(key, encode(*stored));
    return true;
}

void UserDefaults::setBool(bool value, const QString& key) {
    setObject(value, key);
}
void UserDefaults::setInteger(qint64 value, const QString& key) {
    setObject(value, key);
}
// NaN and infinity are refused by setObject with a warning, and the earlier value stays.
void UserDefaults::setDouble(double value, const QString& key) {
    setObject(value, key);
}

void UserDefaults::removeObjectForKey(const QString& key) {
    QMutexLocker lock(&d->mutex);
    d->values.remove(key);
    // Queued even when this instance has no such key, since the file may have gained it from
    // another writer. Afterwards a registered default answers for the key again.
    d->put(key, std::nullopt);
}

// Writes and reads on the calling thread with the instance locked, so other calls on this instance
// wait for the disk. The result reports the write, not the read.
bool UserDefaults::synchronize() {
    QMutexLocker lock(&d->mutex);
    return d->reload() == QSettings::NoError;
}
