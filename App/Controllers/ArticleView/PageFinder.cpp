/*
 * Marks the occurrences of a query in a web page by running a script that keeps a finder object in
 * the document, while the C++ side remembers the query and decides when the script has to run. A
 * highlight request first takes out the old marks, then walks the text nodes below the body, joins
 * their text into one string, searches it and wraps each text that holds part of a match. Longer
 * work is continued by a timer, and a new request cancels that timer before it starts over.
 * searchFor lets the engine find first and sets the marks from its result.
 */
#include "PageFinder.h"

#include "ArticlePageScripts.h"

#include <QJsonObject>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

namespace {

// The finder lives in our world's window of the document, so a new document starts without one.
// Requests: {op: "highlight", text, caseSensitive} and {op: "reset"}.
const char* const FinderSource = R"JS(
(function (args) {
    var request = args[0];
    var F = window.__skimlarkFinder;
    if (!F) {
        var WRAP = 'display:inline !important;position:static !important;margin:0px !important;' +
            'padding:0px !important;opacity:1.0 !important;float:inherit !important;font:inherit !important;';
        var MARK = 'background:linear-gradient(rgb(241, 238, 2), rgb(238, 206, 0)) !important;' + WRAP +
            'color:#000000 !important;border:1px solid rgb(237, 223, 6) !important;' +
            'border-radius:2px !important;box-shadow:0px 1px 3px #333 !important;';
        var WALK_SLICE = 500, MARK_SLICE = 100, PAUSE = 10;
        // `slices` counts the slices run, for a look at how the work was cut.
        F = window.__skimlarkFinder = {timer: 0, busy: false, query: null, texts: [], marked: [], slices: 0};

        // Spaces and tabs (never line breaks) become one space each, so offsets stay put.
        var normalize = function (s) { return s.replace(/[\t\p{Zs}]/gu, ' '); };
        // Lower case letter by letter where a letter would change the length.
        var fold = function (s) {
            var lower = s.toLowerCase();
            if (lower.length === s.length) return lower;
            var out = '';
            for (var i = 0; i < s.length; ++i) {
                var l = s[i].toLowerCase();
                out += l.length === 1 ? l : s[i];
            }
            return out;
        };
        var later = function (f) { F.timer = setTimeout(function () { ++F.slices; f(); }, PAUSE); };

        // The selection as (text, character offset) pairs, which survive a text's wrapping and unwrapping.
        var owner = function (node) {
            for (var n = node, up = 0; n && up < 3; n = n.parentNode, ++up)
                if (n.__skimlarkText) return n.__skimlarkText;
            return null;
        };
        var locate = function (container, offset) {
            var t = owner(container);
            if (!t) return {node: container, offset: offset};
            var root = t.wrapper || t.node;
            if (root === container) {
                if (root.nodeType === 3) return {text: t, chars: offset};
            }
            var r = document.createRange();
            r.setStart(root, 0);
            r.setEnd(container, offset);
            return {text: t, chars: r.toString().length};
        };
        var resolve = function (b) {
            if (!b.text) return b;
            var t = b.text;
            if (!t.wrapper) return {node: t.node, offset: Math.min(b.chars, t.node.nodeValue.length)};
            var walker = document.createTreeWalker(t.wrapper, NodeFilter.SHOW_TEXT);
            var sum = 0, last = null;
            for (var n = walker.nextNode(); n; n = walker.nextNode()) {
                last = n;
                if (sum + n.nodeValue.length > b.chars) return {node: n, offset: b.chars - sum};
                sum += n.nodeValue.length;
            }
            return last ? {node: last, offset: last.nodeValue.length} : {node: t.wrapper, offset: 0};
        };
        var saveSelection = function () {
            var s = window.getSelection();
            if (!s || !s.rangeCount) return null;
            var r = s.getRangeAt(0);
            if (r.collapsed) return null;
            return {start: locate(r.startContainer, r.startOffset), end: locate(r.endContainer, r.endOffset)};
        };
        var restoreSelection = function (saved) {
            if (!saved || (!saved.start.text && !saved.end.text)) return;
            try {
                var a = resolve(saved.start), b = resolve(saved.end);
                window.getSelection().setBaseAndExtent(a.node, a.offset, b.node, b.offset);
            } catch (e) {
                // A boundary that no longer exists: the selection is simply not kept.
            }
        };
        var sliced = function (list, work) {
            var saved = saveSelection();
            for (var i = 0; i < MARK_SLICE && list.length; ++i) work(list);
            restoreSelection(saved);
            return list.length > 0;
        };

        var mark = function (t) {
            var node = t.node, parent = node.parentNode;
            if (!parent || !t.found.length) return;
            var d = node.ownerDocument, orig = t.original;
            var wrap = d.createElement('span');
            wrap.setAttribute('style', WRAP);
            wrap.setAttribute('data-skimlark-find', 'wrap');
            wrap.__skimlarkText = t;
            parent.replaceChild(wrap, node);
            t.found.sort(function (x, y) { return x[0] - y[0]; });
            var at = 0;
            t.found.forEach(function (range, i) {
                var from = range[0] - t.start, to = range[1] - t.start;
                if (from > at) wrap.appendChild(d.createTextNode(orig.substring(at, from)));
                var m = d.createElement('span');
                m.setAttribute('style', MARK);
                m.setAttribute('data-skimlark-find', 'mark');
                // The text's own node carries the first occurrence, so it is the one put back later.
                if (i === 0) {
                    node.nodeValue = orig.substring(from, to);
                    m.appendChild(node);
                } else {
                    m.appendChild(d.createTextNode(orig.substring(from, to)));
                }
                wrap.appendChild(m);
                at = to;
            });
            if (at < orig.length) wrap.appendChild(d.createTextNode(orig.substring(at)));
            t.wrapper = wrap;
        };
        var unmark = function (t) {
            var wrap = t.wrapper;
            t.wrapper = null;
            if (!wrap) return;
            t.node.nodeValue = t.original;
            if (wrap.parentNode) wrap.parentNode.replaceChild(t.node, wrap);
            else if (t.node.parentNode) t.node.parentNode.removeChild(t.node);
        };

        var markSlice = function (list) {
            if (sliced(list, function (l) { var t = l.pop(); F.marked.push(t); mark(t); })) {
                later(function () { markSlice(list); });
                return;
            }
            F.busy = false;
        };
        var match = function (content) {
            var q = F.query, hay = q.caseSensitive ? content : fold(content);
            var needle = q.caseSensitive ? q.text : fold(q.text);
            var toMark = [], t = 0, texts = F.texts;
            for (var p = hay.indexOf(needle); p >= 0; p = hay.indexOf(needle, p + needle.length)) {
                var end = p + needle.length;
                while (t < texts.length) {
                    var x = texts[t], from = Math.max(p, x.start), to = Math.min(end, x.start + x.length);
                    if (to > from) {
                        if (!x.found.length) toMark.push(x);
                        x.found.push([from, to]);
                        if (to === end) break;
                    }
                    ++t;
                }
            }
            if (toMark.length) markSlice(toMark);
            else F.busy = false;
        };
        var walk = function (stack, parts, length) {
            for (var n = 0; n < WALK_SLICE; ++n) {
                if (!stack.length) {
                    match(parts.join(''));
                    return;
                }
                var node = stack.pop();
                if (node.nodeType === 3 || node.nodeType === 4) {
                    var value = normalize(node.nodeValue);
                    if (value.length) {
                        var t = {node: node, original: node.nodeValue, start: length, length: value.length,
                                 found: [], wrapper: null};
                        node.__skimlarkText = t;
                        F.texts.push(t);
                        parts.push(value);
                        length += value.length;
                    }
                } else if (node.nodeType === 1) {
                    var name = node.tagName.toLowerCase();
                    if (name === 'style' || name === 'script') continue;
                    for (var c = node.lastChild; c; c = c.previousSibling) stack.push(c);
                }
            }
            later(function () { walk(stack, parts, length); });
        };
        var clearSlice = function () {
            if (sliced(F.marked, function (l) { unmark(l.shift()); })) {
                later(clearSlice);
                return;
            }
            F.texts.forEach(function (t) { delete t.node.__skimlarkText; });
            F.texts = [];
            if (!F.query || !F.query.text || !document.body) {
                F.busy = false;
                return;
            }
            walk([document.body], [], 0);
        };

        F.highlight = function (text, caseSensitive) {
            clearTimeout(F.timer);
            F.query = {text: text, caseSensitive: caseSensitive};
            F.busy = true;
            ++F.slices;
            clearSlice();
        };
        F.reset = function () {
            clearTimeout(F.timer);
            F.query = null;
            F.texts = [];
            F.marked = [];
            F.busy = false;
        };
    }
    if (request.op === 'highlight') F.highlight(request.text, request.caseSensitive);
    else if (request.op === 'reset') F.reset();
    return true;
})(
)JS";

} // namespace

// With no other query to compare with, the answer is false. "Cat" and "cat" are equal when both
// queries ignore case and differ when both respect it. The same text with the other case setting
// is a different query, because it can match different places.
bool PageFinder::Query::isEqualTo(const std::optional<Query>& other) const {
    if (!other || other->caseSensitive != caseSensitive)
        return false;
    // As strings, case-folded by code point: a character outside the first plane, or a NUL before
    // a digit, is a character like any other.
    return text.compare(other->text, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

// The page is the parent, so the finder is deleted with it. m_page is still a QPointer and reads
// null once the page is gone. Only the query is forgotten at a load; m_pageTouched stays set, so a
// later clear may run in a new document, where the script finds no marks to remove.
PageFinder::PageFinder(QWebEnginePage* page) : QObject(page), m_page(page) {
    // A provisional load starts a new document: its finder starts afresh.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_currentQuery.reset(); });
}

// The script writes this same name as a literal in its mark function, so the two must be changed
// together.
QString PageFinder::markAttribute() {
    return QStringLiteral("data-skimlark-find");
}

// A document without a finder counts as idle, since nothing was started in it. With one, busy goes
// up in F.highlight and comes down when the clearing ends with no text to look for, when the
// search finds nothing, when the last found text is marked, or on a reset.
QString PageFinder::idleScript() {
    return QStringLiteral("!window.__skimlarkFinder || !window.__skimlarkFinder.busy");
}

// The comparison is made against the last request, not against what is already marked. Asking for
// the same query while its slices are still running therefore does not start the work over.
void PageFinder::highlightQuery(const QString& text, bool caseSensitive) {
    const Query query{text, caseSensitive};
    if (m_currentQuery && m_currentQuery->isEqualTo(query))
        return;
    // This has to come first, because startHighlighting takes the text and the case setting from
    // m_currentQuery.
    m_currentQuery = query;
    startHighlighting();
}

// Sends the current query to the page. The script defines the finder on its first run in a
// document and reuses it afterwards, so the list of marked texts carries over from one query to
// the next. The search goes on behind each match, so matches never overlap: "aa" in "aaaa" is
// found at 0 and 2.
void PageFinder::startHighlighting() {
    if (!m_page || !m_currentQuery)
        return;
    // Nothing marked and nothing to mark: the page is left alone.
    if (m_currentQuery->text.isEmpty() && !m_pageTouched)
        return;
    // Set even if the text turns out not to occur, because slices may be pending from now on and a
    // later empty query must reach the page to stop them.
    m_pageTouched = true;
    // A match may cross elements. For the texts "ab" and "cd", which start at 0 and 2, the query
    // "bc" is found at 1 to 3: the first text gets the range 1 to 2 and the second 2 to 3, less
    // its start 0 to 1, so "b" and "c" are wrapped separately. With 250 texts to mark, the slices
    // take 100, 100 and 50. Each slice saves the selection as a text and a character offset, since
    // wrapping splits the nodes it was anchored in.
    ArticlePageScripts::run(m_page, ArticlePageScripts::callScript(
                                        FinderSource, QJsonObject{{QStringLiteral("op"), QStringLiteral("highlight")},
                                                                  {QStringLiteral("text"), m_currentQuery->text},
                                                                  {QStringLiteral("caseSensitive"),
                                                                   m_currentQuery->caseSensitive}}));
}

// Clears by highlighting an empty text instead of sending a reset: the highlight path puts the
// original text nodes back slice by slice and then stops before the walk, whereas a reset forgets
// the marks and leaves their spans in the page.
void PageFinder::dropQuery() {
    // The marks go; with no current query a later request for any text marks again.
    m_currentQuery = Query{};
    // startHighlighting returns at once without a current query, so the empty one must be in place
    // during this call.
    startHighlighting();
    // Left as an empty query, this would make a later highlightQuery with an empty text count as a
    // repeat.
    m_currentQuery.reset();
}

// For content that has already gone, so no marks are taken out one by one. Forgetting the query
// lets the same text be highlighted again in the new content.
void PageFinder::pageReplaced() {
    m_currentQuery.reset();
    if (!m_page || !m_pageTouched)
        return;
    // From here on an empty query leaves the page alone until something is highlighted again.
    m_pageTouched = false;
    // When content is replaced in place, the window and its finder live on. The reset stops a
    // slice still waiting for the old content and drops the references to its nodes.
    ArticlePageScripts::run(m_page, ArticlePageScripts::callScript(
                                        FinderSource, QJsonObject{{QStringLiteral("op"), QStringLiteral("reset")}}));
}

// The engine's answer comes later through a callback, and only then are the marks changed. For an
// empty text, done is called before this method returns. It is not called if the page is already
// gone, or if the finder is gone when the answer arrives.
void PageFinder::searchFor(const QString& text, bool forward, bool caseSensitive,
                           std::function<void(const StepResult&)> done) {
    if (!m_page)
        return;
    if (text.isEmpty()) {
        dropQuery();
        m_page->findText(QString());
        if (done)
            done({});
        return;
    }
    // No flags means a forward search that ignores case.
    QWebEnginePage::FindFlags flags;
    if (!forward)
        flags |= QWebEnginePage::FindBackward;
    if (caseSensitive)
        flags |= QWebEnginePage::FindCaseSensitively;
    // The callback can outlive the finder, so it holds a guarded pointer, and copies of the text,
    // the case setting and done.
    QPointer<PageFinder> self(this);
    m_page->findText(text, flags, [self, text, caseSensitive, done](const QWebEngineFindTextResult& result) {
        if (!self)
            return;
        const bool found = result.numberOfMatches() > 0;
        if (found) {
            // Stepping through the matches of one query gets here each time, but highlightQuery
            // returns early on the repeat, so the marks stay and just the engine's selection
            // moves.
            self->highlightQuery(text, caseSensitive);
        } else {
            self->dropQuery();
            if (self->m_page)
                self->m_page->findText(QString());
        }
        // With the second of three matches selected, the result is found, 2 and 3.
        if (done)
            done({found, result.activeMatch(), result.numberOfMatches()});
    });
}
