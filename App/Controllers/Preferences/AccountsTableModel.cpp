/*
 * Feeds the accounts table from its own copy of the account list and passes drags and drops on to
 * the pane. The pane fills the copy through setRows, while titles, names and icons are read from
 * the accounts whenever the view asks. For a drop, canDropMimeData turns Qt's position into a row
 * and asks the pane, and dropMimeData repeats that check before handing the data over.
 */
#include "AccountsTableModel.h"

#include "Account.h"
#include "AccountsPreferencesViewController.h"
#include "AppImages.h"

#include <QMimeData>

AccountsTableModel::AccountsTableModel(AccountsPreferencesViewController* pane, QObject* parent)
    : QAbstractTableModel(parent), m_pane(pane) {}

// The reset makes attached views forget their selection, so a selection that should survive a
// reload has to be made again afterwards.
void AccountsTableModel::setRows(const QList<Account*>& rows) {
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void AccountsTableModel::removeRowAt(int row) {
    if (row < 0 || row >= m_rows.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

int AccountsTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows have no children: the table is flat.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int AccountsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant AccountsTableModel::data(const QModelIndex& index, int role) const {
    // An index past the end gives null here rather than failing, and so an empty value below.
    Account* account = index.isValid() ? m_rows.value(index.row()) : nullptr;
    if (!account)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        const QString username = account->username();
        return username.isEmpty() ? account->title() : account->title() + QLatin1Char('\n') + username;
    }
    case Qt::DecorationRole:
        return AppImages::icon(account->valueForKey(QStringLiteral("serviceIconName")).toString());
    case Qt::ToolTipRole:
        return account->descriptionName().isEmpty() ? account->title() : account->descriptionName();
    case Qt::UserRole:
        // Stored as a plain void pointer, so a reader has to take it out as void* and cast it
        // back.
        return QVariant::fromValue(static_cast<void*>(account));
    default:
        return QVariant();
    }
}

Qt::ItemFlags AccountsTableModel::flags(const QModelIndex& index) const {
    // Only the space between rows takes a drop.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList AccountsTableModel::mimeTypes() const {
    return {AccountsPreferencesViewController::AccountIndexPasteBoardType};
}

QMimeData* AccountsTableModel::mimeData(const QModelIndexList& indexes) const {
    QList<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && !rows.contains(index.row()))
            rows.append(index.row());
    // Qt hands the indexes over in no promised order; the pane gets distinct rows in ascending
    // order.
    std::sort(rows.begin(), rows.end());
    return m_pane->tableViewWriteRowsWithIndexes(rows);
}

bool AccountsTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                         const QModelIndex& parent) const {
    if (!data || !data->hasFormat(AccountsPreferencesViewController::AccountIndexPasteBoardType))
        return false;
    // Qt passes a valid parent for a drop onto a row and an invalid one for a drop between rows.
    const auto operation = parent.isValid() ? AccountsPreferencesViewController::DropOn
                                            : AccountsPreferencesViewController::DropAbove;
    // Row -1 means the free space below the rows: with three accounts it becomes 3, the place
    // after the last.
    return m_pane->tableViewValidateDrop(row < 0 ? rowCount() : row, operation) == Qt::MoveAction;
}

bool AccountsTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                      const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    return m_pane->tableViewAcceptDrop(data, row < 0 ? rowCount() : row);
}
