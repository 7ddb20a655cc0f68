#pragma once

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Reads a colour theme file: rule sets that give properties to theme classes, and top-level
// declarations that act as "@" variables. Values stay text; QVColorTheme turns them into colours.
// Made for one parse and dropped.
class QVColorThemeParser {
public:
    // Property name -> value text.
    using Declarations = QMap<QString, QString>;
    // Theme class name -> its properties.
    using Styles = QMap<QString, Declarations>;

    struct RuleSet {
        QString classExpression; // the class list as written
        Declarations declarations;
    };

    // The resource ":/themes/<name>.thm". A missing resource is a packaging fault: it is logged
    // as such and gives an empty table. The resources never change, so each is read once per
    // process; a thread asking while another reads it waits for that read.
    Styles getStylesFromFile(const QString& name);
    Styles getStylesFromPath(const QString& path);
    Styles getStylesFromText(const QString& text);

    QList<RuleSet> getRuleSets(const QString& text);
    QString getTopLevelContent(const QString& text);
    Declarations getTopLevelDeclarations(const QString& text);
    Declarations getDeclarations(const QString& text);
    QStringList getClassesFromClassExpression(const QString& classExpression);
    Styles consolidateRuleSets(const QList<RuleSet>& ruleSets, const Declarations& topLevelDeclarations);
    void mergeRuleSetIntoConsolidatedRuleSet(const RuleSet& ruleSet, Declarations& consolidatedRuleSet,
                                             const Declarations& topLevelDeclarations);
    // Every match (the whole match, then each capture) with "." also matching line breaks.
    QList<QStringList> getMatches(const QString& text, const QString& pattern);
    // `pattern` compiled once for the calling thread, "\w", "\d" and "\s" taking in all of Unicode
    // (and "." also matching line breaks when `dotAll`).
    static QRegularExpression expression(const QString& pattern, bool dotAll = false);
};
