/*
 * Builds the JavaScript that fills and styles the article page, and runs it in one isolated world.
 * The page sources are function expressions cut off at their call's opening parenthesis;
 * callScript completes them with the values as JSON. Typography travels from the user defaults
 * into a Style, then into property/value pairs filtered by fixed name lists, and finally into
 * StyleSource. The builders just return text, which takes effect once it is passed to run. The
 * focus reporter works differently: it is installed on the page and starts by itself in each
 * document loaded afterwards.
 */
#include "ArticlePageScripts.h"

#include "ArticlePageSchemeHandler.h"
#include "UserDefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

// QJsonDocument holds an array or an object at its top, so the value is wrapped: the string a
// becomes ["a"], and the page scripts read it back as args[0].
QString json(const QJsonValue& value) {
    // A one-element array, so any value (a string too) becomes a literal that JSON.parse would accept.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // U+2028/U+2029 are valid in JSON but ended string literals in older script engines.
    return QString::fromUtf8(text)
        .replace(QChar(0x2028), QStringLiteral("\\u2028"))
        .replace(QChar(0x2029), QStringLiteral("\\u2029"));
}

// Gives a list such as [["fontSize","16px"]], which StyleSource reads as p[0] and p[1]. Names
// outside the allowed list are dropped silently; the order of the others is kept.
QJsonArray pairs(const QList<QPair<QString, QString>>& values, const QStringList& allowed) {
    QJsonArray out;
    for (const auto& [property, value] : values)
        if (allowed.contains(property))
            out.append(QJsonArray{property, value});
    return out;
}

// Rounds to whole pixels and ignores the locale, so 26.56 gives "27px".
QString px(double value) {
    return QString::asprintf("%.0fpx", value);
}

// Only web addresses become the original-article link.
QString linkAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A javascript: or file: address, or one without a host, gives an empty string, on which
    // FillSource removes the link's href.
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty() ? url.toString() : QString();
}

// Title, source and date are set as text, so markup in them shows literally; the body alone goes
// in as markup. The image steps must follow the body, because they look for the images it brought.
// An image already loaded is measured at once, the others when they load. One side of 25 pixels or
// less is enough to be tiny: 300 by 20 is, 26 by 26 is not. Both class steps replace the classes
// the element had. Template elements that don't exist are skipped.
const char* const FillSource = R"JS(
(function (args) {
    var c = args[0];
    var d = document;
    function text(id, value) { var e = d.getElementById(id); if (e) e.textContent = value; }
    text('ir_article_title', c.title);
    text('ir_article_domain', c.source);
    text('ir_article_date', c.date);
    var link = d.getElementById('ir_original_url');
    if (link) {
        if (c.url) link.setAttribute('href', c.url); else link.removeAttribute('href');
    }
    var body = d.getElementById('ir_text_content');
    if (body) body.innerHTML = c.body;
    // A page filled again in place starts at its top.
    window.scrollTo(0, 0);
    function tiny(img) {
        if (img.naturalWidth <= 25 || img.naturalHeight <= 25) img.setAttribute('class', 'ir-tiny-img');
    }
    Array.prototype.forEach.call(d.getElementsByTagName('img'), function (img) {
        if (img.complete && img.naturalWidth > 0) tiny(img);
        else img.addEventListener('load', function () { tiny(img); });
    });
    Array.prototype.forEach.call(d.querySelectorAll('a img'), function (img) {
        if (img.parentElement) img.parentElement.className = 'ir-image';
    });
    return true;
})(
)JS";

// With sheets given, the head's link elements are all removed, whatever they link to, and the new
// ones are appended in order, so the later theme sheet wins over the base sheet at equal
// specificity. The links are copied with slice first, because the live collection shrinks during
// removal and would skip elements. The content and body lists must be present even when empty,
// since forEach is called on both. An empty value removes the inline property and lets the
// stylesheet's rule show again.
const char* const StyleSource = R"JS(
(function (args) {
    var s = args[0];
    var d = document;
    var head = d.getElementsByTagName('head')[0];
    // Without sheets the links stay as they are.
    if (head && s.sheets) {
        Array.prototype.slice.call(head.getElementsByTagName('link')).forEach(function (l) { l.remove(); });
        s.sheets.forEach(function (href) {
            var l = d.createElement('link');
            l.setAttribute('type', 'text/css');
            l.setAttribute('rel', 'stylesheet');
            l.setAttribute('href', href);
            head.appendChild(l);
        });
    }
    var column = d.getElementById('ir_content');
    if (column) s.content.forEach(function (p) { column.style[p[0]] = p[1]; });
    var body = d.getElementsByTagName('body')[0];
    if (body) s.body.forEach(function (p) { body.style[p[0]] = p[1]; });
    return true;
})(
)JS";

// Needs QWebChannel defined before it. The focused element is followed down through open shadow
// roots, as the document itself names just the outermost host. An input counts as editing unless
// its type is listed in untyped, so unknown types count as typed fields. Nothing is sent until the
// channel connects; reported starts as null, so the first state goes out even when it is false,
// and after that just changes do. Assigning reporter.editing sets the property on the C++ object.
const char* const EditingFocusSource = R"JS(
(function () {
    var keyTakers = ['TEXTAREA', 'SELECT', 'IFRAME', 'FRAME', 'EMBED', 'OBJECT'];
    var untyped = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
    function focused() {
        var e = document.activeElement;
        while (e && e.shadowRoot && e.shadowRoot.activeElement) e = e.shadowRoot.activeElement;
        return e;
    }
    function editing() {
        var e = focused();
        if (!e) return false;
        if (e.isContentEditable) return true;
        if (e.tagName === 'INPUT') return untyped.indexOf((e.type || 'text').toLowerCase()) < 0;
        return keyTakers.indexOf(e.tagName) >= 0;
    }
    var reporter = null, reported = null;
    function report() {
        var now = editing();
        if (!reporter || now === reported) return;
        reported = now;
        reporter.editing = now;
    }
    document.addEventListener('focusin', report, true);
    // While the focus moves on, the element being left is still the active one.
    document.addEventListener('focusout', function () { setTimeout(report, 0); }, true);
    new QWebChannel(qt.webChannelTransport, function (channel) {
        reporter = channel.objects.editingFocus;
        report();
    });
})();
)JS";

QString call(const char* source, const QJsonValue& argument) {
    return ArticlePageScripts::callScript(source, argument);
}

// One property of the column or of the body; the other list stays empty.
QString propertyScript(const QString& target, const QStringList& allowed, const QString& property,
                       const QString& value) {
    if (!allowed.contains(property))
        return QString();
    // The null sheets leave the page's links alone. Both lists are there because StyleSource walks
    // both; target then names the one to replace.
    QJsonObject values{{QStringLiteral("sheets"), QJsonValue()},
                       {QStringLiteral("content"), QJsonArray()},
                       {QStringLiteral("body"), QJsonArray()}};
    values[target] = pairs({{property, value}}, allowed);
    return call(StyleSource, values);
}

} // namespace

// With the string a as argument, a source "(function (args) {...})(" becomes "(function (args)
// {...})(["a"])". Trimming removes the line break the raw literals end with.
QString ArticlePageScripts::callScript(const char* source, const QJsonValue& argument) {
    // The source ends in the call's opening parenthesis: the argument follows it.
    return QString::fromUtf8(source).trimmed() + json(argument) + u')';
}

// The focus reporter's channel, its script and run must all use this same world: they share the
// page's elements with other worlds but not global names.
quint32 ArticlePageScripts::worldId() {
    return QWebEngineScript::ApplicationWorld;
}

// A number is taken over only when its key holds a value, so a missing one keeps the Style's
// default, while a stored 0 counts. An empty font family is treated like a missing one. The theme
// sheet is not read here and stays empty until a caller sets it.
ArticlePageScripts::Style ArticlePageScripts::Style::fromUserDefaults(const UserDefaults& defaults,
                                                                      bool inAppBrowser) {
    Style s;
    const QString family = defaults.stringForKey(QStringLiteral("ArticleFontFamily"));
    if (!family.isEmpty())
        s.fontFamily = family;
    if (defaults.objectForKey(QStringLiteral("ArticleFontSize")).isValid())
        s.fontSize = defaults.doubleForKey(QStringLiteral("ArticleFontSize"));
    if (defaults.objectForKey(QStringLiteral("ArticleLineHeight")).isValid())
        s.lineHeight = defaults.doubleForKey(QStringLiteral("ArticleLineHeight"));
    if (defaults.objectForKey(QStringLiteral("ArticleWidth")).isValid())
        s.width = defaults.doubleForKey(QStringLiteral("ArticleWidth"));
    s.justify = defaults.boolForKey(QStringLiteral("ArticleAlignmentIsJustify"));
    s.responsiveWidth = defaults.boolForKey(QStringLiteral("ResponsiveArticleWidth"));
    s.inAppBrowser = inAppBrowser;
    return s;
}

// These are the script names of the style properties (fontFamily, not font-family), as StyleSource
// uses them as keys of the style object. A property added to contentStyleValues must be listed
// here too, or pairs drops it.
const QStringList& ArticlePageScripts::contentStyleProperties() {
    static const QStringList list{QStringLiteral("fontFamily"), QStringLiteral("fontSize"),
                                  QStringLiteral("lineHeight"), QStringLiteral("textAlign"),
                                  QStringLiteral("width")};
    return list;
}

// bodyStyleValues gives no backgroundColor, so here that property is set just through
// bodyStyleScript.
const QStringList& ArticlePageScripts::bodyStyleProperties() {
    static const QStringList list{QStringLiteral("margin"), QStringLiteral("backgroundColor")};
    return list;
}

// With the defaults the line height is 16 * 1.66 = 26.56, sent as "27px". The line height is thus
// fixed in pixels, and changing the font size alone through contentStyleScript leaves it as it
// was.
QList<QPair<QString, QString>> ArticlePageScripts::contentStyleValues(const Style& style) {
    QList<QPair<QString, QString>> values{
        {QStringLiteral("fontFamily"), style.fontFamily},
        {QStringLiteral("fontSize"), px(style.fontSize)},
        {QStringLiteral("lineHeight"), px(style.fontSize * style.lineHeight)},
        {QStringLiteral("textAlign"), style.justify ? QStringLiteral("justify") : QStringLiteral("left")},
    };
    // The fixed width is 500px plus 100px per unit: 1.0 gives 600px, 1.5 gives 650px and 0 still
    // 500px. The responsive width ignores the factor.
    if (style.responsiveWidth)
        values.append(
            {QStringLiteral("width"), style.inAppBrowser ? QStringLiteral("80%") : QStringLiteral("100%")});
    else
        values.append({QStringLiteral("width"), px(style.width * 100.0 + 500.0)});
    return values;
}

// The empty margin is sent on purpose: it clears the inline margin left by an earlier responsive
// style when the same page is styled again.
QList<QPair<QString, QString>> ArticlePageScripts::bodyStyleValues(const Style& style) {
    // Without the responsive width the body keeps the stylesheet's margin.
    if (!style.responsiveWidth)
        return {{QStringLiteral("margin"), QString()}};
    return {{QStringLiteral("margin"),
             style.inAppBrowser ? QStringLiteral("0px 20px 0px 20px") : QStringLiteral("0px 80px 0px 80px")}};
}

// The body is passed on as it comes and later inserted as markup, so the caller must have cleaned
// it.
QString ArticlePageScripts::fillScript(const ArticlePageContent& content, const QString& sanitizedBodyHtml) {
    const QJsonObject values{
        {QStringLiteral("title"), content.title},    {QStringLiteral("source"), content.source},
        {QStringLiteral("date"), content.dateText},  {QStringLiteral("url"), linkAddress(content.url)},
        {QStringLiteral("body"), sanitizedBodyHtml},
    };
    return call(FillSource, values);
}

QString ArticlePageScripts::styleScript(const Style& style) {
    QJsonArray sheets{QStringLiteral("default.css")};
    // The leading slash is cut, so "/themes/Dark.css" becomes "themes/Dark.css", relative to the
    // page like the base sheet. An empty or foreign address adds no sheet.
    if (ArticlePageSchemeHandler::isSchemeUrl(style.themeStylesheet))
        sheets.append(ArticlePageSchemeHandler::baseUrl().resolved(style.themeStylesheet).path().mid(1));
    const QJsonObject values{
        {QStringLiteral("sheets"), sheets},
        {QStringLiteral("content"), pairs(contentStyleValues(style), contentStyleProperties())},
        {QStringLiteral("body"), pairs(bodyStyleValues(style), bodyStyleProperties())},
    };
    return call(StyleSource, values);
}

// The value goes in as given, so a size needs its unit, as in "18px".
QString ArticlePageScripts::contentStyleScript(const QString& property, const QString& value) {
    return propertyScript(QStringLiteral("content"), contentStyleProperties(), property, value);
}

QString ArticlePageScripts::bodyStyleScript(const QString& property, const QString& value) {
    return propertyScript(QStringLiteral("body"), bodyStyleProperties(), property, value);
}

QString ArticlePageScripts::highlighterPath() {
    return QStringLiteral("/usr/share/javascript/highlight.js/highlight.min.js");
}

// On an empty result highlightScript must not be run, because hljs would be undefined.
QString ArticlePageScripts::highlighterSource() {
    QFile file(highlighterPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// An expression whose boolean value reaches the callback given to run.
QString ArticlePageScripts::hasCodeBlocksScript() {
    return QStringLiteral("document.querySelector('pre code') !== null");
}

// Works only in the world where the highlighter's source ran before, as that is what defines hljs.
QString ArticlePageScripts::highlightScript() {
    return QStringLiteral("hljs.initHighlighting();");
}

void ArticlePageScripts::installEditingFocusReporter(QWebEnginePage* page, QObject* reporter) {
    QFile channelApi(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // Checked before anything is attached, so a failure leaves the page without a channel or
    // script.
    if (!channelApi.open(QIODevice::ReadOnly)) {
        qWarning("The web channel's script is missing: typing in pages can't be told from reading");
        return;
    }
    auto* channel = new QWebChannel(page);
    // The name must match channel.objects.editingFocus in the script. Registering does not take
    // ownership of the reporter.
    channel->registerObject(QStringLiteral("editingFocus"), reporter);
    page->setWebChannel(channel, worldId());
    QWebEngineScript script;
    script.setName(QStringLiteral("skimlark-editing-focus"));
    script.setWorldId(worldId());
    // Runs this early so that the focus listeners exist before the page's own content can take the
    // focus.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The main document is enough: focus inside a frame shows there as the frame element, which
    // counts as editing.
    script.setRunsOnSubFrames(false);
    // The channel's own script goes first, since it defines the QWebChannel that the focus script
    // constructs.
    script.setSourceCode(QString::fromUtf8(channelApi.readAll()) + QString::fromUtf8(EditingFocusSource));
    page->scripts().insert(script);
}

// Returns before the script has finished; its result, the value of the last expression, comes
// through the callback.
void ArticlePageScripts::run(QWebEnginePage* page, const QString& script,
                             const std::function<void(const QVariant&)>& callback) {
    page->runJavaScript(script, worldId(), callback);
}
