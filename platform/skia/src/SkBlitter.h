// Writes spans of covered pixels into a pixmap with a paint's colour, shader,
// colour filter and blend mode. Every span is clipped here again, so a
// rasteriser error can never write outside the clip.
#pragma once

#include <cstdint>

#include "SkColorPriv.h"
#include "SkPaint.h"
#include "SkPixmap.h"
#include "SkRect.h"
#include "SkShaderPriv.h"

namespace skpriv {

class Blitter {
public:
    // False when the paint draws nothing here (empty clip or shader, the
    // destination blend mode, an unsupported mode or pixel format).
    bool init(const SkPixmap& dst, const SkIRect& clip, const SkPaint& paint);

    const SkIRect& clip() const { return fClip; }

    // Fully covered pixels [x, x + w) of row y.
    void blitH(int x, int y, int w);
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
};

}  // namespace skpriv
