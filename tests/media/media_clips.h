// Clips for the media tests, made by gst-launch-1.0 at test time in a temporary folder that goes with the
// object: 2 s of 30 fps theora (320 x 240, the colour-bar pattern) in ogg with and without 2 s of vorbis,
// 1 s of vorbis alone, 1 s of theora with a vorbis and a flac stream, 60 s at 1 fps, a text file and an empty file named .ogg, and a path never made.
#pragma once

#include <filesystem>
#include <string>

namespace q7test {

struct MediaClips {
  std::filesystem::path folder;
  std::string video;      // theora alone
  std::string videoAudio; // theora and vorbis
  std::string audio;      // vorbis alone, 1 s
  std::string slow;       // theora, 60 frames at 1 fps, 64 x 48
  std::string mixed;      // theora, vorbis and flac, 1 s
  std::string text;       // a text file named .ogg
  std::string empty;      // 0 bytes
  std::string missing;    // never made
  std::string error;      // what failed, empty when all were made

  MediaClips();
  ~MediaClips();
  MediaClips(const MediaClips&) = delete;
  MediaClips& operator=(const MediaClips&) = delete;
  bool Ok() const { return error.empty(); }
};

// The bars across the top of the pattern, left to right, as 0x00RRGGBB.
inline constexpr unsigned kPatternBars[7] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};

}  // namespace q7test
