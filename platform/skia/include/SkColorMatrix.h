// A 4x5 colour matrix, row-major (R, G, B, A rows), translations in 0-255
// units in the fifth column.
#pragma once

#include "SkTypes.h"

class SK_API SkColorMatrix {
public:
    enum {
        kR_Scale = 0,
        kG_Scale = 6,
        kB_Scale = 12,
        kA_Scale = 18,
        kR_Trans = 4,
        kG_Trans = 9,
        kB_Trans = 14,
        kA_Trans = 19,
    };

    SkColorMatrix() { setIdentity(); }

    void setIdentity();
    void setScale(SkScalar rScale, SkScalar gScale, SkScalar bScale, SkScalar aScale = 1);
    // Saturation s: 0 gives grey by the luminance weights 0.213, 0.715 and
    // 0.072, 1 leaves the colour unchanged, above 1 oversaturates.
    void setSaturation(SkScalar sat);
    // this = a x b: b applies to the colour first, then a.
    void setConcat(const SkColorMatrix& a, const SkColorMatrix& b);
    void preConcat(const SkColorMatrix& mat) { setConcat(*this, mat); }
    void postConcat(const SkColorMatrix& mat) { setConcat(mat, *this); }

    SkScalar fMat[20];
};
