/*
 * Turns a rule tree into one line of text, recursing through its groups, so that a test can
 * compare a whole tree with a single string.
 */
#pragma once

#include "SmartFolderRowTemplates.h"

#include <QStringList>

// A rule tree in words, as the editor's lines read: "All(Title contains x; Read No)"; a condition
// stored with ANY reads "ANY Folder type is Unread", a kept part "kept[<its text>]".
inline QString ruleText(const RuleNode& node, const RuleTemplates& templates = RuleTemplates::smartFolderTemplates()) {
    // Kept parts and conditions return from inside the switch; only a compound leaves it and goes
    // on to its children.
    switch (node.kind) {
    case RuleNode::Kind::Kept:
        return QStringLiteral("kept[%1]").arg(node.kept ? node.kept->format() : QString());
    case RuleNode::Kind::Condition: {
        // The node stores an index into the template list, so the tree and the templates passed in
        // have to belong together.
        const RowTemplate& field = *templates.fields().at(node.field);
        QStringList words{field.title()};
        // A field without operators adds no word here, as in "Starred Yes". An index outside the
        // titles reads as "?".
        if (!field.operatorTitles().isEmpty())
            words << field.operatorTitles().value(node.value.operatorIndex, QStringLiteral("?"));
        switch (field.valueKind()) {
        case RowTemplate::ValueKind::Text:
            // Empty text is still joined as a word, so it leaves a trailing space, as in "Content
            // contains text ".
            words << node.value.text;
            break;
        case RowTemplate::ValueKind::Number:
            words << QString::number(node.value.number, 'g', 15)
                  << field.choiceTitles().value(node.value.choice, QStringLiteral("?"));
            break;
        case RowTemplate::ValueKind::Choice:
            words << field.choiceTitles().value(node.value.choice, QStringLiteral("?"));
            break;
        }
        const QString text = words.join(QLatin1Char(' '));
        return node.value.modifier == Predicate::Modifier::Any ? QStringLiteral("ANY ") + text : text;
    }
    case RuleNode::Kind::Compound:
        break;
    }
    QStringList children;
    for (const RuleNode& child : node.children)
        children << ruleText(child, templates);
    // A type other than And or Or reads as None.
    const QString kind = node.compoundType == Predicate::Type::And  ? QStringLiteral("All")
                         : node.compoundType == Predicate::Type::Or ? QStringLiteral("Any")
                                                                    : QStringLiteral("None");
    return kind + QLatin1Char('(') + children.join(QStringLiteral("; ")) + QLatin1Char(')');
}
