#pragma once

#include <QOpenGLContext>

// What the display can draw with. A remote or virtual display may give the process no OpenGL at
// all; then nothing in a window may ask for it, and the web views draw in software.
namespace displaygraphics {

inline bool hasOpenGL() {
    static const bool available = [] {
        if (const QOpenGLContext* shared = QOpenGLContext::globalShareContext())
            return shared->isValid();
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}

} // namespace displaygraphics
