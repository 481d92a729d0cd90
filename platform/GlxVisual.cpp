/*
 * Picks the visual for GL windows and tells whether its swaps copy. When the server lists
 * GLX_OML_swap_method, ChooseGlVisual prefers an FBConfig that copies on swap and matches the
 * screen's depth. Otherwise it falls back through three glXChooseVisual lists. SwapKeepsBackBuffer
 * later finds the FBConfig behind a given visual id and reads its swap method; both functions call
 * HasSwapMethod first.
 */
#include "platform/GlxVisual.h"

#include <GL/glx.h>

#include <string>

namespace platform {
namespace {

bool HasSwapMethod(Display* display, int screen) {
  const char* extensions = glXQueryExtensionsString(display, screen);
  if (extensions == nullptr) return false;
  // Whole names only: the list is separated by spaces.
  const std::string list = std::string(" ") + extensions + " ";
  // The list "A GLX_OML_swap_method" is padded to " A GLX_OML_swap_method ", so the name matches
  // even at the end, while a longer name that begins with this one does not.
  return list.find(" GLX_OML_swap_method ") != std::string::npos;
}

// The visual of the first configuration that matches with the screen's
// depth (a window of another depth needs more of its parent), or null.
XVisualInfo* VisualOfConfig(Display* display, int screen, const int* attributes) {
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
  if (configs == nullptr) return nullptr;
  XVisualInfo* info = nullptr;
  for (int i = 0; i < count && info == nullptr; ++i) {
    info = glXGetVisualFromFBConfig(display, configs[i]);
    // A config whose visual has another depth is freed and the loop goes on; a config with no
    // visual is passed over the same way.
    if (info != nullptr && info->depth != DefaultDepth(display, screen)) {
      XFree(info);
      info = nullptr;
    }
  }
  XFree(configs);
  return info;
}

}  // namespace

XVisualInfo* ChooseGlVisual(Display* display, int screen) {
  if (HasSwapMethod(display, screen)) {
    const int copying[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                           GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                           GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                           GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 16,
                           GLX_SWAP_METHOD_OML, GLX_SWAP_COPY_OML, None};
    if (XVisualInfo* info = VisualOfConfig(display, screen, copying)) return info;
  }
  int full[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
  int reduced[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
  int minimal[] = {GLX_RGBA, None};
  // Each list asks for less than the one before: 8-bit channels with a 24-bit depth, then a 16-bit
  // depth with any channel sizes, then any RGBA visual.
  for (int* attributes : {full, reduced, minimal}) {
    if (XVisualInfo* info = glXChooseVisual(display, screen, attributes)) return info;
  }
  return nullptr;
}

bool SwapKeepsBackBuffer(Display* display, int screen, VisualID visual) {
  if (!HasSwapMethod(display, screen)) return false;
  int count = 0;
  GLXFBConfig* configs = glXGetFBConfigs(display, screen, &count);
  if (configs == nullptr) return false;
  bool keeps = false;
  // The first config with the visual's id decides the answer; when none has that id, the result
  // stays false.
  for (int i = 0; i < count; ++i) {
    int id = 0;
    if (glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id) != Success ||
        static_cast<VisualID>(id) != visual) {
      continue;
    }
    int method = 0;
    keeps = glXGetFBConfigAttrib(display, configs[i], GLX_SWAP_METHOD_OML, &method) == Success &&
            method == GLX_SWAP_COPY_OML;
    break;
  }
  XFree(configs);
  return keeps;
}

}  // namespace platform
