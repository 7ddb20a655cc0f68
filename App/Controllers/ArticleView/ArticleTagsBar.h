#pragma once

#include "CommandTarget.h"
#include "Error.h"
#include "QVTagView.h"

#include <QPointer>
#include <functional>

class Account;
class Bookmark;
class QCompleter;
class QLineEdit;
class QStringListModel;

// The tags bar over the article: the shown article's tags as one line of comma-separated tags,
// with completion from its account's tags on the tag being typed. Return commits them to the item
// and its service. It answers Item > Display Tags.
class ArticleTagsBar : public QVTagView, public CommandTarget {
public:
    static inline const QString DisplayTagsAction = QStringLiteral("displayTags");
    static inline const QString UpdateTagsErrorTitle = QStringLiteral("Failed to update tags on item");
    static constexpr int FadeMs = 300;

    // What the bar needs of the window around it.
    struct Hooks {
        std::function<Bookmark*()> bookmark;                  // the shown article, or null
        std::function<void()> startSpinner, stopSpinner;      // the window's sync indicator
        std::function<void(Account*)> reloadAccount;          // the source list's account row
        std::function<void()> focusPage;                      // where the focus goes when the bar closes
        std::function<void(const Error&, const QString&)> showError; // default: an alert
    };

    explicit ArticleTagsBar(Hooks hooks, QWidget* parent = nullptr);

    QLineEdit* tagsField() const { return m_field; }
    QCompleter* completer() const { return m_completer; }

    // The tags of the text in order; a tag differing from an earlier one only in letter case is dropped.
    static QStringList acceptedTags(const QString& text);
    // The titles that begin with `typed`, without regard to case.
    static QStringList completions(const QStringList& titles, const QString& typed);

    // An item of a tag account is shown and the internet is reachable.
    bool canEditTags() const;
    bool isOpen() const { return m_open; }
    bool isAnimating() const { return m_animating; }
    // Fades the bar in (the caret at the end of the tags) or out; ignored while a fade runs.
    void toggleTagsField();
    // The field's tags become the item's, sent to its service; the bar closes.
    void commitTagField();
    // Closes at once (the pane was emptied).
    void close();
    // The shown article changed: an open bar shows its tags, none closes it.
    void bookmarkChanged();

    // CommandTarget
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

private:
    void fade(bool in);
    void typedIntoField();
    void completionChosen(const QString& completion);
    // The tag under the caret: where it starts and its text.
    std::pair<int, QString> tagBeingTyped() const;

    Hooks m_hooks;
    QLineEdit* m_field;
    QCompleter* m_completer;
    QStringListModel* m_completions;
    bool m_open = false;
    bool m_animating = false;
};
