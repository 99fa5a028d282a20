#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "SkColorPriv.h"
#include "SkMatrix.h"
#include "SkShader.h"

struct SkShader::Tile {
    int w = 0, h = 0;
    SkShader::TileMode tmx = SkShader::kRepeat_TileMode, tmy = SkShader::kRepeat_TileMode;
    bool opaque = false;
    bool hasLocalMatrix = false;
    SkMatrix inverse;              // device to tile coordinates, when hasLocalMatrix
    std::vector<uint32_t> rgba;    // premultiplied, kRGBA_8888 byte order
    std::vector<uint16_t> px565;   // the same pixels as 565 would store them
    std::vector<uint8_t> g8;       // and as Gray 8 would

    // Rows for copying spans with repeat tiling along x. A narrow tile's rows
    // are repeated out to a whole number of periods, runPeriod >= kRunMin
    // pixels, plus one more tile width: a run of up to runPeriod pixels then
    // copies from any phase, and leaves the phase where it was. Empty for
    // other tiles, whose spans copy from the tile's own rows.
    static constexpr int kRunMin = 64;
    int runPeriod = 0, runStride = 0;
    std::vector<uint32_t> runRgba;
    std::vector<uint16_t> run565;
    std::vector<uint8_t> runG8;
    void buildRuns();

    // Index along one axis: repeat wraps from the origin (also for negative
    // coordinates), clamp holds the edge pixel, mirror reflects.
    static int Index(int64_t v, int n, SkShader::TileMode m) {
        switch (m) {
            case SkShader::kClamp_TileMode:
                return v < 0 ? 0 : (v >= n ? n - 1 : static_cast<int>(v));
            case SkShader::kMirror_TileMode: {
                int64_t p = v % (2 * static_cast<int64_t>(n));
                if (p < 0) p += 2 * n;
                return static_cast<int>(p < n ? p : 2 * n - 1 - p);
            }
            default: {
                int64_t p = v % n;
                return static_cast<int>(p < 0 ? p + n : p);
            }
        }
    }
    // Index of the tile pixel that colours device pixel (x, y).
    size_t pixelIndex(int x, int y) const {
        int64_t tx = x, ty = y;
        if (hasLocalMatrix) {
            SkPoint p = inverse.mapXY(x + 0.5f, y + 0.5f);
            tx = static_cast<int64_t>(std::floor(SkTPin(p.fX, -1e15f, 1e15f)));
            ty = static_cast<int64_t>(std::floor(SkTPin(p.fY, -1e15f, 1e15f)));
        }
        return static_cast<size_t>(Index(ty, h, tmy)) * w + Index(tx, w, tmx);
    }
};
