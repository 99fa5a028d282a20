// A bitmap: image information plus (optionally) pixel memory, either owned
// (tryAllocPixels, shared by copies like Skia's pixel reference) or the
// caller's (setPixels, installPixels). A bitmap without pixels draws nothing.
#pragma once

#include <memory>

#include "SkColor.h"
#include "SkImageInfo.h"
#include "SkPixmap.h"
#include "SkRect.h"
#include "SkRefCnt.h"

class SK_API SkBitmap {
public:
    // Supplies pixel memory for a bitmap whose information is set.
    class SK_API Allocator : public SkRefCnt {
    public:
        virtual bool allocPixelRef(SkBitmap* bitmap) = 0;
    };

    SkBitmap() = default;
    SkBitmap(const SkBitmap&) = default;
    SkBitmap(SkBitmap&&) = default;
    SkBitmap& operator=(const SkBitmap&) = default;
    SkBitmap& operator=(SkBitmap&&) = default;
    ~SkBitmap() = default;

    const SkImageInfo& info() const { return fPixmap.info(); }
    int width() const { return info().width(); }
    int height() const { return info().height(); }
    SkColorType colorType() const { return info().colorType(); }
    SkAlphaType alphaType() const { return info().alphaType(); }
    SkColorSpace* colorSpace() const { return info().colorSpace(); }
    int bytesPerPixel() const { return info().bytesPerPixel(); }
    size_t rowBytes() const { return fPixmap.rowBytes(); }
    void* getPixels() const { return fPixmap.writable_addr(); }
    const SkPixmap& pixmap() const { return fPixmap; }
    size_t computeByteSize() const { return getPixels() ? info().computeByteSize(rowBytes()) : 0; }
    bool empty() const { return info().isEmpty(); }
    // No pixel memory attached.
    bool isNull() const { return getPixels() == nullptr; }
    bool drawsNothing() const { return empty() || isNull(); }
    bool isOpaque() const { return info().isOpaque(); }
    bool readyToDraw() const { return !isNull(); }

    void getBounds(SkIRect* bounds) const { *bounds = info().bounds(); }
    void getBounds(SkRect* bounds) const { *bounds = SkRect::Make(info().bounds()); }
    SkIRect bounds() const { return info().bounds(); }

    // Describes the pixels; rowBytes 0 means the minimum. Fails (and resets
    // the bitmap) for negative sizes, row bytes smaller than a row or a size
    // that does not fit in memory. Drops any pixels held.
    bool setInfo(const SkImageInfo& info, size_t rowBytes = 0);
    // Attaches caller-owned memory (nullptr detaches); the bitmap must have its
    // information set and the memory must hold height rows of rowBytes.
    void setPixels(void* pixels);
    bool installPixels(const SkImageInfo& info, void* pixels, size_t rowBytes);
    bool installPixels(const SkPixmap& pixmap) {
        return installPixels(pixmap.info(), pixmap.writable_addr(), pixmap.rowBytes());
    }
    // Allocates zeroed pixels; false (bitmap without pixels) when the size
    // overflows or memory is short.
    bool tryAllocPixels(const SkImageInfo& info, size_t rowBytes);
    bool tryAllocPixels(const SkImageInfo& info) { return tryAllocPixels(info, info.minRowBytes()); }
    bool tryAllocPixels() { return tryAllocPixels(info(), rowBytes()); }
    bool tryAllocPixels(Allocator* allocator);
    bool tryAllocN32Pixels(int width, int height, bool isOpaque = false);
    // As tryAllocPixels; a failure leaves a bitmap without pixels (Skia aborts).
    void allocPixels(const SkImageInfo& info, size_t rowBytes) { (void)tryAllocPixels(info, rowBytes); }
    void allocPixels(const SkImageInfo& info) { (void)tryAllocPixels(info); }
    void allocPixels() { (void)tryAllocPixels(); }
    void allocN32Pixels(int width, int height, bool isOpaque = false) {
        (void)tryAllocN32Pixels(width, height, isOpaque);
    }
    void reset();

    // Fills every pixel with the colour converted to the pixel format.
    void eraseColor(SkColor c) const;
    void eraseARGB(unsigned a, unsigned r, unsigned g, unsigned b) const { eraseColor(SkColorSetARGB(a, r, g, b)); }
    void erase(SkColor c, const SkIRect& area) const;

    // dst shares these pixels over the part of subset inside the bitmap;
    // false when they do not overlap or the bitmap has no pixels.
    bool extractSubset(SkBitmap* dst, const SkIRect& subset) const;
    bool peekPixels(SkPixmap* pixmap) const;

    void* getAddr(int x, int y) const { return fPixmap.writable_addr(x, y); }
    uint32_t* getAddr32(int x, int y) const { return fPixmap.writable_addr32(x, y); }
    uint16_t* getAddr16(int x, int y) const { return fPixmap.writable_addr16(x, y); }
    uint8_t* getAddr8(int x, int y) const { return fPixmap.writable_addr8(x, y); }
    SkColor getColor(int x, int y) const { return fPixmap.getColor(x, y); }

    // Keeps owned memory alive for bitmaps (and shaders) sharing it.
    struct Storage;

private:
    SkPixmap fPixmap;
    std::shared_ptr<Storage> fStorage;
};
