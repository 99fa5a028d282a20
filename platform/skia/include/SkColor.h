// 32-bit ARGB colours (unpremultiplied, alpha in the top byte).
#pragma once

#include "SkTypes.h"

// Packs and unpacks 32-bit colours with alpha in bits 24-31, red 16-23, green 8-15 and blue 0-7,
// and names opaque greys and primaries built from them; SkAlpha holds one 0-255 channel.
typedef uint8_t SkAlpha;
typedef uint32_t SkColor;
// A premultiplied colour in the byte order of kRGBA_8888 memory.
typedef uint32_t SkPMColor;

// Components are not masked, so each must be 0-255; for example, r = 0x100 sets alpha's lowest
// bit.
static constexpr inline SkColor SkColorSetARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}
#define SkColorSetRGB(r, g, b) SkColorSetARGB(0xFF, r, g, b)
// For example, SkColorGetR(0xFF884422) shifts to 0xFF88 and masks to 0x88.
#define SkColorGetA(color) (((color) >> 24) & 0xFF)
#define SkColorGetR(color) (((color) >> 16) & 0xFF)
#define SkColorGetG(color) (((color) >> 8) & 0xFF)
#define SkColorGetB(color) (((color) >> 0) & 0xFF)

// Keeps red, green and blue, and a must be 0-255.
static constexpr inline SkColor SkColorSetA(SkColor c, unsigned a) { return (c & 0x00FFFFFF) | (a << 24); }

constexpr SkAlpha SK_AlphaTRANSPARENT = 0x00;
constexpr SkAlpha SK_AlphaOPAQUE = 0xFF;
constexpr SkColor SK_ColorTRANSPARENT = SkColorSetARGB(0x00, 0x00, 0x00, 0x00);
constexpr SkColor SK_ColorBLACK = SkColorSetARGB(0xFF, 0x00, 0x00, 0x00);
constexpr SkColor SK_ColorDKGRAY = SkColorSetARGB(0xFF, 0x44, 0x44, 0x44);
constexpr SkColor SK_ColorGRAY = SkColorSetARGB(0xFF, 0x88, 0x88, 0x88);
constexpr SkColor SK_ColorLTGRAY = SkColorSetARGB(0xFF, 0xCC, 0xCC, 0xCC);
constexpr SkColor SK_ColorWHITE = SkColorSetARGB(0xFF, 0xFF, 0xFF, 0xFF);
constexpr SkColor SK_ColorRED = SkColorSetARGB(0xFF, 0xFF, 0x00, 0x00);
constexpr SkColor SK_ColorGREEN = SkColorSetARGB(0xFF, 0x00, 0xFF, 0x00);
constexpr SkColor SK_ColorBLUE = SkColorSetARGB(0xFF, 0x00, 0x00, 0xFF);
