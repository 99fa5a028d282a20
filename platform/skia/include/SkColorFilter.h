// Colour filters change each colour before it is blended. This subset has
// the 4x5 matrix filter: applied to the unpremultiplied colour in 0-255
// units, row-major, the fifth column a translation in 0-255 units.
#pragma once

#include "SkColor.h"
#include "SkRefCnt.h"

class SK_API SkColorFilter : public SkRefCnt {
public:
    static sk_sp<SkColorFilter> MakeMatrixFilterRowMajor255(const SkScalar array[20]);

    SkColor filterColor(SkColor c) const;
    // rgba: unpremultiplied components in 0..1, filtered in place and clamped.
    void filterUnpremul(float rgba[4]) const;
    const float* matrix() const { return fMat; }

private:
    explicit SkColorFilter(const SkScalar array[20]);
    float fMat[20];
};
