// Writes spans of covered pixels into a pixmap with a paint's colour, shader,
// colour filter and blend mode. Every span is clipped here again, so a
// rasteriser error can never write outside the clip.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "SkColorPriv.h"
#include "SkPaint.h"
#include "SkPixmap.h"
#include "SkRect.h"
#include "SkShaderPriv.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SK_BLITTER_AVX2 1
#endif

namespace skpriv {

class Blitter {
public:
    // False when the paint draws nothing here (empty clip or shader, the
    // destination blend mode, an unsupported mode or pixel format).
    bool init(const SkPixmap& dst, const SkIRect& clip, const SkPaint& paint);

    const SkIRect& clip() const { return fClip; }

    // The clip's edges as floats, {left, top, left, top} and {right, bottom,
    // right, bottom}, for a rasteriser's test of whether points lie inside;
    // null unless the clip lies within 2^24 of the origin, where they are
    // exact.
    const float* clipFloatsLo() const { return fClipExact ? fClipLo : nullptr; }
    const float* clipFloatsHi() const { return fClipHi; }

    // Fully covered pixels [x, x + w) of row y.
    void blitH(int x, int y, int w);

    // The stores that need no reading of the destination, told apart once
    // per draw so that a rasteriser can pick a span writer outside its row
    // loop: a solid value, or a repeat-tiled shader's pixels, of 1, 2 or 4
    // bytes.
    enum SpanStore { kStoreNone, kStoreSolid8, kStoreSolid16, kStoreSolid32, kStoreTile8, kStoreTile16, kStoreTile32 };
    SpanStore spanStore() const { return fStore; }

    // What those stores need, by value: a rasteriser keeps a copy of its own,
    // so that writing pixels (which may alias anything a pointer reaches)
    // does not make the compiler reload it for every span.
    struct SpanWriter {
        uint8_t* pixels;
        size_t rowBytes;
        SkIRect clip;
        uint64_t fill;  // a solid pixel repeated over 8 bytes
        // The rows a tiled span copies from: runStride bytes apart, repeated
        // out to runPeriod pixels (0: the tile's own rows, tileW wide);
        // tileMask is tileW - 1 for a power-of-two width, else -1.
        const uint8_t* runBase;
        size_t runStride;
        int runPeriod, tileW, tileH, tileMask;
        // For another width below 2^16, x / tileW of an x below 2^24 is
        // (x * tileDiv) >> 40: the error of the rounded-up reciprocal stays
        // below 2^-16 < 1 / tileW, too little to reach the next integer. A
        // pen's runs start at every x, and a division per run is slow.
        uint64_t tileDiv;
        SkShader::TileMode tmy;
        // The tile row of the last span, so that consecutive rows step to
        // the next tile row without a division.
        int lastY, lastTileRow;

        // Fully covered pixels [x0, x1) of row y with store S (clipped again
        // here, like every span).
        // (Always inlined: a rasteriser calls it for every run, and a call
        // would keep the writer in memory rather than in registers.)
        template <SpanStore S>
        __attribute__((always_inline)) void span(int x0, int x1, int y);
        // span for a run its caller has already clipped: clip.fLeft <= x0,
        // x0 < x1 <= clip.fRight and y inside the clip. A capsule's rows
        // are clamped there as they are computed, and a pen's runs are a few
        // pixels, where a second clip costs as much as the store.
        template <SpanStore S>
        __attribute__((always_inline)) void spanIn(int x0, int x1, int y);
#if defined(SK_BLITTER_AVX2)
        // span for code built for AVX2 (only such code may call it): a run
        // longer than 32 bytes, solid or copied from a tile's repeated rows,
        // takes 32-byte moves, half as many as of 16 bytes.
        template <SpanStore S>
        __attribute__((target("avx2"), always_inline)) void spanWide(int x0, int x1, int y);
        // spanWide for a run that spanIn may take.
        template <SpanStore S>
        __attribute__((target("avx2"), always_inline)) void spanWideIn(int x0, int x1, int y);
#endif

    private:
        int tileRow(int y);
        int tileX(int x0) const;
        template <typename T>
        __attribute__((always_inline)) void tileSpan(T* d, int x0, int y, int n);
    };
    const SpanWriter& spanWriter() const { return fWriter; }

    // Pixels x .. x + n - 1 of row y with coverage 0-255 each.
    void blitAntiH(int x, int y, const uint8_t* coverage, int n);
    // Row of source colours (already premultiplied) through the paint's
    // alpha, filter and blend mode; used to draw bitmaps.
    void blitColors(int x, int y, const PM* colors, int n);

private:
    enum Kind { kSolid, kSolidOver32, kShaderFast, kGeneral };

    bool clipSpan(int& x, int y, int& w, int* skip) const;
    PM sourceAt(int x, int y) const;
    void blendPixel(uint8_t* p, const PM& s, float coverage) const;

    SkPixmap fDst;
    SkIRect fClip;
    alignas(16) float fClipLo[4] = {0, 0, 0, 0};
    alignas(16) float fClipHi[4] = {0, 0, 0, 0};
    bool fClipExact = false;
    Kind fKind = kGeneral;
    SkColorType fCT = kUnknown_SkColorType;
    SkAlphaType fAT = kUnknown_SkAlphaType;
    int fBpp = 0;
    SkBlendMode fMode = SkBlendMode::kSrcOver;
    PM fColor = {0, 0, 0, 0};           // solid source, filtered and premultiplied
    float fAlpha = 1;                    // paint alpha applied to shader and bitmap colours
    const SkColorFilter* fFilter = nullptr;
    const SkShader::Tile* fTile = nullptr;
    uint32_t fValue = 0;                 // the stored pixel of kSolid, the source of kSolidOver32
    void over32(uint32_t* d, int n, unsigned coverage) const;

    SpanStore fStore = kStoreNone;
    SpanWriter fWriter = {};
};

namespace span {

// Moves of 16 and 8 bytes, the last one ending at the span's end and
// overlapping its predecessor: rewriting a pixel with the same value is
// harmless, and a short pen span needs no loop tail.
// A vector type, so that a move is one 16-byte store rather than two of 8.
typedef uint64_t Bytes16 __attribute__((vector_size(16)));

// Calls move(i) for 16-byte moves at offsets i that together cover
// [0, bytes), 16 <= bytes <= 64: two or four of them rather than a loop
// whose exit a pen's varying run lengths mispredict.
template <typename Move>
inline void Spans64(size_t bytes, Move move) {
    move(0);
    if (bytes > 32) {
        move(16);
        move(bytes - 32);
    }
    move(bytes - 16);
}

// The same for 16 <= bytes <= 128, for copies: a wide pen's run of a tile
// in four-byte pixels (80 bytes at width 20) is four to eight moves, not a
// loop of a varying count.
template <typename Move>
inline void Spans128(size_t bytes, Move move) {
    if (bytes <= 64) {
        Spans64(bytes, move);
        return;
    }
    move(0);
    move(16);
    move(32);
    move(48);
    if (bytes > 96) {
        move(bytes - 64);
        move(bytes - 48);
    }
    move(bytes - 32);
    move(bytes - 16);
}

// n (>= 1) pixels of size T from s to d.
template <typename T>
inline void Copy(T* d, const T* s, int n) {
    if (n <= 4) {  // as in Fill
        const int i1 = n > 1, i2 = n > 2 ? 2 : 0;
        d[0] = s[0];
        d[i1] = s[i1];
        d[i2] = s[i2];
        d[n - 1] = s[n - 1];
        return;
    }
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    uint8_t* db = reinterpret_cast<uint8_t*>(d);
    const uint8_t* sb = reinterpret_cast<const uint8_t*>(s);
    if (bytes >= 16) {
        struct Pair {
            uint64_t lo, hi;
        } v;
        auto move = [&](size_t i) {
            std::memcpy(&v, sb + i, 16);
            std::memcpy(db + i, &v, 16);
        };
        if (bytes <= 128) {
            Spans128(bytes, move);
            return;
        }
        for (size_t i = 0; i + 16 < bytes; i += 16) move(i);
        move(bytes - 16);
    } else if (bytes >= 8) {
        uint64_t a, b;
        std::memcpy(&a, sb, 8);
        std::memcpy(&b, sb + bytes - 8, 8);
        std::memcpy(db, &a, 8);
        std::memcpy(db + bytes - 8, &b, 8);
    } else {
        for (int i = 0; i < n; i++) d[i] = s[i];
    }
}

// n (>= 1) pixels of the value whose copies fill the 8 bytes of v.
template <typename T>
inline void Fill(T* d, uint64_t v, int n) {
    if (n <= 4) {
        // A thin pen's run: two stores of one pixel, or of two for three or
        // four pixels (a store's cost, not its width, is what counts here).
        if (n <= 2) {
            const T p = static_cast<T>(v);
            d[0] = p;
            d[n - 1] = p;
        } else {
            std::memcpy(d, &v, 2 * sizeof(T));
            std::memcpy(d + n - 2, &v, 2 * sizeof(T));
        }
        return;
    }
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    uint8_t* db = reinterpret_cast<uint8_t*>(d);
    if (bytes >= 16) {
        const Bytes16 vv = {v, v};
        auto put = [&](size_t i) { std::memcpy(db + i, &vv, 16); };
        if (bytes <= 64) {
            Spans64(bytes, put);
            return;
        }
        for (size_t i = 0; i + 16 < bytes; i += 16) put(i);
        put(bytes - 16);
    } else if (bytes >= 8) {
        std::memcpy(db, &v, 8);
        std::memcpy(db + bytes - 8, &v, 8);
    } else if (bytes >= 4) {
        const uint32_t w = static_cast<uint32_t>(v);
        std::memcpy(db, &w, 4);
        std::memcpy(db + bytes - 4, &w, 4);
    } else if (bytes >= 2) {
        const uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(db, &h, 2);
        std::memcpy(db + bytes - 2, &h, 2);
    } else {
        *db = static_cast<uint8_t>(v);
    }
}

}  // namespace span

inline int Blitter::SpanWriter::tileRow(int y) {
    if (y == lastY + 1 && lastTileRow >= 0 && tmy == SkShader::kRepeat_TileMode) {
        if (++lastTileRow == tileH) lastTileRow = 0;
    } else {
        lastTileRow = SkShader::Tile::Index(y, tileH, tmy);
    }
    lastY = y;
    return lastTileRow;
}

inline int Blitter::SpanWriter::tileX(int x0) const {
    // x0 is in the clip, never negative.
    if (tileMask >= 0) return x0 & tileMask;
    if (tileDiv && x0 < (1 << 24)) return x0 - static_cast<int>((static_cast<uint64_t>(x0) * tileDiv) >> 40) * tileW;
    return x0 % tileW;
}

template <typename T>
inline void Blitter::SpanWriter::tileSpan(T* d, int x0, int y, int n) {
    int tx = tileX(x0);
    const T* src = reinterpret_cast<const T*>(runBase + static_cast<size_t>(tileRow(y)) * runStride);
    if (runPeriod > 0) {
        while (n > runPeriod) {
            span::Copy(d, src + tx, runPeriod);
            d += runPeriod;
            n -= runPeriod;
        }
        span::Copy(d, src + tx, n);
        return;
    }
    while (n > 0) {
        const int run = n < tileW - tx ? n : tileW - tx;
        span::Copy(d, src + tx, run);
        d += run;
        n -= run;
        tx = 0;
    }
}

template <Blitter::SpanStore S>
inline void Blitter::SpanWriter::span(int x0, int x1, int y) {
    if (x0 < clip.fLeft) x0 = clip.fLeft;
    if (x1 > clip.fRight) x1 = clip.fRight;
    if (x0 >= x1 || y < clip.fTop || y >= clip.fBottom) return;
    spanIn<S>(x0, x1, y);
}

template <Blitter::SpanStore S>
inline void Blitter::SpanWriter::spanIn(int x0, int x1, int y) {
    const int n = x1 - x0;
    uint8_t* row = pixels + static_cast<size_t>(y) * rowBytes;
    if (S == kStoreSolid8) span::Fill(row + x0, fill, n);
    if (S == kStoreSolid16) span::Fill(reinterpret_cast<uint16_t*>(row) + x0, fill, n);
    if (S == kStoreSolid32) span::Fill(reinterpret_cast<uint32_t*>(row) + x0, fill, n);
    if (S == kStoreTile8) tileSpan(row + x0, x0, y, n);
    if (S == kStoreTile16) tileSpan(reinterpret_cast<uint16_t*>(row) + x0, x0, y, n);
    if (S == kStoreTile32) tileSpan(reinterpret_cast<uint32_t*>(row) + x0, x0, y, n);
}

#if defined(SK_BLITTER_AVX2)
namespace span {

// Copy for n pixels of more than 32 bytes, 32 bytes a move, the last one
// ending at the run's end (as Copy's moves do).
template <typename T>
__attribute__((target("avx2"), always_inline)) inline void CopyWide(T* d, const T* s, int n) {
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    uint8_t* db = reinterpret_cast<uint8_t*>(d);
    const uint8_t* sb = reinterpret_cast<const uint8_t*>(s);
    for (size_t i = 0; i + 32 < bytes; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(db + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb + i)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(db + bytes - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb + bytes - 32)));
}

}  // namespace span

template <Blitter::SpanStore S>
__attribute__((target("avx2"), always_inline)) inline void Blitter::SpanWriter::spanWide(int x0, int x1, int y) {
    if (x0 < clip.fLeft) x0 = clip.fLeft;
    if (x1 > clip.fRight) x1 = clip.fRight;
    if (x0 >= x1 || y < clip.fTop || y >= clip.fBottom) return;
    spanWideIn<S>(x0, x1, y);
}

template <Blitter::SpanStore S>
__attribute__((target("avx2"), always_inline)) inline void Blitter::SpanWriter::spanWideIn(int x0, int x1, int y) {
    constexpr bool kSolid = S == kStoreSolid8 || S == kStoreSolid16 || S == kStoreSolid32;
    constexpr size_t kSize = S == kStoreSolid8 || S == kStoreTile8 ? 1 : S == kStoreSolid16 || S == kStoreTile16 ? 2 : 4;
    constexpr int kShort = static_cast<int>(32 / kSize);  // pixels in 32 bytes
    // A tile copies runs from rows repeated out to a period longer than a
    // move; a tile without them is left to span.
    if (S == kStoreNone || x1 - x0 <= kShort || (!kSolid && runPeriod <= kShort)) {
        return spanIn<S>(x0, x1, y);
    }
    int n = x1 - x0;
    uint8_t* d = pixels + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x0) * kSize;
    if (!kSolid) {
        using T = std::conditional_t<kSize == 1, uint8_t, std::conditional_t<kSize == 2, uint16_t, uint32_t>>;
        T* dt = reinterpret_cast<T*>(d);
        const T* src = reinterpret_cast<const T*>(runBase + static_cast<size_t>(tileRow(y)) * runStride) + tileX(x0);
        while (n > runPeriod) {
            span::CopyWide(dt, src, runPeriod);
            dt += runPeriod;
            n -= runPeriod;
        }
        if (n > kShort) {
            span::CopyWide(dt, src, n);
        } else {
            span::Copy(dt, src, n);
        }
        return;
    }
    const size_t bytes = static_cast<size_t>(n) * kSize;
    const __m256i v = _mm256_set1_epi64x(static_cast<long long>(fill));
    auto put = [&](size_t i) __attribute__((target("avx2"))) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
    };
    put(0);
    if (bytes > 64) {
        // Up to 128 bytes (a wide pen's run of four-byte pixels) four moves
        // rather than a loop whose exit the runs' lengths mispredict.
        if (bytes <= 128) {
            put(32);
            put(bytes - 64);
        } else {
            for (size_t i = 32; i + 32 < bytes; i += 32) put(i);
        }
    }
    put(bytes - 32);
}
#endif

}  // namespace skpriv
