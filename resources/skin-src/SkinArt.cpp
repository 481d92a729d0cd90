// Draws the default skin's textures: background.png, knobs.png, buttons.png,
// sliders.png and meters.png, into the folder given on the command line.
//
//   veltrane_skin_art <output folder> [<font folder>]
//
// Everything is drawn here, with signed-distance shapes and coverage-based
// anti-aliasing; captions come from DejaVu Sans Bold through FreeType, and the
// images are written with libpng as 8-bit RGBA. The output is a function of
// this file and the font alone: the noise has fixed seeds, and no time stamp
// or text chunk is written. Change a colour or a size here, then
// "cmake --build build --target skin-art" and commit the images with it (a
// test checks that the committed images are what this program makes).
//
// Atlas layout (texels, (0, 0) at the image's top-left, v downwards) — the
// skin script depends on every number here:
//   background.png 256x256  seamless panel tile.
//   knobs.png      128x64   main cap 44x44 at (0,0); small cap 32x32 at (48,0);
//                           accent cap 44x44 at (84,0). Pointer straight up.
//   buttons.png    512x512  small 72x20 caption i at ((i%6)*80, (i/6)*48), on
//                           picture 20 below; large 88x28 transport j at
//                           ((j%5)*96, 256+(j/5)*64), on picture 28 below;
//                           lamps 12x12 red (0,448), amber (16,448),
//                           blue (32,448), on picture at v=460.
//   sliders.png    64x64    horizontal slider's thumb 14x28 at (0,0); vertical
//                           slider's thumb 28x12 at (16,0); both stored
//                           upside down (the slider renderer mirrors them).
//   meters.png     16x256   meter picture 10x160 at (0,0), lit colours.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Colours and the palette

struct Colour {
  float r = 0, g = 0, b = 0, a = 1;
};

constexpr Colour Hex(uint32_t rgb, float a = 1.0f) {
  return {float((rgb >> 16) & 0xff) / 255.0f, float((rgb >> 8) & 0xff) / 255.0f,
          float(rgb & 0xff) / 255.0f, a};
}

Colour Mix(Colour x, Colour y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
          x.a + (y.a - x.a) * t};
}

Colour WithAlpha(Colour c, float a) {
  return {c.r, c.g, c.b, a};
}

Colour Scale(Colour c, float k) {
  return {c.r * k, c.g * k, c.b * k, c.a};
}

namespace palette {
constexpr Colour kPanelDark = Hex(0x1d1f23);
constexpr Colour kPanel = Hex(0x222428);  // the background tile's mean
constexpr Colour kPanelLight = Hex(0x26292e);
constexpr Colour kText = Hex(0xc9ccd1);
constexpr Colour kAmber = Hex(0xf2a43a);
constexpr Colour kBlue = Hex(0x5ab0e6);
constexpr Colour kRed = Hex(0xe5483b);
constexpr Colour kGreen = Hex(0x6cc04a);
constexpr Colour kInk = Hex(0x17181b);       // dark text on lit faces
constexpr Colour kMeterOff = Hex(0x1a1a1a);  // the meters' unlit background
}  // namespace palette

float Clamp01(float x) {
  return std::min(1.0f, std::max(0.0f, x));
}

float SmoothStep(float e0, float e1, float x) {
  float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// ---------------------------------------------------------------------------
// Images: premultiplied RGBA floats

struct Image {
  int w, h;
  std::vector<float> px;  // premultiplied r, g, b, a per texel

  Image(int width, int height) : w(width), h(height), px(size_t(width) * height * 4, 0.0f) {}

  float* At(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
  const float* At(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }

  // Source-over with the colour's alpha times the coverage.
  void Blend(int x, int y, Colour c, float coverage) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    float a = Clamp01(c.a * coverage);
    if (a <= 0) return;
    float* p = At(x, y);
    p[0] = c.r * a + p[0] * (1 - a);
    p[1] = c.g * a + p[1] * (1 - a);
    p[2] = c.b * a + p[2] * (1 - a);
    p[3] = a + p[3] * (1 - a);
  }

  void Set(int x, int y, Colour c) {
    float* p = At(x, y);
    p[0] = c.r * c.a;
    p[1] = c.g * c.a;
    p[2] = c.b * c.a;
    p[3] = c.a;
  }
};

struct Rect {
  int x, y, w, h;
};

using Sdf = std::function<float(float, float)>;
using Paint = std::function<Colour(float, float)>;

// Fills the shape (negative distance inside) within the rectangle, sampling at
// texel centres; coverage ramps over one texel across the edge.
void Fill(Image& img, Rect r, const Sdf& sdf, const Paint& paint) {
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) {
      float px = x + 0.5f, py = y + 0.5f;
      float coverage = Clamp01(0.5f - sdf(px, py));
      if (coverage > 0) img.Blend(x, y, paint(px, py), coverage);
    }
}

void Fill(Image& img, Rect r, const Sdf& sdf, Colour c) {
  Fill(img, r, sdf, [c](float, float) { return c; });
}

// Copies a w x h block, optionally upside down.
void Copy(const Image& src, Rect from, Image& dst, int toX, int toY, bool flipVertically) {
  for (int y = 0; y < from.h; ++y)
    for (int x = 0; x < from.w; ++x) {
      int sy = flipVertically ? from.y + from.h - 1 - y : from.y + y;
      const float* s = src.At(from.x + x, sy);
      float* d = dst.At(toX + x, toY + y);
      std::copy(s, s + 4, d);
    }
}

// ---------------------------------------------------------------------------
// Signed distances

Sdf Circle(float cx, float cy, float radius) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) - radius; };
}

Sdf Ring(float cx, float cy, float inner, float outer) {
  return [=](float x, float y) {
    float d = std::hypot(x - cx, y - cy);
    return std::max(inner - d, d - outer);
  };
}

// A rectangle from (x0, y0) to (x1, y1) with corners of the given radius.
Sdf RoundRect(float x0, float y0, float x1, float y1, float radius) {
  float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
  return [=](float x, float y) {
    float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}

// ---------------------------------------------------------------------------
// Gradients

Paint Linear(float x0, float y0, Colour c0, float x1, float y1, Colour c1) {
  float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  return [=](float x, float y) {
    return Mix(c0, c1, Clamp01(((x - x0) * dx + (y - y0) * dy) / len2));
  };
}

// Colour stops at radii (from the centre), interpolated smoothly.
Paint Radial(float cx, float cy, std::vector<std::pair<float, Colour>> stops) {
  return [=](float x, float y) {
    float d = std::hypot(x - cx, y - cy);
    if (d <= stops.front().first) return stops.front().second;
    for (size_t i = 1; i < stops.size(); ++i)
      if (d <= stops[i].first) {
        float t = (d - stops[i - 1].first) / (stops[i].first - stops[i - 1].first);
        return Mix(stops[i - 1].second, stops[i].second, t);
      }
    return stops.back().second;
  };
}

// ---------------------------------------------------------------------------
// Deterministic noise: a hash of the texel and a seed, in [-1, 1].

float Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return float(h & 0xffffff) / float(0x800000) - 1.0f;
}

// ---------------------------------------------------------------------------
// Captions

class Typeface {
 public:
  explicit Typeface(const std::string& file) {
    if (FT_Init_FreeType(&library_)) throw std::runtime_error("cannot start FreeType");
    if (FT_New_Face(library_, file.c_str(), 0, &face_))
      throw std::runtime_error("cannot open font " + file);
  }
  ~Typeface() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;

  // Draws text at the pixel size (em), condensed horizontally by the factor,
  // its ink centred horizontally in the box and its capitals centred
  // vertically. Pen positions stay on whole texels, so stems are crisp.
  void DrawCentred(Image& img, Rect box, const std::string& text, int size, float condense,
                   Colour c) {
    Layout l = Lay(text, size, condense);
    int left = box.x + int(std::lround((box.w - (l.inkRight - l.inkLeft)) / 2.0f)) - l.inkLeft;
    int baseline = box.y + int(std::lround((box.h + l.capHeight) / 2.0f));
    Render(img, text, size, condense, left, baseline, c);
  }

  // The ink width of the text at that size and condensation.
  int InkWidth(const std::string& text, int size, float condense) {
    Layout l = Lay(text, size, condense);
    return l.inkRight - l.inkLeft;
  }

 private:
  struct Layout {
    int inkLeft, inkRight, capHeight;
  };

  void Prepare(int size, float condense) {
    FT_Set_Pixel_Sizes(face_, 0, size);
    FT_Matrix m{FT_Fixed(std::lround(condense * 65536.0)), 0, 0, 0x10000};
    FT_Set_Transform(face_, &m, nullptr);
  }

  // Visits each glyph's bitmap at its pen position (whole texels).
  template <typename F>
  void Walk(const std::string& text, int size, float condense, F&& visit) {
    Prepare(size, condense);
    long pen = 0;  // 26.6
    FT_UInt previous = 0;
    for (unsigned char ch : text) {
      FT_UInt index = FT_Get_Char_Index(face_, ch);
      if (previous && index && FT_HAS_KERNING(face_)) {
        FT_Vector k;
        FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &k);
        pen += long(std::lround(k.x * condense));
      }
      if (FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT))
        throw std::runtime_error("cannot render a glyph");
      int x = int((pen + 32) >> 6);
      visit(face_->glyph, x);
      // Word spaces keep their full width, so condensed captions still read
      // as separate words.
      pen += ch == ' ' ? long(std::lround(face_->glyph->advance.x / condense))
                       : face_->glyph->advance.x;
      previous = index;
    }
  }

  Layout Lay(const std::string& text, int size, float condense) {
    Layout l{1 << 20, -(1 << 20), 0};
    Walk(text, size, condense, [&](FT_GlyphSlot g, int x) {
      if (g->bitmap.width == 0) return;
      l.inkLeft = std::min(l.inkLeft, x + g->bitmap_left);
      l.inkRight = std::max(l.inkRight, x + g->bitmap_left + int(g->bitmap.width));
    });
    Walk("H", size, condense, [&](FT_GlyphSlot g, int) { l.capHeight = g->bitmap_top; });
    return l;
  }

  void Render(Image& img, const std::string& text, int size, float condense, int left, int baseline,
              Colour c) {
    Walk(text, size, condense, [&](FT_GlyphSlot g, int x) {
      const FT_Bitmap& b = g->bitmap;
      for (unsigned row = 0; row < b.rows; ++row)
        for (unsigned col = 0; col < b.width; ++col) {
          float coverage = b.buffer[row * b.pitch + col] / 255.0f;
          img.Blend(left + x + g->bitmap_left + int(col), baseline - g->bitmap_top + int(row), c,
                    coverage);
        }
    });
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The size and condensation that fit the caption into the width: the
// preferred size, narrowed down to 78 % if need be; else the next smaller
// size; at the smallest size down to 70 %. Most captions of a kind thus share
// one cap height, and only the longest ones are set smaller.
struct Fit {
  int size;
  float condense;
};

Fit FitCaption(Typeface& font, const std::string& text, int preferredSize, int minSize,
               int maxWidth) {
  for (int size = preferredSize; size >= minSize; --size) {
    const int narrowest = size == minSize ? 70 : 78;
    for (int percent = 100; percent >= narrowest; --percent)
      if (font.InkWidth(text, size, percent / 100.0f) <= maxWidth) return {size, percent / 100.0f};
  }
  return {minSize, 0.70f};
}

// ---------------------------------------------------------------------------
// PNG output: 8-bit RGBA, straight alpha, no time or text chunks.

void WritePng(const Image& img, const std::string& path) {
  std::vector<uint8_t> bytes(size_t(img.w) * img.h * 4);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const float* p = img.At(x, y);
      float a = Clamp01(p[3]);
      uint8_t* o = &bytes[(size_t(y) * img.w + x) * 4];
      for (int k = 0; k < 3; ++k)
        o[k] = a > 0 ? uint8_t(std::lround(Clamp01(p[k] / a) * 255.0f)) : 0;
      o[3] = uint8_t(std::lround(a * 255.0f));
    }

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("libpng failed writing " + path);
  }
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.h; ++y) png_write_row(png, &bytes[size_t(y) * img.w * 4]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

// ---------------------------------------------------------------------------
// background.png: the panel, a seamless tile of charcoal with a faint
// horizontal brush grain and fine noise.

Image Background() {
  constexpr int kSize = 256;
  Image img(kSize, kSize);
  // Grain: white noise smeared along x (wrapping, so the tile is seamless),
  // a little along y, plus a fine texel noise.
  std::vector<float> raw(kSize * kSize), grain(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) raw[y * kSize + x] = Hash(x, y, 1);
  constexpr int kRun = 12;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      float sum = 0;
      for (int k = -kRun; k <= kRun; ++k) sum += raw[y * kSize + (x + k + kSize) % kSize];
      grain[y * kSize + x] = sum / std::sqrt(float(2 * kRun + 1));
    }
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      float streak =
          0.6f * grain[y * kSize + x] + 0.2f * (grain[((y + 1) % kSize) * kSize + x] +
                                                grain[((y + kSize - 1) % kSize) * kSize + x]);
      float fine = Hash(x, y, 2);
      float k = 1.0f + 0.022f * streak + 0.018f * fine;  // about +-1.5 levels
      img.Set(x, y, Scale(palette::kPanel, k));
    }
  return img;
}

// ---------------------------------------------------------------------------
// knobs.png: matte dark caps with a light rim, a fine knurled skirt and a
// pointer straight up. Every feature but the pointer is rotationally
// symmetric, since the cap turns with the value.

void KnobCap(Image& img, int u, int v, int size, Colour pointer) {
  const float c = size / 2.0f;
  const float cx = u + c, cy = v + c;
  const float R = c;                        // edge to edge
  const float skirt = R - 1.0f;             // inside the rim
  const float top = std::round(R * 0.74f);  // the dome's edge
  const Rect cell{u, v, size, size};

  // Rim: a thin lighter ring at the very edge.
  Fill(img, cell, Circle(cx, cy, R), Hex(0x50545b));
  // Skirt: darker, knurled with fine radial ridges.
  const int ridges = size > 36 ? 36 : 28;
  Fill(img, cell, Circle(cx, cy, skirt), [=](float x, float y) {
    float a = std::atan2(y - cy, x - cx);
    float d = std::hypot(x - cx, y - cy);
    float ridge = 0.5f + 0.5f * std::cos(a * ridges);
    Colour base = Mix(Hex(0x1e2024), Hex(0x2c2f35), ridge * SmoothStep(top, top + 2, d));
    return base;
  });
  // A dark step between skirt and dome, then the dome: a matte radial
  // gradient, lightest in the middle.
  Fill(img, cell, Circle(cx, cy, top + 0.8f), Hex(0x111215));
  Fill(img, cell, Circle(cx, cy, top),
       Radial(cx, cy, {{0.0f, Hex(0x3b3f46)}, {top * 0.55f, Hex(0x33363c)}, {top, Hex(0x24272b)}}));
  // A faint light edge on the dome's rim.
  Fill(img, cell, Ring(cx, cy, top - 1.0f, top), WithAlpha(Hex(0x50545c), 0.55f));

  // Pointer: from near the centre to the rim, two texels wide on the
  // texel grid, with a dark keyline so it reads on any cap.
  const float w = 2.0f;
  const float y0 = cy - R + 2.0f, y1 = cy - std::round(R * 0.22f);
  Fill(img, cell, RoundRect(cx - w / 2 - 1, y0 - 1, cx + w / 2 + 1, y1 + 1, 1.5f),
       WithAlpha(Hex(0x0c0d0f), 0.7f));
  Fill(img, cell, RoundRect(cx - w / 2, y0, cx + w / 2, y1, 0.8f), pointer);
}

Image Knobs() {
  Image img(128, 64);
  const Colour light = Hex(0xdadde1);
  KnobCap(img, 0, 0, 44, light);
  KnobCap(img, 48, 0, 32, light);
  KnobCap(img, 84, 0, 44, palette::kAmber);
  return img;
}

// ---------------------------------------------------------------------------
// buttons.png

const char* const kSmallCaptions[] = {
    "FREEZE",     "REVERSE",    "STOP",         "CLEAR",     "DIGITAL",      "HOST SYNC",
    "TRIPLET",    "TRIGGER",    "PAUSE CLK",    "ENV GATE",  "ENV OVRD",     "SATURATE",
    "MONO IN",    "PITCH IND",  "INERTIA",      "LVL SENSE", "PUNCH IN LVL", "PUNCH OUT LVL",
    "REC OFFSET", "PRE-SAT FX", "PRE-WRITE FX", "PREFS",     "TAP REC",      "TAP TEMPO"};
constexpr int kTapRecSmall = 22;

const char* const kValueCaptions[] = {"TEMPO", "DELAY", "BARS", "ENV"};
const char* const kLargeCaptions[] = {"TAP REC", "TAP TEMPO", "FREEZE", "REVERSE",
                                      "STOP",    "CLEAR",     "DIGITAL"};
constexpr int kTapRecLarge = 0;

struct ButtonStyle {
  int w, h;
  float radius;
  int textSize, minTextSize;  // pixel sizes (em)
  int padding;                // caption margin left and right
};

// One picture of a button, filling its cell (the button renderer neither
// blends nor tests alpha, so the corners carry the panel colour).
void Button(Image& img, Typeface& font, int u, int v, const ButtonStyle& s,
            const std::string& caption, bool on, Colour accent, bool recordDot) {
  const Rect cell{u, v, s.w, s.h};
  for (int y = v; y < v + s.h; ++y)
    for (int x = u; x < u + s.w; ++x) img.Set(x, y, palette::kPanel);

  const float x0 = u + 0.5f, y0 = v + 0.5f, x1 = u + s.w - 0.5f, y1 = v + s.h - 0.5f;
  const Sdf outer = RoundRect(u, v, u + s.w, v + s.h, s.radius);
  const Sdf face = RoundRect(x0 + 0.5f, y0 + 0.5f, x1 - 0.5f, y1 - 0.5f, s.radius - 1);
  Colour text;
  if (!on) {
    // A dark key: a black keyline, a matte face a shade lighter than the
    // panel, lit faintly from above.
    Fill(img, cell, outer, Hex(0x121316));
    Fill(img, cell, face, Linear(0, v, Hex(0x35383e), 0, v + s.h, Hex(0x2a2c31)));
    Fill(
        img, cell, [&](float x, float y) { return std::max(face(x, y), (y - v) - 2.0f); },
        WithAlpha(Hex(0xffffff), 0.07f));
    text = palette::kText;
  } else {
    // Lit: the accent face, a touch brighter at the top, with dark text.
    Fill(img, cell, outer, Scale(accent, 0.45f));
    Fill(img, cell, face,
         Linear(0, v, Mix(accent, Hex(0xffffff), 0.12f), 0, v + s.h, Scale(accent, 0.9f)));
    Fill(
        img, cell, [&](float x, float y) { return std::max(face(x, y), (y - v) - 2.0f); },
        WithAlpha(Hex(0xffffff), 0.18f));
    text = palette::kInk;
  }

  Rect textBox{u + s.padding, v, s.w - 2 * s.padding, s.h};
  if (recordDot) {
    // A record dot before the caption: red on the dark key, dark on the lit one.
    const int dot = s.h >= 28 ? 8 : 6;
    Fit fit = FitCaption(font, caption, s.textSize, s.minTextSize, textBox.w - dot - 4);
    int ink = font.InkWidth(caption, fit.size, fit.condense) + dot + 4;
    int left = u + (s.w - ink) / 2;
    float cy = v + s.h / 2.0f;
    Fill(img, cell, Circle(left + dot / 2.0f, cy, dot / 2.0f), on ? palette::kInk : palette::kRed);
    font.DrawCentred(img, Rect{left + dot + 4, v, ink - dot - 4, s.h}, caption, fit.size,
                     fit.condense, text);
  } else {
    Fit fit = FitCaption(font, caption, s.textSize, s.minTextSize, textBox.w);
    font.DrawCentred(img, textBox, caption, fit.size, fit.condense, text);
  }
}

void Lamp(Image& img, int u, int v, Colour colour, bool on) {
  const Rect cell{u, v, 12, 12};
  for (int y = v; y < v + 12; ++y)
    for (int x = u; x < u + 12; ++x) img.Set(x, y, palette::kPanel);
  const float cx = u + 6, cy = v + 6;
  if (on) {
    // The glow on the panel around the lens, fading out inside the cell.
    Fill(img, cell, Circle(cx, cy, 6.5f),
         Radial(cx, cy, {{4.0f, WithAlpha(colour, 0.6f)}, {6.5f, WithAlpha(colour, 0.0f)}}));
  }
  // Bezel.
  Fill(img, cell, Circle(cx, cy, 4.6f), on ? Scale(colour, 0.35f) : Hex(0x0e0f11));
  if (on) {
    Fill(img, cell, Circle(cx, cy, 3.8f),
         Radial(cx, cy,
                {{0.0f, Mix(colour, Hex(0xffffff), 0.65f)},
                 {1.6f, Mix(colour, Hex(0xffffff), 0.25f)},
                 {3.8f, colour}}));
  } else {
    Fill(img, cell, Circle(cx, cy, 3.6f),
         Radial(cx, cy,
                {{0.0f, Mix(colour, Hex(0x1a1b1e), 0.72f)},
                 {3.6f, Mix(colour, Hex(0x141518), 0.86f)}}));
  }
  // A small reflection on the glass, upper left.
  Fill(img, cell, Circle(cx - 1.3f, cy - 1.4f, 1.0f), WithAlpha(Hex(0xffffff), on ? 0.35f : 0.16f));
}

Image Buttons(Typeface& font) {
  Image img(512, 512);
  const ButtonStyle small{72, 20, 3.0f, 12, 10, 4};
  const ButtonStyle large{88, 28, 4.0f, 14, 12, 6};
  for (int i = 0; i < 24; ++i) {
    int u = (i % 6) * 80, v = (i / 6) * 48;
    Colour accent = i == kTapRecSmall ? palette::kRed : palette::kAmber;
    bool dot = i == kTapRecSmall;
    Button(img, font, u, v, small, kSmallCaptions[i], false, accent, dot);
    Button(img, font, u, v + small.h, small, kSmallCaptions[i], true, accent, dot);
  }
  for (int j = 0; j < 7; ++j) {
    int u = (j % 5) * 96, v = 256 + (j / 5) * 64;
    Colour accent = j == kTapRecLarge ? palette::kRed : palette::kAmber;
    bool dot = j == kTapRecLarge;
    Button(img, font, u, v, large, kLargeCaptions[j], false, accent, dot);
    Button(img, font, u, v + large.h, large, kLargeCaptions[j], true, accent, dot);
  }
  const Colour lamps[] = {palette::kRed, palette::kAmber, palette::kBlue};
  for (int k = 0; k < 3; ++k) {
    Lamp(img, k * 16, 448, lamps[k], false);
    Lamp(img, k * 16, 460, lamps[k], true);
  }
  // Caption plates 44 x 12 for the value display's numbers: engraved text on
  // the panel, the same picture in both states (they are shown as buttons
  // that only explain themselves on hover).
  for (int k = 0; k < 4; ++k) {
    for (int state = 0; state < 2; ++state) {
      const Rect plate{k * 48, 480 + state * 12, 44, 12};
      Fill(img, plate, RoundRect(plate.x, plate.y, plate.x + plate.w, plate.y + plate.h, 0.0f),
           palette::kPanel);
      font.DrawCentred(img, plate, kValueCaptions[k], 9, 1.0f, Scale(palette::kText, 0.72f));
    }
  }
  return img;
}

// ---------------------------------------------------------------------------
// sliders.png: fader-style thumbs with an amber index line. They are drawn
// upright in a scratch image and stored upside down, because the slider
// renderer shows a cell's top row at the thumb's lower edge.

void Thumb(Image& img, int w, int h, bool vertical) {
  const Rect cell{0, 0, w, h};
  Fill(img, cell, RoundRect(0, 0, w, h, 2.5f), Hex(0x0e0f11));
  const Sdf body = RoundRect(1, 1, w - 1, h - 1, 1.8f);
  Fill(img, cell, body, Linear(0, 0, Hex(0x50545b), 0, h, Hex(0x2c2f34)));
  // A lighter top edge, a darker bottom edge.
  Fill(
      img, cell, [&](float x, float y) { return std::max(body(x, y), y - 2.0f); },
      WithAlpha(Hex(0xffffff), 0.10f));
  Fill(
      img, cell, [&](float x, float y) { return std::max(body(x, y), (h - 2.0f) - y); },
      WithAlpha(Hex(0x000000), 0.25f));
  // The index line along the thumb's middle, with a dark keyline.
  const Colour key = WithAlpha(Hex(0x000000), 0.45f);
  if (vertical) {
    // A horizontal bar (vertical slider): the line runs across it.
    const float cy = h / 2.0f;
    Fill(img, cell, RoundRect(3, cy - 2, w - 3, cy + 2, 1.0f), key);
    Fill(img, cell, RoundRect(4, cy - 1, w - 4, cy + 1, 0.5f), palette::kAmber);
  } else {
    // A vertical bar (horizontal slider): the line runs up it.
    const float cx = w / 2.0f;
    Fill(img, cell, RoundRect(cx - 2, 3, cx + 2, h - 3, 1.0f), key);
    Fill(img, cell, RoundRect(cx - 1, 4, cx + 1, h - 4, 0.5f), palette::kAmber);
  }
}

Image Sliders() {
  Image img(64, 64);
  Image horizontalThumb(14, 28), verticalThumb(28, 12);
  Thumb(horizontalThumb, 14, 28, false);
  Thumb(verticalThumb, 28, 12, true);
  Copy(horizontalThumb, Rect{0, 0, 14, 28}, img, 0, 0, true);
  Copy(verticalThumb, Rect{0, 0, 28, 12}, img, 16, 0, true);
  return img;
}

// ---------------------------------------------------------------------------
// meters.png: a segmented LED bar, lit; 27 segments of 4 rows with gaps of 2
// fill the 160 rows exactly. The gaps carry the meters' unlit background
// colour, so the picture is opaque and needs no blending.

Image Meters() {
  constexpr int kW = 10, kH = 160, kSegment = 4, kGap = 2;
  Image img(16, 256);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) img.Set(x, y, palette::kMeterOff);
  const int segments = (kH + kGap) / (kSegment + kGap);  // 27
  for (int s = 0; s < segments; ++s) {
    int bottom = kH - 1 - s * (kSegment + kGap);  // lowest row of the segment
    float level = (s + 0.5f) / segments;          // 0 at the bottom
    Colour c = level >= 0.88f ? palette::kRed : level >= 0.70f ? palette::kAmber : palette::kGreen;
    for (int row = 0; row < kSegment; ++row) {
      int y = bottom - row;
      for (int x = 0; x < kW; ++x) {
        // A little brighter in the middle of each segment, like a lit lens.
        float across = std::fabs((x + 0.5f) - kW / 2.0f) / (kW / 2.0f);
        float along = std::fabs((row + 0.5f) - kSegment / 2.0f) / (kSegment / 2.0f);
        float k = 1.04f - 0.16f * across * across - 0.08f * along * along;
        Colour lit = Scale(c, k);
        lit.r = Clamp01(lit.r), lit.g = Clamp01(lit.g), lit.b = Clamp01(lit.b);
        img.Set(x, y, lit);
      }
    }
  }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <output folder> [<font folder>]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const std::string fonts = argc > 2 ? argv[2] : "/usr/share/fonts/truetype/dejavu";
  try {
    Typeface bold(fonts + "/DejaVuSans-Bold.ttf");
    WritePng(Background(), out + "/background.png");
    WritePng(Knobs(), out + "/knobs.png");
    WritePng(Buttons(bold), out + "/buttons.png");
    WritePng(Sliders(), out + "/sliders.png");
    WritePng(Meters(), out + "/meters.png");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
