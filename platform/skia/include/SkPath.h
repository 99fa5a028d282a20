// A path of straight contours: moveTo starts a contour, lineTo extends it,
// close joins it back to its start.
#pragma once

#include <vector>

#include "SkPoint.h"
#include "SkRect.h"

class SK_API SkPath {
public:
    enum Verb : uint8_t { kMove_Verb, kLine_Verb, kClose_Verb, kDone_Verb };

    SkPath() = default;
    SkPath(const SkPath&) = default;
    SkPath& operator=(const SkPath&) = default;

    SkPath& moveTo(SkScalar x, SkScalar y);
    SkPath& moveTo(const SkPoint& p) { return moveTo(p.fX, p.fY); }
    // Without a moveTo before it, starts at (0, 0) like Skia.
    SkPath& lineTo(SkScalar x, SkScalar y);
    SkPath& lineTo(const SkPoint& p) { return lineTo(p.fX, p.fY); }
    SkPath& close();
    SkPath& addRect(const SkRect& rect);
    SkPath& reset();
    SkPath& rewind() { return reset(); }
    // Room for extraPtCount more points (and verbs) without growing.
    void incReserve(int extraPtCount);

    int countPoints() const { return static_cast<int>(fPoints.size()); }
    int countVerbs() const { return static_cast<int>(fVerbs.size()); }
    // The point at index, (0, 0) when the index is out of range.
    SkPoint getPoint(int index) const;
    bool getLastPt(SkPoint* last) const;
    bool isEmpty() const { return fVerbs.empty(); }
    bool isFinite() const;
    const SkRect& getBounds() const;

    const std::vector<SkPoint>& points() const { return fPoints; }
    const std::vector<uint8_t>& verbs() const { return fVerbs; }

    friend bool operator==(const SkPath& a, const SkPath& b) {
        return a.fPoints == b.fPoints && a.fVerbs == b.fVerbs;
    }
    friend bool operator!=(const SkPath& a, const SkPath& b) { return !(a == b); }

private:
    static constexpr size_t kFirstReserve = 32;
    void injectMoveToIfNeeded();

    std::vector<SkPoint> fPoints;
    std::vector<uint8_t> fVerbs;
    int fLastMoveIndex = -1;  // index of the current contour's start, -1 after close
    mutable SkRect fBounds = SkRect::MakeEmpty();
    mutable bool fBoundsDirty = false;
};
