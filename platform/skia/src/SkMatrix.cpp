/*
 * 3x3 float matrices stored row by row in fMat. The set calls reset to identity and then fill in
 * entries. Every pre and post call goes through setConcat: pre multiplies the new matrix on the
 * right, so it acts on points first, and post multiplies on the left. invert handles affine
 * matrices only, and the map calls apply the matrix to points, vectors and rects.
 */
#include "SkMatrix.h"

#include <cmath>

// sin and cos snapped to 0 near 0, as Skia does, so that quarter turns map
// integer points to integer points.
static float SinSnap(double rad) {
    float v = static_cast<float>(std::sin(rad));
    // In double, cos of a quarter turn is about 6e-17, not 0. Snapping it to 0 makes setRotate(90)
    // an exact swap of axes.
    return std::fabs(v) <= SK_ScalarNearlyZero ? 0.0f : v;
}
static float CosSnap(double rad) {
    float v = static_cast<float>(std::cos(rad));
    return std::fabs(v) <= SK_ScalarNearlyZero ? 0.0f : v;
}

SkMatrix& SkMatrix::reset() {
    for (float& v : fMat) v = 0;
    // Identity: ones on the diagonal, that is, both scales and the last perspective entry.
    fMat[kMScaleX] = fMat[kMScaleY] = fMat[kMPersp2] = 1;
    return *this;
}

SkMatrix& SkMatrix::setTranslate(SkScalar dx, SkScalar dy) {
    reset();
    fMat[kMTransX] = dx;
    fMat[kMTransY] = dy;
    return *this;
}

SkMatrix& SkMatrix::setScale(SkScalar sx, SkScalar sy) {
    reset();
    fMat[kMScaleX] = sx;
    fMat[kMScaleY] = sy;
    return *this;
}

SkMatrix& SkMatrix::setSinCos(SkScalar s, SkScalar c) {
    reset();
    fMat[kMScaleX] = c;
    // x' = c*x - s*y and y' = s*x + c*y: positive angles turn the x axis toward the y axis.
    fMat[kMSkewX] = -s;
    fMat[kMSkewY] = s;
    fMat[kMScaleY] = c;
    return *this;
}

SkMatrix& SkMatrix::setRotate(SkScalar degrees) {
    double rad = static_cast<double>(degrees) * (3.14159265358979323846 / 180);
    return setSinCos(SinSnap(rad), CosSnap(rad));
}

SkMatrix& SkMatrix::setRotate(SkScalar degrees, SkScalar px, SkScalar py) {
    setRotate(degrees);
    // Rotation about (px, py): translate(p) * rotate * translate(-p).
    float s = fMat[kMSkewY], c = fMat[kMScaleX];
    // Example: 90 degrees about (1, 1) gives s = 1 and c = 0, so TransX = 2 and TransY = 0. The
    // pivot (1, 1) then maps to 0 - 1 + 2 = 1 and 1 + 0 + 0 = 1, so it stays fixed.
    fMat[kMTransX] = px - c * px + s * py;
    fMat[kMTransY] = py - s * px - c * py;
    return *this;
}

SkMatrix& SkMatrix::setConcat(const SkMatrix& a, const SkMatrix& b) {
    // Computed into a temporary first, because preConcat and postConcat pass *this as a or b, and
    // the loop still reads them.
    float r[9];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double sum = 0;
            // Each entry is summed in double and rounded to float once.
            for (int k = 0; k < 3; k++) sum += static_cast<double>(a.fMat[i * 3 + k]) * b.fMat[k * 3 + j];
            r[i * 3 + j] = static_cast<float>(sum);
        }
    }
    for (int i = 0; i < 9; i++) fMat[i] = r[i];
    return *this;
}

// this * other, so other acts on points before the current transform.
SkMatrix& SkMatrix::preConcat(const SkMatrix& other) { return setConcat(*this, other); }
// other * this, so other acts after the current transform.
SkMatrix& SkMatrix::postConcat(const SkMatrix& other) { return setConcat(other, *this); }

SkMatrix& SkMatrix::preTranslate(SkScalar dx, SkScalar dy) { return preConcat(MakeTrans(dx, dy)); }
SkMatrix& SkMatrix::preScale(SkScalar sx, SkScalar sy) { return preConcat(MakeScale(sx, sy)); }
SkMatrix& SkMatrix::preRotate(SkScalar degrees) {
    SkMatrix m;
    m.setRotate(degrees);
    return preConcat(m);
}
SkMatrix& SkMatrix::postTranslate(SkScalar dx, SkScalar dy) { return postConcat(MakeTrans(dx, dy)); }
SkMatrix& SkMatrix::postScale(SkScalar sx, SkScalar sy) { return postConcat(MakeScale(sx, sy)); }
SkMatrix& SkMatrix::postRotate(SkScalar degrees) {
    SkMatrix m;
    m.setRotate(degrees);
    return postConcat(m);
}

bool SkMatrix::isIdentity() const { return *this == SkMatrix(); }

bool SkMatrix::isTranslate() const {
    return fMat[kMScaleX] == 1 && fMat[kMScaleY] == 1 && fMat[kMSkewX] == 0 && fMat[kMSkewY] == 0 &&
           fMat[kMPersp0] == 0 && fMat[kMPersp1] == 0 && fMat[kMPersp2] == 1;
}

bool SkMatrix::rectStaysRect() const {
    // Rects stay rects only under affine matrices that scale along the axes or swap them, as a
    // quarter turn does. A zero scale fails, since it flattens the rect.
    if (fMat[kMPersp0] != 0 || fMat[kMPersp1] != 0) return false;
    bool axis = fMat[kMSkewX] == 0 && fMat[kMSkewY] == 0 && fMat[kMScaleX] != 0 && fMat[kMScaleY] != 0;
    bool swapped = fMat[kMScaleX] == 0 && fMat[kMScaleY] == 0 && fMat[kMSkewX] != 0 && fMat[kMSkewY] != 0;
    return axis || swapped;
}

bool SkMatrix::invert(SkMatrix* inverse) const {
    // Affine only: the subset never builds perspective.
    double a = fMat[kMScaleX], b = fMat[kMSkewX], c = fMat[kMTransX];
    double d = fMat[kMSkewY], e = fMat[kMScaleY], f = fMat[kMTransY];
    double det = a * e - b * d;
    // Any perspective entry, or a last entry other than 1, is refused.
    if (fMat[kMPersp0] != 0 || fMat[kMPersp1] != 0 || fMat[kMPersp2] != 1) return false;
    // A near-zero or non-finite determinant fails. With a null inverse the call only tests whether
    // the matrix can be inverted.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    if (inverse) {
        double id = 1 / det;
        SkMatrix m;
        // The adjugate over the determinant. Example: scale 2 with TransX 3 gives det 4, ScaleX
        // 0.5 and TransX (0 - 6) / 4 = -1.5.
        m.fMat[kMScaleX] = static_cast<float>(e * id);
        m.fMat[kMSkewX] = static_cast<float>(-b * id);
        m.fMat[kMTransX] = static_cast<float>((b * f - c * e) * id);
        m.fMat[kMSkewY] = static_cast<float>(-d * id);
        m.fMat[kMScaleY] = static_cast<float>(a * id);
        m.fMat[kMTransY] = static_cast<float>((c * d - a * f) * id);
        *inverse = m;
    }
    return true;
}

void SkMatrix::mapXY(SkScalar x, SkScalar y, SkPoint* r) const {
    float nx = fMat[kMScaleX] * x + fMat[kMSkewX] * y + fMat[kMTransX];
    float ny = fMat[kMSkewY] * x + fMat[kMScaleY] * y + fMat[kMTransY];
    float w = fMat[kMPersp0] * x + fMat[kMPersp1] * y + fMat[kMPersp2];
    // The homogeneous divide happens only when w is neither 1 nor 0. An affine matrix has w = 1
    // and skips it.
    if (w != 1 && w != 0) {
        nx /= w;
        ny /= w;
    }
    r->set(nx, ny);
}

void SkMatrix::mapPoints(SkPoint dst[], const SkPoint src[], int count) const {
    for (int i = 0; i < count; i++) {
        SkPoint p = src[i];  // dst may be src
        mapXY(p.fX, p.fY, &dst[i]);
    }
}

void SkMatrix::mapVectors(SkVector dst[], const SkVector src[], int count) const {
    for (int i = 0; i < count; i++) {
        SkVector v = src[i];
        // Vectors ignore translation: only the 2x2 part of the matrix applies.
        dst[i].set(fMat[kMScaleX] * v.fX + fMat[kMSkewX] * v.fY, fMat[kMSkewY] * v.fX + fMat[kMScaleY] * v.fY);
    }
}

bool SkMatrix::mapRect(SkRect* dst, const SkRect& src) const {
    SkPoint quad[4] = {{src.fLeft, src.fTop}, {src.fRight, src.fTop}, {src.fRight, src.fBottom},
                       {src.fLeft, src.fBottom}};
    mapPoints(quad, 4);
    // The bounds of all four mapped corners, so a rotated rect gives its enclosing box. The return
    // value says whether that box is exact.
    dst->setBounds(quad, 4);
    return rectStaysRect();
}

bool operator==(const SkMatrix& a, const SkMatrix& b) {
    for (int i = 0; i < 9; i++) {
        if (a.fMat[i] != b.fMat[i]) return false;
    }
    return true;
}
