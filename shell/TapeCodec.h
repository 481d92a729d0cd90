// Lossless compression of tape audio: interleaved stereo 32-bit float frames
// as a WavPack stream in memory (WavPack's float mode keeps every bit).
//
// Threads: any; each call works on its own data. Never on the audio thread
// (it allocates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tapecodec {

// Appends the compressed form of `frames` stereo frames to `out`. False (and
// `error` says why) only when the encoder refuses, which it does not for
// finite samples.
bool Encode(const float* interleaved, int64_t frames, int sampleRate, std::vector<uint8_t>& out,
            std::string& error);

// Decodes a stream made by Encode into `out`, which has room for exactly
// `frames` stereo frames. The stream must hold exactly that many frames of
// two channels of 32-bit float; anything else (a damaged or foreign stream,
// another length) is refused with `error` naming the fault, and `out` may
// then hold part of the audio.
bool Decode(const uint8_t* data, size_t bytes, int64_t frames, float* out, std::string& error);

// Decodes in pieces of at most `pieceFrames`, calling sink(frames, count)
// after each with the interleaved frames decoded so far in this piece; for
// consumers that do not keep the whole (a resampler).
class Decoder {
 public:
  Decoder(const uint8_t* data, size_t bytes);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  // False with `error` when the stream is not two channels of 32-bit float
  // holding `frames` frames.
  bool Open(int64_t frames, std::string& error);
  // Up to `count` frames into `out`; returns how many (0 at the end or on a
  // damaged stream: check Failed).
  int64_t Read(float* out, int64_t count);
  bool Failed(std::string& error) const;

  struct Source;  // the stream in memory, as the decoder reads it

 private:
  Source* m_source;
  void* m_context = nullptr;
  int64_t m_frames = 0;
  int64_t m_read = 0;
};

}  // namespace tapecodec
