#pragma once

#include <QProcess>
#include <QString>

// A private X server (Xvfb) while it lives. Offscreen, the article pane's web view shows its first
// page at little cost; on a display it costs what the window pays.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // ":N", or empty when none could be started.
    const QString& display() const { return m_display; }
    // The environment a child is to run on it: the xcb platform and the display; none without one.
    QStringList environment() const;

private:
    QProcess m_process;
    QString m_display;
};
