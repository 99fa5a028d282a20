#include "SkPath.h"

#include <cmath>

void SkPath::injectMoveToIfNeeded() {
    if (fLastMoveIndex >= 0) return;
    // After close (or at the start) a lineTo starts from the last contour's
    // start point, like Skia; on an empty path that is (0, 0).
    SkPoint start = {0, 0};
    if (!fPoints.empty()) {
        for (size_t i = fVerbs.size(), p = fPoints.size(); i-- > 0;) {
            if (fVerbs[i] == kMove_Verb) {
                start = fPoints[p - 1];
                break;
            }
            if (fVerbs[i] != kClose_Verb) p--;
        }
    }
    moveTo(start.fX, start.fY);
}

SkPath& SkPath::moveTo(SkScalar x, SkScalar y) {
    // A pen's polyline grows a point at a time: room for a few dozen from
    // the start spares it most of the reallocations of doubling from one.
    if (fPoints.capacity() == 0) {
        fPoints.reserve(kFirstReserve);
        fVerbs.reserve(kFirstReserve);
    }
    // A moveTo right after a moveTo replaces it, as in Skia.
    if (!fVerbs.empty() && fVerbs.back() == kMove_Verb) {
        fPoints.back() = {x, y};
    } else {
        fVerbs.push_back(kMove_Verb);
        fPoints.push_back({x, y});
    }
    fLastMoveIndex = static_cast<int>(fPoints.size()) - 1;
    fBoundsDirty = true;
    return *this;
}

SkPath& SkPath::lineTo(SkScalar x, SkScalar y) {
    injectMoveToIfNeeded();
    fVerbs.push_back(kLine_Verb);
    fPoints.push_back({x, y});
    fBoundsDirty = true;
    return *this;
}

SkPath& SkPath::close() {
    if (!fVerbs.empty() && fVerbs.back() != kClose_Verb) {
        fVerbs.push_back(kClose_Verb);
    }
    fLastMoveIndex = -1;
    return *this;
}

SkPath& SkPath::addRect(const SkRect& r) {
    moveTo(r.fLeft, r.fTop);
    lineTo(r.fRight, r.fTop);
    lineTo(r.fRight, r.fBottom);
    lineTo(r.fLeft, r.fBottom);
    return close();
}

void SkPath::incReserve(int extraPtCount) {
    if (extraPtCount <= 0) return;
    const size_t n = static_cast<size_t>(extraPtCount);
    if (n > fPoints.max_size() - fPoints.size()) return;
    fPoints.reserve(fPoints.size() + n);
    fVerbs.reserve(fVerbs.size() + n);
}

SkPath& SkPath::reset() {
    fPoints.clear();
    fVerbs.clear();
    fLastMoveIndex = -1;
    fBounds = SkRect::MakeEmpty();
    fBoundsDirty = false;
    return *this;
}

SkPoint SkPath::getPoint(int index) const {
    if (index < 0 || index >= countPoints()) return {0, 0};
    return fPoints[static_cast<size_t>(index)];
}

bool SkPath::getLastPt(SkPoint* last) const {
    if (fPoints.empty()) {
        if (last) *last = {0, 0};
        return false;
    }
    if (last) *last = fPoints.back();
    return true;
}

bool SkPath::isFinite() const {
    for (const SkPoint& p : fPoints) {
        if (!std::isfinite(p.fX) || !std::isfinite(p.fY)) return false;
    }
    return true;
}

const SkRect& SkPath::getBounds() const {
    if (fBoundsDirty) {
        fBounds.setBounds(fPoints.data(), countPoints());
        fBoundsDirty = false;
    }
    return fBounds;
}
