#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <functional>

class QAction;
class QMainWindow;
class QWidget;
class QWindow;

// The sheets (window-modal dialogs) open on the main window, and what must still reach the
// application while one is: Qt drops every input to a window under a sheet, so the Quit shortcut is
// lent to the sheet that has the focus, and on X11 a click on the window's menu bar opens that menu
// and the window manager's close button asks to close, picked up before Qt drops them.
class WindowSheets : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    WindowSheets(QMainWindow* window, QAction* quit, std::function<void()> closeRequested);
    ~WindowSheets() override;

    // The visible window-modal dialogs whose parent is `window`.
    static QList<QWidget*> openSheets(const QWidget* window);
    // Dismisses them, as their Cancel would.
    static void closeSheets(const QWidget* window);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void focusWindowChanged(QWindow* focus);
    // A click at this point of the window (native pixels) opens the menu of the bar item there.
    void openMenuAt(const QPointF& position);

    QPointer<QMainWindow> m_window;
    QPointer<QAction> m_quit;
    std::function<void()> m_closeRequested;
    quint32 m_protocolsAtom = 0;
    quint32 m_deleteWindowAtom = 0;
    quint8 m_inputOpcode = 0;
};
