#include "SkShader.h"

#include "SkColorPriv.h"
#include "SkShaderPriv.h"

using namespace skpriv;

SkShader::SkShader(std::unique_ptr<Tile> tile) : fTile(std::move(tile)) {}
SkShader::~SkShader() = default;

bool SkShader::isOpaque() const { return fTile && fTile->opaque; }
bool SkShader::isEmpty() const { return !fTile || fTile->w <= 0 || fTile->h <= 0; }

sk_sp<SkShader> SkShader::MakeEmptyShader() { return sk_sp<SkShader>(new SkShader(std::make_unique<Tile>())); }

sk_sp<SkShader> SkShader::MakeBitmapShader(const SkBitmap& src, TileMode tmx, TileMode tmy,
                                           const SkMatrix* localMatrix) {
    if (src.drawsNothing() || !SkColorTypeIsSupported(src.colorType()) || tmx >= kTileModeCount ||
        tmy >= kTileModeCount) {
        return MakeEmptyShader();
    }
    auto tile = std::make_unique<Tile>();
    if (localMatrix && !localMatrix->isIdentity()) {
        // A matrix that cannot be inverted squeezes the tile to nothing.
        if (!localMatrix->invert(&tile->inverse)) return MakeEmptyShader();
        tile->hasLocalMatrix = true;
    }
    int w = src.width(), h = src.height();
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    tile->w = w;
    tile->h = h;
    tile->tmx = tmx;
    tile->tmy = tmy;
    tile->rgba.resize(n);
    tile->px565.resize(n);
    tile->g8.resize(n);
    tile->opaque = true;
    // Copied and converted once, so that drawing reads a ready pixel of the
    // destination's format (the dither tiles are drawn per pen segment).
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            PM c = Load(src.colorType(), src.alphaType(), src.getAddr(x, y));
            size_t i = static_cast<size_t>(y) * w + x;
            tile->rgba[i] = PackRGBA(c);
            tile->px565[i] = Pack565(c);
            tile->g8[i] = Luma(c.r, c.g, c.b);
            if (c.a < 1) tile->opaque = false;
        }
    }
    tile->buildRuns();
    return sk_sp<SkShader>(new SkShader(std::move(tile)));
}

void SkShader::Tile::buildRuns() {
    runPeriod = w;
    runStride = w;
    // Small tiles only: the copies cost a few kilobytes at most.
    if (w >= kRunMin || static_cast<int64_t>(h) * (kRunMin + 2 * w) > 4096) return;
    runPeriod = (kRunMin + w - 1) / w * w;
    runStride = runPeriod + w;  // a run of runPeriod fits from any phase
    size_t n = static_cast<size_t>(h) * runStride;
    runRgba.resize(n);
    run565.resize(n);
    runG8.resize(n);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < runStride; x++) {
            size_t s = static_cast<size_t>(y) * w + x % w, d = static_cast<size_t>(y) * runStride + x;
            runRgba[d] = rgba[s];
            run565[d] = px565[s];
            runG8[d] = g8[s];
        }
    }
}
