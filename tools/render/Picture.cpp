/*
 * Draws the picture of a render and saves it as a PNG. LayoutPicture splits the image into input
 * and output lanes, a tape strip and the margins. RenderTrace::Add folds audio blocks, in order,
 * into per-column peak and RMS envelopes. DrawPicture paints lanes, grid, envelopes, head traces
 * and text into an RGB Image through Canvas and Font. PictureFile::Open must come before Commit:
 * Open makes a hidden temporary file beside the target, Commit writes the PNG there and renames it
 * into place, and Discard (also run by the destructor) removes the temporary on any failure.
 */
#include "tools/render/Picture.h"

#include <fcntl.h>
#include <ft2build.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace render {

namespace {

// ---- Layout -----------------------------------------------------------------

constexpr int kLeftMargin = 46;  // the lane names
constexpr int kRightMargin = 16;
constexpr int kHeaderHeight = 28;  // the title and the legend
constexpr int kAxisHeight = 26;    // the time ticks and their labels
constexpr int kPanelGap = 12;
constexpr int kLaneGap = 2;
// Example for a 400-pixel-high picture: panels = 400 - 28 - 26 - 24 = 322, so the two wave panels
// get 99 rows each and the tape gets what is left.
constexpr double kWavePanelShare = 0.31;  // of the height left for panels; the tape gets the rest
constexpr int kMinTickSpacing = 70;       // pixels between time labels, so they never touch

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kTextPixels = 12;

// Colours are 0xRRGGBB; Blend splits them into bytes by shifting.
constexpr uint32_t kLaneColour = 0x1d2026;
constexpr uint32_t kGridColour = 0x292e36;
constexpr uint32_t kCentreColour = 0x363d48;
constexpr uint32_t kMarkerColour = 0x5a6372;
constexpr uint32_t kClipColour = 0xe0524a;
constexpr uint32_t kTitleColour = 0xd0d6de;
constexpr uint32_t kLabelColour = 0xa3acb8;
constexpr uint32_t kDimTextColour = 0x6f7885;

using Rect = PictureLayout::Rect;

// ---- Pixels -----------------------------------------------------------------

class Canvas {
 public:
  // Keeps a reference, so the image must outlive the canvas.
  explicit Canvas(Image* image) : image_(*image) {}

  // Pixels off the image and zero alpha are ignored, so callers may draw past the edges. Example:
  // 0xff over 0x00 at alpha 128 gives (255*128 + 0 + 127) / 255 = 128, rounded rather than
  // truncated.
  void Blend(int x, int y, uint32_t colour, int alpha = 255) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height || alpha <= 0) return;
    // Row-major, three bytes per pixel; the size_t cast keeps the index from overflowing int on
    // large images.
    uint8_t* p = &image_.rgb[(static_cast<size_t>(y) * image_.width + x) * 3];
    const int channels[3] = {static_cast<int>(colour >> 16) & 0xff,
                             static_cast<int>(colour >> 8) & 0xff, static_cast<int>(colour) & 0xff};
    for (int c = 0; c < 3; ++c)
      p[c] = static_cast<uint8_t>((channels[c] * alpha + p[c] * (255 - alpha) + 127) / 255);
  }
  void Fill(const Rect& r, uint32_t colour) {
    for (int y = r.y; y < r.bottom(); ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) Blend(x, y, colour);
    }
  }
  // Inclusive at both ends; the swap lets DrawEnvelope pass the row of the high value first even
  // though it is the smaller row.
  void VLine(int x, int y0, int y1, uint32_t colour) {
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1; ++y) Blend(x, y, colour);
  }
  void HLine(int x0, int x1, int y, uint32_t colour) {
    for (int x = x0; x <= x1; ++x) Blend(x, y, colour);
  }
  // A line two pixels thick, so a head's trace reads as a line, not dust.
  void ThickLine(int x0, int y0, int x1, int y1, uint32_t colour) {
    // One point per pixel of the longer axis. Example: (0,0) to (3,1) gives steps 3 and points
    // (0,0), (1,0), (2,1), (3,1); a zero-length line draws a single two-pixel dot.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
      const int x = static_cast<int>(std::lround(x0 + t * (x1 - x0)));
      const int y = static_cast<int>(std::lround(y0 + t * (y1 - y0)));
      Blend(x, y, colour);
      Blend(x, y + 1, colour);
    }
  }

 private:
  Image& image_;
};

// ---- Text -------------------------------------------------------------------

// DejaVu Sans through FreeType. Without the font the picture keeps its tick
// marks and loses only the words.
class Font {
 public:
  // On any failure face_ stays null, so Run returns 0: every text then measures zero width and
  // draws nothing.
  Font() {
    if (FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    if (FT_New_Face(library_, kFontPath, 0, &face_) != 0 ||
        FT_Set_Pixel_Sizes(face_, 0, kTextPixels) != 0) {
      face_ = nullptr;
    }
  }
  ~Font() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Width uses the same glyph loop as Draw, so a measured width always equals the drawn one.
  int Width(const std::string& text) { return Run(nullptr, 0, 0, text, 0); }
  // Draws text with its baseline at y; returns the width.
  int Draw(Canvas& canvas, int x, int y, const std::string& text, uint32_t colour) {
    return Run(&canvas, x, y, text, colour);
  }

 private:
  // The code points of UTF-8 text; a malformed byte stands for itself.
  static std::vector<uint32_t> CodePoints(const std::string& text) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size();) {
      const auto byte = static_cast<uint8_t>(text[i]);
      // Length from the lead byte's high bits: 0xxxxxxx one, 110xxxxx two, 1110xxxx three,
      // 11110xxx four; a stray continuation byte counts as one.
      const int length = byte < 0x80         ? 1
                         : (byte >> 5) == 6  ? 2
                         : (byte >> 4) == 14 ? 3
                         : (byte >> 3) == 30 ? 4
                                             : 1;
      // The mask keeps the lead byte's payload bits (0x1f, 0x0f, 0x07). Example: 0xC3 0xA9 gives
      // (0x03 << 6) | 0x29 = 0xE9.
      uint32_t point = length == 1 ? byte : byte & (0x3f >> (length - 1));
      bool valid = i + length <= text.size();
      for (int k = 1; valid && k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        valid = (next & 0xc0) == 0x80;
        point = (point << 6) | (next & 0x3f);
      }
      // A truncated or broken sequence yields its lead byte alone and consumes one byte, so the
      // following bytes are read again as new starts.
      points.push_back(valid ? point : byte);
      i += valid ? length : 1;
    }
    return points;
  }

  int Run(Canvas* canvas, int x, int y, const std::string& text, uint32_t colour) {
    if (face_ == nullptr) return 0;
    int pen = x;
    for (uint32_t point : CodePoints(text)) {
      // A glyph that fails to load is skipped without advancing the pen.
      if (FT_Load_Char(face_, point, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot glyph = face_->glyph;
      if (canvas != nullptr) {
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
          for (unsigned column = 0; column < bitmap.width; ++column) {
            // Glyph coverage becomes the blend alpha, which anti-aliases the text.
            const uint8_t coverage = bitmap.buffer[row * bitmap.pitch + column];
            // bitmap_left and bitmap_top place the glyph relative to the pen and the baseline;
            // rows grow downward, so the top is subtracted.
            canvas->Blend(pen + glyph->bitmap_left + static_cast<int>(column),
                          y - glyph->bitmap_top + static_cast<int>(row), colour, coverage);
          }
        }
      }
      // The advance is 26.6 fixed point; the shift by 6 gives whole pixels.
      pen += static_cast<int>(glyph->advance.x >> 6);
    }
    return pen - x;
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// ---- Time axis --------------------------------------------------------------

// The smallest step of a 1-2-5 style series whose labels stay kMinTickSpacing apart.
double TickStep(const PictureLayout& layout) {
  static constexpr double kSteps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1,    2,    5,   10,
                                      15,   30,   60,   120, 300, 600,  900, 1800, 3600, 7200};
  // The 1e-9 floor avoids dividing by zero. Example: an 800-pixel plot over 10 s is 80 px/s; 0.5 s
  // gives 40 px, too tight, 1 s gives 80, so the step is 1 s. Past the table the largest step is
  // used even if labels crowd.
  const double pixelsPerSecond = layout.output[0].width / std::max(layout.seconds, 1e-9);
  for (double step : kSteps) {
    if (step * pixelsPerSecond >= kMinTickSpacing) return step;
  }
  return kSteps[std::size(kSteps) - 1];
}

std::string TimeLabel(double seconds, double step, double total) {
  char text[32];
  // Minutes and seconds only for long renders with whole-second steps: 125 s gives "2:05";
  // otherwise seconds rounded to milliseconds, as "0.25 s".
  if (total >= 120.0 && step >= 1.0) {
    const long whole = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%g s", std::round(seconds * 1000.0) / 1000.0);
  }
  return text;
}

// ---- Parts ------------------------------------------------------------------

void DrawEnvelope(Canvas& canvas, const Rect& lane, const RenderTrace::Envelope& envelope,
                  uint32_t colour, uint32_t rmsColour) {
  const int middle = lane.y + lane.height / 2;
  // Example: a 48-row lane has half 23 and middle y+24, so +1 maps to y+1 and -1 to y+47, the last
  // row.
  const double half = (lane.height - 2) / 2.0;  // full scale one pixel short of the edges
  canvas.HLine(lane.x, lane.x + lane.width - 1, middle, kCentreColour);
  auto row = [&](float v) {
    return middle - static_cast<int>(std::lround(std::clamp(v, -1.0f, 1.0f) * half));
  };
  // Drawn columns are capped by both the lane width and the envelope's column count.
  const int columns = std::min(lane.width, static_cast<int>(envelope.low.size()));
  for (int c = 0; c < columns; ++c) {
    const float low = envelope.low[c], high = envelope.high[c];
    // low above high is the empty-column state RenderTrace starts with; such columns draw nothing.
    if (low > high) continue;
    canvas.VLine(lane.x + c, row(high), row(low), colour);
    // The RMS band, kept inside the peaks (a DC offset may put it beside them).
    const float rms = envelope.Rms(c);
    // The band runs from +rms to -rms, clipped to the peaks; rows grow downward, so the upper
    // bound takes max and the lower takes min.
    const int top = std::max(row(std::min(rms, high)), row(high));
    const int bottom = std::min(row(std::max(-rms, low)), row(low));
    if (rms > 0.0f && top < bottom) canvas.VLine(lane.x + c, top, bottom, rmsColour);
    // Over full scale: a red mark at the edge it went past.
    if (high > 1.0f) canvas.VLine(lane.x + c, lane.y, lane.y + 1, kClipColour);
    if (low < -1.0f) canvas.VLine(lane.x + c, lane.bottom() - 2, lane.bottom() - 1, kClipColour);
  }
}

// One head's trace: consecutive samples joined, except across a wrap of the
// tape, where the trace leaves one edge of the strip and enters at the other.
void DrawHead(Canvas& canvas, const PictureLayout& layout, const std::vector<HeadSample>& samples,
              int head, uint32_t colour) {
  auto position = [head](const HeadSample& s) {
    // A negative head selects the write position, otherwise read head number head.
    return std::clamp(head < 0 ? s.write : s.read[head], 0.0f, 1.0f);
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    const int x1 = layout.ColumnOf(samples[i].time);
    const int y1 = layout.RowOf(position(samples[i]));
    // A jump of more than half the tape between samples is taken as a wrap: the sample is drawn as
    // a dot instead of a line across the strip. Example: 0.95 then 0.02 differs by 0.93.
    if (i == 0 || std::fabs(position(samples[i]) - position(samples[i - 1])) > 0.5f) {
      canvas.ThickLine(x1, y1, x1, y1, colour);
      continue;
    }
    canvas.ThickLine(layout.ColumnOf(samples[i - 1].time), layout.RowOf(position(samples[i - 1])),
                     x1, y1, colour);
  }
}

void DrawLegendEntry(Canvas& canvas, Font& font, int* x, int baseline, uint32_t colour,
                     const std::string& text) {
  // A 14-pixel swatch, text 20 pixels from its start, then a 16-pixel gap; *x ends where the next
  // entry begins.
  canvas.ThickLine(*x, baseline - 5, *x + 14, baseline - 5, colour);
  *x += 20;
  *x += font.Draw(canvas, *x, baseline, text, kLabelColour) + 16;
}

int LegendWidth(Font& font, const std::vector<std::string>& entries) {
  int width = 0;
  // Mirrors DrawLegendEntry's spacing less the last gap, so the legend ends exactly at the right
  // margin; the two must change together.
  for (const std::string& entry : entries) width += 20 + font.Width(entry) + 16;
  return width - 16;
}

}  // namespace

// ---- PictureLayout ----------------------------------------------------------

int PictureLayout::ColumnOf(double time) const {
  // All lanes and the tape share x and width from LayoutPicture, so output[0] serves as the
  // reference.
  const Rect& plot = output[0];
  const double fraction = seconds > 0.0 ? time / seconds : 0.0;
  // Example: 800 columns over 10 s puts t = 10 at 800, clamped to 799, so the end lands on the
  // last column; zero seconds gives column 0.
  const int column = static_cast<int>(std::floor(fraction * plot.width));
  return plot.x + std::clamp(column, 0, plot.width - 1);
}

double PictureLayout::TimeOf(int x) const {
  const Rect& plot = output[0];
  // Inverse of ColumnOf, taken at the column's centre (hence the half pixel).
  return (x - plot.x + 0.5) / plot.width * seconds;
}

int PictureLayout::RowOf(double position) const {
  const double p = std::clamp(position, 0.0, 1.0);
  // Two pixels thick: the top row of a trace at 1 still lies inside.
  return tape.y + static_cast<int>(std::lround((1.0 - p) * (tape.height - 2)));
}

// Example for 900 by 400: plot width 838, wave panels 99, lanes 48; input lanes at 28 and 78,
// output at 139 and 189, tape from 250 for 124 rows.
PictureLayout LayoutPicture(int width, int height, double seconds) {
  PictureLayout layout;
  layout.width = width;
  layout.height = height;
  layout.seconds = seconds;
  const int plotWidth = width - kLeftMargin - kRightMargin;
  const int panels = height - kHeaderHeight - kAxisHeight - 2 * kPanelGap;
  const int wave = static_cast<int>(panels * kWavePanelShare);
  const int lane = (wave - kLaneGap) / 2;
  int y = kHeaderHeight;
  // Input is laid out first, so it sits above output; y moves down one panel and gap per pass.
  for (Rect* lanes : {layout.input, layout.output}) {
    lanes[0] = {kLeftMargin, y, plotWidth, lane};
    lanes[1] = {kLeftMargin, y + lane + kLaneGap, plotWidth, lane};
    y += wave + kPanelGap;
  }
  layout.tape = {kLeftMargin, y, plotWidth, height - kAxisHeight - y};
  return layout;
}

// ---- RenderTrace ------------------------------------------------------------

RenderTrace::RenderTrace(long long totalFrames, double sampleRate, int columns)
    : totalFrames_(std::max(totalFrames, 1LL)), sampleRate_(sampleRate), columns_(columns) {
  // Each column starts empty, marked by low 1 above high -1, the state Add and DrawEnvelope test;
  // totalFrames_ is at least 1 so Add's division is defined.
  for (Envelope* envelope : {&input_[0], &input_[1], &output_[0], &output_[1]}) {
    envelope->low.assign(columns, 1.0f);
    envelope->high.assign(columns, -1.0f);
    envelope->sumSquares.assign(columns, 0.0);
    envelope->count.assign(columns, 0);
  }
}

void RenderTrace::Add(Envelope* envelopes, long long* done, const float* const channels[2],
                      int frames) {
  for (int i = 0; i < frames; ++i) {
    const long long frame = *done + i;
    // Example: 48000 total frames over 800 columns is 60 frames each; frame 119 gives 95200 /
    // 48000 = column 1. Frames past the total collect in the last column.
    const int column =
        static_cast<int>(std::min<long long>(frame * columns_ / totalFrames_, columns_ - 1));
    for (int c = 0; c < 2; ++c) {
      Envelope& envelope = envelopes[c];
      // Non-finite samples count as silence so one NaN cannot poison a column's peaks or RMS.
      const float v = std::isfinite(channels[c][i]) ? channels[c][i] : 0.0f;
      // The first sample of a column sets both peaks, replacing the empty marker.
      if (envelope.low[column] > envelope.high[column]) {
        envelope.low[column] = envelope.high[column] = v;
      } else {
        envelope.low[column] = std::min(envelope.low[column], v);
        envelope.high[column] = std::max(envelope.high[column], v);
      }
      envelope.sumSquares[column] += static_cast<double>(v) * v;
      ++envelope.count[column];
    }
  }
  *done += frames;
}

// ---- DrawPicture ------------------------------------------------------------

Image DrawPicture(const RenderTrace& trace, const PictureLayout& layout, const PictureText& text) {
  Image image;
  image.width = layout.width;
  image.height = layout.height;
  image.rgb.resize(static_cast<size_t>(layout.width) * layout.height * 3);
  Canvas canvas(&image);
  // Painted back to front: later steps overwrite earlier ones, so the order sets what stays
  // visible.
  canvas.Fill({0, 0, layout.width, layout.height}, kBackgroundColour);
  Font font;

  const Rect lanes[] = {layout.input[0], layout.input[1], layout.output[0], layout.output[1],
                        layout.tape};
  for (const Rect& lane : lanes) canvas.Fill(lane, kLaneColour);

  // Seconds: a faint line through every lane, a tick and a label below.
  const double step = TickStep(layout);
  const int axisY = layout.tape.bottom();
  // An integer k avoids accumulated error, and the 1e-9 tolerance keeps a tick that falls exactly
  // on the end.
  for (long k = 0; k * step <= layout.seconds + 1e-9; ++k) {
    const double time = k * step;
    const int x = layout.ColumnOf(time);
    for (const Rect& lane : lanes) canvas.VLine(x, lane.y, lane.bottom() - 1, kGridColour);
    canvas.VLine(x, axisY, axisY + 4, kLabelColour);
    const std::string label = TimeLabel(time, step, layout.seconds);
    const int labelWidth = font.Width(label);
    // The label is centred on its tick but clamped inside the image.
    const int labelX = std::clamp(x - labelWidth / 2, 0, layout.width - labelWidth);
    font.Draw(canvas, labelX, axisY + 17, label, kLabelColour);
  }
  // The tape strip: quarters of the tape.
  for (double quarter : {0.25, 0.5, 0.75}) {
    // One row below RowOf, on the lower pixel of a two-pixel trace at that position.
    canvas.HLine(layout.tape.x, layout.tape.x + layout.tape.width - 1, layout.RowOf(quarter) + 1,
                 kGridColour);
  }

  for (int c = 0; c < 2; ++c) {
    DrawEnvelope(canvas, layout.input[c], trace.Input(c), kInputWaveColour, kInputRmsColour);
    DrawEnvelope(canvas, layout.output[c], trace.Output(c), kOutputWaveColour, kOutputRmsColour);
  }
  // Where the input ends and the tail begins: a dotted line through the input.
  if (trace.InputEndSeconds() > 0.0 && trace.InputEndSeconds() < layout.seconds) {
    const int x = layout.ColumnOf(trace.InputEndSeconds());
    for (const Rect& lane : layout.input) {
      // Two rows drawn in every four give the dotted look.
      for (int y = lane.y; y < lane.bottom(); y += 4) canvas.VLine(x, y, y + 1, kMarkerColour);
    }
  }

  // Read heads first: the write head stays visible where they meet it.
  const std::vector<HeadSample>& heads = trace.Heads();
  for (int h = 0; h < kReadHeads; ++h) DrawHead(canvas, layout, heads, h, kReadHeadColour);
  DrawHead(canvas, layout, heads, -1, kWriteHeadColour);
  // Shown only when no head samples were recorded and a message was given.
  if (heads.empty() && !text.noHeads.empty()) {
    const int width = font.Width(text.noHeads);
    font.Draw(canvas, layout.tape.x + (layout.tape.width - width) / 2,
              layout.tape.y + layout.tape.height / 2 + 4, text.noHeads, kDimTextColour);
  }

  // Words: the lane names in the left margin, the title and the legend on top.
  auto centreOf = [](const Rect& r) { return r.y + r.height / 2; };
  font.Draw(canvas, 6, centreOf(layout.input[0]) + 14, "in", kTitleColour);
  font.Draw(canvas, 6, centreOf(layout.output[0]) + 14, "out", kTitleColour);
  font.Draw(canvas, 6, centreOf(layout.tape) + 4, "tape", kTitleColour);
  for (const Rect* panel : {layout.input, layout.output}) {
    for (int c = 0; c < 2; ++c) {
      const char* side = c == 0 ? "L" : "R";
      font.Draw(canvas, panel[c].x - 6 - font.Width(side), centreOf(panel[c]) + 4, side,
                kDimTextColour);
    }
  }
  // RowOf maps position 1 to the top, so the tape's end is labelled at the top and its start at
  // the bottom.
  font.Draw(canvas, layout.tape.x - 6 - font.Width("end"), layout.tape.y + 10, "end",
            kDimTextColour);
  font.Draw(canvas, layout.tape.x - 6 - font.Width("start"), layout.tape.bottom() - 2, "start",
            kDimTextColour);

  const int baseline = 18;
  const int legendWidth = heads.empty() ? 0 : LegendWidth(font, {"write head", "read heads"});
  std::string title = text.title;
  // The room between the tape's left edge and the legend, with 24 pixels to spare.
  const int room = layout.width - kRightMargin - legendWidth - 24 - layout.tape.x;
  if (font.Width(title) > room) {
    // Drops whole UTF-8 characters until the title plus an ellipsis fits; if nothing fits, only
    // the ellipsis remains.
    while (!title.empty() && font.Width(title + "\u2026") > room) {
      // One character: its continuation bytes, then its first byte.
      while (!title.empty() && (static_cast<uint8_t>(title.back()) & 0xc0) == 0x80)
        title.pop_back();
      if (!title.empty()) title.pop_back();
    }
    title += "\u2026";
  }
  font.Draw(canvas, layout.tape.x, baseline, title, kTitleColour);
  if (!heads.empty()) {
    int x = layout.width - kRightMargin - legendWidth;
    DrawLegendEntry(canvas, font, &x, baseline, kWriteHeadColour, "write head");
    DrawLegendEntry(canvas, font, &x, baseline, kReadHeadColour, "read heads");
  }
  return image;
}

// ---- PictureFile ------------------------------------------------------------

namespace {

// Single quotes with no escaping; used only in error messages.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// The mode a newly created file gets: 0666 less the process's umask, read
// from /proc because umask() would change it for every thread while asking.
mode_t NewFileMode() {
  // mkstemp creates files as 0600, so this gives the picture the mode an ordinary create would.
  // The field after "Umask:" is octal: umask 0022 gives 0644. Without the line, 0644.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  return 0644;
}

// OnError copies libpng's message and longjmps back to the setjmp in WritePng; warnings are
// dropped.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = {};
  std::jmp_buf jump;

  static void OnError(png_structp png, png_const_charp text) {
    auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(self->message, sizeof self->message, "%s", text);
    std::longjmp(self->jump, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}
};

// Writes the image as an 8-bit RGB PNG without a time stamp, so that the
// same image always gives the same bytes. False with the cause in *error.
bool WritePng(std::FILE* file, const Image& image, std::string* error) {
  // Row pointers into image.rgb, width*3 bytes apart; the const_cast is needed because libpng's
  // row type is not const.
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(&image.rgb[static_cast<size_t>(y) * image.width * 3]);
  }
  PngWriter writer;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, PngWriter::OnError,
                                       PngWriter::OnWarning);
  if (writer.png == nullptr) {
    *error = "out of memory";
    return false;
  }
  writer.info = png_create_info_struct(writer.png);
  // No C++ object with a destructor is made between here and png_destroy.
  if (writer.info == nullptr || setjmp(writer.jump) != 0) {
    *error = writer.info == nullptr ? "out of memory" : writer.message;
    png_destroy_write_struct(&writer.png, &writer.info);
    return false;
  }
  png_init_io(writer.png, file);
  png_set_IHDR(writer.png, writer.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer.png, writer.info);
  png_write_image(writer.png, rows.data());
  png_write_end(writer.png, nullptr);
  png_destroy_write_struct(&writer.png, &writer.info);
  return true;
}

}  // namespace

// A file opened but never committed leaves no temporary behind.
PictureFile::~PictureFile() {
  Discard();
}

// Safe to call twice; after a successful Commit temporaryPath_ is empty, so the finished picture
// is kept.
void PictureFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

bool PictureFile::Open(const std::string& path, std::string* error) {
  Discard();
  path_ = path;
  struct stat existing {};
  // An existing directory is refused before any temporary file is made.
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    *error = "cannot write picture file " + Quoted(path) + ": it is a directory";
    return false;
  }
  // Hidden, beside the picture: a rename within one directory replaces the
  // file in one step.
  const size_t slash = path.rfind('/');
  // Example: "out/pic.png" gives the pattern "out/.pic.png.XXXXXX"; mkstemp rewrites the Xs in
  // place, so pattern then holds the real name.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = folder + "." + name + ".XXXXXX";
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) {
    *error = "cannot write picture file " + Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  temporaryPath_ = pattern;
  fchmod(fd_, NewFileMode());
  return true;
}

bool PictureFile::Commit(const Image& image, std::string* error) {
  const std::string failed = "cannot write picture file " + Quoted(path_) + ": ";
  // Commit without a successful Open reports EBADF.
  std::FILE* file = fd_ >= 0 ? fdopen(fd_, "wb") : nullptr;
  if (file == nullptr) {
    *error = failed + std::strerror(fd_ >= 0 ? errno : EBADF);
    Discard();
    return false;
  }
  // Stops Discard from closing a descriptor fclose will close.
  fd_ = -1;  // the stream owns it now
  std::string cause;
  const bool written = WritePng(file, image, &cause);
  // fclose flushes buffered data, so its failure counts too, but only when WritePng succeeded;
  // otherwise WritePng's cause is kept.
  if (std::fclose(file) != 0 && written) cause = std::strerror(errno);
  if (!written || !cause.empty()) {
    *error = failed + cause;
    Discard();
    return false;
  }
  // Replaces any existing picture in one step, so readers see the old file or the whole new one.
  if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    *error = failed + std::strerror(errno);
    Discard();
    return false;
  }
  // Cleared so Discard and the destructor no longer unlink the renamed file.
  temporaryPath_.clear();
  return true;
}

}  // namespace render
