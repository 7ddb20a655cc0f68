#pragma once

#include "CommandTarget.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <memory>
#include <vector>

class PreferencesViewController;
class QAction;
class QActionGroup;
class QMainWindow;
class QToolBar;
class UserDefaults;

// The preferences window: a toolbar with one item per pane, the selected pane's view as the
// window's content, the window sized around it. Remembers the selected pane, the window's position
// and the size of each resizable pane in the settings; the shown pane joins the command chain.
// Escape closes the window.
// Main thread only.
class PreferencesWindowController : public QObject, public CommandTarget {
    Q_OBJECT
public:
    static inline const QString SelectedIdentifierKey =
        QStringLiteral("Preferences Selected Identifier View");
    static inline const QString FrameTopLeftKey = QStringLiteral("Preferences Frame Top Left");
    static inline const QString DidChangeViewNotification =
        QStringLiteral("PreferencesWindowControllerDidChangeViewNotification");
    static inline const QString NextTabAction = QStringLiteral("goNextTab");
    static inline const QString PreviousTabAction = QStringLiteral("goPreviousTab");
    // The toolbar identifier of a null entry.
    static inline const QString FlexibleSpaceIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");

    // "Preferences <identifier> Frame".
    static QString frameKey(const QString& identifier);
    // The settings' text forms: "{x, y}" and "{{x, y}, {width, height}}"; a null point or rect
    // for text of another form.
    static QString stringFromPoint(const QPoint& point);
    static QString stringFromRect(const QRect& rect);
    static bool pointFromString(const QString& text, QPoint* point);
    static QRect rectFromString(const QString& text);

    // Takes the panes in toolbar order; a null entry becomes a flexible space. At least one entry
    // must be a pane.
    PreferencesWindowController(std::vector<std::unique_ptr<PreferencesViewController>> viewControllers,
                                const QString& title, UserDefaults& defaults);
    ~PreferencesWindowController() override;

    // Made (and its pane selected) on first use.
    QMainWindow* window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    void showWindow();
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* toolbarItem(const QString& identifier) const;

    QList<PreferencesViewController*> viewControllers() const;
    const QString& title() const { return m_title; }
    PreferencesViewController* selectedViewController() const { return m_selectedViewController; }
    void setSelectedViewController(PreferencesViewController* controller);
    QStringList toolbarItemIdentifiers() const;
    int indexOfSelectedController() const;
    PreferencesViewController* viewControllerForIdentifier(const QString& identifier) const;
    PreferencesViewController* firstViewController() const;
    void selectControllerAtIndex(int index);
    void goNextTab();
    void goPreviousTab();
    // The size each pane had when first shown in this process.
    QRect minimumViewRect(const QString& identifier) const { return m_minimumViewRects.value(identifier); }

    // CommandTarget: next and previous pane, then the shown pane's commands.
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void toolbarItemDidClick(QAction* item);
    bool windowShouldClose();
    void windowDidMove();
    void windowDidResize();
    void selectToolbarItem(const QString& identifier);
    int toolbarHeight() const;
    void stepSelection(int step);

    // Panes first: the window (and the view it borrows) goes before them.
    std::vector<std::unique_ptr<PreferencesViewController>> m_viewControllers;
    QString m_title;
    UserDefaults& m_defaults;
    PreferencesViewController* m_selectedViewController = nullptr;
    QHash<QString, QRect> m_minimumViewRects;
    bool m_shouldCallViewAppear = false;
    std::unique_ptr<QMainWindow> m_window;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_toolbarGroup = nullptr;
};
