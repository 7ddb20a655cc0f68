/*
 * Holds what RSSParser collects from one feed document. The parser starts each document with a
 * default-built RSSFeed, fills it as elements close, and hands it to the delegate once the end is
 * reached without a fatal error. Nothing is checked here: a field whose element did not occur
 * keeps its default, such as an empty string, an invalid date or 0.
 */
#pragma once

#include "RSSCloudService.h"
#include "RSSEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One parsed feed document: 1 for Atom, 0 for RSS 2.0 and RSS 1.0.
class RSSFeed {
public:
    qint32 type() const { return m_type; }
    void setType(qint32 type) { m_type = type; }
    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    const QString& descriptionText() const { return m_descriptionText; }
    void setDescriptionText(const QString& text) { m_descriptionText = text; }
    const QString& url() const { return m_url; }
    void setUrl(const QString& url) { m_url = url; }
    const QDateTime& date() const { return m_date; }
    void setDate(const QDateTime& date) { m_date = date; }
    const QString& author() const { return m_author; }
    void setAuthor(const QString& author) { m_author = author; }
    const QList<RSSEntry>& articles() const { return m_articles; }
    // The reference lets the parser append each finished entry in place, in document order,
    // without passing the list back through the setter.
    QList<RSSEntry>& articles() { return m_articles; }
    void setArticles(const QList<RSSEntry>& articles) { m_articles = articles; }
    const QString& uid() const { return m_uid; }
    void setUid(const QString& uid) { m_uid = uid; }
    const QString& language() const { return m_language; }
    void setLanguage(const QString& language) { m_language = language; }
    const QString& copyright() const { return m_copyright; }
    void setCopyright(const QString& copyright) { m_copyright = copyright; }
    const QStringList& categories() const { return m_categories; }
    QStringList& categories() { return m_categories; }
    void setCategories(const QStringList& categories) { m_categories = categories; }
    const QString& generator() const { return m_generator; }
    void setGenerator(const QString& generator) { m_generator = generator; }
    double validTime() const { return m_validTime; }
    void setValidTime(double validTime) { m_validTime = validTime; }
    const QString& iconUrl() const { return m_iconUrl; }
    void setIconUrl(const QString& iconUrl) { m_iconUrl = iconUrl; }
    const std::optional<RSSCloudService>& cloudService() const { return m_cloudService; }
    void setCloudService(const std::optional<RSSCloudService>& service) { m_cloudService = service; }

private:
    qint32 m_type = 0;
    QString m_title;
    QString m_descriptionText;
    QString m_url;
    // Invalid until a date element is read; a later date element of the feed replaces it.
    QDateTime m_date;
    QString m_author;
    QList<RSSEntry> m_articles;
    QString m_uid;
    QString m_language;
    QString m_copyright;
    QStringList m_categories;
    QString m_generator;
    // 0 stands both for a missing ttl element and for one without a readable number.
    double m_validTime = 0;
    QString m_iconUrl;
    // Empty unless the document has a cloud element, which tells a missing service from one with
    // blank attributes.
    std::optional<RSSCloudService> m_cloudService;
};
