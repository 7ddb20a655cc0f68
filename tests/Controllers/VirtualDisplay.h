/*
 * Runs a private Xvfb server and talks to it over xcb, so that a test can see which windows
 * another program shows there, read their type and ask them to close. ProgramSurroundings starts
 * that server, makes a temporary home, and then fills an environment that points a program at
 * both. The queries share the one connection that start() opens, so they may be used only after it
 * has returned true. Ending the objects ends the server and removes the home.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

// A virtual X server of the test's own, on the first free display it finds.
struct VirtualDisplay {
    QProcess server;
    QString name; // ":N" once it answers
    xcb_connection_t* connection = nullptr;

    bool start() {
        // The server writes the number of the display it took to its standard output.
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        if (!server.waitForStarted())
            return false;
        // The number may arrive in pieces, so output is gathered until the newline that ends it.
        // For example "9" and then "9\n" give display 99.
        QByteArray number;
        // The wait also ends when the server exits, so the newline is checked once more
        // afterwards: without it there is no complete number.
        if (!QTest::qWaitFor(
                [&] {
                    number += server.readAllStandardOutput();
                    return number.contains('\n') || server.state() == QProcess::NotRunning;
                },
                30000) ||
            !number.contains('\n'))
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        connection = xcb_connect(name.toLatin1().constData(), nullptr);
        // xcb_connect gives an object even when it fails, and the error is kept in it; the
        // destructor disconnects that object too.
        return connection && !xcb_connection_has_error(connection);
    }

    ~VirtualDisplay() {
        if (connection)
            xcb_disconnect(connection);
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
    }

    // Reads from the start of the property, at most 256 units of 32 bits, so a value is cut after
    // 1024 bytes. A missing property or one of another type gives empty bytes, as a failed request
    // does.
    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, 256), nullptr);
        if (!reply)
            return {};
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return value;
    }

    // The 0 makes the server create an atom it does not know yet, so XCB_ATOM_NONE comes back only
    // when the request fails.
    xcb_atom_t atom(const char* name) const {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    // A top-level window of that title that is mapped and viewable; 0 when there is none.
    xcb_window_t shownWindow(const QByteArray& title) const {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (!tree)
            return 0;
        const xcb_atom_t netName = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        xcb_window_t shown = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
            // A window is passed over only when neither name matches, so programs that set just
            // the older WM_NAME are found too.
            if (property(children[i], netName, utf8) != title &&
                property(children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING) != title)
                continue;
            auto* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            // A hidden window of the same title does not end the search; a later one may be
            // viewable.
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                shown = children[i];
            free(attributes);
        }
        // children points into this reply, so it is freed only after the loop.
        free(tree);
        return shown;
    }

    bool showsWindow(const QByteArray& title) const { return shownWindow(title) != 0; }

    bool hasExtension(const QByteArray& name) const {
        auto* reply = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, uint16_t(name.size()), name.constData()), nullptr);
        const bool present = reply && reply->present;
        free(reply);
        return present;
    }

    // The window's first type, as the program asked the window manager for it
    // ("_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL").
    QByteArray windowType(xcb_window_t window) const {
        const QByteArray types = property(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
        if (types.size() < qsizetype(sizeof(xcb_atom_t)))
            return {};
        xcb_atom_t type = 0;
        std::memcpy(&type, types.constData(), sizeof type);
        auto* reply = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, type), nullptr);
        if (!reply)
            return {};
        const QByteArray name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        free(reply);
        return name;
    }

    // Asks the window to close, as a window manager does when the user closes it.
    void close(xcb_window_t window) const {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        // No reply is awaited here, so the request would stay in xcb's buffer without the flush.
        xcb_flush(connection);
    }
};

// The real program's surroundings: a virtual display, and a home of its own with the folders
// "runtime", "cache", "config" and "data", which its environment names.
struct ProgramSurroundings {
    VirtualDisplay display;
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    bool start() {
        if (!display.start() || !home.isValid())
            return false;
        for (const char* folder : {"runtime", "cache", "config", "data"})
            if (!QDir(home.path()).mkdir(QLatin1String(folder)))
                return false;
        // Programs expect the runtime folder to be open to its owner alone, and Qt complains
        // otherwise.
        QFile::setPermissions(folder("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder("runtime"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder("cache"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder("data"));
        environment.insert(QStringLiteral("DISPLAY"), display.name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        // A value inherited from the test's own environment must not reach the program.
        environment.remove(QStringLiteral("SKIMLARK_STARTUP_PROBE"));
        return true;
    }

    QString folder(const char* name) const { return home.filePath(QLatin1String(name)); }
};
