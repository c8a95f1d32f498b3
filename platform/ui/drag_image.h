// Drag images: one picture of an image list shown over everything while a drag lasts. The image is a
// topmost, non-activating popup at half opacity that answers HTTRANSPARENT, so the window found under
// the pointer is the one beneath it. One drag image at a time in the process; UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/imagelist.h"
#include "platform/ui/window.h"

// Copies picture index of the list (the copy goes with ImageList_EndDrag) and keeps the hot spot: the
// picture's point that sits under the position given to DragEnter and DragMove. A drag already begun
// ends first. FALSE for a list that is no image list or an index outside it.
BOOL ImageList_BeginDrag(HIMAGELIST track, int index, int dxHotspot, int dyHotspot);
// Shows the image with its hot spot at x, y of the lock window (its window coordinates, frame
// included; the screen's for null), and locks it to that window. FALSE before BeginDrag or for a
// lock that is no window.
BOOL ImageList_DragEnter(HWND lock, int x, int y);
// Moves the hot spot to x, y of the lock window. FALSE when the image was not entered.
BOOL ImageList_DragMove(int x, int y);
// Hides or shows the image while it stays entered (a window repaints under it).
BOOL ImageList_DragShowNolock(BOOL show);
// Takes the image off the screen and unlocks it; BeginDrag's copy stays until EndDrag.
BOOL ImageList_DragLeave(HWND lock);
// Ends the drag: the image window and the copy go.
void ImageList_EndDrag();

namespace plat::ui {

// The image's window while the image is entered, else null.
HWND DragImageWindow();

}  // namespace plat::ui

namespace plat::ui::test {

// Records the drag-image calls of the process while it lives, one line a call: "BeginDrag 0 4,5",
// "DragEnter 10,20", "DragMove 11,21", "DragShowNolock 0", "DragLeave", "EndDrag" (with the
// arguments as given, the lock window left out).
class DragImageRecorder {
 public:
  DragImageRecorder();
  ~DragImageRecorder();
  DragImageRecorder(const DragImageRecorder&) = delete;
  DragImageRecorder& operator=(const DragImageRecorder&) = delete;

  std::vector<std::string> Calls() const;
  void Clear();
};

}  // namespace plat::ui::test
