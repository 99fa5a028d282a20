// How to draw: colour, style, stroke geometry, anti-aliasing, shader, colour
// filter and blend mode. Defaults are Skia's: opaque black, fill, width 0
// (the hairline when stroking), butt caps, miter joins with limit 4, no
// anti-aliasing, source-over.
#pragma once

#include "SkBlendMode.h"
#include "SkColor.h"
#include "SkColorFilter.h"
#include "SkRefCnt.h"
#include "SkShader.h"

class SK_API SkPaint {
public:
    enum Style : uint8_t {
        kFill_Style,
        kStroke_Style,
        kStrokeAndFill_Style,
    };
    enum Cap : uint8_t {
        kButt_Cap,
        kRound_Cap,
        kSquare_Cap,
        kDefault_Cap = kButt_Cap,
    };
    enum Join : uint8_t {
        kMiter_Join,
        kRound_Join,
        kBevel_Join,
        kDefault_Join = kMiter_Join,
    };

    SkPaint() = default;
    SkPaint(const SkPaint&) = default;
    SkPaint(SkPaint&&) = default;
    SkPaint& operator=(const SkPaint&) = default;
    SkPaint& operator=(SkPaint&&) = default;
    ~SkPaint() = default;

    // Assigns a default paint, which also drops this paint's references to its shader and colour
    // filter.
    void reset() { *this = SkPaint(); }

    SkColor getColor() const { return fColor; }
    void setColor(SkColor color) { fColor = color; }
    uint8_t getAlpha() const { return static_cast<uint8_t>(SkColorGetA(fColor)); }
    // Keeps only the low 8 bits of a, so 256 becomes 0 (transparent) and is not clamped to 255.
    void setAlpha(unsigned a) { fColor = SkColorSetA(fColor, a & 0xFF); }
    void setARGB(unsigned a, unsigned r, unsigned g, unsigned b) { fColor = SkColorSetARGB(a, r, g, b); }

    Style getStyle() const { return fStyle; }
    void setStyle(Style style) {
        // An out-of-range value is ignored and the old style is kept, not clamped. The cap and
        // join setters below do the same.
        if (style <= kStrokeAndFill_Style) fStyle = style;
    }
    SkScalar getStrokeWidth() const { return fWidth; }
    // Negative widths are ignored, like Skia.
    void setStrokeWidth(SkScalar width) {
        if (width >= 0) fWidth = width;
    }
    SkScalar getStrokeMiter() const { return fMiter; }
    void setStrokeMiter(SkScalar limit) {
        // A negative limit is ignored and the old one stays.
        if (limit >= 0) fMiter = limit;
    }
    Cap getStrokeCap() const { return fCap; }
    void setStrokeCap(Cap cap) {
        if (cap <= kSquare_Cap) fCap = cap;
    }
    Join getStrokeJoin() const { return fJoin; }
    void setStrokeJoin(Join join) {
        if (join <= kBevel_Join) fJoin = join;
    }
    bool isAntiAlias() const { return fAntiAlias; }
    void setAntiAlias(bool aa) { fAntiAlias = aa; }
    bool isDither() const { return fDither; }
    void setDither(bool dither) { fDither = dither; }

    SkShader* getShader() const { return fShader.get(); }
    sk_sp<SkShader> refShader() const { return fShader; }
    // Moves the reference in, so the paint shares ownership of the shader with any other holders.
    void setShader(sk_sp<SkShader> shader) { fShader = std::move(shader); }
    SkColorFilter* getColorFilter() const { return fColorFilter.get(); }
    sk_sp<SkColorFilter> refColorFilter() const { return fColorFilter; }
    void setColorFilter(sk_sp<SkColorFilter> filter) { fColorFilter = std::move(filter); }
    SkBlendMode getBlendMode() const { return fBlendMode; }
    // True only for exact source-over. Paths that treat source-over specially test this.
    bool isSrcOver() const { return fBlendMode == SkBlendMode::kSrcOver; }
    void setBlendMode(SkBlendMode mode) { fBlendMode = mode; }

private:
    sk_sp<SkShader> fShader;
    sk_sp<SkColorFilter> fColorFilter;
    SkColor fColor = SK_ColorBLACK;
    SkScalar fWidth = 0;
    SkScalar fMiter = 4;
    SkBlendMode fBlendMode = SkBlendMode::kSrcOver;
    Style fStyle = kFill_Style;
    Cap fCap = kButt_Cap;
    Join fJoin = kMiter_Join;
    bool fAntiAlias = false;
    bool fDither = false;
};
