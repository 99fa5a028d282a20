// Integer and scalar rectangles: left and top inclusive, right and bottom
// exclusive, empty when right <= left or bottom <= top.
#pragma once

#include "SkTypes.h"

struct SK_API SkIRect {
    int32_t fLeft, fTop, fRight, fBottom;

    static constexpr SkIRect MakeEmpty() { return {0, 0, 0, 0}; }
    static constexpr SkIRect MakeWH(int32_t w, int32_t h) { return {0, 0, w, h}; }
    static constexpr SkIRect MakeLTRB(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }
    // The sums are taken in 64 bits, so the addition itself cannot overflow. A result beyond int32
    // is then narrowed by the cast.
    static SkIRect MakeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) {
        return {x, y, static_cast<int32_t>(static_cast<int64_t>(x) + w),
                static_cast<int32_t>(static_cast<int64_t>(y) + h)};
    }

    int32_t left() const { return fLeft; }
    int32_t top() const { return fTop; }
    int32_t right() const { return fRight; }
    int32_t bottom() const { return fBottom; }
    int32_t x() const { return fLeft; }
    int32_t y() const { return fTop; }
    // Computed in 64 bits: a rectangle from a caller may span more than int32.
    int64_t width64() const { return static_cast<int64_t>(fRight) - fLeft; }
    int64_t height64() const { return static_cast<int64_t>(fBottom) - fTop; }
    // Narrows the 64-bit width. A span wider than int32 cannot be shown here, so callers with
    // extreme edges should use width64.
    int32_t width() const { return static_cast<int32_t>(width64()); }
    int32_t height() const { return static_cast<int32_t>(height64()); }
    // Uses 64 bits so a very wide rectangle is not misread as empty. For example, left -2^31 and
    // right 2^31-1 has a positive width.
    bool isEmpty() const { return width64() <= 0 || height64() <= 0; }

    void setEmpty() { *this = MakeEmpty(); }
    void setLTRB(int32_t l, int32_t t, int32_t r, int32_t b) { *this = {l, t, r, b}; }
    void setXYWH(int32_t x, int32_t y, int32_t w, int32_t h) { *this = MakeXYWH(x, y, w, h); }
    // Right and bottom are exclusive, so the point (fRight, fTop) is outside.
    bool contains(int32_t x, int32_t y) const { return x >= fLeft && x < fRight && y >= fTop && y < fBottom; }
    // False whenever either rectangle is empty, even an empty r lying inside this one.
    bool contains(const SkIRect& r) const {
        return !r.isEmpty() && !isEmpty() && fLeft <= r.fLeft && fTop <= r.fTop && fRight >= r.fRight &&
               fBottom >= r.fBottom;
    }
    // Intersects in place; false (and unchanged) when the two do not overlap.
    bool intersect(const SkIRect& r);
    static bool Intersects(const SkIRect& a, const SkIRect& b) {
        // Intersects a copy, so neither argument changes.
        SkIRect t = a;
        return t.intersect(b);
    }
    void join(const SkIRect& r);
    friend bool operator==(const SkIRect& a, const SkIRect& b) {
        return a.fLeft == b.fLeft && a.fTop == b.fTop && a.fRight == b.fRight && a.fBottom == b.fBottom;
    }
    friend bool operator!=(const SkIRect& a, const SkIRect& b) { return !(a == b); }
};

struct SK_API SkRect {
    SkScalar fLeft, fTop, fRight, fBottom;

    static constexpr SkRect MakeEmpty() { return {0, 0, 0, 0}; }
    static constexpr SkRect MakeWH(SkScalar w, SkScalar h) { return {0, 0, w, h}; }
    // Converts to float, which is exact only up to 2^24. For example, 16777217 becomes 16777216.
    static SkRect MakeIWH(int w, int h) { return {0, 0, SkIntToScalar(w), SkIntToScalar(h)}; }
    static constexpr SkRect MakeLTRB(SkScalar l, SkScalar t, SkScalar r, SkScalar b) { return {l, t, r, b}; }
    // Float addition, so very large x plus a small w may give a right edge equal to x.
    static constexpr SkRect MakeXYWH(SkScalar x, SkScalar y, SkScalar w, SkScalar h) { return {x, y, x + w, y + h}; }
    static SkRect Make(const SkIRect& r) {
        return {SkIntToScalar(r.fLeft), SkIntToScalar(r.fTop), SkIntToScalar(r.fRight), SkIntToScalar(r.fBottom)};
    }

    SkScalar left() const { return fLeft; }
    SkScalar top() const { return fTop; }
    SkScalar right() const { return fRight; }
    SkScalar bottom() const { return fBottom; }
    SkScalar x() const { return fLeft; }
    SkScalar y() const { return fTop; }
    SkScalar width() const { return fRight - fLeft; }
    SkScalar height() const { return fBottom - fTop; }
    SkScalar centerX() const { return (fLeft + fRight) * 0.5f; }
    SkScalar centerY() const { return (fTop + fBottom) * 0.5f; }
    // NaN compares false, so a rectangle with a NaN edge is empty.
    bool isEmpty() const { return !(fLeft < fRight && fTop < fBottom); }
    bool isFinite() const;
    // Allows zero width or height, unlike isEmpty: a sorted rectangle can still be empty.
    bool isSorted() const { return fLeft <= fRight && fTop <= fBottom; }

    void setEmpty() { *this = MakeEmpty(); }
    void set(const SkIRect& r) { *this = Make(r); }
    void set(SkScalar l, SkScalar t, SkScalar r, SkScalar b) { *this = {l, t, r, b}; }
    void setLTRB(SkScalar l, SkScalar t, SkScalar r, SkScalar b) { *this = {l, t, r, b}; }
    void setXYWH(SkScalar x, SkScalar y, SkScalar w, SkScalar h) { *this = MakeXYWH(x, y, w, h); }
    // Bounds of count points; empty for none.
    void setBounds(const struct SkPoint pts[], int count);
    void offset(SkScalar dx, SkScalar dy) {
        fLeft += dx;
        fTop += dy;
        fRight += dx;
        fBottom += dy;
    }
    // A negative dx or dy insets the rectangle and can leave it unsorted. For example, width 4
    // with dx -3 gives a width of -2.
    void outset(SkScalar dx, SkScalar dy) {
        fLeft -= dx;
        fTop -= dy;
        fRight += dx;
        fBottom += dy;
    }
    void sort();
    // Sorts a copy and leaves this rectangle as it is.
    SkRect makeSorted() const {
        SkRect r = *this;
        r.sort();
        return r;
    }
    bool intersect(const SkRect& r);
    void join(const SkRect& r);
    bool contains(SkScalar x, SkScalar y) const { return x >= fLeft && x < fRight && y >= fTop && y < fBottom; }
    // Pixel edges rounded half up, the rule non-anti-aliased fills use.
    void round(SkIRect* dst) const;
    // Returns the result of round(SkIRect*) by value; roundOut below does the same for roundOut.
    SkIRect round() const {
        SkIRect r;
        round(&r);
        return r;
    }
    void roundOut(SkIRect* dst) const;
    SkIRect roundOut() const {
        SkIRect r;
        roundOut(&r);
        return r;
    }
    // Exact comparison, so a rectangle with a NaN edge is unequal to itself.
    friend bool operator==(const SkRect& a, const SkRect& b) {
        return a.fLeft == b.fLeft && a.fTop == b.fTop && a.fRight == b.fRight && a.fBottom == b.fBottom;
    }
    friend bool operator!=(const SkRect& a, const SkRect& b) { return !(a == b); }
};
