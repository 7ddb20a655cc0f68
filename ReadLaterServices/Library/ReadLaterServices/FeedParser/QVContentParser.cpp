/*
 * Parses HTML into a libxml2 tree and cuts that one tree down to the article, so each step changes
 * what the next one sees. Work removes unlikely elements, gives points for text to the elements
 * around it, moves the winner and its fitting siblings into a new div, and cleans that div before
 * it is written out as a string. Candidates are looked up by node pointer, so nodes are renamed
 * and moved but not copied.
 */
#include "QVContentParser.h"

#include "Regex.h"
#include "XMLResponseParser.h"

#include <QLoggingCategory>
#include <QSet>
#include <cmath>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

Q_LOGGING_CATEGORY(lcContent, "skimlark.content")

namespace {

const QString Unlikely =
    QStringLiteral("combx|comment|community|disqus|extra|foot|header|menu|remark|rss|shoutbox|"
                   "sidebar|sponsor|ad-break|agegate|pagination|pager|popup|respond|hidden|hide");
const QString MaybeCandidate = QStringLiteral("and|article|body|column|main|shadow");
const QString Negative =
    QStringLiteral("combx|comment|com-|contact|foot|footer|footnote|masthead|media|meta|"
                   "outbrain|promo|related|scroll|shoutbox|sidebar|sponsor|shopping|tags|tool|"
                   "widget");
const QString Positive =
    QStringLiteral("article|body|content|entry|hentry|main|page|pagination|post|text|blog|story|"
                   "instapaper|readability");
const QString Unwanted =
    QStringLiteral("title|meta|related|author|share|sharing|menu|nav|navigation|date|hidden|hide");

bool matches(const QString& text, const QString& pattern) {
    return !text.isEmpty() && regex::isMatchedByRegex(text, pattern, regex::CaseInsensitive);
}

QString nameOf(xmlNode* n) {
    return n && n->name ? QString::fromUtf8(reinterpret_cast<const char*>(n->name)) : QString();
}

QString attribute(xmlNode* n, const char* name) {
    // xmlGetProp hands out a copy that the caller must free, or null when the attribute is
    // missing; the result is then a null string.
    xmlChar* value = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    const QString out = value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
    xmlFree(value);
    return out;
}

QString textOf(xmlNode* n) {
    xmlChar* content = xmlNodeGetContent(n);
    const QString out = content ? QString::fromUtf8(reinterpret_cast<const char*>(content)) : QString();
    xmlFree(content);
    return out;
}

QList<xmlNode*> select(xmlDoc* doc, xmlNode* context, const char* expression) {
    QList<xmlNode*> out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx)
        return out;
    if (context)
        ctx->node = context;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), ctx);
    if (result && result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            out.append(result->nodesetval->nodeTab[i]);
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

void removeNode(xmlNode* n) {
    // xmlFreeNode does not unlink, so without this step the parent and neighbours would keep
    // pointers to freed memory. The whole subtree goes with the node.
    xmlUnlinkNode(n);
    xmlFreeNode(n);
}

// Removes every element the test picks, never looking inside one already removed.
template <typename Test> void removeWhere(xmlNode* n, const Test& test) {
    for (xmlNode* child = n ? n->children : nullptr; child;) {
        // Taken before the test, since removeNode frees child and its next pointer with it.
        xmlNode* next = child->next;
        if (child->type == XML_ELEMENT_NODE && test(child))
            removeNode(child);
        else
            removeWhere(child, test);
        child = next;
    }
}

void removeComments(xmlNode* n) {
    for (xmlNode* child = n ? n->children : nullptr; child;) {
        xmlNode* next = child->next;
        if (child->type == XML_COMMENT_NODE)
            removeNode(child);
        else
            removeComments(child);
        child = next;
    }
}

int countDescendants(xmlNode* n, const char* name) {
    int count = 0;
    for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            ++count;
        count += countDescendants(c, name);
    }
    return count;
}

// Share of the text that sits inside links: 200 characters with 50 of them in links give 0.25. The
// walk stops at an "a", so nested text is counted once, and an element without text gives 0
// instead of a division by zero.
double linkDensity(xmlNode* n) {
    const qsizetype length = textOf(n).size();
    if (length == 0)
        return 0;
    qsizetype links = 0;
    std::function<void(xmlNode*)> walk = [&](xmlNode* e) {
        for (xmlNode* c = e->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST "a") == 0)
                links += textOf(c).size();
            else
                walk(c);
        }
    };
    walk(n);
    return double(links) / double(length);
}

} // namespace

struct QVContentParser::Work {
    QVContentParser& p;

    // Class and id are each tested once per pattern, however many words match, so a class of "post
    // sidebar" gains 25 and loses 25. A class of "instapaper_body" gets 25 + 500 = 525.
    long classWeight(xmlNode* e) const {
        if (!p.weightClasses)
            return 0;
        long weight = 0;
        const QString cls = attribute(e, "class");
        if (matches(cls, Negative))
            weight -= 25;
        if (matches(cls, Positive))
            weight += 25;
        if (matches(cls, QStringLiteral("instapaper_body")))
            weight += 500;
        const QString id = attribute(e, "id");
        if (matches(id, Negative))
            weight -= 25;
        if (matches(id, Positive))
            weight += 25;
        return weight;
    }

    // The starting score, from names and tag alone: a div with class "article" starts at 25 + 5 =
    // 30.
    long nodeScore(xmlNode* e) const {
        const QString name = nameOf(e);
        long score = classWeight(e);
        if (name == QLatin1String("p"))
            score += 10;
        else if (name == QLatin1String("div"))
            score += 5;
        else if (name == QLatin1String("blockquote"))
            score += 3;
        else if (name == QLatin1String("form"))
            score -= 3;
        else if (name == QLatin1String("th"))
            score -= 5;
        return score;
    }

    // The starting score is set just on the first request; later requests find the same entry, so
    // points add up on it.
    QVContentCandidate* candidate(xmlNode* e) {
        if (!p.m_candidates.containsElement(e))
            p.m_candidates.addContentCandidate(QVContentCandidate(e, nodeScore(e)));
        return p.m_candidates.candidateForElement(e);
    }

    void prepareCandidates() {
        // xmlDoc and xmlNode begin with the same fields, so the tree walkers can start at the
        // document itself.
        xmlNode* root = reinterpret_cast<xmlNode*>(p.m_doc);
        removeWhere(root, [](xmlNode* e) { return nameOf(e) == u"script" || nameOf(e) == u"style"; });
        // Class and id are joined, so a hopeful word in either saves the element: class "main"
        // with id "hidden" stays. A removed element takes its subtree along, hence the exemption
        // for body and html.
        removeWhere(root, [](xmlNode* e) {
            const QString name = nameOf(e);
            const QString text = attribute(e, "class") + attribute(e, "id");
            return name != u"body" && name != u"html" && matches(text, Unlikely) &&
                   !matches(text, MaybeCandidate);
        });
        static const QSet<QString> blocks{"a",  "blockquote", "dl",  "div",   "img",
                                          "ol", "p",          "pre", "table", "ul"};
        for (xmlNode* div : select(p.m_doc, nullptr, "//div")) {
            std::function<bool(xmlNode*)> hasBlock = [&](xmlNode* e) {
                for (xmlNode* c = e->children; c; c = c->next)
                    if ((c->type == XML_ELEMENT_NODE && blocks.contains(nameOf(c))) || hasBlock(c))
                        return true;
                return false;
            };
            // A div holding just text and inline elements such as span is treated as a paragraph.
            // As a p it would start with 10 points instead of 5, and buildArticle can accept it as
            // a paragraph sibling.
            if (!hasBlock(div)) {
                qCDebug(lcContent).noquote() << QStringLiteral("Altering div(#%1.%2) to p")
                                                    .arg(attribute(div, "id"), attribute(div, "class"));
                xmlNodeSetName(div, BAD_CAST "p");
            }
        }
        for (xmlNode* node : select(p.m_doc, nullptr, "//p | //td | //div")) {
            const QString text = textOf(node);
            // Text under minContentLength earns nothing, and a top node whose parent is the
            // document has no element to give points to.
            if (text.size() < p.minContentLength || !node->parent || node->parent->type != XML_ELEMENT_NODE)
                continue;
            // One point, one per comma, and up to three for length: 240 characters with 4 commas
            // give 1 + 4 + 2 = 7. The parent gets 7, the grandparent 7 / 2 = 3.
            const long points = 1 + text.count(u',') + std::min<long>(3, std::lround(text.size() / 100.0));
            candidate(node->parent)->setScore(candidate(node->parent)->score() + points);
            xmlNode* grandparent = node->parent->parent;
            if (grandparent && grandparent->type == XML_ELEMENT_NODE)
                candidate(grandparent)->setScore(candidate(grandparent)->score() + points / 2);
        }
        // Runs once after the points are in, so the discount covers the full score: 30 with a link
        // density of 0.25 becomes 22.5, cut to 22.
        for (QVContentCandidate& c : p.m_candidates.allContentCandidates())
            c.setScore(long(c.score() * (1.0 - linkDensity(c.element()))));
    }

    // The best candidate and its worthy siblings, moved into a new div.
    xmlNode* buildArticle() {
        const auto best = p.m_candidates.selectBestCandidate();
        if (!best || !best->element()->parent)
            return nullptr;
        // The new div is not linked into the tree, so xmlFreeDoc will not reach it; the caller has
        // to free it.
        xmlNode* article = xmlNewDocNode(p.m_doc, nullptr, BAD_CAST "div", nullptr);
        // A sibling needs a fifth of the best score, and at least 10: a best of 80 asks for 16, a
        // best of 30 for 10.
        const double threshold = std::max(10.0, best->score() * 0.2);
        // Collected first and moved later, because moving a node changes the next pointer this
        // loop follows.
        QList<xmlNode*> joining;
        for (xmlNode* sibling = best->element()->parent->children; sibling; sibling = sibling->next) {
            if (sibling->type != XML_ELEMENT_NODE)
                continue;
            bool join = sibling == best->element();
            const QVContentCandidate* c = p.m_candidates.candidateForElement(sibling);
            if (c && c->score() >= threshold)
                join = true;
            // A paragraph below the threshold may still join: over 80 characters with few links,
            // or a shorter one free of links that contains a sentence end. "It ended there."
            // joins, "Posted today" does not.
            if (!join && nameOf(sibling) == u"p") {
                const QString text = textOf(sibling);
                const double density = linkDensity(sibling);
                if (text.size() > 80 && density < 0.25)
                    join = true;
                else if (text.size() <= 80 && density == 0 &&
                         regex::isMatchedByRegex(text, QStringLiteral("\\.( |$)")))
                    join = true;
            }
            if (join)
                joining.append(sibling);
        }
        for (xmlNode* n : joining) {
            if (nameOf(n) != u"div" && nameOf(n) != u"p")
                xmlNodeSetName(n, BAD_CAST "div");
            xmlUnlinkNode(n);
            xmlAddChild(article, n);
        }
        return article;
    }

    // Tests descendants of the article, the joined nodes included, but not the article div itself.
    // Candidate scores still apply since the nodes were moved, not copied.
    void cleanConditionally(xmlNode* article, const char* name) {
        removeWhere(article, [&](xmlNode* e) {
            if (xmlStrcmp(e->name, BAD_CAST name) != 0)
                return false;
            const long weight = classWeight(e);
            const QVContentCandidate* c = p.m_candidates.candidateForElement(e);
            const long score = c ? c->score() : 0;
            const QString tag = nameOf(e);
            // A candidate's score already began with its class weight, so names count twice here.
            // A div of class "widget" that never scored gives -25 + 0 and is removed.
            if (weight + score < 0) {
                qCDebug(lcContent).noquote()
                    << QStringLiteral(
                           "Conditionally cleaned %1 #%2.%3 with weight %4 and content score %5 because "
                           "score + content score was less than zero.")
                           .arg(tag, attribute(e, "id"), attribute(e, "class"))
                           .arg(weight)
                           .arg(score);
                return true;
            }
            const QString text = textOf(e);
            if (text.count(u',') >= 10)
                return false;
            const int ps = countDescendants(e, "p"), imgs = countDescendants(e, "img"),
                      lis = countDescendants(e, "li");
            const int inputs = countDescendants(e, "input"), embeds = countDescendants(e, "embed");
            const double density = linkDensity(e);
            const qsizetype length = text.size();
            QString reason;
            // The first test that holds gives the reason. The input test divides whole numbers: 1
            // input with 2 paragraphs is too many since 2 / 3 is 0, with 3 paragraphs it is not. A
            // weight of 25 or more raises the allowed link density from 0.2 to 0.5.
            if (imgs > ps)
                reason = QStringLiteral("too many images");
            else if (lis - 100 > ps && tag != u"ul" && tag != u"ol")
                reason = QStringLiteral("more <li>s than <p>s");
            else if (inputs > ps / 3)
                reason = QStringLiteral("less than 3x <p>s than <input>s");
            else if (length < p.minContentLength && (imgs == 0 || imgs > 2))
                reason = QStringLiteral("too short a content length without a single image");
            else if ((weight < 25 && density > 0.2) || (weight >= 25 && density > 0.5))
                reason = QStringLiteral("too many links for its weight (%1)").arg(weight);
            else if ((embeds == 1 && length < 75) || embeds > 1)
                reason = QStringLiteral("<embed>s with too short a content length, or too many <embed>s");
            if (reason.isEmpty())
                return false;
            qCDebug(lcContent).noquote()
                << QStringLiteral("Conditionally cleaned %1#%2.%3 with weight %4 and content "
                                  "score %5 because it has %6.")
                       .arg(tag, attribute(e, "id"), attribute(e, "class"))
                       .arg(weight)
                       .arg(score)
                       .arg(reason);
            return true;
        });
    }

    void sanitize(xmlNode* article) {
        removeWhere(article, [&](xmlNode* e) {
            const QString name = nameOf(e);
            return name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6' &&
                   (classWeight(e) < 0 || linkDensity(e) > 0.33);
        });
        removeWhere(article, [](xmlNode* e) {
            return matches(attribute(e, "class"), Unwanted) || matches(attribute(e, "id"), Unwanted);
        });
        removeWhere(article, [](xmlNode* e) {
            const QString name = nameOf(e);
            return name == u"form" || name == u"header" || name == u"footer" || name == u"nav";
        });
        // A paragraph holding just an image has no text, so it goes as well when this is on.
        if (p.removeEmptyNodes)
            removeWhere(article,
                        [](xmlNode* e) { return nameOf(e) == u"p" && textOf(e).trimmed().isEmpty(); });
        // Inner tables and lists go before divs are judged, so a div is measured by what is left
        // in it.
        if (p.cleanConditionally)
            for (const char* name : {"table", "ul", "div"})
                cleanConditionally(article, name);
        // Comes last because the steps above read class. Ids and link targets stay.
        std::function<void(xmlNode*)> strip = [&](xmlNode* e) {
            for (xmlNode* c = e->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE)
                    continue;
                for (const char* a : {"style", "class", "align", "rel"})
                    xmlUnsetProp(c, BAD_CAST a);
                strip(c);
            }
        };
        strip(article);
    }
};

QVContentParser::QVContentParser(const QString& html) : QVContentParser(html.toUtf8()) {}

QVContentParser::QVContentParser(const QByteArray& data) {
    XMLResponseParser::initializeLibrary();
    // With empty data m_doc stays null, which title and fetchContent test for. Recovery mode
    // accepts broken markup, and HTML_PARSE_NONET keeps the parser from fetching anything over the
    // network.
    if (!data.isEmpty())
        m_doc =
            htmlReadMemory(data.constData(), int(data.size()), "", "UTF-8",
                           HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (m_doc)
        removeComments(reinterpret_cast<xmlNode*>(m_doc));
}

QVContentParser::~QVContentParser() {
    if (m_doc)
        xmlFreeDoc(m_doc);
}

QString QVContentParser::title() const {
    if (!m_doc)
        return QString(QLatin1String(""));
    const QList<xmlNode*> titles = select(m_doc, nullptr, "//title");
    return titles.isEmpty() ? QString(QLatin1String("")) : textOf(titles.first()).trimmed();
}

void QVContentParser::fetchContent() {
    if (m_fetched)
        return;
    // Set before the work, since the run takes the tree apart and a second one would start from
    // the remains.
    m_fetched = true;
    m_content = QString(QLatin1String(""));
    if (!m_doc)
        return;
    Work work{*this};
    work.prepareCandidates();
    xmlNode* article = work.buildArticle();
    if (!article)
        return;
    work.sanitize(article);
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, m_doc, article, 0, 0);
    m_content =
        QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    // The moved nodes go with the article; the candidates that named them are no longer needed.
    m_candidates = QVContentCandidates();
    // The article stands outside the document, so the destructor would not free it; m_content
    // already holds its own copy of the text.
    xmlFreeNode(article);
}
