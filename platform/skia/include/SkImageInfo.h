/*
 * Describes a pixel buffer without owning any pixels: width, height, colour type, alpha type and
 * an optional shared colour space. The only constructor is private, so values come from the static
 * Make factories. The make* methods return changed copies and leave the receiver as it is. Byte
 * sizes come from SkColorTypeBytesPerPixel, so an info with an unknown colour type has zero-byte
 * rows.
 */
#pragma once

#include "SkColorSpace.h"
#include "SkRect.h"
#include "SkRefCnt.h"

// Values are Skia's: RGB 565 is 2, RGBA 8888 is 4.
enum SkColorType : int {
    kUnknown_SkColorType = 0,
    kAlpha_8_SkColorType = 1,
    kRGB_565_SkColorType = 2,
    kARGB_4444_SkColorType = 3,
    kRGBA_8888_SkColorType = 4,
    kBGRA_8888_SkColorType = 5,
    kIndex_8_SkColorType = 6,
    kGray_8_SkColorType = 7,
    kRGBA_F16_SkColorType = 8,
    // Marks the highest value for range checks; it is not a type of its own.
    kLastEnum_SkColorType = kRGBA_F16_SkColorType,
    // This is an alias, not a new value: it equals RGBA 8888, so a switch cannot list both as
    // cases.
    kN32_SkColorType = kRGBA_8888_SkColorType,
};

// Premultiplied is 2.
enum SkAlphaType : int {
    kUnknown_SkAlphaType = 0,
    kOpaque_SkAlphaType = 1,
    kPremul_SkAlphaType = 2,
    kUnpremul_SkAlphaType = 3,
    kLastEnum_SkAlphaType = kUnpremul_SkAlphaType,
};

// Bytes per pixel, 0 for unknown or unsupported types.
SK_API int SkColorTypeBytesPerPixel(SkColorType ct);
// The types this subset can draw into and read from.
SK_API bool SkColorTypeIsSupported(SkColorType ct);

class SK_API SkImageInfo {
public:
    SkImageInfo() = default;

    static SkImageInfo Make(int width, int height, SkColorType ct, SkAlphaType at,
                            sk_sp<SkColorSpace> cs = nullptr) {
        return SkImageInfo(width, height, ct, at, std::move(cs));
    }
    static SkImageInfo MakeN32Premul(int width, int height) {
        return Make(width, height, kN32_SkColorType, kPremul_SkAlphaType);
    }
    static SkImageInfo MakeA8(int width, int height) {
        return Make(width, height, kAlpha_8_SkColorType, kPremul_SkAlphaType);
    }
    static SkImageInfo MakeUnknown(int width, int height) {
        return Make(width, height, kUnknown_SkColorType, kUnknown_SkAlphaType);
    }

    int width() const { return fWidth; }
    int height() const { return fHeight; }
    SkColorType colorType() const { return fColorType; }
    SkAlphaType alphaType() const { return fAlphaType; }
    SkColorSpace* colorSpace() const { return fColorSpace.get(); }
    sk_sp<SkColorSpace> refColorSpace() const { return fColorSpace; }
    // A zero or negative width or height counts as empty.
    bool isEmpty() const { return fWidth <= 0 || fHeight <= 0; }
    // Also true when the colour type has no alpha channel, whatever the alpha type says. For
    // example, RGB 565 tagged kPremul still reports opaque.
    bool isOpaque() const {
        return fAlphaType == kOpaque_SkAlphaType || fColorType == kRGB_565_SkColorType ||
               fColorType == kGray_8_SkColorType;
    }
    SkIRect bounds() const { return SkIRect::MakeWH(fWidth, fHeight); }

    SkImageInfo makeWH(int w, int h) const { return Make(w, h, fColorType, fAlphaType, fColorSpace); }
    SkImageInfo makeColorType(SkColorType ct) const { return Make(fWidth, fHeight, ct, fAlphaType, fColorSpace); }
    SkImageInfo makeAlphaType(SkAlphaType at) const { return Make(fWidth, fHeight, fColorType, at, fColorSpace); }
    SkImageInfo makeColorSpace(sk_sp<SkColorSpace> cs) const {
        return Make(fWidth, fHeight, fColorType, fAlphaType, std::move(cs));
    }

    int bytesPerPixel() const { return SkColorTypeBytesPerPixel(fColorType); }
    // width * bytesPerPixel, or 0 when that does not fit in 32 bits.
    size_t minRowBytes() const;
    // A negative width counts as 0. The product is taken in 64 bits, so width 2^30 at 4 bytes per
    // pixel gives 2^32 instead of overflowing.
    uint64_t minRowBytes64() const { return static_cast<uint64_t>(fWidth > 0 ? fWidth : 0) * bytesPerPixel(); }
    // Bytes that height rows of rowBytes need (the last row only its pixels);
    // SIZE_MAX when it does not fit in size_t.
    size_t computeByteSize(size_t rowBytes) const;
    bool validRowBytes(size_t rowBytes) const;

    // Colour spaces compare by pointer, so two equal spaces held in separate objects make the
    // infos unequal.
    friend bool operator==(const SkImageInfo& a, const SkImageInfo& b) {
        return a.fWidth == b.fWidth && a.fHeight == b.fHeight && a.fColorType == b.fColorType &&
               a.fAlphaType == b.fAlphaType && a.fColorSpace == b.fColorSpace;
    }
    friend bool operator!=(const SkImageInfo& a, const SkImageInfo& b) { return !(a == b); }

private:
    // Reached only through Make, which every factory and make* method funnels into.
    SkImageInfo(int w, int h, SkColorType ct, SkAlphaType at, sk_sp<SkColorSpace> cs)
        : fColorSpace(std::move(cs)), fWidth(w), fHeight(h), fColorType(ct), fAlphaType(at) {}

    sk_sp<SkColorSpace> fColorSpace;
    int fWidth = 0;
    int fHeight = 0;
    SkColorType fColorType = kUnknown_SkColorType;
    SkAlphaType fAlphaType = kUnknown_SkAlphaType;
};
