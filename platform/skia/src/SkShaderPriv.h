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

    // Rows for copying spans with repeat tiling along x: a span starting at
    // phase tx (< w) copies runs of at most runMax pixels from row + tx, and
    // after a run of n the phase is tx + n, less runPeriod when it reaches
    // it. A narrow tile's rows are repeated out to a period of at least
    // kRunMin pixels so that the runs are long; otherwise the run rows are
    // the tile's own (runPeriod = runMax = w).
    static constexpr int kRunMin = 64;
    int runPeriod = 0, runStride = 0;
    std::vector<uint32_t> runRgba;
    std::vector<uint16_t> run565;
    std::vector<uint8_t> runG8;
    void buildRuns();
    int runMax(int tx) const { return run565.empty() ? w - tx : runPeriod; }
    const uint32_t* rowRgba(int ty) const {
        return runRgba.empty() ? rgba.data() + static_cast<size_t>(ty) * w : runRgba.data() + static_cast<size_t>(ty) * runStride;
    }
    const uint16_t* row565(int ty) const {
        return run565.empty() ? px565.data() + static_cast<size_t>(ty) * w : run565.data() + static_cast<size_t>(ty) * runStride;
    }
    const uint8_t* rowG8(int ty) const {
        return runG8.empty() ? g8.data() + static_cast<size_t>(ty) * w : runG8.data() + static_cast<size_t>(ty) * runStride;
    }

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
