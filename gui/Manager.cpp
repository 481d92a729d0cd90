/*
 * Manager owns an editor's scene: its elements, textures, effects, fonts and help texts, all
 * deleted with it. CreateControl embeds the view through the owner, registers a control class id
 * unique in the process and asks for the view's window and control events. HandleEvent routes each
 * event by its kind: window events change the hidden state, the pending tracking regions, resizing
 * and focus, while mouse and key events go to hover, key focus or the click. A click runs from
 * MouseDown through drags to MouseUp, where the host edit ends. Parameter changes come back
 * through the listener callback, which updates the element and asks for a frame.
 */
#include "gui/Manager.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "gui/Font.h"
#include "gui/StaticText.h"
#include "gui/Texture.h"

namespace OD {

// Process-wide: each Manager's constructor overwrites the first three from its owner's
// preferences, so the most recently created editor decides them for every editor.
std::atomic<bool> Manager::ms_enableEyeCandy{true};
std::atomic<bool> Manager::ms_enableConstantRedraw{true};
std::atomic<bool> Manager::ms_enableTooltip{false};
SharedColour Manager::m_bannerTextColour{Vec4{0.5f, 0.5f, 0.5f, 1.0f}};
std::atomic<uint32_t> Manager::ms_regionID{0};

namespace {

// The control classes registered in this process, one per open view.
std::mutex g_classLock;
// Built on first use; callers touch the set only while holding g_classLock.
std::set<std::string>& RegisteredClasses() {
  static std::set<std::string> classes;
  return classes;
}

// The owner's address, cut to unsigned, is the first number tried; if that id is taken, say by
// another view, the next number is tried, and so on until the insert succeeds, so an id is never
// handed to two views registered at once.
std::string RegisterControlClass(const void* owner) {
  std::lock_guard<std::mutex> guard(g_classLock);
  // Start from a number unique to the owner and count up until free.
  auto number = static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner));
  for (;; ++number) {
    char id[64];
    std::snprintf(id, sizeof id, "com.Odrk.ODgui%d.cntrl", static_cast<int>(number));
    if (RegisteredClasses().insert(id).second) return id;
  }
}

// Erasing an id that is not in the set does nothing.
void UnregisterControlClass(const std::string& id) {
  std::lock_guard<std::mutex> guard(g_classLock);
  RegisteredClasses().erase(id);
}

}  // namespace

// The listener gets this manager as its refcon, and m_parameters holds one handle per id from 0 to
// parameterCount - 1, which DeliverParameterChange indexes directly. The static text effect sits
// in m_effects, so it is deleted with the other effects.
Manager::Manager(EditorOwner* owner, int parameterCount)
    : m_owner(owner),
      m_listener(owner->NewParameterListener(&Manager::DeliverParameterChange, this, parameterCount)) {
  m_root = new Group(this);
  m_staticText = new StaticText(this, [this] { return m_mainFont; });
  AddEffect(m_staticText);
  const EditorPreferences preferences = owner->ReadEditorPreferences();
  ms_enableEyeCandy = preferences.eyeCandy;
  ms_enableConstantRedraw = preferences.constantRedraw;
  ms_enableTooltip = preferences.floatingTooltip;
  m_parameters.reserve(parameterCount);
  for (int id = 0; id < parameterCount; ++id) m_parameters.emplace_back(owner, id);
  m_dataToGui = owner->GetDataToGui();
}

// The render task is stopped first because it reads everything deleted below; regions are released
// while m_control still exists, and owned objects are deleted last.
Manager::~Manager() {
  // The thread draws into the view's window and reads everything below.
  DestroyRenderTask();
  // A click the host closed the editor in the middle of still ends its edit.
  if (m_click.element != nullptr) UnsetEditingParam(m_editingParam);
  // Frees the class id for a later view.
  if (!m_controlClassID.empty()) UnregisterControlClass(m_controlClassID);
  if (m_control != nullptr) {
    for (auto& [region, element] : m_regions) m_control->ReleaseRegion(region);
  }
  m_regions.clear();
  RemoveEventHandlers();
  for (UIElement* element : m_elements) delete element;
  for (Texture* texture : m_textures) delete texture;
  for (Effect* effect : m_effects) delete effect;
  for (Font* font : m_skinFonts) delete font;
  delete m_mainFont;
  delete m_labelFont;
  delete m_textFieldFont;
}

// ---- Building --------------------------------------------------------------

void Manager::AddElement(UIElement* element) {
  m_elements.push_back(element);
}

void Manager::SetBannerColour(const Vec4& colour) {
  m_bannerColour.Store(colour);
  NoteSceneChange();
}

void Manager::SetBackgroundColour(const Vec3& colour) {
  m_backgroundColour.Store(colour);
  // Without a render thread there is nothing to redraw yet.
  if (m_renderThreadExists) RequestRedrawLabels();
}

void Manager::SetBannerPosition(float y, bool showVersionText) {
  m_bannerY.store(y, std::memory_order_relaxed);
  m_showVersionText.store(showVersionText, std::memory_order_relaxed);
  NoteSceneChange();
  // The background is tiled up to the banner.
  if (m_renderThreadExists) RequestRedrawLabels();
}

// With no render thread it only notes the change. While regions are still pending (the view has
// not been drawn, activated or shown), they are created later by HandleWindowEvent, so rebuilding
// them here is skipped.
void Manager::NoteLayoutChange() {
  NoteSceneChange();
  if (!m_renderThreadExists) return;  // it places everything when it starts
  m_renderEvents->Set(kRenderLayout);
  if (m_trackingRegionsPending || m_control == nullptr) return;
  // Regions are boxes in the window: made again where the elements are now.
  // The pointer's next motion reports the ones it is in.
  for (auto& [region, element] : m_regions) {
    // Cleared before release so no element keeps a pointer to a released region.
    element->SetTrackingRegion(nullptr);
    m_control->ReleaseRegion(region);
  }
  m_regions.clear();
  CreateTrackingRegions();
}

void Manager::AddToListener(UIElement* element, const ParameterHandle& parameter) {
  m_listener->Add(parameter.ParameterID(), element);
}

void Manager::SetWindowSize(int width, int height) {
  // A window of no pixels is an X error; the label layer bounds the rest.
  m_width = std::clamp(width, 1, kMaxWidth);
  // A width of 0 becomes 1; anything above kMaxWidth becomes kMaxWidth.
  m_height = std::clamp(height, 1, kMaxHeight);
}

// Equal text returns its existing id. Otherwise the new id is below every key and at most -2: an
// empty map gives -2, keys {-4, -3, -2} give -5, keys {5} give -2.
int Manager::AddHelpString(const char* text) {
  for (const auto& [id, stored] : m_helpTexts) {
    if (stored == text) return id;
  }
  // The map is ordered: its first key is the smallest id in use.
  const int id = m_helpTexts.empty() ? -2 : std::min(-2, m_helpTexts.begin()->first - 1);
  m_helpTexts[id] = text;
  return id;
}

void Manager::SetHelpStrings(const char** texts) {
  // The array ends at a null pointer; entry i goes to id -2 - i, replacing text already there, so
  // the cached pointer is dropped because it may point at a replaced string.
  for (int i = 0; texts[i] != nullptr; ++i) m_helpTexts[-2 - i] = texts[i];
  m_lastHelpText = nullptr;
}

const char* Manager::HelpString(int id) {
  // The cache holds the last id found; a miss leaves it unchanged. The pointer returned lives
  // inside the map and holds until that id's text is replaced.
  if (m_lastHelpText != nullptr && id == m_lastHelpId) return m_lastHelpText;
  auto found = m_helpTexts.find(id);
  if (found == m_helpTexts.end()) return nullptr;
  m_lastHelpId = id;
  m_lastHelpText = found->second.c_str();
  return m_lastHelpText;
}

void Manager::AddEffect(Effect* effect) {
  m_effects.push_back(effect);
}

// The manager deletes these three in its destructor.
void Manager::SetFonts(Font* main, Font* label, Font* textField) {
  m_mainFont = main;
  m_labelFont = label;
  m_textFieldFont = textField;
}

void Manager::AddSkinFont(Font* font) {
  m_skinFonts.push_back(font);
}

void Manager::AddTexture(Texture* texture) {
  m_textures.push_back(texture);
}

// ---- The view --------------------------------------------------------------

bool Manager::CreateControl(float x, float y) {
  // One view per manager: a second call fails.
  if (m_control != nullptr) return false;
  if (m_mainFont != nullptr && ShowsVersionText()) {
    char version[64];
    std::snprintf(version, sizeof version, "odrisk : veltrane %d.%d.%d", 2, 1, 2);
    m_versionText = version;
    m_versionTextColour = m_bannerTextColour.Load();
    // Descender is negative, so the baseline sits above BannerY by the descent and the lowest
    // strokes end on the banner line.
    m_staticText->Add(version, kVersionTextX, BannerY() - m_mainFont->Descender(),
                      &m_versionTextColour);
  }
  m_aspect = static_cast<float>(m_width) / static_cast<float>(m_height);
  // Two units of clip space per view pixel count: a width of 400 gives 0.005.
  m_scaleX = 2.0f / static_cast<float>(m_width);
  m_scaleY = 2.0f / static_cast<float>(m_height);
  m_fieldOfView = 65.0f;
  // 0.567232 radians is half of the 65 degree field of view; the distance is height / (2 tan 32.5
  // degrees), where the view's height just fills the vertical field: a height of 300 gives about
  // 235.5.
  m_cameraDistance = 1.0f / (std::tan(0.567232f) * m_scaleY);
  m_halfWidth = static_cast<float>(m_width) / 2.0f;
  m_halfHeight = static_cast<float>(m_height) / 2.0f;
  m_lightTarget = {m_halfWidth, m_halfHeight, 0.0f};

  m_controlRect = {static_cast<int>(x), static_cast<int>(y), static_cast<int>(x) + m_width,
                   static_cast<int>(y) + m_height};
  m_control = m_owner->EmbedView(m_controlRect);
  // On failure m_control stays null and the call can be tried again; the version text already
  // added stays.
  if (m_control == nullptr) return false;
  m_viewHidden.store(m_control->IsHidden(), std::memory_order_release);
  m_controlClassID = RegisterControlClass(this);

  using K = platform::ViewEventKind;
  // kKeyDown is asked from the window target, but HandleEvent sends it to ControlHandler by its
  // kind, whichever target delivered it.
  const K windowEvents[] = {K::kFocusLost, K::kContentDrawn, K::kShowing, K::kHiding,
                            K::kShown,     K::kHidden,       K::kBoundsChanged, K::kActivated,
                            K::kKeyDown};
  WantEventTypes(&m_control->WindowTarget(), std::size(windowEvents), windowEvents);
  const K controlEvents[] = {K::kMouseDown, K::kMouseDragged, K::kMouseModifiers,
                             K::kMouseUp,   K::kMouseEntered, K::kMouseExited};
  WantEventTypes(&m_control->ControlTarget(), std::size(controlEvents), controlEvents);
  return true;
}

// Only mouse and key events can report the event as used.
bool Manager::HandleEvent(platform::EventTarget* target, const platform::ViewEvent& event) {
  using K = platform::ViewEventKind;
  bool used = false;
  switch (event.kind) {
    case K::kMouseDown:
    case K::kMouseDragged:
    case K::kMouseModifiers:
    case K::kMouseUp:
    case K::kMouseEntered:
    case K::kMouseExited:
    case K::kKeyDown:
      used = ControlHandler(event);
      break;
    default:
      // The host's own handlers see window events too: not used.
      HandleWindowEvent(event);
      break;
  }
  // Whatever the event changed (hover, a control, a skin's button function)
  // is drawn by the next frame, which wakes a resting render thread; without
  // constant redraw the changes that show ask for their own frames.
  NoteSceneChange();
  if (ms_enableConstantRedraw) RequestFrame();
  return used;
}

void Manager::HandleWindowEvent(const platform::ViewEvent& event) {
  using K = platform::ViewEventKind;
  switch (event.kind) {
    case K::kContentDrawn:
    case K::kActivated:
    case K::kShowing:
      // The flag is cleared before creating, so regions are created once, at the first of these
      // events.
      if (m_trackingRegionsPending) {
        m_trackingRegionsPending = false;
        CreateTrackingRegions();
      }
      if (event.kind == K::kShowing) {
        m_viewHidden.store(false, std::memory_order_release);
        m_renderEvents->Set(kRenderShowing);
      }
      return;
    case K::kHiding:
      m_viewHidden.store(true, std::memory_order_release);
      m_renderEvents->Set(kRenderHiding);
      return;
    case K::kBoundsChanged:
      // Moves alone do not wake the render thread.
      if (event.sizeChanged) m_renderEvents->Set(kRenderResized);
      return;
    case K::kFocusLost:
      if (m_focusElement != nullptr) m_focusElement->LostFocus();
      m_focusElement = nullptr;
      return;
    default:
      return;
  }
}

// Key presses return whether the focused element used them; dragged, modifier and up events all go
// to the click in progress.
bool Manager::ControlHandler(const platform::ViewEvent& event) {
  using K = platform::ViewEventKind;
  switch (event.kind) {
    case K::kKeyDown:
      return HandleKeypress(event.character);
    case K::kMouseEntered:
    case K::kMouseExited:
      HandleMouseEvent(event);
      return true;
    case K::kMouseDown:
      HandleControlEvent(event);
      return true;
    default:
      TrackMouse(event);
      return true;
  }
}

void Manager::HandleMouseEvent(const platform::ViewEvent& event) {
  auto found = m_regions.find(event.region);
  // An event for a region this manager did not create is ignored.
  if (found == m_regions.end()) {
    std::printf("region map weirdness\n");
    return;
  }
  UIElement* element = found->second;
  // Hidden elements and the root never become the hovered element.
  if (!element->IsVisible() || element == m_root) return;
  if (event.kind == platform::ViewEventKind::kMouseEntered) {
    m_elementUnderMouse = element;
    element->MouseEntered();
  } else {
    if (m_elementUnderMouse == element) m_elementUnderMouse = nullptr;
    element->MouseExited();
  }
}

void Manager::HandleControlEvent(const platform::ViewEvent& event) {
  float bottom, left;
  Rect viewRect;
  GetTopLeft(bottom, left, viewRect);
  // Screen y grows downward and view y upward: with the origin at (100, 200) and a height of 300,
  // bottom is 500, and screen (150, 450) becomes (50, 50).
  const Point point{static_cast<float>(event.screenX) - left,
                    bottom - static_cast<float>(event.screenY)};
  HandleMouse(point, event.modifiers, bottom, left);
}

void Manager::GetTopLeft(float& bottom, float& left, Rect& viewRect) {
  viewRect = m_control != nullptr ? m_control->Rect() : m_controlRect;
  int x = 0, y = 0;
  if (m_control != nullptr) m_control->ScreenOrigin(&x, &y);
  left = static_cast<float>(x);
  // The skin is drawn from the window's top-left corner at the manager's
  // size, also when a host makes the window larger (an LV2 host's wrapper
  // fills its own widget with it): y counts up from the skin's bottom edge.
  bottom = static_cast<float>(y + m_height);
}

void Manager::HandleMouse(const Point& point, unsigned modifiers, float bottom, float left) {
  // A click anywhere ends a text field's focus before anything else.
  if (m_focusElement != nullptr) {
    m_focusElement->LostFocus();
    m_focusElement = nullptr;
  }
  UIElement* hit = m_root->HitTest(point);
  // With no hit no click is recorded, and TrackMouse ignores the drags and release that follow.
  if (hit == nullptr) return;
  // bottom and left are kept, so the whole drag is measured against the origin of the press even
  // if the window moves.
  m_click = {hit, modifiers, bottom, left};
  m_clickHeld.store(true, std::memory_order_release);
  hit->MouseDown(point, modifiers);
}

void Manager::TrackMouse(const platform::ViewEvent& event) {
  UIElement* element = m_click.element;
  if (element == nullptr) return;
  // The host's idle calls keep coming while the button is held, but changes
  // that arrived since the last event reach the controls before this one.
  m_listener->DoCallbacks();
  const Point point{static_cast<float>(event.screenX) - m_click.left,
                    m_click.bottom - static_cast<float>(event.screenY)};
  // A modifier change mid-drag restarts the press: MouseUp with the old keys, then MouseDown with
  // the new ones at the same point.
  if (event.modifiers != m_click.modifiers) {
    element->MouseUp(point, m_click.modifiers);
    m_click.modifiers = event.modifiers;
    element->MouseDown(point, m_click.modifiers);
  }
  if (event.kind == platform::ViewEventKind::kMouseUp) {
    element->MouseUp(point, m_click.modifiers);
    EndClick();
  } else {
    element->MouseDrag(point, m_click.modifiers);
  }
}

void Manager::EndClick() {
  m_click = {};
  m_clickHeld.store(false, std::memory_order_release);
  // Ends the edit only if the clicked element started one.
  UnsetEditingParam(m_editingParam);
  m_owner->UpdateHostDisplay();
}

// ---- Editing ---------------------------------------------------------------

void Manager::SetEditingParam(int id) {
  // A later call replaces the id without ending the earlier edit with the host.
  m_editingParam = id;
  m_owner->BeginEdit(id);
}

void Manager::UnsetEditingParam(int id) {
  // -1 is "no edit": a click that edited nothing tells the host nothing.
  if (id < 0 || id != m_editingParam) return;
  m_owner->EndEdit(id);
  m_editingParam = -1;
}

void Manager::CheckNotice() {
  const uint64_t serial = m_owner->NoticeSerial();
  // A frame is asked for only when the owner's notice serial has changed.
  if (serial == m_noticeSerialAsked) return;
  m_noticeSerialAsked = serial;
  RequestFrame();
}

std::string Manager::BannerNoticeText() const {
  // Returns a copy made under the lock, never a reference into the shared string.
  std::lock_guard<std::mutex> guard(m_bannerNoticeLock);
  return m_bannerNoticeText;
}

void Manager::SetMouseOverParam(int id, UIElement* element) {
  m_mouseOverParam = id;
  m_mouseOverElement = element;
  RequestFrame();
}

void Manager::SetKeyboardFocusElement(UIElement* element) {
  // Moving focus to the element that already has it sends no LostFocus.
  if (m_focusElement != nullptr && m_focusElement != element) m_focusElement->LostFocus();
  m_focusElement = element;
}

bool Manager::HandleKeypress(unsigned char key) {
  return m_focusElement != nullptr && m_focusElement->Keypress(key);
}

void Manager::FormatParamValue(const ParameterHandle& parameter, char* out) {
  // Cleared first, so a parameter the owner writes nothing for shows as empty text.
  out[0] = '\0';
  m_owner->ParameterDisplay(parameter.ParameterID(), out);
}

// The listener's callback: id indexes m_parameters, so it must be below the parameter count given
// to the constructor. If the element does not take the redraw itself, the whole scene is marked
// changed.
void Manager::DeliverParameterChange(void* refcon, void* element, int32_t id, float value) {
  auto* manager = static_cast<Manager*>(refcon);
  auto* changed = static_cast<UIElement*>(element);
  changed->ParameterChange(manager->m_parameters[id], value);
  if (!changed->MarkForRedraw()) manager->NoteSceneChange();
  manager->NoteParameterChange(id);
  manager->RequestFrame();
}

// ---- Drawing ---------------------------------------------------------------

uint32_t Manager::RequestDisplayList() {
  // Needs the current GL context; each list is recorded with a count of 1.
  const GLuint list = glGenLists(1);
  m_displayLists.push_back({list, 1});
  return list;
}

uint32_t Manager::GetDisplayList() const {
  // 0 when no list has been made.
  return m_displayLists.empty() ? 0 : m_displayLists.front().first;
}

void Manager::Update() {
  for (Effect* effect : m_effects) effect->Update();
}

void Manager::Render() {
  m_root->Render();
  // Depth writes stay off for the 2D effects and the overlay pass, and are not turned back on
  // here.
  glDepthMask(GL_FALSE);
  for (Effect* effect : m_effects) effect->Render2d();
  if (m_overlayPass) m_root->RenderPass2();
}

void Manager::FinalPositions() {
  for (UIElement* element : m_elements) element->FinalPosition();
}

void Manager::LoadTextures() {
  for (Texture* texture : m_textures) {
    // Background textures are skipped here, but UnloadTextures unloads every texture.
    if (!texture->IsBackground()) texture->Load();
  }
}

void Manager::UnloadTextures() {
  for (Texture* texture : m_textures) texture->Unload();
}

// ---- Tracking regions ------------------------------------------------------

platform::Region* Manager::CreateTrackingRegion(UIElement* element, const Rect* rect) {
  if (m_control == nullptr) return nullptr;
  Rect area;
  if (rect != nullptr) {
    area = *rect;
  } else {
    Bounds world;
    element->GetWorldBounds(world);
    BoundsToRect(world.min.x, world.max.x, world.min.y, world.max.y, area);
  }
  // Ids come from a counter shared by all managers, so no two regions in the process share one;
  // the map lets HandleMouseEvent find the element again.
  platform::Region* region =
      m_control->CreateRegion(area, ms_regionID.fetch_add(1, std::memory_order_relaxed), element);
  m_regions[region] = element;
  element->SetTrackingRegion(region);
  return region;
}

void Manager::CreateTrackingRegions() {
  // The root's region covers the whole view rectangle; each element then adds its own.
  CreateTrackingRegion(m_root, &m_controlRect);
  for (UIElement* element : m_elements) element->CreateTrackingRegions();
}

void Manager::SetTrackingRegionEnabled(platform::Region* region, bool enabled) {
  if (m_control != nullptr) m_control->SetRegionEnabled(region, enabled);
}

void Manager::BoundsToRect(float minX, float maxX, float minY, float maxY, Rect& rect) const {
  const float viewLeft = static_cast<float>(m_controlRect.left);
  const float viewBottom = static_cast<float>(m_controlRect.bottom);
  // View y counts up and window y down: with the view's left at 10 and bottom at 310, bounds x
  // 20..60 and y 100..140 give left 30, right 70, top 170 and bottom 210, truncated to whole
  // pixels.
  rect.left = static_cast<int>(viewLeft + minX);
  rect.top = static_cast<int>(viewBottom - maxY);
  rect.right = static_cast<int>(viewLeft + maxX);
  rect.bottom = static_cast<int>(viewBottom - minY);
}

}  // namespace OD
