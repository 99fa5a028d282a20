// Pixel formats and the colour arithmetic of drawing. Colours are blended as
// premultiplied floats in 0..1 and stored rounded to nearest, which is what
// Skia's raster pipeline stores for these formats (565 keeps 5/6/5 bits of
// each rounded component; grey is the Rec. 709 luma of the colour).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "SkBlendMode.h"
#include "SkColor.h"
#include "SkImageInfo.h"

namespace skpriv {

// A premultiplied colour with components in 0..1: the form Load returns, Blend works on and Store
// writes.
struct PM {
    float r, g, b, a;
};

static inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// Clamps, scales and rounds half up: 0.5 at scale 255 gives 128, and -0.2 gives 0.
static inline unsigned ToUnorm(float v, float scale) {
    return static_cast<unsigned>(Clamp01(v) * scale + 0.5f);
}

// An SkColor as a premultiplied float colour.
static inline PM Premul(SkColor c) {
    // Alpha 128 gives a = 0.502, so a red of 255 becomes 0.502.
    float a = SkColorGetA(c) * (1.0f / 255);
    return {SkColorGetR(c) * (1.0f / 255) * a, SkColorGetG(c) * (1.0f / 255) * a,
            SkColorGetB(c) * (1.0f / 255) * a, a};
}

static inline uint8_t Luma(float r, float g, float b) {
    return static_cast<uint8_t>(ToUnorm(0.2126f * r + 0.7152f * g + 0.0722f * b, 255));
}

static inline uint16_t Pack565(const PM& c) {
    // Red goes in bits 15..11, green in 10..5 and blue in 4..0; alpha is not kept.
    return static_cast<uint16_t>(ToUnorm(c.r, 31) << 11 | ToUnorm(c.g, 63) << 5 | ToUnorm(c.b, 31));
}

static inline uint32_t PackRGBA(const PM& c) {
    return ToUnorm(c.r, 255) | ToUnorm(c.g, 255) << 8 | ToUnorm(c.b, 255) << 16 | ToUnorm(c.a, 255) << 24;
}
static inline uint32_t PackBGRA(const PM& c) {
    return ToUnorm(c.b, 255) | ToUnorm(c.g, 255) << 8 | ToUnorm(c.r, 255) << 16 | ToUnorm(c.a, 255) << 24;
}

// Loads one pixel as a premultiplied colour. Unpremultiplied 8888 pixels are
// premultiplied on the way in.
static inline PM Load(SkColorType ct, SkAlphaType at, const void* p) {
    switch (ct) {
        case kRGB_565_SkColorType: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            // 565 carries no alpha; 0xFFFF loads as white, since 31/31 = 1.
            return {(v >> 11) * (1.0f / 31), ((v >> 5) & 63) * (1.0f / 63), (v & 31) * (1.0f / 31), 1};
        }
        case kGray_8_SkColorType: {
            float g = *static_cast<const uint8_t*>(p) * (1.0f / 255);
            return {g, g, g, 1};
        }
        case kAlpha_8_SkColorType:
            // Alpha-only pixels load as black with that coverage, which is already premultiplied.
            return {0, 0, 0, *static_cast<const uint8_t*>(p) * (1.0f / 255)};
        case kRGBA_8888_SkColorType:
        case kBGRA_8888_SkColorType: {
            const uint8_t* b = static_cast<const uint8_t*>(p);
            float c0 = b[0] * (1.0f / 255), c1 = b[1] * (1.0f / 255), c2 = b[2] * (1.0f / 255);
            float a = b[3] * (1.0f / 255);
            // Opaque pixels ignore the stored alpha byte, and premultiplied pixels are taken as
            // they are.
            if (at == kOpaque_SkAlphaType) a = 1;
            if (at == kUnpremul_SkAlphaType) {
                c0 *= a;
                c1 *= a;
                c2 *= a;
            }
            // BGRA stores blue in byte 0, so c2 and c0 swap back to red and blue.
            return ct == kRGBA_8888_SkColorType ? PM{c0, c1, c2, a} : PM{c2, c1, c0, a};
        }
        default:
            // Other colour types load as transparent black.
            return {0, 0, 0, 0};
    }
}

static inline void Store(SkColorType ct, SkAlphaType at, void* p, PM c) {
    switch (ct) {
        case kRGB_565_SkColorType: {
            uint16_t v = Pack565(c);
            std::memcpy(p, &v, 2);
            break;
        }
        // Grey stores only the luma and drops alpha.
        case kGray_8_SkColorType:
            *static_cast<uint8_t*>(p) = Luma(c.r, c.g, c.b);
            break;
        case kAlpha_8_SkColorType:
            *static_cast<uint8_t*>(p) = static_cast<uint8_t>(ToUnorm(c.a, 255));
            break;
        case kRGBA_8888_SkColorType:
        case kBGRA_8888_SkColorType: {
            // Unpremultiplied targets divide the colour by alpha; zero alpha skips the division
            // and stores the colour undivided.
            if (at == kUnpremul_SkAlphaType && c.a > 0) {
                float inv = 1 / c.a;
                c = {c.r * inv, c.g * inv, c.b * inv, c.a};
            }
            uint32_t v = ct == kRGBA_8888_SkColorType ? PackRGBA(c) : PackBGRA(c);
            std::memcpy(p, &v, 4);
            break;
        }
        // Other colour types are left unwritten.
        default:
            break;
    }
}

// Porter-Duff result of s over d for the coefficient modes; false for the
// modes this subset does not draw.
static inline bool BlendModeSupported(SkBlendMode m) { return m <= SkBlendMode::kScreen; }

static inline PM Blend(SkBlendMode m, const PM& s, const PM& d) {
    // Each coefficient mode is s*fs + d*fd on all four channels; for example, SrcOver with s.a =
    // 0.25 keeps 0.75 of d.
    auto mix = [](const PM& x, float fx, const PM& y, float fy) {
        return PM{x.r * fx + y.r * fy, x.g * fx + y.g * fy, x.b * fx + y.b * fy, x.a * fx + y.a * fy};
    };
    switch (m) {
        case SkBlendMode::kClear: return {0, 0, 0, 0};
        case SkBlendMode::kSrc: return s;
        case SkBlendMode::kDst: return d;
        case SkBlendMode::kSrcOver: return mix(s, 1, d, 1 - s.a);
        case SkBlendMode::kDstOver: return mix(s, 1 - d.a, d, 1);
        case SkBlendMode::kSrcIn: return mix(s, d.a, d, 0);
        case SkBlendMode::kDstIn: return mix(s, 0, d, s.a);
        case SkBlendMode::kSrcOut: return mix(s, 1 - d.a, d, 0);
        case SkBlendMode::kDstOut: return mix(s, 0, d, 1 - s.a);
        case SkBlendMode::kSrcATop: return mix(s, d.a, d, 1 - s.a);
        case SkBlendMode::kDstATop: return mix(s, 1 - d.a, d, s.a);
        case SkBlendMode::kXor: return mix(s, 1 - d.a, d, 1 - s.a);
        case SkBlendMode::kPlus:
            // Plus clamps each sum to 1; Modulate and Screen have no coefficient form.
            return {Clamp01(s.r + d.r), Clamp01(s.g + d.g), Clamp01(s.b + d.b), Clamp01(s.a + d.a)};
        case SkBlendMode::kModulate: return {s.r * d.r, s.g * d.g, s.b * d.b, s.a * d.a};
        case SkBlendMode::kScreen:
            return {s.r + d.r - s.r * d.r, s.g + d.g - s.g * d.g, s.b + d.b - s.b * d.b, s.a + d.a - s.a * d.a};
        // Unhandled modes leave the destination unchanged.
        default: return d;
    }
}

}  // namespace skpriv
