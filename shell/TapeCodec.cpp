/*
 * Turns interleaved stereo float audio into a WavPack stream held in a byte vector, and back
 * again. Encode feeds the library pieces of at most 4096 frames and uses a callback that appends
 * each block to the caller's vector. Decoding runs the library over an in-memory Source through a
 * table of reader callbacks. A Decoder is built over the bytes; Open then checks the stream's
 * shape and length, Read pulls frames, and Failed reports what went wrong. Decode does all three
 * for a buffer that holds every frame.
 */
#include "shell/TapeCodec.h"

#include <wavpack.h>

#include <algorithm>
#include <cstring>

namespace tapecodec {

namespace {

constexpr int kChannels = 2;
constexpr int64_t kPackFrames = 4096;  // frames handed to the encoder at a time

// Block-output callback: id is the vector given to WavpackOpenFileOutput, and each block is
// appended in order. Returning 1 tells the library the write succeeded.
int WriteBlock(void* id, void* data, int32_t bytes) {
  auto* out = static_cast<std::vector<uint8_t>*>(id);
  const auto* begin = static_cast<const uint8_t*>(data);
  out->insert(out->end(), begin, begin + bytes);
  return 1;
}

}  // namespace

bool Encode(const float* interleaved, int64_t frames, int sampleRate, std::vector<uint8_t>& out,
            std::string& error) {
  WavpackContext* context = WavpackOpenFileOutput(WriteBlock, &out, nullptr);
  if (context == nullptr) {
    error = "the encoder could not start";
    return false;
  }
  WavpackConfig config{};
  config.bytes_per_sample = 4;
  config.bits_per_sample = 32;
  config.float_norm_exp = 127;  // IEEE floats, +-1.0 full scale
  config.num_channels = kChannels;
  config.channel_mask = 3;
  config.sample_rate = sampleRate;
  // The fast mode: a save of five minutes of tape takes a quarter less time
  // both ways, for about two per cent more bytes than the normal mode.
  config.flags = CONFIG_FAST_FLAG;
  // The total frame count is given up front, so the stream records the length that Decoder::Open
  // later compares against. Packing starts only if both calls succeed.
  bool ok = WavpackSetConfiguration64(context, &config, frames, nullptr) != 0 &&
            WavpackPackInit(context) != 0;
  // Room for one piece of 4096 frames of both channels, which is 32 KiB on the stack.
  int32_t buffer[kPackFrames * kChannels];
  // The last piece is short: 10000 frames go in as 4096, 4096 and 1808.
  for (int64_t done = 0; ok && done < frames; done += kPackFrames) {
    const int64_t n = std::min(kPackFrames, frames - done);
    // The encoder takes the float's bits in an int32.
    std::memcpy(buffer, interleaved + done * kChannels, n * kChannels * sizeof(float));
    ok = WavpackPackSamples(context, buffer, static_cast<uint32_t>(n)) != 0;
  }
  // Flushing writes out what the encoder still buffers, and is skipped once any step has failed.
  // The error is read before the context is closed.
  ok = ok && WavpackFlushSamples(context) != 0;
  if (!ok) error = WavpackGetErrorMessage(context);
  WavpackCloseFile(context);
  return ok;
}

// The stream in memory, as the decoder's reader sees it.
struct Decoder::Source {
  const uint8_t* data;
  int64_t size;
  int64_t position = 0;
  // A byte handed back by PushBackByte, or -1 when none is held; position already counts it as
  // unread.
  int pushedBack = -1;

  static Source& Of(void* id) { return *static_cast<Source*>(id); }
  static int32_t ReadBytes(void* id, void* to, int32_t count) {
    Source& s = Of(id);
    auto* out = static_cast<uint8_t*>(to);
    int32_t done = 0;
    // A held byte is delivered first and moves position forward again, undoing the step back that
    // PushBackByte made.
    if (count > 0 && s.pushedBack >= 0) {
      *out++ = static_cast<uint8_t>(s.pushedBack);
      s.pushedBack = -1;
      ++done;
      --count;
      ++s.position;
    }
    // Copies what remains, never more than asked and never a negative count. With size 100,
    // position 95 and count 10, five bytes are copied.
    const int64_t n = std::clamp<int64_t>(s.size - s.position, 0, std::max(count, 0));
    if (n > 0) std::memcpy(out, s.data + s.position, static_cast<size_t>(n));
    s.position += n;
    return done + static_cast<int32_t>(n);
  }
  static int64_t GetPosition(void* id) { return Of(id).position; }
  static int SetPositionAbsolute(void* id, int64_t position) {
    Source& s = Of(id);
    // Any accepted move drops a held byte.
    if (position < 0 || position > s.size) return -1;
    s.position = position;
    s.pushedBack = -1;
    return 0;
  }
  static int SetPositionRelative(void* id, int64_t delta, int mode) {
    Source& s = Of(id);
    // Any mode other than SEEK_SET or SEEK_CUR counts from the end. From position 10, SEEK_CUR
    // with delta -4 moves to 6.
    const int64_t base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? s.position : s.size;
    return SetPositionAbsolute(id, base + delta);
  }
  static int PushBackByte(void* id, int c) {
    Source& s = Of(id);
    // Only one byte can be held, and nothing goes back before the start.
    if (s.position == 0 || s.pushedBack >= 0) return EOF;
    s.pushedBack = c;
    --s.position;
    return c;
  }
  static int64_t GetLength(void* id) { return Of(id).size; }
  static int CanSeek(void*) { return 1; }
};

namespace {
// Reader callbacks in WavpackStreamReader64's order; the write slot and the last two slots are
// null because the stream is only read.
WavpackStreamReader64 g_reader = {
    &Decoder::Source::ReadBytes,     nullptr, &Decoder::Source::GetPosition,
    &Decoder::Source::SetPositionAbsolute, &Decoder::Source::SetPositionRelative,
    &Decoder::Source::PushBackByte,  &Decoder::Source::GetLength,
    &Decoder::Source::CanSeek,       nullptr, nullptr};
}  // namespace

Decoder::Decoder(const uint8_t* data, size_t bytes)
    : m_source(new Source{data, static_cast<int64_t>(bytes)}) {}

Decoder::~Decoder() {
  if (m_context != nullptr) WavpackCloseFile(static_cast<WavpackContext*>(m_context));
  delete m_source;
}

bool Decoder::Open(int64_t frames, std::string& error) {
  char message[80] = {};
  auto* context = WavpackOpenFileInputEx64(&g_reader, m_source, nullptr, message, 0, 0);
  // Kept even when a later check fails, so the destructor still closes it.
  m_context = context;
  if (context == nullptr) {
    error = std::string("not a tape stream (") + message + ")";
    return false;
  }
  if (WavpackGetNumChannels(context) != kChannels || WavpackGetBytesPerSample(context) != 4 ||
      (WavpackGetMode(context) & MODE_FLOAT) == 0) {
    error = "the stream is not two channels of 32-bit float";
    return false;
  }
  if (WavpackGetNumSamples64(context) != frames) {
    error = "the stream holds " + std::to_string(WavpackGetNumSamples64(context)) +
            " frames where " + std::to_string(frames) + " were expected";
    return false;
  }
  // Set only on success, so after a failed Open, Read clamps every request to zero frames.
  m_frames = frames;
  return true;
}

int64_t Decoder::Read(float* out, int64_t count) {
  auto* context = static_cast<WavpackContext*>(m_context);
  count = std::min(count, m_frames - m_read);
  if (context == nullptr || count <= 0) return 0;
  int64_t done = 0;
  while (done < count) {
    // The decoder writes the whole request, so ask only for what is left.
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count - done, 1 << 16));
    const uint32_t got =
        WavpackUnpackSamples(context, reinterpret_cast<int32_t*>(out + done * kChannels), n);
    // Zero frames means the stream gave out; Failed then reports the shortfall.
    if (got == 0) break;
    done += got;
  }
  m_read += done;
  return done;
}

bool Decoder::Failed(std::string& error) const {
  auto* context = static_cast<WavpackContext*>(m_context);
  if (context == nullptr) {
    error = "the stream could not be opened";
    return true;
  }
  // Checked before the length, so a stream that is damaged and also short is reported as damaged.
  if (WavpackGetNumErrors(context) > 0) {
    error = "the stream is damaged (" + std::to_string(WavpackGetNumErrors(context)) +
            " blocks failed their check)";
    return true;
  }
  if (m_read < m_frames) {
    error = "the stream ends after " + std::to_string(m_read) + " of " + std::to_string(m_frames) +
            " frames";
    return true;
  }
  return false;
}

bool Decode(const uint8_t* data, size_t bytes, int64_t frames, float* out, std::string& error) {
  Decoder decoder(data, bytes);
  if (!decoder.Open(frames, error)) return false;
  decoder.Read(out, frames);
  return !decoder.Failed(error);
}

}  // namespace tapecodec
