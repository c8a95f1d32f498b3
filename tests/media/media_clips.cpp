/*
 * Fills a temporary folder with clips by running gst-launch-1.0 once per pipeline, then adds a
 * text file and an empty one. The constructor stops at the first failure and leaves the message in
 * error, which Ok reads; the destructor deletes the folder.
 */
#include "tests/media/media_clips.h"

#include <sys/wait.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "tests/child_process.h"

namespace q7test {

namespace {

// gst-launch-1.0 with the pipeline's words; empty on success, else what it said.
std::string Launch(const std::vector<std::string>& words) {
  ScopedChild child;
  child.process = StartWithOutput("/usr/bin/gst-launch-1.0", words);
  if (child.process.pid < 0) return "gst-launch-1.0 did not start";
  const int status = child.Wait();
  // Only a normal exit with code 0 is success. A child ended by a signal fails WIFEXITED, and -1
  // is ruled out first because it is no wait status.
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "gst-launch-1.0 failed: " + child.text;
}

// Runs of spaces count as one separator. Quotes mean nothing here, so no word, file paths
// included, may contain a space.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

MediaClips::MediaClips() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "q7-media-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable buffer. folder is set only after it
  // succeeds, so after a failure the destructor has nothing to remove.
  if (!::mkdtemp(pattern.data())) {
    error = "no temporary folder";
    return;
  }
  folder = pattern;
  video = (folder / "video.ogg").string();
  videoAudio = (folder / "video-audio.ogg").string();
  audio = (folder / "audio.ogg").string();
  slow = (folder / "slow.ogg").string();
  mixed = (folder / "mixed.ogg").string();
  text = (folder / "text.ogg").string();
  empty = (folder / "empty.ogg").string();
  missing = (folder / "missing.ogg").string();
  const std::string bars = "videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! theoraenc ! ";
  // 441 samples at 44100 Hz make a buffer of 10 ms, so 200 buffers last 2 s and 100 last 1 s.
  const std::string tone = "audiotestsrc samplesperbuffer=441 num-buffers=";
  const std::string caps = " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! ";
  // Each "mux." links a branch to the element named mux. The queues give the branches threads of
  // their own, so one waiting at the muxer does not hold up another.
  const std::string pipelines[] = {
      "-q " + bars + "oggmux ! filesink location=" + video,
      "-q " + bars + "queue ! mux. " + tone + "200" + caps + "queue ! mux. oggmux name=mux ! filesink location=" +
          videoAudio,
      "-q " + tone + "100" + caps + "oggmux ! filesink location=" + audio,
      "-q videotestsrc num-buffers=60 ! video/x-raw,width=64,height=48,framerate=1/1 ! theoraenc ! oggmux ! "
      "filesink location=" + slow,
      "-q videotestsrc num-buffers=30 ! video/x-raw,width=64,height=48,framerate=30/1 ! theoraenc ! queue ! mux. " +
          tone + "100" + caps + "queue ! mux. " + tone + "100 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! "
          "flacenc ! queue ! mux. oggmux name=mux ! filesink location=" + mixed};
  for (const std::string& p : pipelines) {
    error = Launch(Words(p));
    if (!error.empty()) return;
  }
  std::ofstream(text) << "This is a text file, not a clip.\n";
  std::ofstream(empty).flush();
}

MediaClips::~MediaClips() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

}  // namespace q7test
