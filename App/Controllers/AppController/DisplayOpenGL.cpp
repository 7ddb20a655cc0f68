#include "DisplayOpenGL.h"

#include <QCoreApplication>
#include <QList>
#ifdef SKIM_HAVE_XCB
#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace displaygraphics {

namespace {

// Qt's choice of OpenGL on X: "none" leaves the display without it.
constexpr char IntegrationVariable[] = "QT_XCB_GL_INTEGRATION";

const QList<QByteArray> DirectRendering{QByteArrayLiteral("DRI3"), QByteArrayLiteral("DRI2"),
                                        QByteArrayLiteral("NV-GLX")};

#ifdef SKIM_HAVE_XCB
// The extensions of the display Qt will connect to (none when it cannot be reached), asked for at
// once: one round trip.
QList<QByteArray> serverExtensions() {
    QList<QByteArray> present;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        QList<QByteArray> names = DirectRendering;
        names.append(QByteArrayLiteral("GLX"));
        QList<xcb_query_extension_cookie_t> cookies;
        for (const QByteArray& name : std::as_const(names))
            cookies.append(xcb_query_extension(connection, uint16_t(name.size()), name.constData()));
        for (qsizetype i = 0; i < names.size(); ++i) {
            xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookies.at(i), nullptr);
            if (reply && reply->present)
                present.append(names.at(i));
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return present;
}
#endif

} // namespace

bool drawsOpenGLOnCpuOnly(const QList<QByteArray>& extensions) {
    if (!extensions.contains(QByteArrayLiteral("GLX")))
        return false; // no OpenGL at all: Qt finds that out itself
    for (const QByteArray& direct : DirectRendering)
        if (extensions.contains(direct))
            return false;
    return true;
}

void chooseOpenGL() {
#ifdef SKIM_HAVE_XCB
    // Another platform, or a choice made in the environment, is left alone. The choice stays in the
    // environment: the web engine, started later, reads it too and then composes without OpenGL.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform.startsWith("xcb")) && !qEnvironmentVariableIsEmpty("DISPLAY") &&
        !qEnvironmentVariableIsSet(IntegrationVariable) && drawsOpenGLOnCpuOnly(serverExtensions()))
        qputenv(IntegrationVariable, "none");
    // Offscreen (tests, benchmarks) draws without OpenGL, whatever display the environment names: the
    // offscreen platform took GLX from it, and the web engine composed through it, 60 MB more.
    if (platform == "offscreen" && !qEnvironmentVariableIsSet("QT_QPA_OFFSCREEN_NO_GLX"))
        qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
#endif
    // The article pane's web engine is loaded later, from a module; it shares OpenGL contexts,
    // which can only be asked for before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace displaygraphics
