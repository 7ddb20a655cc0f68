#pragma once

#include <QWidget>

class QLineEdit;
class QMenu;
class QToolButton;

// The bar above the article list that holds the search field and the menu of fields to search
// (item data 0 all, 1 title, 2 preview text, 3 address, 4 tags). Draws a dark line along its
// bottom edge.
class QVSearchView : public QWidget {
    Q_OBJECT
public:
    static constexpr int BarHeight = 30;

    explicit QVSearchView(QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_searchField; }
    QMenu* searchMenu() const { return m_searchMenu; }
    QSize sizeHint() const override;

signals:
    // The field's text changed (the search runs as the user types).
    void doSearch(const QString& text);
    // A field was chosen in the menu; the tag is the new search index.
    void switchSearchField(int tag);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_searchField = nullptr;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_searchMenu = nullptr;
};
