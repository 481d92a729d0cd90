// The picture of a render (veltrane-render --picture): the input and output
// waveforms and, for Veltrane, the tape's write and read heads over time,
// drawn as a PNG so that a batch of renders can be judged at a glance.
//
// A render gathers a RenderTrace block by block, then draws it with
// DrawPicture and hands the image to a PictureFile, which puts the PNG in
// place whole or not at all.
//
// Threading: every function runs on the caller's thread; objects are not
// shared between threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// The picture's size unless --picture-size says otherwise.
constexpr int kDefaultPictureWidth = 1200;
constexpr int kDefaultPictureHeight = 600;
// Below this the lanes get too thin to read; above it a PNG of a long render
// grows for no gain.
constexpr int kMinPictureWidth = 400;
constexpr int kMinPictureHeight = 300;
constexpr int kMaxPictureSide = 8000;

// The places of a picture's parts, in pixels from the top left corner. The
// tests find the waveforms and the heads through it.
struct PictureLayout {
  struct Rect {
    int x, y, width, height;
    int bottom() const { return y + height; }  // one past the last row
  };
  int width = 0;
  int height = 0;
  double seconds = 0.0;  // the time the plot's width spans
  Rect input[2];         // left and right channel lanes
  Rect output[2];
  Rect tape;  // the heads: tape position 0 at the bottom, 1 at the top

  // The pixel column of a time, and the time at the middle of a column.
  int ColumnOf(double time) const;
  double TimeOf(int x) const;
  // The pixel row of a tape position 0..1 within the tape strip.
  int RowOf(double position) const;
};

PictureLayout LayoutPicture(int width, int height, double seconds);

// The colours of the parts, as 0xRRGGBB. A waveform is drawn as a DAW draws
// it: the peaks of each column, and a lighter band of its RMS inside them.
constexpr uint32_t kInputWaveColour = 0x667a90;
constexpr uint32_t kInputRmsColour = 0x9fb2c6;
constexpr uint32_t kOutputWaveColour = 0x5f9c5b;
constexpr uint32_t kOutputRmsColour = 0xa8e0a3;
constexpr uint32_t kWriteHeadColour = 0xf2a43a;
constexpr uint32_t kReadHeadColour = 0x5ab0e6;
constexpr uint32_t kBackgroundColour = 0x15171b;

constexpr int kReadHeads = 4;

// Where the heads were at the end of a block, as fractions 0..1 of the tape.
struct HeadSample {
  double time;  // seconds from the start of the render
  float write;
  float read[kReadHeads];
};

// What a render leaves to draw: per pixel column the lowest and highest
// sample of each channel of input and output and their RMS, and the heads
// after each block.
class RenderTrace {
 public:
  // totalFrames of audio at sampleRate will be added, spread over columns.
  RenderTrace(long long totalFrames, double sampleRate, int columns);

  // The next frames of input or of output, two channels each (the same
  // pointer twice for mono).
  void AddInput(const float* const channels[2], int frames) {
    Add(input_, &inputFrames_, channels, frames);
  }
  void AddOutput(const float* const channels[2], int frames) {
    Add(output_, &outputFrames_, channels, frames);
  }
  void AddHeads(const HeadSample& sample) { heads_.push_back(sample); }

  struct Envelope {
    std::vector<float> low, high;  // low > high: the column got no samples
    std::vector<double> sumSquares;
    std::vector<int> count;
    float Rms(int column) const {
      return count[column] > 0 ? static_cast<float>(std::sqrt(sumSquares[column] / count[column]))
                               : 0.0f;
    }
  };
  const Envelope& Input(int channel) const { return input_[channel]; }
  const Envelope& Output(int channel) const { return output_[channel]; }
  const std::vector<HeadSample>& Heads() const { return heads_; }
  double Seconds() const { return static_cast<double>(totalFrames_) / sampleRate_; }
  double InputEndSeconds() const { return inputEndSeconds_; }
  // Where the input ends and the silent tail begins.
  void SetInputEnd(double seconds) { inputEndSeconds_ = seconds; }

 private:
  void Add(Envelope* envelopes, long long* done, const float* const channels[2], int frames);

  long long totalFrames_;
  double sampleRate_;
  int columns_;
  long long inputFrames_ = 0;
  long long outputFrames_ = 0;
  double inputEndSeconds_ = -1.0;
  Envelope input_[2];
  Envelope output_[2];
  std::vector<HeadSample> heads_;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
};

// What the picture says in words: the title line, and a note in the tape
// strip when there are no heads to draw.
struct PictureText {
  std::string title;
  std::string noHeads;
};

// Draws the picture. The same trace and text give the same pixels.
Image DrawPicture(const RenderTrace& trace, const PictureLayout& layout, const PictureText& text);

// A PNG file that appears whole or not at all. Open creates a temporary file
// beside path, so that an unwritable place is reported before any rendering;
// Commit writes the image into it and renames it to path. Without a Commit
// the temporary file is removed.
class PictureFile {
 public:
  PictureFile() = default;
  ~PictureFile();
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  bool Commit(const Image& image, std::string* error);

 private:
  void Discard();
  std::string path_;
  std::string temporaryPath_;
  int fd_ = -1;
};

}  // namespace render
