// One Manager per open editor: it owns the element tree, the effects and the
// parameter descriptors, turns the view's window, mouse and key events into
// calls on elements, and keeps the parameter being edited marked for the host
// (begin / end edit).
//
// Threads: the host's user-interface thread constructs and destroys the
// manager, builds the tree and receives every event (all of it through the
// view's pump on effEditIdle: nothing here waits for the user). The render
// thread reads element state without locks and is woken only through the
// render event flags.
//
// A click runs across idle calls: the press hit-tests and calls MouseDown;
// each later drag, modifier change and the release reach the same element
// from the pump; the release ends the click.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gui/CarbonEventHandler.h"
#include "gui/Effect.h"
#include "gui/Geometry.h"
#include "gui/Texture.h"
#include "gui/UIElement.h"
#include "platform/Events.h"
#include "platform/View.h"
#include "gui/EditorOwner.h"

struct DataToGui;

namespace OD {

class Editor;
class Texture;
class StaticText;
struct RenderTask;

// A rectangle in the host window's coordinates (y downwards).
using Rect = platform::WindowRect;

// Bits of the render thread's event flags.
enum RenderEvent : uint32_t {
  kRenderQuit = 1,
  kRenderShowing = 2,
  kRenderHiding = 4,
  kRenderFrame = 8,
  kRenderResized = 16,
  kRenderLabels = 32,
  kRenderLayout = 64,
};

class Manager : public CarbonEventHandler, public TextureRegistry {
 public:
  struct DisplayListInfo {
    uint32_t first;
    int count;
  };

  // Preference switches, read by every manager constructor; shared by all.
  static std::atomic<bool> ms_enableEyeCandy;
  static std::atomic<bool> ms_enableConstantRedraw;
  static std::atomic<bool> ms_enableTooltip;
  // Colour of all banner and help text.
  static SharedColour m_bannerTextColour;
  // Numbers the tracking regions of every manager in the process.
  static std::atomic<uint32_t> ms_regionID;

  // Builds the lists, the listener, the root group and the descriptors of
  // the first parameterCount parameters; asks the owner (not null; it
  // outlives the manager) for its data block and reads the preference
  // switches. Creates no window and no GL state.
  Manager(EditorOwner* owner, int parameterCount);
  ~Manager() override;

  bool HandleEvent(platform::EventTarget* target, const platform::ViewEvent& event) override;
  // Hooks at the end of GL start-up and shut-down (render thread).
  virtual void InitialiseRendering() {}
  virtual void ShutdownRendering() {}
  // Shows the label layer over the whole view (render thread).
  virtual void DrawBackground();
  // Background artwork of the label layer (render thread, label layer bound).
  virtual void RenderBackground() {}

  // ---- Building the tree (user-interface thread) ----
  // Only before CreateRenderTask: the render thread walks the lists of
  // elements, effects, textures and fonts, and every group's children,
  // without a lock.
  void AddElement(UIElement* element);
  void AddToListener(UIElement* element, const ParameterHandle& parameter);
  // Clamped to the label layer: at least 1 x 1, at most kMaxWidth x kMaxHeight.
  void SetWindowSize(int width, int height);
  // Id of an equal stored text, else a new id below every id in use (from -2).
  int AddHelpString(const char* text);
  // texts[0] under -2, texts[1] under -3, ... until a null.
  void SetHelpStrings(const char** texts);
  // The text stored under id, or null.
  const char* HelpString(int id);
  void AddEffect(Effect* effect);
  // Installs the three fonts, each owned from then on; any may be null.
  void SetFonts(Font* main, Font* label, Font* textField);
  // A font the skin made; owned from then on.
  void AddSkinFont(Font* font);
  // Every texture adds itself here on construction; owned from then on.
  void AddTexture(Texture* texture) override;
  // The look of the banner and the background: set while the skin builds
  // the tree, and also later (a skin's Lua button) while the render thread
  // reads them, which the next frame shows.
  void SetBannerColour(const Vec4& colour);
  void SetBackgroundColour(const Vec3& colour);
  // The banner's y; showVersionText moves the banner's texts to the right of
  // the version text (or to the left edge without it). The version text
  // itself is placed once, when the view opens.
  void SetBannerPosition(float y, bool showVersionText);
  float BannerY() const { return m_bannerY.load(std::memory_order_relaxed); }
  bool ShowsVersionText() const { return m_showVersionText.load(std::memory_order_relaxed); }

  // ---- The view ----
  // Embeds the owner's view at (x, y) and wires its events. False when the
  // owner has no view open.
  bool CreateControl(float x, float y);
  platform::View* Control() const { return m_control; }
  const std::string& ControlClassID() const { return m_controlClassID; }

  // ---- Editing (user-interface thread) ----
  void SetEditingParam(int id);
  void UnsetEditingParam(int id);
  void SetMouseOverParam(int id, UIElement* element);
  void SetKeyboardFocusElement(UIElement* element);
  bool HandleKeypress(unsigned char key);
  void FormatParamValue(const ParameterHandle& parameter, char* out);  // out holds 24 bytes
  void RequestRedrawLabels() { m_renderEvents->Set(kRenderLabels); }
  // User-interface thread, after a group moved: once the view is drawn, its
  // tracking regions are made again at once, and the render thread places
  // every element again (FinalPosition) and redraws the label layer before
  // its next frame.
  void NoteLayoutChange();
  // Something changed: draw a frame (the next one whole).
  void NudgeGUI() {
    NoteSceneChange();
    RequestFrame();
  }
  // Draw a frame soon, also with constant redraw off; whole only if
  // something changed.
  void RequestFrame() { m_renderEvents->Set(kRenderFrame); }
  // Any thread, after changing anything that the next frame draws other than
  // what live elements and effects read for themselves: the next frame is
  // drawn whole. Never blocks or allocates (the audio thread calls it).
  void NoteSceneChange() { m_sceneGeneration.fetch_add(1, std::memory_order_release); }
  // Any thread, after a parameter changed: the banner shows the hovered or
  // edited parameter's value, so its change is a scene change; the controls
  // showing it hear of it through the listener.
  void NoteParameterChange(int id) {
    if (id == MouseOverParam() || id == EditingParam()) NoteSceneChange();
  }

  // ---- Notices in the banner ----
  // The owner's newest notice shows in the banner, in amber and cut to fit,
  // for kNoticeShown from the first frame that sees it, if it was posted at
  // most kNoticeFresh before: one posted while no editor was open shows when
  // the user opens one soon after, each time an editor opens meanwhile.
  // While the mouse is over something with a text of its own (a parameter,
  // a help text) that text is shown instead; the notice's time runs on.
  static constexpr std::chrono::milliseconds kNoticeShown{10000};
  static constexpr std::chrono::milliseconds kNoticeFresh{60000};
  // User-interface thread, before CreateRenderTask.
  void SetNoticeTimes(std::chrono::milliseconds shown, std::chrono::milliseconds fresh) {
    m_noticeShown = shown;
    m_noticeFresh = fresh;
  }
  // User-interface thread, at every idle: without constant redraw the
  // render thread sleeps until asked, so a new notice asks for a frame. An
  // atomic read of the owner's serial; never blocks.
  void CheckNotice();

  // ---- Rest ----
  // With constant redraw, the render thread draws a frame every
  // kFrameInterval only while something moves: a live element or effect
  // whose key (UIElement::LiveKey) moved since the last frame began, an
  // animation, a change not yet drawn. Once all is still it rests: it draws
  // nothing and sleeps until an event wakes it (a parameter, the pointer, an
  // expose, a notice, a frame asked for), or the idle finds that the
  // engine's data moved on; every kRestCheck it looks for itself.
  static constexpr std::chrono::milliseconds kFrameInterval{33};
  static constexpr std::chrono::milliseconds kRestCheck{2000};
  // User-interface thread, at every idle (after CheckNotice): while the
  // render thread rests, wakes it when a live element's key moved or the
  // scene changed from another thread. Reads atomics only; never blocks.
  void WakeIfChanged();
  // Any thread: true while the render thread rests with the view shown.
  bool RenderThreadAtRest() const { return m_renderAtRest.load(std::memory_order_acquire); }
  // Diagnostics (any thread): the serial of the notice the last whole
  // frame's banner showed (0: none), and its text as drawn (empty: none).
  uint64_t BannerNoticeSerial() const {
    return m_bannerNoticeSerial.load(std::memory_order_acquire);
  }
  std::string BannerNoticeText() const;

  // ---- The render thread (user-interface thread) ----
  // Starts the thread that draws the view; the view must exist. Prints
  // "double call to CreateRenderTask()" if it runs already.
  void CreateRenderTask();
  // Stops the thread, which frees every GL object and its contexts first.
  // The manager's destructor calls it; a subclass that overrides a hook the
  // thread calls (InitialiseRendering, ShutdownRendering, DrawBackground,
  // RenderBackground) calls it in its own destructor, before its part of the
  // object goes. Waits at most timeout, then prints "DestroyRenderTask
  // timeout on shutdown" and leaves the thread to end on its own: once it
  // gets back to its loop it closes its contexts and touches nothing more of
  // the manager's (a thread stuck inside an element's drawing still returns
  // through the manager's code). Must run before the view's window is
  // destroyed.
  static constexpr std::chrono::milliseconds kRenderTaskTimeout{10000};
  void DestroyRenderTask(std::chrono::milliseconds timeout = kRenderTaskTimeout);
  bool RenderTaskExists() const { return m_renderThreadExists; }
  // True until the last thread this manager started has ended, including
  // one that was given up on.
  bool RenderThreadRunning() const;

  // ---- Diagnostics of the render thread (any thread) ----
  // Frames drawn so far, and how many of them redrew only what moves.
  uint64_t FramesDrawn() const { return m_framesDrawn.load(std::memory_order_acquire); }
  uint64_t LiveFramesDrawn() const { return m_liveFramesDrawn.load(std::memory_order_acquire); }
  // Of those, how many also redrew a renderer alone after a parameter change.
  uint64_t AloneRedrawsDrawn() const {
    return m_aloneRedrawsDrawn.load(std::memory_order_acquire);
  }
  // Whether the view is hidden (its window or one above it unmapped, or all
  // of it covered), as the user-interface thread last heard.
  bool ViewHidden() const { return m_viewHidden.load(std::memory_order_acquire); }
  // True while the render thread waits for the hidden view to be shown
  // again: it draws nothing and wakes for nothing else but closing.
  bool RenderThreadResting() const { return m_renderResting.load(std::memory_order_acquire); }
  // Whether frames may redraw only what moves: decided at each whole frame
  // (false until the first).
  bool LiveFramesPossible() const { return m_liveFramesPossible.load(std::memory_order_acquire); }
  // Asks for a copy of the next frame drawn (and for that frame), and takes
  // it once made: RGBA bytes of Width() x Height(), bottom row first; *live
  // tells whether that frame redrew only what moves.
  void RequestFrameCopy();
  bool TakeFrameCopy(std::vector<uint8_t>& rgba, bool* live = nullptr);
  // GL objects of the manager's (textures, fonts, label layer, framebuffer,
  // display lists) still alive after GL shut-down; -1 before it ran.
  int GlObjectsLeftAtShutdown() const { return m_glObjectsLeft.load(std::memory_order_acquire); }
  // How many of them GL shut-down checked.
  int GlObjectsCheckedAtShutdown() const { return m_glObjectsChecked.load(std::memory_order_acquire); }
  // Draws the label layer through an offscreen context instead of a
  // framebuffer object even where the driver has them. Before CreateRenderTask.
  void SetUseFramebufferObjects(bool use) { m_useFramebufferObjects = use; }
  bool LabelLayerUsesFramebuffer() const { return m_labelFramebuffer.load(); }

  // ---- Drawing (render thread, GL context current) ----
  void LoadTextures();
  void UnloadTextures();
  uint32_t RequestDisplayList();
  uint32_t GetDisplayList() const;
  void ExtendBounds(Bounds& box) const { m_root->ExtendBounds(box); }
  void Update();
  void Render();
  void FinalPositions();

  // ---- Tracking regions and the mouse ----
  // A region for rect, or for the element's world box when rect is null.
  platform::Region* CreateTrackingRegion(UIElement* element, const Rect* rect);
  void CreateTrackingRegions();
  void SetTrackingRegionEnabled(platform::Region* region, bool enabled);
  void BoundsToRect(float minX, float maxX, float minY, float maxY, Rect& rect) const;
  // The view's rectangle in the window, and the skin's bottom and left edges
  // on the screen.
  void GetTopLeft(float& bottom, float& left, Rect& viewRect);
  // Starts one click at point (view coordinates); bottom and left convert
  // the screen positions of its later events.
  void HandleMouse(const Point& point, unsigned modifiers, float bottom, float left);
  bool IsClickActive() const { return m_click.element != nullptr; }

  // The listener's callback: element heard that id changed to value.
  static void DeliverParameterChange(void* refcon, void* element, int32_t id, float value);

  // ---- Accessors ----
  DataToGui* GetDataToGui() const { return m_dataToGui; }
  Font* MainFont() const { return m_mainFont; }
  Font* LabelFont() const { return m_labelFont; }
  Font* TextFieldFont() const { return m_textFieldFont; }
  StaticText* GetStaticText() const { return m_staticText; }
  const ParameterHandle* Parameters() const { return m_parameters.data(); }
  int ParameterCount() const { return static_cast<int>(m_parameters.size()); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  Group* Root() const { return m_root; }
  ParameterListener& Listener() { return *m_listener; }
  EditorOwner* Owner() const { return m_owner; }
  // The skin-built editor whose manager this is, if any (set by it).
  Editor* GetEditor() const { return m_skinEditor; }
  void SetEditor(Editor* editor) { m_skinEditor = editor; }
  int EditingParam() const { return m_editingParam.load(std::memory_order_relaxed); }
  int MouseOverParam() const { return m_mouseOverParam.load(std::memory_order_relaxed); }
  UIElement* ElementUnderMouse() const { return m_elementUnderMouse.load(std::memory_order_relaxed); }
  UIElement* MouseOverElement() const { return m_mouseOverElement.load(std::memory_order_relaxed); }
  UIElement* KeyboardFocusElement() const { return m_focusElement; }
  const std::vector<UIElement*>& Elements() const { return m_elements; }
  const std::vector<Texture*>& Textures() const { return m_textures; }
  const std::vector<Font*>& SkinFonts() const { return m_skinFonts; }
  // The render thread's wake-up flags (what the events above ask of it).
  platform::EventFlags& RenderEvents() { return *m_renderEvents; }
  bool OverlayPass() const { return m_overlayPass; }
  void SetOverlayPass(bool on) { m_overlayPass = on; }

  // Where the version text starts in the banner.
  static constexpr float kVersionTextX = 60.0f;
  static constexpr int kMaxWidth = 1024;  // the label layer's size
  static constexpr int kMaxHeight = 512;

 protected:
  void HandleWindowEvent(const platform::ViewEvent& event);
  bool ControlHandler(const platform::ViewEvent& event);
  void HandleMouseEvent(const platform::ViewEvent& event);
  void HandleControlEvent(const platform::ViewEvent& event);
  void TrackMouse(const platform::ViewEvent& event);
  void EndClick();

  // The render thread's work (render thread only).
  void RenderTaskMain(std::shared_ptr<RenderTask> task);
  void InitGL();
  void ShutdownGL();
  void RenderTaskHandleResize();
  // One frame: whole, or, when nothing but the live parts can have changed
  // since the last whole one, only those (see the fields of live frames).
  void Draw();
  // A whole frame: the 3D pass, the label layer, the 2D pass.
  void DrawWhole();
  void Draw3d();
  void Draw2d();
  // The light (light 1 where it is now) and material state of the 2D pass.
  void SetUp2d();
  // A frame that redraws only the live elements and effects.
  void DrawLive();
  // Shows the label layer in the boxes (view pixels; 2D pass projection).
  void RestoreLabelLayer(std::span<const Bounds> boxes);
  // The label texture bound to be shown as it is, and the state after.
  void BindLabelLayer();
  void UnbindLabelLayer();
  // After a whole frame: where live frames restore the label layer, and
  // whether they may be drawn at all.
  void PlanLiveFrames(bool backBufferKept);
  // The box grown to the whole pixels it touches, inside the view.
  Bounds WholePixels(Bounds box) const;
  // Whether a picture's box can be redrawn without a whole frame: nothing
  // live and no element is drawn there.
  bool RedrawableAlone(const Bounds& box) const;
  // True while something on screen moves on its own.
  bool Animating() const;
  // Takes every live element's and effect's key (render thread, as a frame
  // begins: what the frame draws is at least as new).
  void TakeLiveKeys();
  // Whether a live key moved since the last frame began (any thread).
  bool LiveKeysMoved() const;
  // Whether the last frame shows everything as it is (render thread).
  bool AtRest() const;
  // Sleeps until woken or until AtRest no longer holds; returns the bits
  // that woke it (render thread).
  uint32_t Rest(RenderTask& task);
  // Where the banner's strip is drawn (view pixels), with that font's line.
  Bounds BannerBox(const Font& font) const;
  void DrawBanner(const Font& font);
  // Takes in a new notice and ends one whose time is up; true when the
  // banner would now show another notice, or none instead of one, than the
  // last whole frame did.
  bool UpdateNotice();
  // Whether the banner has the text of a parameter or help under the mouse.
  bool BannerHasHoverText();
  // Draws the notice while one shows and covered is false; keeps the
  // diagnostics below up to date.
  void DrawNotice(const Font& font, const Bounds& box, bool covered);
  // How long the render thread may sleep without constant redraw.
  std::chrono::milliseconds NoticeWait() const;
  void DrawTooltip(const Font& font);
  void RedrawLabels();
  void CopyFrame(bool live);

  std::vector<UIElement*> m_elements;
  std::vector<Texture*> m_textures;
  std::vector<Effect*> m_effects;
  std::vector<Font*> m_skinFonts;
  Group* m_root = nullptr;
  bool m_overlayPass = false;
  EditorOwner* m_owner;
  Editor* m_skinEditor = nullptr;
  std::unique_ptr<ParameterListener> m_listener;
  Font* m_mainFont = nullptr;
  Font* m_labelFont = nullptr;
  Font* m_textFieldFont = nullptr;
  StaticText* m_staticText = nullptr;
  std::vector<ParameterHandle> m_parameters;
  bool m_trackingRegionsPending = true;

  // The view (owned by the editor) and how it was made.
  std::string m_controlClassID;
  platform::View* m_control = nullptr;
  Rect m_controlRect;
  std::map<platform::Region*, UIElement*> m_regions;

  // Hover and edit state: written by the user-interface thread, read by the
  // render thread for the banner, the light and the tooltip.
  std::atomic<int> m_mouseOverParam{-1};
  std::atomic<int> m_editingParam{-1};
  std::atomic<UIElement*> m_elementUnderMouse{nullptr};
  std::atomic<UIElement*> m_mouseOverElement{nullptr};
  UIElement* m_focusElement = nullptr;

  Vec3 m_lightTarget;
  Vec4 m_light1Position{0.0f, 0.0f, 50.0f, 1.0f};

  float m_tooltipAlpha = 0.0f;
  float m_tooltipX = 0.0f, m_tooltipY = 0.0f, m_tooltipWidth = 0.0f, m_tooltipHeight = 0.0f;
  char m_tooltipText[256] = {};
  // This frame's tooltip text, as the banner found it (render thread).
  std::string m_bannerTooltip;

  // Notices (see SetNoticeTimes). The render thread keeps the newest it has
  // seen and until when it shows; the text cut to the width it had.
  std::chrono::milliseconds m_noticeShown = kNoticeShown;
  std::chrono::milliseconds m_noticeFresh = kNoticeFresh;
  uint64_t m_noticeSerialAsked = 0;  // user-interface thread
  struct BannerNotice {
    uint64_t serial = 0;
    std::string text;
    bool showing = false;
    std::chrono::steady_clock::time_point until;
    std::string fitted;
    float fittedWidth = -1.0f;
  } m_notice;                        // render thread
  uint64_t m_noticeDrawnSerial = 0;  // render thread: what the last whole frame showed
  std::string m_versionText;         // set before the render thread starts
  std::atomic<uint64_t> m_bannerNoticeSerial{0};
  mutable std::mutex m_bannerNoticeLock;  // guards m_bannerNoticeText
  std::string m_bannerNoticeText;

  std::map<int, std::string> m_helpTexts;
  int m_lastHelpId = 0;
  const char* m_lastHelpText = nullptr;

  SharedColour m_bannerColour{Vec4{0.9f, 0.9f, 0.9f, 0.1f}};
  SharedVec3 m_backgroundColour;
  std::atomic<float> m_bannerY{0.0f};
  std::atomic<bool> m_showVersionText{true};

  // Projection: field of view, aspect, 2 / width, 2 / height, camera
  // distance, half width, half height.
  float m_fieldOfView = 65.0f;
  float m_aspect = 1.0f;
  float m_scaleX = 2.0f;
  float m_scaleY = 2.0f;
  float m_cameraDistance = 0.0f;
  float m_halfWidth = 0.5f;
  float m_halfHeight = 0.5f;

  int m_width = 1;
  int m_height = 1;
  DataToGui* m_dataToGui = nullptr;

  // Shared with the render thread, which may outlive the manager.
  std::shared_ptr<platform::EventFlags> m_renderEvents = std::make_shared<platform::EventFlags>();
  std::vector<DisplayListInfo> m_displayLists;

  // The render thread and what it shares with this side; the task outlives
  // the manager when the thread does not stop in time.
  bool m_renderThreadExists = false;
  std::thread m_renderThread;
  std::shared_ptr<RenderTask> m_renderTask;
  // GL objects of the label layer (render thread).
  unsigned m_labelTexture = 0;
  unsigned m_framebuffer = 0;
  std::vector<uint8_t> m_offscreenBuffer;
  bool m_useFramebufferObjects = true;
  std::atomic<bool> m_labelFramebuffer{false};
  // The version text's colour, for the static text (which wants a Vec4).
  Vec4 m_versionTextColour;

  std::atomic<uint64_t> m_framesDrawn{0};
  std::atomic<uint64_t> m_liveFramesDrawn{0};
  std::atomic<uint64_t> m_aloneRedrawsDrawn{0};
  std::atomic<bool> m_frameCopyWanted{false};
  std::mutex m_frameCopyLock;
  std::vector<uint8_t> m_frameCopy;
  bool m_frameCopyReady = false;
  bool m_frameCopyLive = false;

  // Frames that redraw only what moves. Everything else stays in the back
  // buffer from the last whole frame, which needs a buffer that swapping
  // keeps. A whole frame is drawn when anything changed since the last one
  // (the generation), when the window was shown, resized or its label layer
  // redrawn, and while anything animates.
  std::atomic<uint32_t> m_sceneGeneration{0};
  // The generation the last whole frame drew: written by the render thread.
  std::atomic<uint32_t> m_drawnGeneration{0};
  bool m_wholeFrameNeeded = true;  // render thread
  std::vector<Bounds> m_liveArea;  // render thread
  // What whole frames draw and where (render thread): the elements and the
  // banner, and each batched renderer; the boxes of the pictures marked for
  // redrawing that this frame redraws.
  std::vector<Bounds> m_stillElementArea;
  struct EffectArea {
    Effect* effect;
    std::vector<Bounds> area;
  };
  std::vector<EffectArea> m_effectAreas;
  std::vector<Bounds> m_redrawnArea;
  std::atomic<bool> m_clickHeld{false};
  // Written by the user-interface thread before it wakes the render thread
  // with kRenderShowing or kRenderHiding; the render thread rests while set.
  std::atomic<bool> m_viewHidden{false};
  std::atomic<bool> m_renderResting{false};
  // Rest with the view shown (see WakeIfChanged): the live elements and
  // effects, fixed when the render thread starts, and their keys as the last
  // frame began.
  std::atomic<bool> m_renderAtRest{false};
  std::vector<const UIElement*> m_liveElements;
  std::vector<const Effect*> m_liveEffects;
  std::unique_ptr<std::atomic<uint64_t>[]> m_liveKeys;
  std::atomic<bool> m_liveFramesPossible{false};
  std::atomic<int> m_glObjectsChecked{0};
  std::atomic<int> m_glObjectsLeft{-1};

  // The click in progress: the element hit at the press, the modifiers its
  // last call got, and the view's edges on the screen at the press.
  struct Click {
    UIElement* element = nullptr;
    unsigned modifiers = 0;
    float bottom = 0.0f;
    float left = 0.0f;
  } m_click;
};

}  // namespace OD
