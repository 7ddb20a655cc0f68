/*
 * Carries one entry's texts, date, categories and optional enclosure as plain values. Setters
 * replace the whole field and check nothing, and no field is derived from another, so they can be
 * called in any order. Copying an entry gives an independent value.
 */
#pragma once

#include "RSSAttachedMedia.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// One parsed feed entry. A field never set is a null string, an invalid date or no media.
class RSSEntry {
public:
    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    const QString& url() const { return m_url; }
    void setUrl(const QString& url) { m_url = url; }
    const QString& uid() const { return m_uid; }
    void setUid(const QString& uid) { m_uid = uid; }
    const QDateTime& date() const { return m_date; }
    void setDate(const QDateTime& date) { m_date = date; }
    const QString& summary() const { return m_summary; }
    void setSummary(const QString& summary) { m_summary = summary; }
    const QStringList& categories() const { return m_categories; }
    // Gives access to the stored list itself, so categories can be appended one by one without
    // building a new list. The reference must not outlive the entry.
    QStringList& categories() { return m_categories; }
    void setCategories(const QStringList& categories) { m_categories = categories; }
    const QString& comments() const { return m_comments; }
    void setComments(const QString& comments) { m_comments = comments; }
    const QString& content() const { return m_content; }
    void setContent(const QString& content) { m_content = content; }
    const QString& copyright() const { return m_copyright; }
    void setCopyright(const QString& copyright) { m_copyright = copyright; }
    const std::optional<RSSAttachedMedia>& attachedMedia() const { return m_attachedMedia; }
    // Passing std::nullopt removes the enclosure. An entry holds at most one, so a second call
    // replaces the first.
    void setAttachedMedia(const std::optional<RSSAttachedMedia>& media) { m_attachedMedia = media; }
    const QString& author() const { return m_author; }
    void setAuthor(const QString& author) { m_author = author; }

private:
    QString m_title;
    QString m_url;
    QString m_uid;
    QDateTime m_date;
    QString m_summary;
    QStringList m_categories;
    QString m_comments;
    QString m_content;
    QString m_copyright;
    std::optional<RSSAttachedMedia> m_attachedMedia;
    QString m_author;
};
