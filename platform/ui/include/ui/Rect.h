// android::Rect as the pen libraries use it: four int32 sides, right and
// bottom exclusive. The layout is the platform's (ARect: left, top, right,
// bottom), since records holding a Rect cross to the display output as is.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

namespace android {

class Rect {
 public:
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  static const Rect INVALID_RECT;  // {0, 0, -1, -1}
  static const Rect EMPTY_RECT;    // {0, 0, 0, 0}

  constexpr Rect() = default;
  constexpr Rect(int32_t w, int32_t h) : right(w), bottom(h) {}
  constexpr Rect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}

  void set(int32_t l, int32_t t, int32_t r, int32_t b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  void makeInvalid() { *this = INVALID_RECT; }
  void clear() { *this = EMPTY_RECT; }

  int32_t getWidth() const { return right - left; }
  int32_t getHeight() const { return bottom - top; }
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  // Nothing inside: right <= left or bottom <= top.
  bool isEmpty() const { return width() <= 0 || height() <= 0; }
  // Negative extents mark the invalid rectangle.
  bool isValid() const { return width() >= 0 && height() >= 0; }

  bool operator==(const Rect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const Rect& o) const { return !(*this == o); }

  // The common part; false (and an empty result) when they do not overlap.
  bool intersect(const Rect& with, Rect* result) const {
    result->left = std::max(left, with.left);
    result->top = std::max(top, with.top);
    result->right = std::min(right, with.right);
    result->bottom = std::min(bottom, with.bottom);
    return !result->isEmpty();
  }
};

inline const Rect Rect::INVALID_RECT{0, 0, -1, -1};
inline const Rect Rect::EMPTY_RECT{0, 0, 0, 0};

static_assert(sizeof(Rect) == 16, "Rect is four int32 sides");
static_assert(offsetof(Rect, left) == 0 && offsetof(Rect, top) == 4 && offsetof(Rect, right) == 8 &&
                  offsetof(Rect, bottom) == 12,
              "Rect keeps the platform's side order");

}  // namespace android
