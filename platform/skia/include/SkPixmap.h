// A view of pixels: image information, address and row bytes; owns nothing.
#pragma once

#include "SkColor.h"
#include "SkImageInfo.h"

class SK_API SkPixmap {
public:
    SkPixmap() = default;
    SkPixmap(const SkImageInfo& info, const void* addr, size_t rowBytes)
        : fInfo(info), fPixels(addr), fRowBytes(rowBytes) {}

    // Back to the default: no pixels, zero row bytes and an unknown, empty info.
    void reset() { *this = SkPixmap(); }
    void reset(const SkImageInfo& info, const void* addr, size_t rowBytes) {
        fInfo = info;
        fPixels = addr;
        fRowBytes = rowBytes;
    }

    const SkImageInfo& info() const { return fInfo; }
    size_t rowBytes() const { return fRowBytes; }
    const void* addr() const { return fPixels; }
    // Casts away const on the stored pointer; the pixmap does not record whether the memory may be
    // written.
    void* writable_addr() const { return const_cast<void*>(fPixels); }
    int width() const { return fInfo.width(); }
    int height() const { return fInfo.height(); }
    SkColorType colorType() const { return fInfo.colorType(); }
    SkAlphaType alphaType() const { return fInfo.alphaType(); }
    SkIRect bounds() const { return fInfo.bounds(); }
    // Uses this pixmap's row bytes, so padding at the end of each row counts except after the last
    // row.
    size_t computeByteSize() const { return fInfo.computeByteSize(fRowBytes); }

    // No bounds check; x and y must lie inside bounds(). The offset is y * rowBytes + x *
    // bytesPerPixel. For example, (3, 2) with 64 row bytes and 4 bytes per pixel is 140 bytes in.
    const void* addr(int x, int y) const {
        return static_cast<const char*>(fPixels) + static_cast<size_t>(y) * fRowBytes +
               static_cast<size_t>(x) * fInfo.bytesPerPixel();
    }
    // Same address as addr(x, y) with const cast away; the caller must know the memory is
    // writable.
    void* writable_addr(int x, int y) const { return const_cast<void*>(addr(x, y)); }
    const uint8_t* addr8(int x, int y) const { return static_cast<const uint8_t*>(addr(x, y)); }
    const uint16_t* addr16(int x, int y) const { return static_cast<const uint16_t*>(addr(x, y)); }
    // The cast assumes a 4-byte colour type and suitably aligned rows.
    const uint32_t* addr32(int x, int y) const { return static_cast<const uint32_t*>(addr(x, y)); }
    uint8_t* writable_addr8(int x, int y) const { return const_cast<uint8_t*>(addr8(x, y)); }
    uint16_t* writable_addr16(int x, int y) const { return const_cast<uint16_t*>(addr16(x, y)); }
    uint32_t* writable_addr32(int x, int y) const { return const_cast<uint32_t*>(addr32(x, y)); }

    // The unpremultiplied colour at (x, y); 0 outside or without pixels.
    SkColor getColor(int x, int y) const;
    bool extractSubset(SkPixmap* subset, const SkIRect& area) const;

private:
    SkImageInfo fInfo;
    const void* fPixels = nullptr;
    size_t fRowBytes = 0;
};
