#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// One posted notification: its name, the object that posted it (any value, or a pointer wrapped by
// pointer()) and its user information.
class Notification {
public:
    Notification() = default;
    Notification(QString name, QVariant object = QVariant(), QVariantMap userInfo = QVariantMap())
        : m_name(std::move(name)), m_object(std::move(object)), m_userInfo(std::move(userInfo)) {}

    const QString& name() const { return m_name; }
    const QVariant& object() const { return m_object; }
    const QVariantMap& userInfo() const { return m_userInfo; }

    // A pointer as a notification object; equal objects are the same pointer.
    static QVariant pointer(const void* p) {
        return p ? QVariant::fromValue(const_cast<void*>(p)) : QVariant();
    }
    // The object as a pointer of the type it was posted with, or null when it is not a pointer.
    template <class T> T* objectPointer() const {
        return m_object.typeId() == QMetaType::VoidStar ? static_cast<T*>(m_object.value<void*>()) : nullptr;
    }

private:
    QString m_name;
    QVariant m_object;
    QVariantMap m_userInfo;
};
