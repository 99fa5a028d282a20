/*
 * Writes horizontal spans of a paint's colour or bitmap shader into a destination pixmap, clipped
 * to a rectangle. init must run first: it clips to the pixmap, records the blend mode, colour
 * filter and paint alpha, and picks a strategy. The strategy is one of a precomputed span writer,
 * an integer source-over for translucent colours on premultiplied 32-bit pixels, or a general
 * float path. blitH, blitAntiH and blitColors each trim their span with clipSpan and dispatch on
 * that choice. Whatever no fast path handles falls through to blendPixel, fed by sourceAt.
 */
#include "SkBlitter.h"

#include <algorithm>
#include <cstring>

namespace skpriv {

// Returns false when nothing can be drawn: the pixmap has no pixels, the clip misses the pixmap,
// the colour type is unsupported, the blend mode is unsupported or kDst, or the shader is empty.
// The store choice and span writer are reset first.
bool Blitter::init(const SkPixmap& dst, const SkIRect& clip, const SkPaint& paint) {
    fStore = kStoreNone;
    fWriter = {};
    fWriter.lastTileRow = -1;
    fDst = dst;
    fClip = clip;
    if (!dst.addr() || !fClip.intersect(dst.bounds())) return false;
    // Every int with magnitude up to 2^24 converts to float exactly, so fClipExact says whether
    // the float clip edges below equal the integer ones.
    constexpr int kExact = 1 << 24;
    fClipExact = fClip.fLeft >= -kExact && fClip.fTop >= -kExact && fClip.fRight <= kExact && fClip.fBottom <= kExact;
    const float l = static_cast<float>(fClip.fLeft), t = static_cast<float>(fClip.fTop);
    const float r = static_cast<float>(fClip.fRight), b = static_cast<float>(fClip.fBottom);
    const float lo[4] = {l, t, l, t}, hi[4] = {r, b, r, b};
    std::memcpy(fClipLo, lo, sizeof(lo));
    std::memcpy(fClipHi, hi, sizeof(hi));
    fWriter.pixels = static_cast<uint8_t*>(dst.writable_addr());
    fWriter.rowBytes = dst.rowBytes();
    fWriter.clip = fClip;
    fCT = dst.colorType();
    fAT = dst.alphaType();
    fBpp = dst.info().bytesPerPixel();
    if (!SkColorTypeIsSupported(fCT)) return false;
    fMode = paint.getBlendMode();
    if (!BlendModeSupported(fMode) || fMode == SkBlendMode::kDst) return false;
    fFilter = paint.getColorFilter();
    // Paint alpha as 0..1, multiplied into shader and blitColors sources.
    fAlpha = paint.getAlpha() * (1.0f / 255);

    SkShader* shader = paint.getShader();
    if (shader) {
        if (shader->isEmpty()) return false;
        fTile = shader->tile();
        bool fastMode = fMode == SkBlendMode::kSrc || fMode == SkBlendMode::kSrcOver;
        bool fastType = fCT == kRGBA_8888_SkColorType || fCT == kRGB_565_SkColorType || fCT == kGray_8_SkColorType;
        // With an opaque tile, an opaque paint and no filter, source-over reduces to a copy. So
        // the tile's pixels, already converted to the destination's format, can be stored
        // directly.
        fKind = fTile->opaque && fastMode && fastType && !fFilter && paint.getAlpha() == 255 &&
                        fAT != kUnpremul_SkAlphaType
                    ? kShaderFast
                    : kGeneral;
        // The span writer handles only unmapped tiles that repeat in x; other tile modes take the
        // per-pixel path in blitH.
        if (fKind == kShaderFast && !fTile->hasLocalMatrix && fTile->tmx == SkShader::kRepeat_TileMode) {
            fStore = fBpp == 1 ? kStoreTile8 : fBpp == 2 ? kStoreTile16 : kStoreTile32;
            const SkShader::Tile& t = *fTile;
            const bool runs = !t.run565.empty();
            SpanWriter& w = fWriter;
            w.runPeriod = runs ? t.runPeriod : 0;
            // With precomputed runs the writer steps by runStride pixels, otherwise by the tile
            // width; either is scaled to bytes.
            w.runStride = static_cast<size_t>(runs ? t.runStride : t.w) * fBpp;
            w.tileW = t.w;
            w.tileH = t.h;
            // w & (w - 1) is zero for powers of two, so w = 8 gives mask 7. A width such as 6
            // gives -1 instead.
            w.tileMask = (t.w & (t.w - 1)) == 0 ? t.w - 1 : -1;
            // A fixed-point reciprocal of the width, 2^40 / w rounded up; for example, w = 3 gives
            // 366503875926. Widths of 2^16 or more get 0.
            w.tileDiv = t.w < (1 << 16) ? (uint64_t{1} << 40) / static_cast<uint64_t>(t.w) + 1 : 0;
            w.tmy = t.tmy;
            // runBase points at the table whose pixel size matches the destination: gray bytes,
            // 565 words or 32-bit RGBA.
            if (fBpp == 1) w.runBase = runs ? t.runG8.data() : t.g8.data();
            if (fBpp == 2) w.runBase = reinterpret_cast<const uint8_t*>(runs ? t.run565.data() : t.px565.data());
            if (fBpp == 4) w.runBase = reinterpret_cast<const uint8_t*>(runs ? t.runRgba.data() : t.rgba.data());
        }
        return true;
    }

    SkColor c = paint.getColor();
    // The filter is applied once to the paint colour, because every pixel receives the same
    // colour.
    if (fFilter) c = fFilter->filterColor(c);
    fColor = Premul(c);
    // Source-over with an opaque colour is a plain store, as are source mode
    // and clear (which stores transparent black).
    if (fMode == SkBlendMode::kClear) fColor = {0, 0, 0, 0};
    if (fMode == SkBlendMode::kSrc || fMode == SkBlendMode::kClear ||
        (fMode == SkBlendMode::kSrcOver && SkColorGetA(c) == 255)) {
        // Zeroed so that bytes beyond a 1- or 2-byte pixel stay 0 in fValue.
        uint8_t px[4] = {0, 0, 0, 0};
        Store(fCT, fAT, px, fColor);
        std::memcpy(&fValue, px, 4);
        fKind = kSolid;
        if (fBpp == 1) {
            // Multiplying copies the pixel across a 64-bit word: byte 0x3C becomes
            // 0x3C3C3C3C3C3C3C3C. The 16- and 32-bit cases repeat the pixel four and two times.
            fWriter.fill = (fValue & 0xFF) * 0x0101010101010101ull;
            fStore = kStoreSolid8;
        } else if (fBpp == 2) {
            fWriter.fill = (fValue & 0xFFFF) * 0x0001000100010001ull;
            fStore = kStoreSolid16;
        } else {
            fWriter.fill = fValue * 0x0000000100000001ull;
            fStore = kStoreSolid32;
        }
    } else if (fMode == SkBlendMode::kSrcOver && fAT == kPremul_SkAlphaType &&
               (fCT == kRGBA_8888_SkColorType || fCT == kBGRA_8888_SkColorType)) {
        // Translucent colour over 32-bit pixels: Skia's integer blend,
        // src + dst * (256 - src alpha) / 256 per channel, with the colour
        // premultiplied by rounding r * a / 255.
        auto mul = [](unsigned c, unsigned a) {
            // (p + (p >> 8)) >> 8 is a rounded division by 255. For example, c = 255 and a = 128
            // gives p = 32768, then (32768 + 128) >> 8 = 128.
            unsigned p = c * a + 128;
            return (p + (p >> 8)) >> 8;
        };
        unsigned a = SkColorGetA(c), r = mul(SkColorGetR(c), a), g = mul(SkColorGetG(c), a), b = mul(SkColorGetB(c), a);
        // Swapping puts blue in the low byte, so the packed word matches BGRA storage.
        if (fCT == kBGRA_8888_SkColorType) std::swap(r, b);
        fValue = r | g << 8 | b << 16 | a << 24;
        fKind = kSolidOver32;
    } else {
        fKind = kGeneral;
    }
    return true;
}

// Coverage below 255 first scales every premultiplied source channel by (coverage + 1) / 256. Each
// destination channel is then multiplied by 256 minus the scaled source alpha, shifted down 8 and
// added to the source, with sums clamped to 255. For example, source alpha 128 gives inv 128, and
// a destination channel of 200 adds 100.
void Blitter::over32(uint32_t* d, int n, unsigned coverage) const {
    uint32_t src = fValue;
    if (coverage < 255) {
        unsigned scale = coverage + 1;
        src = ((src & 0xFF) * scale >> 8) | (((src >> 8) & 0xFF) * scale >> 8) << 8 |
              (((src >> 16) & 0xFF) * scale >> 8) << 16 | ((src >> 24) * scale >> 8) << 24;
    }
    // Derived from the scaled alpha, so partial coverage also lets more of the destination show
    // through.
    unsigned inv = 256 - (src >> 24);
    for (int i = 0; i < n; i++) {
        uint32_t v = d[i], out = 0;
        for (int sh = 0; sh < 32; sh += 8) {
            unsigned c = ((src >> sh) & 0xFF) + ((((v >> sh) & 0xFF) * inv) >> 8);
            out |= (c > 255 ? 255u : c) << sh;
        }
        d[i] = out;
    }
}

// Trims [x, x + w) to the clip in 64 bits, so x + w cannot overflow. skip tells callers how many
// leading entries of their per-pixel arrays to pass over. For example, with clip left 10, x = 4
// and w = 20, the result is x 10, w 14 and skip 6, provided the clip's right edge is at least 24.
bool Blitter::clipSpan(int& x, int y, int& w, int* skip) const {
    if (y < fClip.fTop || y >= fClip.fBottom || w <= 0) return false;
    int64_t l = SkTMax<int64_t>(x, fClip.fLeft);
    int64_t r = SkTMin<int64_t>(static_cast<int64_t>(x) + w, fClip.fRight);
    if (l >= r) return false;
    if (skip) *skip = static_cast<int>(l - x);
    x = static_cast<int>(l);
    w = static_cast<int>(r - l);
    return true;
}

PM Blitter::sourceAt(int x, int y) const {
    // Without a shader every pixel gets the same premultiplied colour prepared by init.
    if (!fTile) return fColor;
    // Tile pixels hold red in the low byte and alpha in the high byte, premultiplied.
    uint32_t v = fTile->rgba[fTile->pixelIndex(x, y)];
    PM c = {(v & 0xFF) * (1.0f / 255), ((v >> 8) & 0xFF) * (1.0f / 255), ((v >> 16) & 0xFF) * (1.0f / 255),
            (v >> 24) * (1.0f / 255)};
    c = {c.r * fAlpha, c.g * fAlpha, c.b * fAlpha, c.a * fAlpha};
    // The filter works on unpremultiplied colour: alpha is divided out, the colour filtered, then
    // multiplied back in. A fully transparent pixel is passed as all zeros, since its colour
    // cannot be recovered.
    if (fFilter && c.a > 0) {
        float u[4] = {c.r / c.a, c.g / c.a, c.b / c.a, c.a};
        fFilter->filterUnpremul(u);
        c = {u[0] * u[3], u[1] * u[3], u[2] * u[3], u[3]};
    } else if (fFilter) {
        float u[4] = {0, 0, 0, 0};
        fFilter->filterUnpremul(u);
        c = {u[0] * u[3], u[1] * u[3], u[2] * u[3], u[3]};
    }
    return c;
}

// Blends at full strength, then moves from the old pixel toward the result by coverage. For
// example, coverage 0.25 goes a quarter of the way.
void Blitter::blendPixel(uint8_t* p, const PM& s, float coverage) const {
    PM d = Load(fCT, fAT, p);
    PM r = Blend(fMode, s, d);
    if (coverage < 1) {
        r = {d.r + (r.r - d.r) * coverage, d.g + (r.g - d.g) * coverage, d.b + (r.b - d.b) * coverage,
             d.a + (r.a - d.a) * coverage};
    }
    Store(fCT, fAT, p, r);
}

void Blitter::blitH(int x, int y, int w) {
    if (!clipSpan(x, y, w, nullptr)) return;
    // A precomputed writer, when init chose one, handles the whole span. kStoreNone falls through
    // to the per-kind paths.
    switch (fStore) {
        case kStoreSolid8: return fWriter.span<kStoreSolid8>(x, x + w, y);
        case kStoreSolid16: return fWriter.span<kStoreSolid16>(x, x + w, y);
        case kStoreSolid32: return fWriter.span<kStoreSolid32>(x, x + w, y);
        case kStoreTile8: return fWriter.span<kStoreTile8>(x, x + w, y);
        case kStoreTile16: return fWriter.span<kStoreTile16>(x, x + w, y);
        case kStoreTile32: return fWriter.span<kStoreTile32>(x, x + w, y);
        case kStoreNone: break;
    }
    uint8_t* row = static_cast<uint8_t*>(fDst.writable_addr(x, y));
    switch (fKind) {
        case kSolid:
            if (fBpp == 1) {
                std::memset(row, static_cast<int>(fValue & 0xFF), static_cast<size_t>(w));
            } else if (fBpp == 2) {
                std::fill_n(reinterpret_cast<uint16_t*>(row), w, static_cast<uint16_t>(fValue));
            } else {
                std::fill_n(reinterpret_cast<uint32_t*>(row), w, fValue);
            }
            return;
        case kSolidOver32:
            over32(reinterpret_cast<uint32_t*>(row), w, 255);
            return;
        case kShaderFast: {
            const SkShader::Tile& t = *fTile;
            // A local matrix needs per-pixel mapping, so it takes the general path.
            if (t.hasLocalMatrix) break;
            // One tile row serves the whole span; walk it with a wrapping index.
            size_t rowBase = static_cast<size_t>(SkShader::Tile::Index(y, t.h, t.tmy)) * t.w;
            if (t.tmx == SkShader::kRepeat_TileMode) {
                int tx = SkShader::Tile::Index(x, t.w, t.tmx);
                if (fCT == kRGB_565_SkColorType) {
                    const uint16_t* src = t.px565.data() + rowBase;
                    uint16_t* d = reinterpret_cast<uint16_t*>(row);
                    for (int i = 0; i < w; i++) {
                        d[i] = src[tx];
                        // Wraps the index by comparison instead of taking a remainder for every
                        // pixel.
                        if (++tx == t.w) tx = 0;
                    }
                } else if (fCT == kGray_8_SkColorType) {
                    const uint8_t* src = t.g8.data() + rowBase;
                    for (int i = 0; i < w; i++) {
                        row[i] = src[tx];
                        if (++tx == t.w) tx = 0;
                    }
                } else {
                    const uint32_t* src = t.rgba.data() + rowBase;
                    uint32_t* d = reinterpret_cast<uint32_t*>(row);
                    for (int i = 0; i < w; i++) {
                        d[i] = src[tx];
                        if (++tx == t.w) tx = 0;
                    }
                }
                return;
            }
            // Clamp and mirror tiling resolve each x through Index.
            for (int i = 0; i < w; i++) {
                size_t idx = rowBase + SkShader::Tile::Index(static_cast<int64_t>(x) + i, t.w, t.tmx);
                if (fCT == kRGB_565_SkColorType) {
                    reinterpret_cast<uint16_t*>(row)[i] = t.px565[idx];
                } else if (fCT == kGray_8_SkColorType) {
                    row[i] = t.g8[idx];
                } else {
                    reinterpret_cast<uint32_t*>(row)[i] = t.rgba[idx];
                }
            }
            return;
        }
        case kGeneral:
            break;
    }
    // General path: every pixel gets a full float load, blend and store.
    for (int i = 0; i < w; i++) blendPixel(row + static_cast<size_t>(i) * fBpp, sourceAt(x + i, y), 1);
}

void Blitter::blitAntiH(int x, int y, const uint8_t* coverage, int n) {
    int skip = 0;
    if (!clipSpan(x, y, n, &skip)) return;
    coverage += skip;
    uint8_t* row = static_cast<uint8_t*>(fDst.writable_addr(x, y));
    for (int i = 0; i < n; i++) {
        uint8_t c = coverage[i];
        // Zero coverage leaves the pixel untouched, even for modes such as clear.
        if (c == 0) continue;
        if (fKind == kSolidOver32) {
            over32(reinterpret_cast<uint32_t*>(row) + i, 1, c);
        } else if (c == 255 && fKind != kGeneral) {
            // Full coverage on a fast kind reuses blitH for one pixel; the pixel is already inside
            // the clip.
            blitH(x + i, y, 1);
        } else {
            blendPixel(row + static_cast<size_t>(i) * fBpp, sourceAt(x + i, y), c * (1.0f / 255));
        }
    }
}

// Colours arrive premultiplied. They are scaled by paint alpha, passed through the filter if there
// is one, and blended at full coverage.
void Blitter::blitColors(int x, int y, const PM* colors, int n) {
    int skip = 0;
    if (!clipSpan(x, y, n, &skip)) return;
    colors += skip;
    uint8_t* row = static_cast<uint8_t*>(fDst.writable_addr(x, y));
    for (int i = 0; i < n; i++) {
        PM c = colors[i];
        c = {c.r * fAlpha, c.g * fAlpha, c.b * fAlpha, c.a * fAlpha};
        if (fFilter) {
            // Transparent input keeps zeros for red, green and blue, since dividing by zero alpha
            // cannot recover them.
            float u[4] = {0, 0, 0, c.a};
            if (c.a > 0) {
                u[0] = c.r / c.a;
                u[1] = c.g / c.a;
                u[2] = c.b / c.a;
            }
            fFilter->filterUnpremul(u);
            c = {u[0] * u[3], u[1] * u[3], u[2] * u[3], u[3]};
        }
        blendPixel(row + static_cast<size_t>(i) * fBpp, c, 1);
    }
}

}  // namespace skpriv
