// A 3x3 affine matrix. setRotate and friends take degrees; "pre" operations
// apply before the existing matrix (to the point first), "post" after it.
#pragma once

#include "SkPoint.h"
#include "SkRect.h"

class SK_API SkMatrix {
public:
    // Indices into fMat, in row order: scaleX, skewX, transX; then skewY, scaleY, transY; then the
    // three perspective entries.
    enum {
        kMScaleX,
        kMSkewX,
        kMTransX,
        kMSkewY,
        kMScaleY,
        kMTransY,
        kMPersp0,
        kMPersp1,
        kMPersp2,
    };

    // Starts as identity (reset is also what setIdentity calls).
    SkMatrix() { reset(); }

    static SkMatrix I() { return SkMatrix(); }
    static SkMatrix MakeTrans(SkScalar dx, SkScalar dy) {
        SkMatrix m;
        m.setTranslate(dx, dy);
        return m;
    }
    static SkMatrix MakeScale(SkScalar sx, SkScalar sy) {
        SkMatrix m;
        m.setScale(sx, sy);
        return m;
    }

    SkMatrix& reset();
    SkMatrix& setIdentity() { return reset(); }
    SkMatrix& setTranslate(SkScalar dx, SkScalar dy);
    SkMatrix& setScale(SkScalar sx, SkScalar sy);
    SkMatrix& setRotate(SkScalar degrees);
    SkMatrix& setRotate(SkScalar degrees, SkScalar px, SkScalar py);
    SkMatrix& setSinCos(SkScalar sinV, SkScalar cosV);
    SkMatrix& setConcat(const SkMatrix& a, const SkMatrix& b);
    SkMatrix& preTranslate(SkScalar dx, SkScalar dy);
    SkMatrix& preScale(SkScalar sx, SkScalar sy);
    SkMatrix& preRotate(SkScalar degrees);
    SkMatrix& preConcat(const SkMatrix& other);
    SkMatrix& postTranslate(SkScalar dx, SkScalar dy);
    SkMatrix& postScale(SkScalar sx, SkScalar sy);
    SkMatrix& postRotate(SkScalar degrees);
    SkMatrix& postConcat(const SkMatrix& other);

    bool isIdentity() const;
    bool isTranslate() const;
    // Looks only at the two skew entries; the perspective entries are not checked.
    bool isScaleTranslate() const { return fMat[kMSkewX] == 0 && fMat[kMSkewY] == 0; }
    bool rectStaysRect() const;
    bool invert(SkMatrix* inverse) const;

    // No bounds check; index must be in 0..8.
    SkScalar get(int index) const { return fMat[index]; }
    SkScalar operator[](int index) const { return fMat[index]; }
    // Writes the raw entry with no check of the index or the value.
    SkMatrix& set(int index, SkScalar v) {
        fMat[index] = v;
        return *this;
    }
    SkScalar getScaleX() const { return fMat[kMScaleX]; }
    SkScalar getScaleY() const { return fMat[kMScaleY]; }
    SkScalar getSkewX() const { return fMat[kMSkewX]; }
    SkScalar getSkewY() const { return fMat[kMSkewY]; }
    SkScalar getTranslateX() const { return fMat[kMTransX]; }
    SkScalar getTranslateY() const { return fMat[kMTransY]; }

    void mapPoints(SkPoint dst[], const SkPoint src[], int count) const;
    // Passes pts as both source and destination.
    void mapPoints(SkPoint pts[], int count) const { mapPoints(pts, pts, count); }
    void mapXY(SkScalar x, SkScalar y, SkPoint* result) const;
    SkPoint mapXY(SkScalar x, SkScalar y) const {
        SkPoint p;
        mapXY(x, y, &p);
        return p;
    }
    void mapVectors(SkVector dst[], const SkVector src[], int count) const;
    // dst = bounds of the mapped corners; returns rectStaysRect().
    bool mapRect(SkRect* dst, const SkRect& src) const;
    // Maps the rectangle in place, passing it as both source and destination.
    bool mapRect(SkRect* rect) const { return mapRect(rect, *rect); }
    SkRect mapRect(const SkRect& src) const {
        SkRect r;
        mapRect(&r, src);
        return r;
    }

    friend bool operator==(const SkMatrix& a, const SkMatrix& b);
    friend bool operator!=(const SkMatrix& a, const SkMatrix& b) { return !(a == b); }

private:
    // Nine entries, addressed by the index enum above.
    SkScalar fMat[9];
};
