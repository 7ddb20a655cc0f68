/*
 * Finds the window-modal dialogs open on a main window and lets a few inputs through while one is
 * up. A focus change lends the Quit action to the focused sheet; native X11 events pass through
 * nativeEventFilter, which picks out a close request or a left press on the window and queues the
 * reaction for the event loop. Both paths ask openSheets first, so neither acts without a visible
 * sheet. The atoms and opcode the filter compares with are fetched once, in the constructor.
 */
#include "WindowSheets.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#ifdef SKIM_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

#ifdef SKIM_HAVE_XCB
xcb_connection_t* x11Connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

quint8 extensionOpcode(xcb_connection_t* connection, const char* name) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, quint16(std::strlen(name)), name), nullptr);
    // 0 stands for a failed query or an extension the server lacks; nativeEventFilter then skips
    // the extension's events.
    const quint8 opcode = reply && reply->present ? reply->major_opcode : 0;
    std::free(reply);
    return opcode;
}

// Copied out byte by byte because a value at an arbitrary offset need not be aligned for T; the
// offset is not checked against the event's length.
template <class T> T field(const void* event, int offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(event) + offset, sizeof value);
    return value;
}

quint32 internAtom(xcb_connection_t* connection, const char* name) {
    // The 1 asks for an existing atom only: a name not yet interned gives 0 instead of creating an
    // atom.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, quint16(std::strlen(name)), name), nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}
#endif

} // namespace

WindowSheets::WindowSheets(QMainWindow* window, QAction* quit, std::function<void()> closeRequested)
    : m_window(window), m_quit(quit), m_closeRequested(std::move(closeRequested)) {
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &WindowSheets::focusWindowChanged);
#ifdef SKIM_HAVE_XCB
    // Null when Qt runs on another platform, such as Wayland: the filter is then not installed.
    if (xcb_connection_t* connection = x11Connection()) {
        m_protocolsAtom = internAtom(connection, "WM_PROTOCOLS");
        m_deleteWindowAtom = internAtom(connection, "WM_DELETE_WINDOW");
        m_inputOpcode = extensionOpcode(connection, "XInputExtension");
        qApp->installNativeEventFilter(this);
    }
#endif
}

WindowSheets::~WindowSheets() {
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

QList<QWidget*> WindowSheets::openSheets(const QWidget* window) {
    QList<QWidget*> sheets;
    if (!window)
        return sheets;
    // Comparing the parent's window() also finds a dialog parented to a pane inside the window,
    // but not one parented to another sheet, whose window() is that sheet.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != window && widget->isVisible() && widget->windowModality() == Qt::WindowModal &&
            widget->parentWidget() && widget->parentWidget()->window() == window)
            sheets.append(widget);
    return sheets;
}

void WindowSheets::closeSheets(const QWidget* window) {
    for (QWidget* sheet : openSheets(window)) {
        if (auto* dialog = qobject_cast<QDialog*>(sheet))
            dialog->reject();
        else
            sheet->close();
    }
}

void WindowSheets::focusWindowChanged(QWindow* focus) {
    if (!focus || !m_quit)
        return;
    // The sheet keeps the action after losing the focus, so the check stops it being added again
    // when the focus returns.
    for (QWidget* sheet : openSheets(m_window))
        if (sheet->windowHandle() == focus && !sheet->actions().contains(m_quit))
            sheet->addAction(m_quit); // its shortcut now works while the sheet has the focus
}

void WindowSheets::openMenuAt(const QPointF& position) {
    QMenuBar* menuBar = m_window ? m_window->menuBar() : nullptr;
    if (!menuBar || !menuBar->isVisible())
        return;
    // X11 gives device pixels, Qt's widgets use logical ones: at a ratio of 2, a press at (240,
    // 30) becomes (120, 15), which mapFrom then turns into the menu bar's own coordinates.
    const QPoint point = (position / m_window->devicePixelRatio()).toPoint();
    QAction* item = menuBar->actionAt(menuBar->mapFrom(m_window.data(), point));
    if (item && item->menu())
        QTimer::singleShot(0, menuBar, [menuBar, item] { menuBar->setActiveAction(item); });
}

bool WindowSheets::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef SKIM_HAVE_XCB
    // Without a sheet Qt handles these inputs itself, and acting here too would answer them twice.
    if (eventType != "xcb_generic_event_t" || !m_window || !m_window->windowHandle() ||
        openSheets(m_window).isEmpty())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const WId window = m_window->windowHandle()->winId();
    // The top bit only marks an event sent by another client, as a window manager's close message
    // is; masking it lets both kinds match.
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->window == window && client->format == 32 && client->type == m_protocolsAtom &&
            client->data.data32[0] == m_deleteWindowAtom && m_closeRequested)
            QTimer::singleShot(0, this, [this] { m_closeRequested(); });
        break;
    }
    case XCB_BUTTON_PRESS: {
        const auto* press = static_cast<const xcb_button_press_event_t*>(message);
        if (press->event == window && press->detail == 1)
            openMenuAt(QPointF(press->event_x, press->event_y));
        break;
    }
    case XCB_GE_GENERIC: {
        // Qt takes the mouse through the input extension (version 2): a device event as laid out on
        // the wire, with the connection's full sequence number put in at byte 32.
        const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
        constexpr quint16 ButtonPress = 4;
        if (!m_inputOpcode || generic->extension != m_inputOpcode || generic->event_type != ButtonPress)
            break;
        // Detail 1 is the left button. The coordinates are 16.16 fixed point, so 7864320 / 65536.0
        // is 120 pixels.
        if (field<quint32>(message, 16) == 1 && field<quint32>(message, 24) == window)
            openMenuAt(QPointF(field<qint32>(message, 44) / 65536.0, field<qint32>(message, 48) / 65536.0));
        break;
    }
    default:
        break;
    }
#else
    Q_UNUSED(eventType)
    Q_UNUSED(message)
#endif
    return false; // Qt drops them anyway while the sheet is open
}
