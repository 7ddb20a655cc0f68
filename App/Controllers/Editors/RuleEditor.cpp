/*
 * Shows a tree of rule nodes as a flat column of indented lines and writes edits straight back
 * into the tree. The tree in m_root is the only state that counts: each control holds the path of
 * its node, a list of child indexes from the root, and looks the node up when it is used. Changing
 * a value updates the node in place, while changing the tree's shape or a line's field makes all
 * lines anew through rebuild, since old paths may then point elsewhere. Edits end in
 * predicateChanged, and predicate() converts the tree when asked.
 */
#include "RuleEditor.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int IndentPerLevel = 22;
constexpr int ValueFieldWidth = 180;

// The order here is the order in the pop-up: groupLine turns a chosen index back into a type by
// position.
const QList<QPair<Predicate::Type, QString>>& groupKinds() {
    static const QList<QPair<Predicate::Type, QString>> kinds{{Predicate::Type::And, QStringLiteral("All")},
                                                              {Predicate::Type::Or, QStringLiteral("Any")},
                                                              {Predicate::Type::Not, QStringLiteral("None")}};
    return kinds;
}

QComboBox* popUp(QWidget* parent, const char* name, const QStringList& items, int current) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    // An index beyond the list shows the last item, so 5 among three items selects 2. Callers
    // connect their handlers afterwards, so this neither changes the node nor emits
    // predicateChanged.
    box->setCurrentIndex(qBound(0, current, int(items.size()) - 1));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

} // namespace

RuleEditor::RuleEditor(const RuleTemplates& templates, QWidget* parent)
    : QWidget(parent), m_templates(templates), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(6, 6, 6, 6);
    m_layout->setSpacing(4);
    // The stretch stays the last item of the layout and pushes the lines to the top; addLine
    // counts on it being there.
    m_layout->addStretch(1);
    rebuild();
}

void RuleEditor::setPredicate(const PredicatePtr& predicate) {
    setRoot(m_templates.rootForPredicate(predicate));
}

PredicatePtr RuleEditor::predicate() const {
    return m_templates.predicateForNode(m_root);
}

void RuleEditor::setRoot(RuleNode root) {
    // The top line must be a group, because it can't be removed and new rows need a parent. A
    // single condition C becomes an All group holding C.
    if (root.kind != RuleNode::Kind::Compound)
        root = RuleNode::group(Predicate::Type::And, {root});
    m_root = std::move(root);
    rebuild();
    emit predicateChanged();
}

// The path {1, 0} leads to the first child of the root's second child, and an empty path to the
// root itself. A path that no longer fits gives null, which callers check. Use the pointer before
// the tree's shape changes, not after.
RuleNode* RuleEditor::nodeAt(const QList<int>& path) {
    RuleNode* node = &m_root;
    for (int index : path) {
        if (index < 0 || index >= node->children.size())
            return nullptr;
        node = &node->children[index];
    }
    return node;
}

void RuleEditor::insertAfter(const QList<int>& path, RuleNode node) {
    RuleNode* at = nodeAt(path);
    if (!at)
        return;
    if (path.isEmpty() || at->kind == RuleNode::Kind::Compound) {
        at->children.append(std::move(node)); // a group line adds inside itself
    } else {
        // The parent needs no null check: the whole path was found above, so its shorter part
        // exists too. For the condition at {0, 2} the parent is {0} and the new node goes in at
        // index 3.
        RuleNode* parent = nodeAt(path.mid(0, path.size() - 1));
        parent->children.insert(path.last() + 1, std::move(node));
    }
    rebuild();
    emit predicateChanged();
}

void RuleEditor::addCondition(const QList<int>& after) {
    insertAfter(after, m_templates.condition(0));
}

void RuleEditor::addGroup(const QList<int>& after) {
    // The new group starts with one condition of the first field rather than empty.
    insertAfter(after, RuleNode::group(Predicate::Type::And, {m_templates.condition(0)}));
}

void RuleEditor::removeRow(const QList<int>& path) {
    if (path.isEmpty())
        return; // the top group stays
    RuleNode* parent = nodeAt(path.mid(0, path.size() - 1));
    if (!parent || path.last() < 0 || path.last() >= parent->children.size())
        return;
    // Removing a group takes everything inside it along. The siblings behind it move up by one, so
    // the paths held by their lines are stale until rebuild.
    parent->children.removeAt(path.last());
    rebuild();
    emit predicateChanged();
}

void RuleEditor::rebuild() {
    // The line whose button asked for this is still in its signal: take the old lines away later.
    for (QWidget* row : std::as_const(m_rows)) {
        // Taken out of the layout and hidden at once, or the old lines would show beside the new
        // ones until the event loop deletes them.
        m_layout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    // The two lists run in parallel: m_paths[i] is the path of the line m_rows[i].
    m_rows.clear();
    m_paths.clear();
    addLine(m_root, {}, 0);
}

void RuleEditor::addLine(RuleNode& node, const QList<int>& path, int depth) {
    // Each of the three makers returns a widget with a QHBoxLayout, which the margins below and
    // addButtons rely on.
    QWidget* line = node.kind == RuleNode::Kind::Compound    ? groupLine(node, path)
                    : node.kind == RuleNode::Kind::Condition ? conditionLine(node, path)
                                                             : keptLine(node, path);
    line->setObjectName(QStringLiteral("ruleRow"));
    line->layout()->setContentsMargins(depth * IndentPerLevel, 0, 0, 0);
    // Goes in just before the closing stretch. A line is added before its children, so the column
    // reads from the top down, and a node at depth 2 is indented by 44 pixels.
    m_layout->insertWidget(m_layout->count() - 1, line);
    m_rows.append(line);
    m_paths.append(path);
    for (int i = 0; i < node.children.size(); ++i)
        addLine(node.children[i], path + QList<int>{i}, depth + 1);
}

QWidget* RuleEditor::groupLine(RuleNode& node, const QList<int>& path) {
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    int current = 0;
    for (int i = 0; i < groupKinds().size(); ++i)
        if (groupKinds().at(i).first == node.compoundType)
            current = i;
    QStringList titles;
    for (const auto& kind : groupKinds())
        titles.append(kind.second);
    QComboBox* kind = popUp(line, "groupPopUp", titles, current);
    row->addWidget(kind);
    row->addWidget(new QLabel(tr("of the following are true"), line));
    row->addStretch(1);
    // Connected after the pop-up has its index, so building a line reports no change. A combo box
    // gives -1 when nothing is selected, hence the check before the lookup.
    connect(kind, &QComboBox::currentIndexChanged, this, [this, path](int index) {
        if (RuleNode* n = nodeAt(path); n && index >= 0) {
            n->compoundType = groupKinds().at(index).first;
            emit predicateChanged();
        }
    });
    addButtons(line, path);
    return line;
}

QWidget* RuleEditor::conditionLine(RuleNode& node, const QList<int>& path) {
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    // node.field is an index into the templates' fields and must be within that list.
    const RowTemplate& field = *m_templates.fields().at(node.field);

    auto* fields = new QComboBox(line);
    fields->setObjectName(QStringLiteral("fieldPopUp"));
    for (int i = 0; i < m_templates.fields().size(); ++i) {
        // Separators take up rows of their own, so each entry carries its field number as data.
        // With a separator after field 2, field 3 sits at row 4.
        fields->addItem(m_templates.fields().at(i)->title(), i);
        if (m_templates.separatorsAfter().contains(i))
            fields->insertSeparator(fields->count());
    }
    fields->setCurrentIndex(fields->findData(node.field));
    row->addWidget(fields);
    // Unlike currentIndexChanged, activated comes only from the user's choice, so selecting the
    // node's field in code never gets here.
    connect(fields, &QComboBox::activated, this,
            [this, path, fields](int index) { fieldChosen(path, fields->itemData(index).toInt()); });

    if (const QStringList operators = field.operatorTitles(); !operators.isEmpty()) {
        QComboBox* ops = popUp(line, "operatorPopUp", operators, node.value.operatorIndex);
        row->addWidget(ops);
        connect(ops, &QComboBox::currentIndexChanged, this, [this, path](int index) {
            if (RuleNode* n = nodeAt(path); n && index >= 0) {
                n->value.operatorIndex = index;
                emit predicateChanged();
            }
        });
    }

    switch (field.valueKind()) {
    case RowTemplate::ValueKind::Text: {
        auto* text = new QLineEdit(node.value.text, line);
        text->setObjectName(QStringLiteral("valueField"));
        text->setMinimumWidth(ValueFieldWidth);
        row->addWidget(text, 1);
        // The node changes without a rebuild, so the field keeps its focus and cursor while the
        // user types.
        connect(text, &QLineEdit::textChanged, this, [this, path](const QString& value) {
            if (RuleNode* n = nodeAt(path)) {
                n->value.text = value;
                emit predicateChanged();
            }
        });
        break;
    }
    case RowTemplate::ValueKind::Number: {
        auto* number = new QDoubleSpinBox(line);
        number->setObjectName(QStringLiteral("numberField"));
        number->setDecimals(0);
        // The box limits what it shows, not the node: a stored 2000000 appears as 1000000, but the
        // node keeps its number until the user edits the box, as the handler is connected later.
        number->setRange(0, 1e6);
        number->setValue(node.value.number);
        row->addWidget(number);
        // The unit is stored in value.choice, the same member a Choice field uses.
        QComboBox* units = popUp(line, "unitPopUp", field.choiceTitles(), node.value.choice);
        row->addWidget(units);
        row->addStretch(1);
        connect(number, &QDoubleSpinBox::valueChanged, this, [this, path](double value) {
            if (RuleNode* n = nodeAt(path)) {
                n->value.number = value;
                emit predicateChanged();
            }
        });
        connect(units, &QComboBox::currentIndexChanged, this, [this, path](int index) {
            if (RuleNode* n = nodeAt(path); n && index >= 0) {
                n->value.choice = index;
                emit predicateChanged();
            }
        });
        break;
    }
    case RowTemplate::ValueKind::Choice: {
        QComboBox* choice = popUp(line, "choicePopUp", field.choiceTitles(), node.value.choice);
        row->addWidget(choice);
        row->addStretch(1);
        connect(choice, &QComboBox::currentIndexChanged, this, [this, path](int index) {
            if (RuleNode* n = nodeAt(path); n && index >= 0) {
                n->value.choice = index;
                emit predicateChanged();
            }
        });
        break;
    }
    }
    addButtons(line, path);
    return line;
}

QWidget* RuleEditor::keptLine(RuleNode& node, const QList<int>& path) {
    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    // Only the text is shown and no handler writes to the node, so node.kept stays untouched by
    // this line.
    auto* text = new QLineEdit(node.kept ? node.kept->format() : QString(), line);
    text->setObjectName(QStringLiteral("keptText"));
    text->setReadOnly(true);
    text->setToolTip(tr("This condition cannot be edited here; it is kept as it is."));
    row->addWidget(text, 1);
    addButtons(line, path);
    return line;
}

void RuleEditor::addButtons(QWidget* line, const QList<int>& path) {
    auto* row = static_cast<QHBoxLayout*>(line->layout());
    auto* remove = new QToolButton(line);
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setText(QStringLiteral("\u2212"));
    remove->setToolTip(tr("Remove this row"));
    // The top group has the empty path, which removeRow refuses.
    remove->setEnabled(!path.isEmpty());
    connect(remove, &QToolButton::clicked, this, [this, path] { removeRow(path); });
    auto* add = new QToolButton(line);
    add->setObjectName(QStringLiteral("addButton"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(tr("Add a condition"));
    // A click on the button adds a condition directly; its arrow opens the menu with both choices.
    add->setPopupMode(QToolButton::MenuButtonPopup);
    // The button's setMenu does not take ownership, so the menu gets the button as parent and goes
    // with the line.
    auto* menu = new QMenu(add);
    connect(menu->addAction(tr("Add Condition")), &QAction::triggered, this, [this, path] { addCondition(path); });
    connect(menu->addAction(tr("Add Group")), &QAction::triggered, this, [this, path] { addGroup(path); });
    add->setMenu(menu);
    connect(add, &QToolButton::clicked, this, [this, path] { addCondition(path); });
    row->addWidget(remove);
    row->addWidget(add);
}

void RuleEditor::fieldChosen(const QList<int>& path, int field) {
    RuleNode* node = nodeAt(path);
    // Picking the field already set arrives here too and must not reset the operator and value.
    if (!node || node->field == field)
        return;
    const RowTemplate& before = *m_templates.fields().at(node->field);
    // The other field may have different operators and choices, so the node starts over from that
    // field's template instead of keeping the old indexes.
    RuleNode changed = m_templates.condition(field);
    // Typed text carries over between text fields.
    if (before.valueKind() == RowTemplate::ValueKind::Text &&
        m_templates.fields().at(field)->valueKind() == RowTemplate::ValueKind::Text)
        changed.value.text = node->value.text;
    *node = changed;
    rebuild();
    // The line was made anew: the focus goes back to its field pop-up.
    const qsizetype line = m_paths.indexOf(path);
    // The node was replaced in its place, so the path still fits and finds the new line.
    if (line >= 0)
        if (auto* fields = m_rows.at(line)->findChild<QComboBox*>(QStringLiteral("fieldPopUp")))
            fields->setFocus();
    emit predicateChanged();
}
