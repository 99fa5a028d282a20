// Scan conversion. A shape is a union of pieces (capsules, rings, polygons
// filled by the non-zero rule); each pixel row is sampled at its centre line
// and the pieces' intervals on it are merged before blitting, so every pixel
// is blended once however many pieces cover it.
//
// The pixel rule is Skia's for non-anti-aliased drawing: a pixel is covered
// when its centre lies inside the shape, and a centre exactly on an edge
// counts only for the right or bottom edge (lo < c <= hi), which is what
// rounding each edge to the nearest pixel boundary (halves up) gives.
#pragma once

#include <vector>

#include "SkBlitter.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkPoint.h"
#include "SkRect.h"

namespace skpriv {

class Shape {
public:
    Shape() = default;

    // All points within r of segment ab (a disk when a == b).
    void addCapsule(SkPoint a, SkPoint b, float r);
    // The annulus between the two radii (a disk when rIn <= 0).
    void addRing(SkPoint c, float rOut, float rIn);
    // A polygon of one or more closed contours, non-zero winding.
    void beginPolygon();
    void addContour(const SkPoint* pts, int count);
    void endPolygon();

    bool empty() const { return fPieces.empty(); }
    void fill(Blitter& blitter, bool antiAlias) const;

private:
    struct Edge {
        float x0, y0, x1, y1;  // y0 < y1
        int winding;
        // Skia's fixed-point form for the non-anti-aliased rule: rows
        // [top, bottom) and x (16.16) at the centre of row top, stepping by
        // slope per row.
        int32_t top, bottom;
        int64_t fx, slope;
    };
    struct Piece {
        enum Type { kCapsule, kRing, kPolygon } type;
        float top, bottom;
        float ax, ay, bx, by, r, rIn;
        int e0, e1;  // edges of a polygon
    };
    struct Interval {
        double lo, hi;
    };

    void intervals(const Piece& p, float y, bool exact, std::vector<Interval>& out,
                   std::vector<std::pair<double, int>>& xs) const;
    template <typename Emit>
    void scan(float y0, float y1, float step, float phase, bool exact, Emit emit) const;

    std::vector<Piece> fPieces;
    std::vector<Edge> fEdges;
    int fPolyStart = -1;
};

// The hot path of pen drawing: one non-anti-aliased capsule straight to the
// blitter.
void FillCapsule(Blitter& blitter, SkPoint a, SkPoint b, float r);

// Skia's one-pixel hairline: a DDA along the major axis in 26.6 / 16.16
// fixed point, end pixel excluded.
void HairLine(Blitter& blitter, SkPoint a, SkPoint b);

// Adds the pieces of path stroked with paint (width > 0) to shape; segments
// are cut to the clip plus the stroke's reach.
void StrokePath(Shape& shape, const SkPath& path, const SkPaint& paint, const SkIRect& clip);
// Adds the fill of path.
void FillPathPieces(Shape& shape, const SkPath& path);
// Draws a hairline path; caps other than butt lengthen open contours.
void HairPath(Blitter& blitter, const SkPath& path, SkPaint::Cap cap);

}  // namespace skpriv
