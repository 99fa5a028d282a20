// Basic types of our Skia subset: scalars, sizes and the export marker.
#pragma once

#include <cstddef>
#include <cstdint>

// The subset is linked statically into each pen library and exports nothing
// of its own; the marker exists so that headers read as Skia's.
#define SK_API

typedef float SkScalar;

#define SK_Scalar1 1.0f
#define SK_ScalarHalf 0.5f
#define SK_ScalarPI 3.14159265f
#define SK_ScalarNearlyZero (1.0f / (1 << 12))

static inline SkScalar SkIntToScalar(int v) { return static_cast<SkScalar>(v); }
static inline SkScalar SkDegreesToRadians(SkScalar deg) { return deg * (SK_ScalarPI / 180); }

template <typename T>
static inline T SkTMin(T a, T b) { return a < b ? a : b; }
template <typename T>
static inline T SkTMax(T a, T b) { return a < b ? b : a; }
template <typename T>
static inline T SkTPin(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }
