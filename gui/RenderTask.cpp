// The manager's render thread: GL start-up, the frame loop, the label layer
// and GL shut-down. Every GL call of an editor happens on this thread.
#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "gui/Font.h"
#include "gui/GlReport.h"
#include "gui/Manager.h"
#include "gui/Texture.h"
#include "gui/VTmanager.h"
#include "platform/GlContext.h"
#include "platform/ThreadName.h"

namespace OD {

// What the render thread shares with the user-interface thread. It belongs to
// both, so that a thread that did not stop in time still finds its contexts
// and its event flags after the manager has gone.
struct RenderTask {
  std::shared_ptr<platform::EventFlags> events;
  platform::Semaphore done{1, 0};
  std::atomic<bool> abandoned{false};
  std::atomic<bool> ended{false};  // the thread's last act
  std::unique_ptr<platform::GlContext> view;   // the view's window
  std::unique_ptr<platform::GlContext> label;  // offscreen label layer, without framebuffers
};

namespace {

constexpr int kLabelWidth = Manager::kMaxWidth;
constexpr int kLabelHeight = Manager::kMaxHeight;
// The eased light this close to its target (in pixels, each way) is there.
constexpr float kLightSettled = 0.25f;
// Notices stand out from the banner's grey texts: the dialogs' amber.
constexpr Vec4 kNoticeColour{0.949f, 0.643f, 0.227f, 1.0f};

// GLEW's entry points are one set per process, and Mesa's are the same for
// every context: the first render thread fills them in, later ones reuse them.
std::mutex g_glewLock;
bool g_glewReady = false;

bool InitialiseExtensions() {
  std::lock_guard<std::mutex> lock(g_glewLock);
  if (!g_glewReady) g_glewReady = glewInit() == GLEW_OK;
  return g_glewReady;
}

bool HaveFramebufferObjects() {
  return GLEW_ARB_framebuffer_object || GLEW_VERSION_3_0;
}

void WorldCentre(const UIElement& element, float& x, float& y) {
  Bounds box;
  element.GetWorldBounds(box);
  x = 0.5f * (box.min.x + box.max.x);
  y = 0.5f * (box.min.y + box.max.y);
}

}  // namespace

std::string aglReportError(platform::GlContext& context) {
  std::string error = context.TakeError();
  if (!error.empty()) std::printf("AGL: %s\n", error.c_str());
  return error;
}

unsigned glReportError(const char* where) {
  // Reads every pending error so that the next check starts clean; the first
  // is the one that counts.
  const GLenum first = glGetError();
  for (GLenum more = first; more != GL_NO_ERROR;) more = glGetError();
  (void)where;
  return first;
}

// ---- Starting and stopping -----------------------------------------------

void Manager::CreateRenderTask() {
  if (m_renderThreadExists) {
    std::printf("double call to CreateRenderTask()\n");
    return;
  }
  m_renderTask = std::make_shared<RenderTask>();
  m_renderTask->events = m_renderEvents;
  // The lists are fixed from here: the idle compares the keys while the
  // thread rests.
  m_liveElements.clear();
  m_liveEffects.clear();
  for (const UIElement* element : m_elements) {
    if (element->IsLive()) m_liveElements.push_back(element);
  }
  for (const Effect* effect : m_effects) {
    if (effect->IsLive()) m_liveEffects.push_back(effect);
  }
  m_liveKeys =
      std::make_unique<std::atomic<uint64_t>[]>(m_liveElements.size() + m_liveEffects.size());
  try {
    m_renderThread = std::thread(&Manager::RenderTaskMain, this, m_renderTask);
  } catch (const std::system_error& error) {
    std::printf("MPCreateTask returned %d\n", error.code().value());
    m_renderTask.reset();
    return;
  }
  m_renderThreadExists = true;
}

void Manager::DestroyRenderTask(std::chrono::milliseconds timeout) {
  if (!m_renderThreadExists) return;
  m_renderEvents->Set(kRenderQuit);
  if (m_renderTask->done.Wait(timeout)) {
    m_renderThread.join();
  } else {
    std::printf("DestroyRenderTask timeout on shutdown\n");
    // The thread cannot be ended from outside without leaving the GL driver
    // in an unknown state: it is let go, keeps its task, and when it wakes it
    // closes its own contexts and leaves without touching the manager.
    m_renderTask->abandoned.store(true);
    m_renderThread.detach();
  }
  m_renderThreadExists = false;
}

// ---- The thread ------------------------------------------------------------

void Manager::RenderTaskMain(std::shared_ptr<RenderTask> task) {
  platform::NameThisThread("veltrane render");
  // Leaves a thread that was given up on: its GL objects go with its contexts.
  auto abandon = [&task] {
    if (task->label) task->label->Release();
    task->label.reset();
    task->view.reset();
    task->ended = true;
  };
  InitGL();
  uint32_t bits = 0;
  for (;;) {
    if (task->abandoned) return abandon();
    // Hidden: nobody sees a frame. The thread sleeps without a time-out
    // until the view is shown (or closed); what was asked for meanwhile
    // (labels, a resize, a new layout) is done then, before one whole frame.
    if (ViewHidden() && (bits & kRenderQuit) == 0) {
      m_renderResting.store(true, std::memory_order_release);
      while (ViewHidden() && (bits & kRenderQuit) == 0 && !task->abandoned) {
        bits |= task->events->Wait();
      }
      m_renderResting.store(false, std::memory_order_release);
      if (task->abandoned) return abandon();
      m_wholeFrameNeeded = true;
    }
    if (bits & kRenderQuit) break;
    if (bits & (kRenderShowing | kRenderResized)) m_wholeFrameNeeded = true;
    if (bits & kRenderResized) RenderTaskHandleResize();
    if (bits & kRenderLayout) FinalPositions();
    if (bits & (kRenderLabels | kRenderLayout)) RedrawLabels();
    Update();
    Draw();
    const auto drawn = std::chrono::steady_clock::now();
    // On demand, a notice's end is a frame nobody asks for: woken for it.
    if (ms_enableConstantRedraw) {
      bits = AtRest() ? Rest(*task) : 0;
      // One frame an interval at most, whatever woke the thread (a stream of
      // pointer events, parameter changes at every idle).
      for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            drawn + kFrameInterval - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (bits & kRenderQuit) != 0 || task->abandoned) break;
        bits |= task->events->Wait(left);
      }
    } else if (m_notice.showing) {
      bits = task->events->Wait(NoticeWait());
    } else {
      bits = task->events->Wait();
    }
  }
  ShutdownGL();
  task->ended = true;
  task->done.Signal();
}

bool Manager::RenderThreadRunning() const {
  return m_renderTask != nullptr && !m_renderTask->ended.load();
}

void Manager::InitGL() {
  RenderTask& task = *m_renderTask;
  std::string error;
  if (m_control != nullptr) {
    task.view = platform::GlContext::CreateForWindow(*m_control, &error);
  } else {
    error = "the editor has no view";
  }
  if (!task.view) {
    std::printf("AGL: %s\n", error.c_str());
    return;
  }
  const bool attached = task.view->MakeCurrent();
  aglReportError(*task.view);
  if (!attached) return;

  const bool extensions = InitialiseExtensions();
  if (extensions) {
    RenderTaskHandleResize();
    glDisable(GL_MULTISAMPLE);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    LoadTextures();
    for (Font* font : {m_mainFont, m_textFieldFont}) {
      if (font != nullptr) font->Preload();
    }
    for (Font* font : m_skinFonts) font->Preload();
    FinalPositions();
    for (UIElement* element : m_elements) element->InitialiseRendering();
    for (Effect* effect : m_effects) effect->InitialiseRendering();
    InitialiseRendering();
  }

  glGenTextures(1, &m_labelTexture);
  if (extensions && m_useFramebufferObjects && HaveFramebufferObjects()) {
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glBindTexture(GL_TEXTURE_2D, m_labelTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kLabelWidth, kLabelHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    // Shown one texel per pixel: the nearest texel is the filtered one, at a
    // quarter of the reads.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_labelTexture,
                           0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_labelFramebuffer = true;
  } else {
    task.label = platform::GlContext::CreateOffscreen(*task.view, kLabelWidth, kLabelHeight,
                                                      &error);
    if (!task.label) std::printf("AGL: %s\n", error.c_str());
    m_offscreenBuffer.assign(static_cast<size_t>(kLabelWidth) * kLabelHeight * 4, 0);
    if (task.label) {
      task.label->MakeCurrent();
      aglReportError(*task.label);
    }
  }
  // Last, in the context that draws the labels (the offscreen one shares its
  // textures with the view's).
  if (m_labelFont != nullptr) m_labelFont->Preload();
  RedrawLabels();
}

void Manager::RenderTaskHandleResize() {
  platform::GlContext* view = m_renderTask->view.get();
  if (view == nullptr) return;
  int width = 0, height = 0;
  if (!view->DrawableSize(&width, &height)) {
    aglReportError(*view);
    return;
  }
  // The view fills its window from the top-left corner; GL counts from the
  // bottom-left.
  view->SetBufferRect({0, height - m_height, m_width, m_height});
}

// ---- A frame ---------------------------------------------------------------

void Manager::Draw() {
  platform::GlContext* view = m_renderTask->view.get();
  if (view == nullptr) return;
  if (!view->MakeCurrent()) {
    aglReportError(*view);
    return;
  }
  // Read before drawing: a change made after this is drawn by the next frame.
  const uint32_t generation = m_sceneGeneration.load(std::memory_order_acquire);
  TakeLiveKeys();
  // Pictures marked for redrawing since the last frame began: redrawn in
  // their boxes where nothing but batched renderers draws, otherwise the
  // frame is whole. Live effects redraw all of theirs every frame: their
  // marks are never taken.
  m_redrawnArea.clear();
  bool redrawable = true;
  for (Effect* effect : m_effects) {
    if (!effect->IsLive()) effect->TakeRedrawnArea(m_redrawnArea);
  }
  for (Bounds& box : m_redrawnArea) {
    box = WholePixels(box);
    redrawable = redrawable && RedrawableAlone(box);
  }
  // The banner is drawn by whole frames only.
  const bool bannerChanged = UpdateNotice();
  // An open list (a drop-down held open) is drawn over what it covers.
  const bool live = LiveFramesPossible() && !m_wholeFrameNeeded && !bannerChanged &&
                    generation == m_drawnGeneration.load(std::memory_order_relaxed) &&
                    !Animating() && redrawable && !m_clickHeld.load(std::memory_order_acquire);
  if (live) {
    DrawLive();
  } else {
    DrawWhole();
  }
  if (m_frameCopyWanted.exchange(false)) CopyFrame(live);
  view->SwapBuffers();
  if (live) {
    m_liveFramesDrawn.fetch_add(1, std::memory_order_release);
    if (!m_redrawnArea.empty()) m_aloneRedrawsDrawn.fetch_add(1, std::memory_order_release);
  } else {
    m_drawnGeneration.store(generation, std::memory_order_release);
    m_wholeFrameNeeded = false;
    PlanLiveFrames(view->KeepsBackBuffer());
  }
  m_framesDrawn.fetch_add(1, std::memory_order_release);
}

void Manager::DrawWhole() {
  const platform::BufferRect buffer = m_renderTask->view->GetBufferRect();
  const float width = static_cast<float>(m_width), height = static_cast<float>(m_height);
  glViewport(buffer.x, buffer.y, m_width, m_height);
  glDepthMask(GL_TRUE);
  glClear(GL_DEPTH_BUFFER_BIT);  // the label layer covers every pixel
  glDepthRange(0.1, 1.0);
  glEnable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(m_fieldOfView, m_aspect, m_cameraDistance, 100.0 * m_cameraDistance);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // z = 0 is the view's plane, one unit per pixel, origin bottom-left.
  glTranslatef(-0.5f * width, -0.5f * height, -m_cameraDistance);
  Draw3d();

  glDepthRange(0.0, 0.1);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  DrawBackground();

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glTranslatef(-1.0f, -1.0f, 0.0f);
  glScalef(2.0f / width, 2.0f / height, 1.0f);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  Draw2d();
}

void Manager::DrawLive() {
  const platform::BufferRect buffer = m_renderTask->view->GetBufferRect();
  glViewport(buffer.x, buffer.y, m_width, m_height);
  glDepthRange(0.0, 0.1);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glTranslatef(-1.0f, -1.0f, 0.0f);
  glScalef(2.0f / static_cast<float>(m_width), 2.0f / static_cast<float>(m_height), 1.0f);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  RestoreLabelLayer(m_liveArea);
  SetUp2d();
  m_root->RenderLive();
  for (Effect* effect : m_effects) {
    if (effect->IsLive()) effect->Render2d();
  }
  // Each marked picture's box as a whole frame draws it: the label layer,
  // then every batched renderer that draws there, in order, held inside
  // the box.
  if (m_redrawnArea.empty()) return;
  glEnable(GL_SCISSOR_TEST);
  for (const Bounds& box : m_redrawnArea) {
    glScissor(buffer.x + static_cast<GLint>(box.min.x), buffer.y + static_cast<GLint>(box.min.y),
              static_cast<GLsizei>(box.max.x - box.min.x),
              static_cast<GLsizei>(box.max.y - box.min.y));
    RestoreLabelLayer({&box, 1});
    SetUp2d();
    for (const EffectArea& drawn : m_effectAreas) {
      const bool there = std::any_of(drawn.area.begin(), drawn.area.end(),
                                     [&box](const Bounds& b) { return Overlap(box, b); });
      if (there) drawn.effect->Render2d();
    }
  }
  glDisable(GL_SCISSOR_TEST);
}

void Manager::RestoreLabelLayer(std::span<const Bounds> boxes) {
  BindLabelLayer();
  // Whole pixels, so that each shows its own texel as the whole layer does;
  // row 0 of the label texture is the top of the view.
  const float height = static_cast<float>(m_height);
  glBegin(GL_QUADS);
  for (const Bounds& box : boxes) {
    const float x0 = std::floor(box.min.x), y0 = std::floor(box.min.y);
    const float x1 = std::ceil(box.max.x), y1 = std::ceil(box.max.y);
    const float s0 = x0 / kLabelWidth, s1 = x1 / kLabelWidth;
    const float t0 = (height - y0) / kLabelHeight, t1 = (height - y1) / kLabelHeight;
    glTexCoord2f(s0, t0);
    glVertex2f(x0, y0);
    glTexCoord2f(s1, t0);
    glVertex2f(x1, y0);
    glTexCoord2f(s1, t1);
    glVertex2f(x1, y1);
    glTexCoord2f(s0, t1);
    glVertex2f(x0, y1);
  }
  glEnd();
  UnbindLabelLayer();
}

void Manager::BindLabelLayer() {
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, m_labelTexture);
  // The layer as it is: no colour to modulate it with.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

void Manager::UnbindLabelLayer() {
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

Bounds Manager::WholePixels(Bounds box) const {
  box.min.x = std::max(std::floor(box.min.x), 0.0f);
  box.min.y = std::max(std::floor(box.min.y), 0.0f);
  box.max.x = std::min(std::ceil(box.max.x), static_cast<float>(m_width));
  box.max.y = std::min(std::ceil(box.max.y), static_cast<float>(m_height));
  return box;
}

void Manager::PlanLiveFrames(bool backBufferKept) {
  // Live frames restore the label layer under everything live draws and
  // redraw it; the rest of the back buffer is the last whole frame. That
  // holds only if nothing else was drawn where they restore. Boxes are taken
  // to whole pixels: every pixel a box touches.
  auto drawn = [](const Bounds& box) { return box.min.x < box.max.x && box.min.y < box.max.y; };
  std::vector<Bounds> live, boxes;
  m_stillElementArea.clear();
  m_effectAreas.clear();
  auto keep = [&](std::vector<Bounds>& into) {
    for (const Bounds& box : boxes) {
      if (drawn(WholePixels(box))) into.push_back(WholePixels(box));
    }
    boxes.clear();
  };
  for (const UIElement* element : m_elements) {
    element->DrawnArea(element->IsLive() ? live : boxes);
    keep(m_stillElementArea);
  }
  if (m_mainFont != nullptr) {
    boxes.push_back(BannerBox(*m_mainFont));
    keep(m_stillElementArea);
  }
  for (Effect* effect : m_effects) {
    effect->DrawnArea(effect->IsLive() ? live : boxes);
    if (!boxes.empty()) {
      m_effectAreas.push_back({effect, {}});
      keep(m_effectAreas.back().area);
    }
  }
  m_liveArea.clear();
  for (const Bounds& box : live) {
    if (drawn(box)) m_liveArea.push_back(WholePixels(box));
  }
  bool apart = true;
  auto apartFromLive = [&](const Bounds& box) {
    for (const Bounds& restored : m_liveArea) apart = apart && !Overlap(box, restored);
  };
  for (const Bounds& box : m_stillElementArea) apartFromLive(box);
  for (const EffectArea& effect : m_effectAreas) {
    for (const Bounds& box : effect.area) apartFromLive(box);
  }
  m_liveFramesPossible.store(backBufferKept && apart, std::memory_order_release);
}

bool Manager::RedrawableAlone(const Bounds& box) const {
  auto clear = [&box](const std::vector<Bounds>& area) {
    return std::none_of(area.begin(), area.end(),
                        [&box](const Bounds& other) { return Overlap(box, other); });
  };
  return clear(m_liveArea) && clear(m_stillElementArea);
}

bool Manager::Animating() const {
  if (m_tooltipAlpha > 0.0f) return true;
  if (m_light1Position.x != m_lightTarget.x || m_light1Position.y != m_lightTarget.y) return true;
  for (const UIElement* element : m_elements) {
    if (element->Animating()) return true;
  }
  for (const Effect* effect : m_effects) {
    if (effect->Animating()) return true;
  }
  return false;
}

void Manager::TakeLiveKeys() {
  size_t i = 0;
  for (const UIElement* element : m_liveElements) {
    m_liveKeys[i++].store(element->LiveKey(), std::memory_order_relaxed);
  }
  for (const Effect* effect : m_liveEffects) {
    m_liveKeys[i++].store(effect->LiveKey(), std::memory_order_relaxed);
  }
}

bool Manager::LiveKeysMoved() const {
  if (!m_liveKeys) return false;
  size_t i = 0;
  auto moved = [this, &i](uint64_t key) {
    const uint64_t taken = m_liveKeys[i++].load(std::memory_order_relaxed);
    return key == UIElement::kKeepsMoving || key != taken;
  };
  for (const UIElement* element : m_liveElements) {
    if (moved(element->LiveKey())) return true;
  }
  for (const Effect* effect : m_liveEffects) {
    if (moved(effect->LiveKey())) return true;
  }
  return false;
}

bool Manager::AtRest() const {
  if (m_wholeFrameNeeded || Animating() || LiveKeysMoved()) return false;
  if (m_sceneGeneration.load(std::memory_order_acquire) !=
      m_drawnGeneration.load(std::memory_order_relaxed)) {
    return false;
  }
  // A notice whose time is up is taken away by a frame.
  return !(m_notice.showing && std::chrono::steady_clock::now() >= m_notice.until);
}

uint32_t Manager::Rest(RenderTask& task) {
  m_renderAtRest.store(true, std::memory_order_release);
  uint32_t bits = 0;
  // The idle wakes the thread for what it finds moved; the thread's own look
  // every kRestCheck (and at a notice's end) is the safety net, for a host
  // whose idle calls stop.
  while (bits == 0 && !task.abandoned && AtRest()) {
    bits = task.events->Wait(m_notice.showing ? std::min(kRestCheck, NoticeWait()) : kRestCheck);
  }
  m_renderAtRest.store(false, std::memory_order_release);
  return bits;
}

void Manager::WakeIfChanged() {
  if (!m_renderAtRest.load(std::memory_order_acquire)) return;
  if (m_sceneGeneration.load(std::memory_order_acquire) !=
          m_drawnGeneration.load(std::memory_order_acquire) ||
      LiveKeysMoved()) {
    RequestFrame();
  }
}

void Manager::Draw3d() {
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glEnable(GL_LIGHTING);
  const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
  const GLfloat diffuse[] = {0.6f, 0.6f, 0.6f, 1.0f};
  const GLfloat specular[] = {0.3f, 0.3f, 0.3f, 1.0f};
  const GLfloat position[] = {1.0f, 1.0f, 1.0f, 1.0f};
  const GLfloat materialSpecular[] = {0.7f, 0.5f, 0.5f, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 40.0f);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, materialSpecular);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  for (const Effect* effect : m_effects) effect->Render3d();
}

void Manager::DrawBackground() {
  BindLabelLayer();
  // Row 0 of the label texture is the top of the view.
  const float s = static_cast<float>(m_width) / kLabelWidth;
  const float t = static_cast<float>(m_height) / kLabelHeight;
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, t);
  glVertex2f(-1.0f, -1.0f);
  glTexCoord2f(s, t);
  glVertex2f(1.0f, -1.0f);
  glTexCoord2f(s, 0.0f);
  glVertex2f(1.0f, 1.0f);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
  UnbindLabelLayer();
}

void Manager::Draw2d() {
  // Light 1 eases towards the element under the mouse, for the knob and
  // slider vertex program; lighting itself stays off. The last step lands on
  // the target, so that a settled frame stays still.
  if (const UIElement* under = ElementUnderMouse()) {
    WorldCentre(*under, m_lightTarget.x, m_lightTarget.y);
  }
  m_light1Position.x = 0.1f * m_lightTarget.x + 0.9f * m_light1Position.x;
  m_light1Position.y = 0.1f * m_lightTarget.y + 0.9f * m_light1Position.y;
  if (std::fabs(m_light1Position.x - m_lightTarget.x) < kLightSettled &&
      std::fabs(m_light1Position.y - m_lightTarget.y) < kLightSettled) {
    m_light1Position.x = m_lightTarget.x;
    m_light1Position.y = m_lightTarget.y;
  }
  SetUp2d();

  if (m_mainFont != nullptr) DrawBanner(*m_mainFont);
  Render();
  if (m_mainFont != nullptr && ms_enableTooltip) DrawTooltip(*m_mainFont);
}

void Manager::SetUp2d() {
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
  const GLfloat diffuse0[] = {0.8f, 0.8f, 0.8f, 1.0f};
  const GLfloat specular0[] = {0.2f, 0.2f, 0.2f, 1.0f};
  const GLfloat direction0[] = {0.6f, 0.6f, 0.5f, 0.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse0);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular0);
  glLightfv(GL_LIGHT0, GL_POSITION, direction0);

  const GLfloat diffuse1[] = {0.9f, 0.9f, 0.9f, 1.0f};
  const GLfloat specular1[] = {0.5f, 0.5f, 0.7f, 1.0f};
  const GLfloat position1[] = {m_light1Position.x, m_light1Position.y, 50.0f, 1.0f};
  glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse1);
  glLightfv(GL_LIGHT1, GL_SPECULAR, specular1);
  glLightfv(GL_LIGHT1, GL_POSITION, position1);
  const GLfloat materialSpecular[] = {0.5f, 0.5f, 0.5f, 1.0f};
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 40.0f);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, materialSpecular);
  glEnable(GL_COLOR_MATERIAL);
}

Bounds Manager::BannerBox(const Font& font) const {
  // A strip one line high, 20 pixels in from either side.
  const float bannerY = BannerY();
  return MakeBounds(20.0f, bannerY, static_cast<float>(m_width) - 20.0f,
                    bannerY + font.LineHeight());
}

void Manager::DrawBanner(const Font& font) {
  const float width = static_cast<float>(m_width);
  const float x0 = ShowsVersionText() ? 0.5f * width + 15.0f : 25.0f;
  const float bannerY = BannerY();
  const Vec4 banner = m_bannerColour.Load();
  const Bounds box = BannerBox(font);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(banner.x, banner.y, banner.z, banner.w);
  glRectf(box.min.x, box.min.y, box.max.x, box.max.y);
  glDisable(GL_BLEND);

  const Vec4 text = m_bannerTextColour.Load();
  glColor4f(text.x, text.y, text.z, text.w);
  const float baseline = bannerY - font.Descender();
  const int editing = EditingParam();
  const int id = editing >= 0 ? editing : MouseOverParam();
  m_bannerTooltip.clear();
  DrawNotice(font, box, BannerHasHoverText());
  if (id <= -2) {
    if (const char* help = HelpString(id)) {
      font.Draw(help, x0 + 100.0f, baseline);
      m_bannerTooltip = help;
    }
  } else if (id >= 0 && id < ParameterCount()) {
    const ParameterHandle& parameter = m_parameters[id];
    const char* name = parameter.GetName();
    char value[32] = {};
    FormatParamValue(parameter, value);
    char unit[16] = {};
    m_owner->ParameterUnitText(id, unit);
    font.Draw(name, x0 + 150.0f - font.GetStringWidth(name) - 10.0f, baseline);
    font.Draw(value, x0 + 150.0f, baseline);
    if (unit[0] != '\0') font.Draw(unit, x0 + 190.0f, baseline);
    if (ms_enableTooltip) {
      m_bannerTooltip = std::string(name) + " " + value;
      if (unit[0] != '\0') m_bannerTooltip += std::string(" ") + unit;
    }
  }
}

bool Manager::BannerHasHoverText() {
  const int editing = EditingParam();
  const int id = editing >= 0 ? editing : MouseOverParam();
  return (id <= -2 && HelpString(id) != nullptr) || (id >= 0 && id < ParameterCount());
}

bool Manager::UpdateNotice() {
  const auto now = std::chrono::steady_clock::now();
  if (m_owner->NoticeSerial() != m_notice.serial) {
    Notice notice = m_owner->LatestNotice();
    m_notice.serial = notice.serial;
    m_notice.showing = !notice.text.empty() && now - notice.posted <= m_noticeFresh;
    m_notice.until = now + m_noticeShown;
    m_notice.text = std::move(notice.text);
    m_notice.fittedWidth = -1.0f;
  } else if (m_notice.showing && now >= m_notice.until) {
    m_notice.showing = false;
  }
  const uint64_t shown = m_notice.showing && !BannerHasHoverText() ? m_notice.serial : 0;
  return shown != m_noticeDrawnSerial;
}

std::chrono::milliseconds Manager::NoticeWait() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_notice.until -
                                                                 std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

namespace {

// The longest start of text (whole UTF-8 characters, trailing spaces
// dropped) that, followed by "...", is at most width wide; the text itself
// when it fits, and nothing when not even the dots do.
std::string FitText(const Font& font, const std::string& text, float width) {
  if (font.GetStringWidth(text.c_str()) <= width) return text;
  std::vector<size_t> ends;  // where a character ends
  for (size_t i = 1; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  }
  auto cut = [&](size_t count) {
    std::string start = text.substr(0, count == 0 ? 0 : ends[count - 1]);
    while (!start.empty() && start.back() == ' ') start.pop_back();
    return start + "...";
  };
  auto fits = [&](size_t count) { return font.GetStringWidth(cut(count).c_str()) <= width; };
  // Wider with every character, but for kerning: the search lands near the
  // longest, and the steps back make sure it fits.
  size_t low = 0, high = ends.size();
  while (low < high) {
    const size_t middle = (low + high + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  while (low > 0 && !fits(low)) --low;
  return fits(low) ? cut(low) : std::string();
}

}  // namespace

void Manager::DrawNotice(const Font& font, const Bounds& box, bool covered) {
  const uint64_t shown = m_notice.showing && !covered ? m_notice.serial : 0;
  bool fitted = false;
  if (shown != 0) {
    // Right of the version text, to 8 pixels inside the strip's end.
    const float left = ShowsVersionText() && !m_versionText.empty()
                           ? kVersionTextX + font.GetStringWidth(m_versionText.c_str()) + 30.0f
                           : 25.0f;
    const float width = std::floor(box.max.x - 8.0f - left);
    if (width != m_notice.fittedWidth) {
      m_notice.fitted = width > 0.0f ? FitText(font, m_notice.text, width) : std::string();
      m_notice.fittedWidth = width;
      fitted = true;
    }
    glColor4f(kNoticeColour.x, kNoticeColour.y, kNoticeColour.z, kNoticeColour.w);
    font.Draw(m_notice.fitted.c_str(), left, BannerY() - font.Descender());
    const Vec4 text = m_bannerTextColour.Load();
    glColor4f(text.x, text.y, text.z, text.w);
  }
  if (shown == m_noticeDrawnSerial && !fitted) return;
  m_noticeDrawnSerial = shown;
  {
    std::lock_guard<std::mutex> guard(m_bannerNoticeLock);
    m_bannerNoticeText = shown != 0 ? m_notice.fitted : std::string();
  }
  m_bannerNoticeSerial.store(shown, std::memory_order_release);
}

void Manager::DrawTooltip(const Font& font) {
  const UIElement* over = MouseOverElement();
  if (over != nullptr && !m_bannerTooltip.empty()) {
    m_tooltipAlpha = 0.84f * m_tooltipAlpha + 0.16f;
    std::snprintf(m_tooltipText, sizeof m_tooltipText, "%s", m_bannerTooltip.c_str());
    float cx, cy;
    WorldCentre(*over, cx, cy);
    m_tooltipWidth = font.GetStringWidth(m_tooltipText);
    m_tooltipX = std::max(cx - 0.5f * m_tooltipWidth, 5.0f);
    m_tooltipX = std::min(m_tooltipX, static_cast<float>(m_width) - m_tooltipWidth - 5.0f);
    m_tooltipY = cy;
    m_tooltipHeight = font.LineHeight();
  } else {
    m_tooltipAlpha *= 0.89f;
    if (m_tooltipAlpha < 1.0f / 255.0f) m_tooltipAlpha = 0.0f;
  }
  if (m_tooltipAlpha <= 0.0f) return;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0.7f, 0.7f, 0.7f, 0.5f * m_tooltipAlpha);
  glRectf(m_tooltipX - 5.0f, m_tooltipY, m_tooltipX + m_tooltipWidth + 5.0f,
          m_tooltipY + m_tooltipHeight);
  glDisable(GL_BLEND);
  glColor4f(0.8f, 0.8f, 0.8f, 0.9f * m_tooltipAlpha);
  font.Draw(m_tooltipText, m_tooltipX, m_tooltipY - font.Descender());
}

void Manager::CopyFrame(bool live) {
  const platform::BufferRect buffer = m_renderTask->view->GetBufferRect();
  std::vector<uint8_t> pixels(static_cast<size_t>(m_width) * m_height * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(buffer.x, buffer.y, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  std::lock_guard<std::mutex> guard(m_frameCopyLock);
  m_frameCopy.swap(pixels);
  m_frameCopyReady = true;
  m_frameCopyLive = live;
}

void Manager::RequestFrameCopy() {
  m_frameCopyWanted = true;
  // Not a whole frame: the copy shows the frame as it would have been drawn.
  RequestFrame();
}

bool Manager::TakeFrameCopy(std::vector<uint8_t>& rgba, bool* live) {
  std::lock_guard<std::mutex> guard(m_frameCopyLock);
  if (!m_frameCopyReady) return false;
  if (live != nullptr) *live = m_frameCopyLive;
  rgba.swap(m_frameCopy);
  m_frameCopyReady = false;
  return true;
}

// ---- The label layer -------------------------------------------------------

void Manager::RedrawLabels() {
  m_wholeFrameNeeded = true;
  RenderTask& task = *m_renderTask;
  if (!task.view) return;
  const bool framebuffer = m_framebuffer != 0;
  if (framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  } else if (!task.label || !task.label->MakeCurrent()) {
    if (task.label) aglReportError(*task.label);
    return;
  }
  const float width = static_cast<float>(m_width), height = static_cast<float>(m_height);
  glViewport(0, 0, m_width, m_height);
  const Vec3 background = m_backgroundColour.Load();
  glClearColor(background.x, background.y, background.z, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Row 0 of the layer holds the top of the view, as DrawBackground expects;
  // the offscreen buffer is read back bottom row first, so it is flipped too.
  glScalef(1.0f, -1.0f, 1.0f);
  glTranslatef(-1.0f, -1.0f, 0.0f);
  glScalef(2.0f / width, 2.0f / height, 1.0f);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  RenderBackground();
  if (m_labelFont != nullptr) {
    for (UIElement* element : m_elements) {
      if (element->IsVisible()) element->DrawLabel(m_labelFont);
    }
  }
  if (framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return;
  }
  glFlush();
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, kLabelWidth, kLabelHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               m_offscreenBuffer.data());
  task.label->Release();
  if (!task.view->MakeCurrent()) {
    aglReportError(*task.view);
    return;
  }
  glBindTexture(GL_TEXTURE_2D, m_labelTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, kLabelWidth);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kLabelWidth, kLabelHeight, 0, GL_BGRA,
               GL_UNSIGNED_INT_8_8_8_8_REV, m_offscreenBuffer.data());
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- Shut-down -------------------------------------------------------------

void Manager::ShutdownGL() {
  RenderTask& task = *m_renderTask;
  const bool current = task.view && task.view->MakeCurrent();
  if (task.view) aglReportError(*task.view);
  if (current) {
    // Every name the manager made, to check afterwards that none is left.
    std::vector<GLuint> textures;
    for (const Texture* texture : m_textures) textures.push_back(texture->GetId());
    std::vector<Font*> fonts = {m_mainFont, m_labelFont, m_textFieldFont};
    fonts.insert(fonts.end(), m_skinFonts.begin(), m_skinFonts.end());
    for (const Font* font : fonts) {
      if (font != nullptr) textures.push_back(font->GlyphTextureId());
    }
    textures.push_back(m_labelTexture);
    std::erase(textures, 0u);

    UnloadTextures();
    for (Font* font : fonts) {
      if (font != nullptr) font->Unload();
    }
    for (Effect* effect : m_effects) effect->ShutdownRendering();
    ShutdownRendering();
    for (const DisplayListInfo& lists : m_displayLists) glDeleteLists(lists.first, lists.count);
    glDeleteTextures(1, &m_labelTexture);
    if (m_framebuffer != 0) glDeleteFramebuffers(1, &m_framebuffer);

    int left = 0, checked = static_cast<int>(textures.size());
    for (GLuint name : textures) left += glIsTexture(name) ? 1 : 0;
    for (const DisplayListInfo& lists : m_displayLists) {
      for (int i = 0; i < lists.count; ++i) left += glIsList(lists.first + i) ? 1 : 0;
      checked += lists.count;
    }
    if (m_framebuffer != 0) {
      left += glIsFramebuffer(m_framebuffer) ? 1 : 0;
      ++checked;
    }
    m_glObjectsChecked.store(checked, std::memory_order_release);
    m_displayLists.clear();
    m_labelTexture = 0;
    m_framebuffer = 0;
    m_glObjectsLeft.store(left, std::memory_order_release);
  }
  m_labelFramebuffer = false;
  // The offscreen context shares the view's objects: it goes first.
  task.label.reset();
  if (task.view) task.view->Release();
  task.view.reset();
  m_offscreenBuffer = {};
}

}  // namespace OD

// ---- The plug-in's background ---------------------------------------------

void VTmanager::RenderBackground() {
  OD::Texture* texture = BackgroundTexture();
  if (texture == nullptr) return;
  texture->Load();  // here, in the context that draws the label layer
  if (texture->GetId() == 0 || texture->GetWidth() == 0 || texture->GetHeight() == 0) return;
  texture->Bind();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  const float width = static_cast<float>(Width());
  const float top = BannerY() - 7.0f;
  // One texel per pixel, tiled from the quad's top edge downwards.
  const float s = width / static_cast<float>(texture->GetWidth());
  const float t = top / static_cast<float>(texture->GetHeight());
  glBegin(GL_QUADS);
  glColor3f(0.85f, 0.8f, 0.8f);
  glTexCoord2f(0.0f, t);
  glVertex2f(0.0f, 0.0f);
  glTexCoord2f(s, t);
  glVertex2f(width, 0.0f);
  glColor3f(1.0f, 1.0f, 1.0f);
  glTexCoord2f(s, 0.0f);
  glVertex2f(width, top);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(0.0f, top);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

