/*
 * Plain integer and scalar 2D points. SkVector is the same type as SkPoint, so vectors and points
 * share the same arithmetic and equality.
 */
#pragma once

#include "SkTypes.h"

struct SK_API SkIPoint {
    int32_t fX, fY;
    static constexpr SkIPoint Make(int32_t x, int32_t y) { return {x, y}; }
    int32_t x() const { return fX; }
    int32_t y() const { return fY; }
};

struct SK_API SkPoint {
    SkScalar fX, fY;

    static constexpr SkPoint Make(SkScalar x, SkScalar y) { return {x, y}; }
    SkScalar x() const { return fX; }
    SkScalar y() const { return fY; }
    void set(SkScalar x, SkScalar y) {
        fX = x;
        fY = y;
    }
    /* Exact comparison, so a point at (1e-30, 0) is not zero. */
    bool isZero() const { return fX == 0 && fY == 0; }
    bool equals(SkScalar x, SkScalar y) const { return fX == x && fY == y; }
    SkScalar length() const;
    /* Exact float comparison: -0 equals 0, and a point with a NaN coordinate never equals itself. */
    friend bool operator==(const SkPoint& a, const SkPoint& b) { return a.fX == b.fX && a.fY == b.fY; }
    friend bool operator!=(const SkPoint& a, const SkPoint& b) { return !(a == b); }
    friend SkPoint operator-(const SkPoint& a, const SkPoint& b) { return {a.fX - b.fX, a.fY - b.fY}; }
    friend SkPoint operator+(const SkPoint& a, const SkPoint& b) { return {a.fX + b.fX, a.fY + b.fY}; }
};
typedef SkPoint SkVector;
