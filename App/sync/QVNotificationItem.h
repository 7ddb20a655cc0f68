#pragma once

#include <QString>

// One notification waiting for the end of a sync run.
class QVNotificationItem {
public:
    QVNotificationItem(const QString& title, const QString& subtitle, const QString& text)
        : m_title(title), m_subtitle(subtitle), m_text(text) {}

    const QString& title() const { return m_title; }
    const QString& subtitle() const { return m_subtitle; }
    const QString& text() const { return m_text; }

private:
    QString m_title;
    QString m_subtitle;
    QString m_text;
};
