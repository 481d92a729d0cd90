// Choosing the visual of the editor's windows for GLX, and what it promises
// about swapping. Used by the view (which makes the window) and the render
// thread's context (which draws into it); includes Xlib.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {

// A double-buffered RGBA visual with a depth buffer, whose swap copies the
// back buffer (leaving it as it was) where the server has one; else any
// double-buffered RGBA visual with a depth buffer; else any RGBA visual GLX
// can draw to. Null when there is none; XFree the result.
XVisualInfo* ChooseGlVisual(Display* display, int screen);

// True when the visual's frame-buffer configuration swaps by copying.
bool SwapKeepsBackBuffer(Display* display, int screen, VisualID visual);

}  // namespace platform
