#pragma once

#include <QAbstractTableModel>
#include <QList>

class Account;
class AccountsPreferencesViewController;

// The rows of the accounts table: a snapshot of the pane's sorted accounts, taken on every reload,
// so that a row can leave on its own. Drags carry the pane's pasteboard type; drops between rows
// go to the pane, drops onto a row are refused.
class AccountsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit AccountsTableModel(AccountsPreferencesViewController* pane, QObject* parent = nullptr);

    const QList<Account*>& rows() const { return m_rows; }
    Account* accountAtRow(int row) const { return m_rows.value(row); }
    void setRows(const QList<Account*>& rows);
    void removeRowAt(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    AccountsPreferencesViewController* m_pane;
    QList<Account*> m_rows;
};
