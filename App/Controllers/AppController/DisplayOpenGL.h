#pragma once

#include <QByteArray>
#include <QList>

// Whether the program asks its display for OpenGL. An X server that offers clients no direct
// rendering (a virtual or remote display) has the OpenGL library draw on the CPU, with a rasterizer
// that brings a compiler along: some 60 MB held from the start (its code, its buffers, the web
// engine's compositing through it) for drawing done on the CPU all the same. Such a display is used
// as one without OpenGL: the window is not made for it and the web views draw in software, as they
// do on a display without GLX.
namespace displaygraphics {

// Before the application object is made, which reads the choice as it connects to the display.
void chooseOpenGL();

// Whether an X server with these extensions draws OpenGL only on the CPU: it has GLX but no way to
// give a client the graphics hardware (DRI3, DRI2, or the vendor's own).
bool drawsOpenGLOnCpuOnly(const QList<QByteArray>& extensions);

} // namespace displaygraphics
