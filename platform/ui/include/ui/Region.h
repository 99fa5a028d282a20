// android::Region as the pen libraries use it: rectangles are added to a
// region and its bounds are read back. The platform's Region keeps the exact
// set of rectangles; nothing here reads more than the bounds, so this
// stand-in keeps only them (the union of the bounds of everything added).
#pragma once

#include <algorithm>

#include "ui/Rect.h"

namespace android {

class Region {
 public:
  Region() = default;
  explicit Region(const Rect& r) { orSelf(r); }

  bool isEmpty() const { return bounds_.isEmpty(); }
  void clear() { bounds_ = Rect::EMPTY_RECT; }
  // Adds r; an empty rectangle adds nothing.
  Region& orSelf(const Rect& r) {
    if (r.isEmpty()) return *this;
    if (bounds_.isEmpty()) {
      bounds_ = r;
    } else {
      bounds_.left = std::min(bounds_.left, r.left);
      bounds_.top = std::min(bounds_.top, r.top);
      bounds_.right = std::max(bounds_.right, r.right);
      bounds_.bottom = std::max(bounds_.bottom, r.bottom);
    }
    return *this;
  }
  Region& operator|=(const Rect& r) { return orSelf(r); }
  // {0, 0, 0, 0} when empty.
  Rect getBounds() const { return bounds_; }
  Rect bounds() const { return bounds_; }

 private:
  Rect bounds_;
};

}  // namespace android
