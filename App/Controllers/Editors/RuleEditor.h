#pragma once

#include "SmartFolderRowTemplates.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

// Our predicate editor: one line per row of the rule tree, indented by depth. A group line picks
// All, Any or None of the lines below it; a condition line has the field pop-up (with separators),
// the operator pop-up and the value; a kept line shows the stored text of a part no row reads, read
// only. Every line but the top one has -, and + adds a condition after it (inside a group line: as
// its last row), or through its menu a group.
class RuleEditor : public QWidget {
    Q_OBJECT
public:
    explicit RuleEditor(const RuleTemplates& templates, QWidget* parent = nullptr);

    const RuleTemplates& templates() const { return m_templates; }

    void setPredicate(const PredicatePtr& predicate);
    PredicatePtr predicate() const;

    const RuleNode& root() const { return m_root; }
    void setRoot(RuleNode root);

    // The lines from the top, and the path of row indexes (from the top group) each stands for.
    QList<QWidget*> rowWidgets() const { return m_rows; }
    QList<QList<int>> rowPaths() const { return m_paths; }

    // Structure edits, by path; the top group is the empty path.
    void addCondition(const QList<int>& after);
    void addGroup(const QList<int>& after);
    void removeRow(const QList<int>& path);

signals:
    void predicateChanged();

private:
    RuleNode* nodeAt(const QList<int>& path);
    void insertAfter(const QList<int>& path, RuleNode node);
    void rebuild();
    void addLine(RuleNode& node, const QList<int>& path, int depth);
    QWidget* groupLine(RuleNode& node, const QList<int>& path);
    QWidget* conditionLine(RuleNode& node, const QList<int>& path);
    QWidget* keptLine(RuleNode& node, const QList<int>& path);
    void addButtons(QWidget* line, const QList<int>& path);
    void fieldChosen(const QList<int>& path, int field);

    const RuleTemplates& m_templates;
    RuleNode m_root;
    QVBoxLayout* m_layout = nullptr;
    QList<QWidget*> m_rows;
    QList<QList<int>> m_paths;
};
