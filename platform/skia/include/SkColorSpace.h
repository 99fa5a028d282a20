// Colour spaces are carried, not applied: every colour is drawn as given
// (Skia's legacy behaviour when the destination has no colour space).
#pragma once

#include "SkRefCnt.h"

class SK_API SkColorSpace : public SkRefCnt {
public:
    static sk_sp<SkColorSpace> MakeSRGB();
    bool isSRGB() const { return true; }

private:
    SkColorSpace() = default;
};
