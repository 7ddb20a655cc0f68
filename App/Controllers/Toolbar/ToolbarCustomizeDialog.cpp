/*
 * Lets the user pick which items a bar shows and in what order, using a list of available items
 * beside the ordered list of chosen ones. The chosen list widget is the only record of the edited
 * layout: each edit reads its identifiers out, changes that copy and hands it to setChosen, which
 * rebuilds both lists. The dialog saves nothing itself; itemIdentifiers gives the layout as it
 * stands.
 */
#include "ToolbarCustomizeDialog.h"

#include "ToolbarController.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Rows carry their identifier under this role because their visible text is only the label from
// m_label.
constexpr int IdentifierRole = Qt::UserRole;

// A null item, as QListWidget::item returns for a row out of range, gives an empty string.
QString identifierOf(const QListWidgetItem* item) {
    return item ? item->data(IdentifierRole).toString() : QString();
}
} // namespace

ToolbarCustomizeDialog::ToolbarCustomizeDialog(const QString& title, QStringList allowed, QStringList defaults,
                                               const QStringList& current, LabelFunction label, QWidget* parent)
    : QDialog(parent), m_allowed(std::move(allowed)), m_defaults(std::move(defaults)), m_label(std::move(label)) {
    setObjectName(QStringLiteral("toolbarCustomizeDialog"));
    setWindowTitle(title);
    m_available = new QListWidget;
    m_available->setObjectName(QStringLiteral("availableItems"));
    m_chosen = new QListWidget;
    m_chosen->setObjectName(QStringLiteral("chosenItems"));

    auto button = [this](const QString& text, const QString& name) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        // Push buttons in a dialog are auto-default unless told otherwise, so Enter could trigger
        // an edit instead of OK.
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* add = button(QStringLiteral("Add"), QStringLiteral("addButton"));
    QPushButton* remove = button(QStringLiteral("Remove"), QStringLiteral("removeButton"));
    QPushButton* up = button(QStringLiteral("Move Up"), QStringLiteral("moveUpButton"));
    QPushButton* down = button(QStringLiteral("Move Down"), QStringLiteral("moveDownButton"));
    QPushButton* restore = button(QStringLiteral("Restore Defaults"), QStringLiteral("restoreDefaultsButton"));
    connect(add, &QPushButton::clicked, this, [this] { addItem(m_available->currentRow()); });
    connect(m_available, &QListWidget::itemDoubleClicked, this, [this] { addItem(m_available->currentRow()); });
    connect(remove, &QPushButton::clicked, this, [this] { removeItem(m_chosen->currentRow()); });
    connect(up, &QPushButton::clicked, this, [this] { moveItem(m_chosen->currentRow(), -1); });
    connect(down, &QPushButton::clicked, this, [this] { moveItem(m_chosen->currentRow(), 1); });
    connect(restore, &QPushButton::clicked, this, &ToolbarCustomizeDialog::restoreDefaults);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add, remove, up, down, restore})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The widgets above were made without a parent; this layout, installed on the dialog, gives
    // them one, so the dialog deletes them.
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Available items:")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Shown, in order:")), 0, 2);
    grid->addWidget(m_available, 1, 0);
    grid->addLayout(buttons, 1, 1);
    grid->addWidget(m_chosen, 1, 2);
    grid->addWidget(box, 2, 0, 1, 3);
    // Comes last because it fills both lists and so needs them, m_allowed and m_label in place.
    setChosen(current);
}

QStringList ToolbarCustomizeDialog::itemIdentifiers() const {
    QStringList list;
    for (int row = 0; row < m_chosen->count(); ++row)
        list << identifierOf(m_chosen->item(row));
    return list;
}

// Identifiers that map to no toolbar item number may appear in the layout more than once.
bool ToolbarCustomizeDialog::isRepeatable(const QString& identifier) const {
    return ToolbarController::toolbarItemIdentifierFromString(identifier) == ToolbarController::NotFound;
}

// Clearing deletes the rows and loses the current row in both lists, so callers note the row they
// need first and select one afterwards.
void ToolbarCustomizeDialog::setChosen(const QStringList& identifiers) {
    m_chosen->clear();
    for (const QString& identifier : identifiers) {
        auto* item = new QListWidgetItem(m_label(identifier), m_chosen);
        item->setData(IdentifierRole, identifier);
    }
    refreshAvailable();
}

void ToolbarCustomizeDialog::refreshAvailable() {
    const QStringList chosen = itemIdentifiers();
    m_available->clear();
    for (const QString& identifier : m_allowed) {
        // A chosen item that can't repeat is left out here and comes back once it is removed from
        // the chosen list.
        if (!isRepeatable(identifier) && chosen.contains(identifier))
            continue;
        auto* item = new QListWidgetItem(m_label(identifier), m_available);
        item->setData(IdentifierRole, identifier);
    }
}

void ToolbarCustomizeDialog::addItem(int availableRow) {
    const QString identifier = identifierOf(m_available->item(availableRow));
    if (identifier.isEmpty())
        return;
    // After the chosen row, else at the end.
    const int at = m_chosen->currentRow() >= 0 ? m_chosen->currentRow() + 1 : m_chosen->count();
    // With A, B, C chosen and A current, at is 1, so X gives A, X, B, C and becomes current;
    // adding again then places the next item after X.
    QStringList list = itemIdentifiers();
    list.insert(at, identifier);
    setChosen(list);
    m_chosen->setCurrentRow(at);
}

void ToolbarCustomizeDialog::removeItem(int chosenRow) {
    QStringList list = itemIdentifiers();
    if (chosenRow < 0 || chosenRow >= list.size())
        return;
    list.removeAt(chosenRow);
    setChosen(list);
    // Selects the row that moved up into the gap, or the new last one: removing row 2 of three
    // gives min(2, 1) = 1. An emptied list gives -1, no selection.
    m_chosen->setCurrentRow(std::min(chosenRow, int(list.size()) - 1));
}

void ToolbarCustomizeDialog::moveItem(int chosenRow, int offset) {
    QStringList list = itemIdentifiers();
    const int to = chosenRow + offset;
    // QList::move needs both positions in range, so moving row 0 up (to = -1) or the last row down
    // does nothing.
    if (chosenRow < 0 || chosenRow >= list.size() || to < 0 || to >= list.size())
        return;
    list.move(chosenRow, to);
    setChosen(list);
    m_chosen->setCurrentRow(to);
}

void ToolbarCustomizeDialog::restoreDefaults() {
    setChosen(m_defaults);
}
