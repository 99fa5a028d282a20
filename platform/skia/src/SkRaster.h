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

#include <algorithm>
#include <cmath>
#include <vector>

#include "SkBlitter.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkPoint.h"
#include "SkRect.h"

namespace skpriv {

// Precomputed capsule: the band of the segment plus the disks at its ends.
struct Capsule {
    float ax = 0, ay = 0, bx = 0, by = 0, r = 0, r2 = 0;
    float ux = 0, uy = 0, len = 0;  // unit direction and length; len 0 for a disk
    bool init(SkPoint a, SkPoint b, float radius) {
        ax = a.fX;
        ay = a.fY;
        bx = b.fX;
        by = b.fY;
        r = radius;
        r2 = r * r;
        float dx = bx - ax, dy = by - ay;
        // The square root is finite exactly where its operand is: testing
        // the operand lets the test go ahead without waiting for the root.
        const float d2 = dx * dx + dy * dy;
        if (!std::isfinite(d2) || !std::isfinite(r) || !(r > 0)) return false;
        len = std::sqrt(d2);
        ux = len > 0 ? dx / len : 0;
        uy = len > 0 ? dy / len : 0;
        return true;
    }
    float top() const { return std::min(ay, by) - r; }
    float bottom() const { return std::max(ay, by) + r; }

    // The x extent of the capsule on the line y; false when it misses.
    bool span(float y, float* lo, float* hi) const {
        float l = INFINITY, h = -INFINITY;
        float dya = y - ay;
        if (dya * dya <= r2) {
            float w = std::sqrt(r2 - dya * dya);
            l = ax - w;
            h = ax + w;
        }
        if (len > 0) {
            float dyb = y - by;
            if (dyb * dyb <= r2) {
                float w = std::sqrt(r2 - dyb * dyb);
                l = std::min(l, bx - w);
                h = std::max(h, bx + w);
            }
            // The band: |n.(p - a)| <= r and 0 <= u.(p - a) <= len, with
            // n = (-uy, ux); each bound is linear in x on this row.
            float blo = -INFINITY, bhi = INFINITY;
            if (uy != 0) {
                float c0 = (ux * dya - r) / uy, c1 = (ux * dya + r) / uy;
                blo = std::max(blo, std::min(c0, c1));
                bhi = std::min(bhi, std::max(c0, c1));
            } else if (std::fabs(dya) > r) {
                blo = INFINITY;
            }
            if (ux != 0) {
                float c0 = -uy * dya / ux, c1 = (len - uy * dya) / ux;
                blo = std::max(blo, std::min(c0, c1));
                bhi = std::min(bhi, std::max(c0, c1));
            } else {
                float t = uy * dya;
                if (t < 0 || t > len) blo = INFINITY;
            }
            if (blo <= bhi) {
                l = std::min(l, ax + blo);
                h = std::max(h, ax + bhi);
            }
        }
        *lo = l;
        *hi = h;
        return l <= h;
    }
};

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

    void reserve(size_t pieces) { fPieces.reserve(fPieces.size() + pieces); }
    bool empty() const { return fPieces.empty(); }
    void fill(Blitter& blitter, bool antiAlias) const;
    // The general route fill() takes for everything but a non-anti-aliased
    // union of capsules alone (a stroke with round caps and joins), which
    // it draws with the same pixels by a faster route.
    void fillScanned(Blitter& blitter, bool antiAlias) const;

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
        float ax, ay, r, rIn;  // a ring
        int e0, e1;            // edges of a polygon
        Capsule cap;
    };
    struct Interval {
        double lo, hi;
    };

    void intervals(const Piece& p, float y, bool exact, std::vector<Interval>& out,
                   std::vector<std::pair<double, int>>& xs) const;
    bool fillCapsules(Blitter& blitter) const;
    template <typename Emit>
    void scan(float y0, float y1, float step, float phase, bool exact, Emit emit) const;

    std::vector<Piece> fPieces;
    std::vector<Edge> fEdges;
    int fPolyStart = -1;
};

// Whether the rasteriser may take its eight-lane loops where the processor
// has them (the default); with false it takes the four-lane ones, which give
// the same pixels (tests draw both ways to check that).
void SetWideLanes(bool allowed);

// Tests only: how many sets of stroke buffers the process has made. A thread
// borrows one on its first stroke and gives it back when it ends.
size_t StrokeBufferSetsForTesting();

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
// Draws path stroked with round caps and joins, radius r, without
// anti-aliasing: the pixels of StrokePath's capsules filled by Shape::fill,
// without building the shape. False (nothing drawn) where that route must
// be taken instead.
bool StrokeRound(Blitter& blitter, const SkPath& path, float r);
// Draws a hairline path; caps other than butt lengthen open contours.
void HairPath(Blitter& blitter, const SkPath& path, SkPaint::Cap cap);

}  // namespace skpriv
