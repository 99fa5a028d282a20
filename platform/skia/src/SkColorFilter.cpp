/*
 * Builds and applies 4x5 colour matrices stored as 20 floats, row-major: each output channel's row
 * holds weights for R, G, B and A, then an offset. The SkColorMatrix setters overwrite all 20
 * entries, and setConcat composes two matrices through a temporary array. SkColorFilter copies a
 * matrix only when every entry is finite, then applies it to one unpremultiplied colour at a time,
 * with channels in 0..1 and every output clamped.
 */
#include <cmath>
#include <cstring>

#include "SkColorFilter.h"
#include "SkColorMatrix.h"
#include "SkColorPriv.h"

using namespace skpriv;

void SkColorMatrix::setIdentity() {
    std::memset(fMat, 0, sizeof(fMat));
    fMat[kR_Scale] = fMat[kG_Scale] = fMat[kB_Scale] = fMat[kA_Scale] = 1;
}

void SkColorMatrix::setScale(SkScalar r, SkScalar g, SkScalar b, SkScalar a) {
    std::memset(fMat, 0, sizeof(fMat));
    fMat[kR_Scale] = r;
    fMat[kG_Scale] = g;
    fMat[kB_Scale] = b;
    fMat[kA_Scale] = a;
}

void SkColorMatrix::setSaturation(SkScalar sat) {
    // Luminance weights. sat = 0 gives every colour row the same weights (grey), sat = 1 gives the
    // identity, and values above 1 push colours apart.
    static const float kHueR = 0.213f, kHueG = 0.715f, kHueB = 0.072f;
    std::memset(fMat, 0, sizeof(fMat));
    const float R = kHueR * (1 - sat), G = kHueG * (1 - sat), B = kHueB * (1 - sat);
    const float rows[3][3] = {{R + sat, G, B}, {R, G + sat, B}, {R, G, B + sat}};
    for (int i = 0; i < 3; i++) {
        // Row i starts at i*5, so the offsets in column 4 stay zero.
        for (int j = 0; j < 3; j++) fMat[i * 5 + j] = rows[i][j];
    }
    fMat[kA_Scale] = 1;
}

// Applying the result to a colour equals applying b first and then a; a's offsets are added
// unscaled.
void SkColorMatrix::setConcat(const SkColorMatrix& a, const SkColorMatrix& b) {
    // Both are 5x5 matrices with an implicit last row (0 0 0 0 1).
    float r[20];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 5; j++) {
            float v = a.fMat[i * 5 + 0] * b.fMat[0 + j] + a.fMat[i * 5 + 1] * b.fMat[5 + j] +
                      a.fMat[i * 5 + 2] * b.fMat[10 + j] + a.fMat[i * 5 + 3] * b.fMat[15 + j];
            if (j == 4) v += a.fMat[i * 5 + 4];
            r[i * 5 + j] = v;
        }
    }
    std::memcpy(fMat, r, sizeof(r));  // a or b may be this
}

SkColorFilter::SkColorFilter(const SkScalar array[20]) {
    for (int i = 0; i < 20; i++) fMat[i] = array[i];
}

sk_sp<SkColorFilter> SkColorFilter::MakeMatrixFilterRowMajor255(const SkScalar array[20]) {
    if (!array) return nullptr;
    // Any NaN or infinity rejects the whole matrix.
    for (int i = 0; i < 20; i++) {
        if (!std::isfinite(array[i])) return nullptr;
    }
    return sk_sp<SkColorFilter>(new SkColorFilter(array));
}

void SkColorFilter::filterUnpremul(float c[4]) const {
    float in[4] = {c[0], c[1], c[2], c[3]};
    for (int i = 0; i < 4; i++) {
        const float* row = fMat + i * 5;
        // Offsets are in 0..255 units while channels are in 0..1, so an offset of 255 adds 1.0
        // before clamping.
        float v = row[0] * in[0] + row[1] * in[1] + row[2] * in[2] + row[3] * in[3] + row[4] * (1.0f / 255);
        c[i] = Clamp01(v);
    }
}

SkColor SkColorFilter::filterColor(SkColor c) const {
    // The colour passes through premultiplied form first, as in Skia: a
    // transparent colour reaches the matrix as transparent black.
    if (SkColorGetA(c) == 0) c = 0;
    float v[4] = {SkColorGetR(c) / 255.0f, SkColorGetG(c) / 255.0f, SkColorGetB(c) / 255.0f,
                  SkColorGetA(c) / 255.0f};
    filterUnpremul(v);
    // The clamped 0..1 results are rounded to bytes.
    return SkColorSetARGB(ToUnorm(v[3], 255), ToUnorm(v[0], 255), ToUnorm(v[1], 255), ToUnorm(v[2], 255));
}
