// Rectangles, image information, pixmaps and bitmaps.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "SkBitmap.h"
#include "SkColorPriv.h"
#include "SkColorSpace.h"
#include "SkImageInfo.h"
#include "SkPixmap.h"
#include "SkPoint.h"
#include "SkRect.h"

using namespace skpriv;

SkScalar SkPoint::length() const { return std::sqrt(fX * fX + fY * fY); }

// An empty overlap returns false and leaves this rectangle unchanged; touching edges (l == rt)
// count as empty.
bool SkIRect::intersect(const SkIRect& r) {
    int32_t l = SkTMax(fLeft, r.fLeft), t = SkTMax(fTop, r.fTop);
    int32_t rt = SkTMin(fRight, r.fRight), b = SkTMin(fBottom, r.fBottom);
    if (l >= rt || t >= b) return false;
    setLTRB(l, t, rt, b);
    return true;
}

void SkIRect::join(const SkIRect& r) {
    // Empty rectangles are ignored, and joining into an empty rectangle copies r, so an empty
    // start does not pull the union toward its coordinates.
    if (r.isEmpty()) return;
    if (isEmpty()) {
        *this = r;
        return;
    }
    setLTRB(SkTMin(fLeft, r.fLeft), SkTMin(fTop, r.fTop), SkTMax(fRight, r.fRight), SkTMax(fBottom, r.fBottom));
}

bool SkRect::isFinite() const {
    return std::isfinite(fLeft) && std::isfinite(fTop) && std::isfinite(fRight) && std::isfinite(fBottom);
}

// count <= 0 gives an empty rectangle; otherwise the result spans the min and max of all points,
// so a single point gives a zero-size rectangle at it.
void SkRect::setBounds(const SkPoint pts[], int count) {
    if (count <= 0) {
        setEmpty();
        return;
    }
    float l = pts[0].fX, t = pts[0].fY, r = l, b = t;
    for (int i = 1; i < count; i++) {
        l = SkTMin(l, pts[i].fX);
        r = SkTMax(r, pts[i].fX);
        t = SkTMin(t, pts[i].fY);
        b = SkTMax(b, pts[i].fY);
    }
    setLTRB(l, t, r, b);
}

void SkRect::sort() {
    if (fLeft > fRight) std::swap(fLeft, fRight);
    if (fTop > fBottom) std::swap(fTop, fBottom);
}

bool SkRect::intersect(const SkRect& r) {
    float l = SkTMax(fLeft, r.fLeft), t = SkTMax(fTop, r.fTop);
    float rt = SkTMin(fRight, r.fRight), b = SkTMin(fBottom, r.fBottom);
    // Written as a negation so that NaN edges fail too.
    if (!(l < rt && t < b)) return false;
    setLTRB(l, t, rt, b);
    return true;
}

void SkRect::join(const SkRect& r) {
    if (r.isEmpty()) return;
    if (isEmpty()) {
        *this = r;
        return;
    }
    setLTRB(SkTMin(fLeft, r.fLeft), SkTMin(fTop, r.fTop), SkTMax(fRight, r.fRight), SkTMax(fBottom, r.fBottom));
}

// Float to int for pixel edges: saturates instead of overflowing, NaN to 0.
static int32_t SatInt(double v) {
    // v == v is false only for NaN.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// floor(x + 0.5) rounds halves up: 2.5 gives 3 and -2.5 gives -2.
void SkRect::round(SkIRect* dst) const {
    dst->setLTRB(SatInt(std::floor(fLeft + 0.5)), SatInt(std::floor(fTop + 0.5)), SatInt(std::floor(fRight + 0.5)),
                 SatInt(std::floor(fBottom + 0.5)));
}

// Expands to whole pixels: a left edge of 1.2 gives 1 and a right edge of 3.01 gives 4.
void SkRect::roundOut(SkIRect* dst) const {
    dst->setLTRB(SatInt(std::floor(fLeft)), SatInt(std::floor(fTop)), SatInt(std::ceil(fRight)),
                 SatInt(std::ceil(fBottom)));
}

sk_sp<SkColorSpace> SkColorSpace::MakeSRGB() {
    static SkColorSpace* srgb = new SkColorSpace();  // never freed: shared by every image
    // Each call returns a new reference to the same object.
    return sk_ref_sp(srgb);
}

// Zero for types that have no size here; setInfo refuses them.
int SkColorTypeBytesPerPixel(SkColorType ct) {
    switch (ct) {
        case kAlpha_8_SkColorType:
        case kGray_8_SkColorType:
        case kIndex_8_SkColorType:
            return 1;
        case kRGB_565_SkColorType:
        case kARGB_4444_SkColorType:
            return 2;
        case kRGBA_8888_SkColorType:
        case kBGRA_8888_SkColorType:
            return 4;
        case kRGBA_F16_SkColorType:
            return 8;
        default:
            return 0;
    }
}

// The types Load and Store handle; erase draws nothing for the others.
bool SkColorTypeIsSupported(SkColorType ct) {
    return ct == kRGB_565_SkColorType || ct == kRGBA_8888_SkColorType || ct == kBGRA_8888_SkColorType ||
           ct == kGray_8_SkColorType || ct == kAlpha_8_SkColorType;
}

// Zero signals a row of more than 0x7FFFFFFF bytes; callers check minRowBytes64 first or treat 0
// as a refusal.
size_t SkImageInfo::minRowBytes() const {
    uint64_t rb = minRowBytes64();
    return rb > 0x7FFFFFFF ? 0 : static_cast<size_t>(rb);
}

size_t SkImageInfo::computeByteSize(size_t rowBytes) const {
    if (fHeight <= 0 || fWidth <= 0) return 0;
    // (height - 1) * rowBytes + width * bpp, checked in 64 bits so that the
    // 32-bit target refuses what does not fit rather than wrapping.
    uint64_t size = static_cast<uint64_t>(fHeight - 1) * rowBytes + minRowBytes64();
    // Returns SIZE_MAX as the refusal value that setInfo tests. For example, 10x3 RGBA with
    // rowBytes 48 gives 2*48 + 40 = 136.
    if (size / 2 > std::numeric_limits<size_t>::max() / 2 || (fHeight > 1 && rowBytes > size)) {
        return std::numeric_limits<size_t>::max();
    }
    return static_cast<size_t>(size);
}

// Rows must hold the full width and be a whole number of pixels; a zero-size type skips the
// multiple test.
bool SkImageInfo::validRowBytes(size_t rowBytes) const {
    if (rowBytes < minRowBytes64()) return false;
    int bpp = bytesPerPixel();
    return bpp == 0 || rowBytes % static_cast<size_t>(bpp) == 0;
}

SkColor SkPixmap::getColor(int x, int y) const {
    // Reads with no pixels or out of range return 0.
    if (!fPixels || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
    PM c = Load(colorType(), alphaType(), addr(x, y));
    // Fully transparent pixels return 0. Others are divided back by alpha, so premultiplied (0.25,
    // 0, 0, 0.5) gives red 128 at alpha 128.
    if (c.a <= 0) return 0;
    float inv = 1 / c.a;
    return SkColorSetARGB(ToUnorm(c.a, 255), ToUnorm(c.r * inv, 255), ToUnorm(c.g * inv, 255),
                          ToUnorm(c.b * inv, 255));
}

// Clips area to the pixmap. The subset points into the same pixels with the same rowBytes and
// copies nothing.
bool SkPixmap::extractSubset(SkPixmap* subset, const SkIRect& area) const {
    SkIRect r = area;
    if (!fPixels || !r.intersect(bounds())) return false;
    subset->reset(fInfo.makeWH(r.width(), r.height()), addr(r.fLeft, r.fTop), fRowBytes);
    return true;
}

// ---------------------------------------------------------------------------

struct SkBitmap::Storage {
    // Owns a calloc'd block that is freed when the last shared owner goes, so bitmaps made by
    // extractSubset keep it alive.
    explicit Storage(void* p) : pixels(p) {}
    ~Storage() { std::free(pixels); }
    void* pixels;
};

// The largest pixel block a bitmap allocates: far above any panel, far below
// what a 32-bit process can map.
static constexpr uint64_t kMaxAllocBytes = 1ull << 30;

bool SkBitmap::setInfo(const SkImageInfo& info, size_t rowBytes) {
    // Clears first, so any refusal leaves an empty bitmap.
    reset();
    if (info.width() < 0 || info.height() < 0) return false;
    if (info.colorType() == kUnknown_SkColorType) {
        // An unknown colour type keeps only the dimensions and accepts only rowBytes 0.
        fPixmap.reset(SkImageInfo::MakeUnknown(info.width(), info.height()), nullptr, 0);
        return rowBytes == 0;
    }
    if (info.bytesPerPixel() == 0) return false;
    // rowBytes 0 asks for the tightest rows; for example, 100 RGBA pixels give 400.
    if (rowBytes == 0) {
        if (info.minRowBytes64() > 0x7FFFFFFF) return false;
        rowBytes = info.minRowBytes();
    }
    if (!info.validRowBytes(rowBytes) || rowBytes > 0x7FFFFFFF) return false;
    if (info.computeByteSize(rowBytes) == std::numeric_limits<size_t>::max()) return false;
    fPixmap.reset(info, nullptr, rowBytes);
    return true;
}

void SkBitmap::setPixels(void* pixels) {
    fStorage.reset();
    // Formats without a size get no pixels. Installed memory is not owned, because Storage is
    // cleared, so the caller must keep it alive.
    if (info().colorType() == kUnknown_SkColorType || info().bytesPerPixel() == 0) pixels = nullptr;
    fPixmap.reset(info(), pixels, rowBytes());
}

bool SkBitmap::installPixels(const SkImageInfo& info, void* pixels, size_t rowBytes) {
    if (!setInfo(info, rowBytes)) return false;
    setPixels(pixels);
    return true;
}

bool SkBitmap::tryAllocPixels(const SkImageInfo& info, size_t rowBytes) {
    if (!setInfo(info, rowBytes)) return false;
    size_t size = this->info().computeByteSize(this->rowBytes());
    // Above kMaxAllocBytes the info stays set but has no pixels; 16384x16384 RGBA, exactly 1 GiB,
    // still passes.
    if (size > kMaxAllocBytes) {
        fPixmap.reset(this->info(), nullptr, this->rowBytes());
        return false;
    }
    // Zeroed, so a partly decoded image shows transparent rather than garbage.
    void* mem = std::calloc(size ? size : 1, 1);
    if (!mem) return false;
    fStorage = std::make_shared<Storage>(mem);
    fPixmap.reset(this->info(), mem, this->rowBytes());
    return true;
}

bool SkBitmap::tryAllocPixels(Allocator* allocator) {
    // A null allocator falls back to the default heap allocation.
    if (!allocator) return tryAllocPixels();
    return allocator->allocPixelRef(this);
}

bool SkBitmap::tryAllocN32Pixels(int width, int height, bool isOpaque) {
    return tryAllocPixels(SkImageInfo::MakeN32Premul(width, height)
                              .makeAlphaType(isOpaque ? kOpaque_SkAlphaType : kPremul_SkAlphaType));
}

void SkBitmap::reset() {
    fStorage.reset();
    fPixmap.reset();
}

void SkBitmap::eraseColor(SkColor c) const { erase(c, bounds()); }

void SkBitmap::erase(SkColor c, const SkIRect& area) const {
    SkIRect r = area;
    // Draws nothing for empty or pixel-less bitmaps, for unsupported formats, or for an area
    // outside the bounds; otherwise the area is clipped.
    if (drawsNothing() || !SkColorTypeIsSupported(colorType()) || !r.intersect(bounds())) return;
    // One pixel in the bitmap's format, then copied along every row.
    uint8_t px[4] = {0, 0, 0, 0};
    PM pm = Premul(c);
    if (isOpaque()) pm.a = 1;
    Store(colorType(), alphaType(), px, pm);
    int bpp = bytesPerPixel();
    for (int y = r.fTop; y < r.fBottom; y++) {
        uint8_t* row = getAddr8(0, y) + static_cast<size_t>(r.fLeft) * bpp;
        int n = r.width();
        // Fills by pixel size: one-byte formats use memset, while two- and four-byte formats
        // repeat the packed value.
        if (bpp == 1) {
            std::memset(row, px[0], n);
        } else if (bpp == 2) {
            uint16_t v;
            std::memcpy(&v, px, 2);
            uint16_t* p = reinterpret_cast<uint16_t*>(row);
            for (int i = 0; i < n; i++) p[i] = v;
        } else {
            uint32_t v;
            std::memcpy(&v, px, 4);
            uint32_t* p = reinterpret_cast<uint32_t*>(row);
            for (int i = 0; i < n; i++) p[i] = v;
        }
    }
}

bool SkBitmap::extractSubset(SkBitmap* dst, const SkIRect& subset) const {
    SkIRect r = subset;
    if (!dst || isNull() || !r.intersect(bounds())) return false;
    SkBitmap out;
    // The subset views the same pixels and shares fStorage, so the memory lives as long as either
    // bitmap.
    out.fPixmap.reset(info().makeWH(r.width(), r.height()), getAddr(r.fLeft, r.fTop), rowBytes());
    out.fStorage = fStorage;
    *dst = std::move(out);
    return true;
}

bool SkBitmap::peekPixels(SkPixmap* pixmap) const {
    // Null bitmaps give false; a null pixmap pointer just tests whether pixels exist.
    if (isNull()) return false;
    if (pixmap) *pixmap = fPixmap;
    return true;
}
