// Shaders colour what a paint covers. This subset has the bitmap shader:
// pixel (x, y) of the canvas takes the bitmap's pixel at (x, y) mapped back
// through the local matrix, tiled in each direction; with repeat tiling the
// tile repeats from the canvas origin.
#pragma once

#include <memory>

#include "SkBitmap.h"
#include "SkMatrix.h"
#include "SkRefCnt.h"

class SK_API SkShader : public SkRefCnt {
public:
    enum TileMode {
        kClamp_TileMode,
        kRepeat_TileMode,
        kMirror_TileMode,
        kTileModeCount,
    };

    // The bitmap's pixels are copied, as Skia copies a mutable bitmap into an
    // image: later changes to the bitmap do not show. A bitmap without pixels
    // (or of a type that cannot be read) gives a shader that draws nothing.
    static sk_sp<SkShader> MakeBitmapShader(const SkBitmap& src, TileMode tmx, TileMode tmy,
                                            const SkMatrix* localMatrix = nullptr);
    static sk_sp<SkShader> MakeEmptyShader();

    ~SkShader() override;
    bool isOpaque() const;
    // True for the shader that draws nothing.
    bool isEmpty() const;

    // The drawing code's view of the shader (defined in src/).
    struct Tile;
    const Tile* tile() const { return fTile.get(); }

private:
    explicit SkShader(std::unique_ptr<Tile> tile);
    std::unique_ptr<Tile> fTile;
};
