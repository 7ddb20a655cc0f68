#pragma once

#include "ArticlePageContent.h"

#include <QString>
#include <QStringList>
#include <QUrl>

class QJsonValue;
class QObject;
class UserDefaults;
class QWebEnginePage;

// The scripts that fill the article template and apply the reader's typography. They run in an
// isolated world, so nothing the page defines can see or change them; every value reaches them as a
// JSON literal, never spliced into the code.
class ArticlePageScripts {
public:
    // The world our scripts run in.
    static quint32 worldId();

    // The reader's typography as the settings give it.
    struct Style {
        QString fontFamily = QStringLiteral("Avenir");
        double fontSize = 16.0;   // points
        double lineHeight = 1.66; // factor of the font size
        double width = 1.0;       // factor; 1.0 is a 600px column
        bool justify = false;
        bool responsiveWidth = false;
        bool inAppBrowser = false; // the in-app browser's column is narrower when responsive
        QUrl themeStylesheet;      // the scheme's address of the theme sheet; empty: none

        // "ArticleFontFamily", "ArticleFontSize", "ArticleLineHeight", "ArticleWidth",
        // "ArticleAlignmentIsJustify", "ResponsiveArticleWidth".
        static Style fromUserDefaults(const UserDefaults& defaults, bool inAppBrowser);
    };

    // Fills the template's elements: title, source and date as text, the address as the link, the
    // body (already cleaned) as markup; then the tiny-image rule and the linked-image class.
    static QString fillScript(const ArticlePageContent& content, const QString& sanitizedBodyHtml);
    // Replaces the head's stylesheet links by the base sheet and the theme's, then sets the column's
    // and the body's style properties.
    static QString styleScript(const Style& style);

    // One style property of the content column or of the body; empty for a name outside the fixed list.
    static QString contentStyleScript(const QString& property, const QString& value);
    static QString bodyStyleScript(const QString& property, const QString& value);

    static const QStringList& contentStyleProperties();
    static const QStringList& bodyStyleProperties();

    // The property/value pairs `style` gives the column and the body, in the order they are set.
    static QList<QPair<QString, QString>> contentStyleValues(const Style& style);
    static QList<QPair<QString, QString>> bodyStyleValues(const Style& style);

    // The syntax highlighter's source, read from the installed file each time (empty when it is
    // missing), and the call that marks up the page's code blocks once it has run.
    static QString highlighterPath();
    static QString highlighterSource();
    static QString highlightScript();
    // True when the page has a code block for the highlighter to mark up.
    static QString hasCodeBlocksScript();

    // Has every document the page loads report the focus entering and leaving its editable
    // elements (typed fields, text areas, lists, editable content, and frames, whose keys are
    // theirs) to the reporter's property `editing`, over a channel only our world can reach.
    static void installEditingFocusReporter(QWebEnginePage* page, QObject* reporter);

    // A function expression's source ending in its call's opening parenthesis, called with the value
    // as a JSON literal.
    static QString callScript(const char* source, const QJsonValue& argument);

    // Runs a script of ours in the page.
    static void run(QWebEnginePage* page, const QString& script,
                    const std::function<void(const QVariant&)>& callback = {});
};
