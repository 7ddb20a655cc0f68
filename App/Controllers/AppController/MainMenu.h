#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class CommandTarget;
class QAction;
#include <QMenuBar>

// The main menu: every menu and item the program names by title and tag, each item carrying the
// name of its action. Items are validated by the command chain when their menu opens and again
// before a shortcut acts; a triggered item runs only when its validation still agrees.
class MainMenu : public QObject {
    Q_OBJECT
public:
    // Builds the menus into the bar and makes it the bar QVMenuHelper searches.
    MainMenu(QMenuBar* menuBar, CommandTarget* chain, QObject* parent = nullptr);
    ~MainMenu() override;

    QMenuBar* menuBar() const { return m_menuBar; }
    void setCommandChain(CommandTarget* chain) { m_chain = chain; }
    // Validates every item of the menu bar.
    void validateAll();
    static QString actionName(const QAction* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    bool validate(QAction* item);
    void trigger(QAction* item);

    QPointer<QMenuBar> m_menuBar;
    CommandTarget* m_chain = nullptr;
};
