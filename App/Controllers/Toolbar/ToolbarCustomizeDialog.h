#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

class QListWidget;
class QPushButton;

// Chooses a bar's items from its allowed identifiers: add, remove, move up and down, restore the
// defaults. Spaces may be placed more than once; every other item once.
class ToolbarCustomizeDialog : public QDialog {
    Q_OBJECT
public:
    using LabelFunction = std::function<QString(const QString& identifier)>;

    ToolbarCustomizeDialog(const QString& title, QStringList allowed, QStringList defaults,
                           const QStringList& current, LabelFunction label, QWidget* parent = nullptr);

    QStringList itemIdentifiers() const;
    QListWidget* availableList() const { return m_available; }
    QListWidget* chosenList() const { return m_chosen; }

    // The buttons' work, by row of the lists.
    void addItem(int availableRow);
    void removeItem(int chosenRow);
    void moveItem(int chosenRow, int offset);
    void restoreDefaults();

private:
    void setChosen(const QStringList& identifiers);
    void refreshAvailable();
    bool isRepeatable(const QString& identifier) const;

    QStringList m_allowed;
    QStringList m_defaults;
    LabelFunction m_label;
    QListWidget* m_available = nullptr;
    QListWidget* m_chosen = nullptr;
};
