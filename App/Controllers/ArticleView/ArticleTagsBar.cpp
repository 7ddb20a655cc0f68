/*
 * Edits the shown article's tags in a one-line field that fades in over the page. The article is
 * asked from the bookmark hook at each step rather than kept, so a change of article takes effect
 * at the next call. A menu action opens the bar and fills the field; typing narrows the account's
 * tags into a popup list, and Return writes the tags to the item, sends them off and closes the
 * bar. Two flags tie this together: m_open is the state wanted, m_animating says a fade is still
 * running towards it.
 */
#include "ArticleTagsBar.h"

#include "Account.h"
#include "Bookmark.h"
#include "BookmarkActions.h"
#include "ManagedObjectContext.h"
#include "QVModalError.h"
#include "Token.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QSet>
#include <QStringListModel>

ArticleTagsBar::ArticleTagsBar(Hooks hooks, QWidget* parent)
    : QVTagView(parent), m_hooks(std::move(hooks)), m_field(new QLineEdit(this)),
      m_completer(new QCompleter(this)), m_completions(new QStringListModel(this)) {
    setObjectName(QStringLiteral("tagsView"));
    // Only this hook gets a default; the others may stay empty, so each is tested before it is
    // called.
    if (!m_hooks.showError)
        m_hooks.showError = [](const Error& error, const QString& title) { QVModalError::displayError(error, title); };
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    auto* label = new QLabel(QStringLiteral("Tags:"), this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    m_field->setObjectName(QStringLiteral("tagsField"));
    m_field->setPlaceholderText(QStringLiteral("tag, another tag"));
    layout->addWidget(m_field, 1);
    // Completion works on the tag being typed, not on the whole line: the completer is not the field's.
    m_completer->setModel(m_completions);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setWidget(m_field);
    connect(m_field, &QLineEdit::textEdited, this, [this] { typedIntoField(); });
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& completion) { completionChosen(completion); });
    // While the list is open, Return belongs to it; only with the list closed does it commit.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (!m_completer->popup()->isVisible())
            commitTagField();
    });
    hide();
}

QStringList ArticleTagsBar::acceptedTags(const QString& text) {
    QStringList tags;
    QSet<QString> seen;
    // "Swift, news, ,swift" gives "Swift" and "news": the blank part is skipped, and the first
    // spelling wins.
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (tag.isEmpty() || seen.contains(tag.toLower()))
            continue;
        seen.insert(tag.toLower());
        tags.append(tag);
    }
    return tags;
}

QStringList ArticleTagsBar::completions(const QStringList& titles, const QString& typed) {
    QStringList out;
    for (const QString& title : titles)
        if (title.startsWith(typed, Qt::CaseInsensitive))
            out.append(title);
    return out;
}

bool ArticleTagsBar::canEditTags() const {
    Bookmark* bookmark = m_hooks.bookmark ? m_hooks.bookmark() : nullptr;
    const Account* account = bookmark ? bookmark->account() : nullptr;
    return account && account->isTagAccount() && BookmarkActions::isInternetReachable();
}

// Looks only left of the caret. With "news, sw" and the caret at 8, the last comma is at 4, so the
// start is 5 and the text "sw". Without a comma, lastIndexOf gives -1 and the start is 0.
std::pair<int, QString> ArticleTagsBar::tagBeingTyped() const {
    const QString text = m_field->text().left(m_field->cursorPosition());
    const int start = text.lastIndexOf(QLatin1Char(',')) + 1;
    return {start, text.mid(start).trimmed()};
}

void ArticleTagsBar::typedIntoField() {
    const QString typed = tagBeingTyped().second;
    Bookmark* bookmark = m_hooks.bookmark ? m_hooks.bookmark() : nullptr;
    Account* account = bookmark ? bookmark->account() : nullptr;
    if (typed.isEmpty() || !account) {
        m_completer->popup()->hide();
        return;
    }
    QStringList titles;
    for (const Token* token : account->tags())
        titles.append(token->title());
    m_completions->setStringList(completions(titles, typed));
    // The model already holds just the matches, so the prefix stays empty and the completer shows
    // all of them.
    m_completer->setCompletionPrefix(QString());
    if (m_completions->rowCount() == 0)
        m_completer->popup()->hide();
    else
        m_completer->complete();
}

// Replaces the text from the tag's start to the caret and keeps what follows. In "news, sw, mac"
// with the caret after "sw", choosing "swift" joins "news,", a space, "swift" and ", mac", and the
// caret goes to 5 + 1 + 5 = 11. setText does not emit textEdited, so the list is not opened again.
void ArticleTagsBar::completionChosen(const QString& completion) {
    const auto [start, typed] = tagBeingTyped();
    const QString text = m_field->text();
    const int end = m_field->cursorPosition();
    const QString before = text.left(start);
    const QString lead = start > 0 ? QStringLiteral(" ") : QString();
    m_field->setText(before + lead + completion + text.mid(end));
    m_field->setCursorPosition(before.size() + lead.size() + completion.size());
}

void ArticleTagsBar::toggleTagsField() {
    if (m_animating)
        return;
    // Filled on opening only, so edits left uncommitted last time are dropped.
    if (!m_open) {
        Bookmark* bookmark = m_hooks.bookmark ? m_hooks.bookmark() : nullptr;
        m_field->setText(bookmark ? bookmark->tagsArray().join(QStringLiteral(", ")) : QString());
        m_field->setCursorPosition(m_field->text().size());
    }
    fade(!m_open);
}

void ArticleTagsBar::fade(bool in) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    m_animating = true;
    m_open = in;
    if (in) {
        // Made transparent before it is shown, or the bar would flash at its old opacity.
        effect->setOpacity(0.0);
        show();
    }
    auto* animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(FadeMs);
    animation->setStartValue(effect->opacity());
    animation->setEndValue(in ? 1.0 : 0.0);
    QPointer<ArticleTagsBar> self(this);
    connect(animation, &QPropertyAnimation::finished, this, [self, effect] {
        if (!self)
            return;
        self->m_animating = false;
        // Hidden exactly when faded out; a bar closed meanwhile stays closed.
        self->setVisible(effect->opacity() > 0.0 && self->m_open);
        if (self->isVisible())
            self->m_field->setFocus();
        else if (self->m_hooks.focusPage)
            self->m_hooks.focusPage();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Leaves a running fade alone: m_animating stays set until that fade ends, and toggles are ignored
// until then.
void ArticleTagsBar::close() {
    m_open = false;
    m_completer->popup()->hide();
    hide();
}

void ArticleTagsBar::bookmarkChanged() {
    Bookmark* bookmark = m_hooks.bookmark ? m_hooks.bookmark() : nullptr;
    if (!bookmark) {
        close();
        return;
    }
    // Text typed but not committed is replaced too.
    if (m_open)
        m_field->setText(bookmark->tagsArray().join(QStringLiteral(", ")));
}

void ArticleTagsBar::commitTagField() {
    Bookmark* bookmark = m_hooks.bookmark ? m_hooks.bookmark() : nullptr;
    if (bookmark) {
        if (m_hooks.startSpinner)
            m_hooks.startSpinner();
        // The update call is given only the bookmark, so the new tags must be on it first.
        bookmark->setTagsArray(acceptedTags(m_field->text()));
        // The callback holds copies of the hooks and nothing of the bar, so it does not depend on
        // the bar still existing when the answer comes.
        auto stop = m_hooks.stopSpinner;
        auto showError = m_hooks.showError;
        BookmarkActions::updateTagsOfBookmark(bookmark, [stop, showError](const Error& error) {
            if (error && showError)
                showError(error, UpdateTagsErrorTitle);
            if (stop)
                stop();
        });
    }
    // A second fade must not start over a running one; in that case the bar is hidden at once.
    if (m_open && !m_animating)
        fade(false);
    else
        close();
    if (!bookmark)
        return;
    // The item's tags are local at once; a failed save is tried again with the next one.
    if (ManagedObjectContext* context = bookmark->managedObjectContext()) {
        Error error;
        context->save(&error);
    }
    if (m_hooks.reloadAccount)
        m_hooks.reloadAccount(bookmark->account());
}

bool ArticleTagsBar::respondsToAction(const QString& action) const {
    return action == DisplayTagsAction;
}

bool ArticleTagsBar::validateMenuItem(QAction* item) {
    item->setText(m_open ? QStringLiteral("Hide Tags") : QStringLiteral("Display Tags"));
    return canEditTags();
}

// Tests again, since the article or the connection may have changed after the menu item was
// validated.
void ArticleTagsBar::performAction(const QString& action, QAction*) {
    if (action == DisplayTagsAction && canEditTags())
        toggleTagsField();
}
