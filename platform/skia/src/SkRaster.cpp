#include "SkRaster.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SK_RASTER_AVX2 1
#endif

namespace skpriv {

namespace {

// First pixel at or right of an edge at v under the lo < c <= hi rule:
// floor(v + 0.5), clamped into [lo, hi] (NaN to lo).
inline int RoundEdge(double v, int lo, int hi) {
    if (!(v > lo - 1.0)) return lo;  // floor(v + 0.5) <= lo - 1, or NaN
    if (v >= hi) return hi;
    // In (lo - 0.5, hi + 0.5): the floor is the truncation, one less for a
    // negative fraction (x86-64's baseline has no rounding instruction).
    const double s = v + 0.5;
    int f = static_cast<int>(s);
    f -= s < f;
    return f <= lo ? lo : f >= hi ? hi : f;
}

// Rows whose centre line lies in (top, bottom], clipped.
inline void RowRange(float top, float bottom, const SkIRect& clip, int* j0, int* j1) {
    *j0 = RoundEdge(top, clip.fTop, clip.fBottom);
    *j1 = RoundEdge(bottom, clip.fTop, clip.fBottom);
}

// Liang-Barsky clip of segment (x0,y0)-(x1,y1) to box, in double so that
// huge coordinates cannot overflow; false when nothing is left.
bool ClipSegment(double box[4], double& x0, double& y0, double& x1, double& y1) {
    double t0 = 0, t1 = 1, dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box[0], box[2] - x0, y0 - box[1], box[3] - y0};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
    }
    double nx0 = x0 + t0 * dx, ny0 = y0 + t0 * dy, nx1 = x0 + t1 * dx, ny1 = y0 + t1 * dy;
    x0 = nx0;
    y0 = ny0;
    x1 = nx1;
    y1 = ny1;
    return true;
}

void MarginBox(const SkIRect& clip, double margin, double box[4]) {
    box[0] = clip.fLeft - margin;
    box[1] = clip.fTop - margin;
    box[2] = clip.fRight + margin;
    box[3] = clip.fBottom + margin;
}

// ClipSegment to a box that is the clip plus the reach of a stroke of
// radius r. A segment at least a pixel inside a box of moderate size is one
// the clip keeps whole (t0 = 0 and t1 = 1 however q / p rounds, as q - p >= 1
// there): the same end points without the four divisions.
inline bool ClipToReach(double box[4], float r, double& x0, double& y0, double& x1, double& y1) {
    const bool inside = r < 1e8f && x0 >= box[0] + 1 && x0 <= box[2] - 1 && x1 >= box[0] + 1 && x1 <= box[2] - 1 &&
                        y0 >= box[1] + 1 && y0 <= box[3] - 1 && y1 >= box[1] + 1 && y1 <= box[3] - 1;
    if (!inside) return ClipSegment(box, x0, y0, x1, y1);
    const double dx = x1 - x0, dy = y1 - y0;
    x1 = x0 + 1.0 * dx;
    y1 = y0 + 1.0 * dy;
    x0 = x0 + 0.0 * dx;
    y0 = y0 + 0.0 * dy;
    return true;
}

// Whether ClipToReach keeps segment ab as it is, to the bit: a segment it
// keeps whole, whose coordinates lie in [2^-4, 2^25) in magnitude. There the
// differences of two coordinates are exact in double (they need at most
// 25 + 4 + 24 bits), so x0 + 1.0 * (x1 - x0) is x1 again, and x0 + 0.0 * dx
// is x0 (not zero, whose sign the sum could change). The capsule then starts
// from the floats themselves, without waiting for the round trip through
// double.
inline bool KeptAsIs(const double box[4], float r, SkPoint a, SkPoint b) {
    auto fits = [](float v) {
        const float m = std::fabs(v);
        return m >= 0.0625f && m < 33554432.0f;
    };
    if (!(fits(a.fX) && fits(a.fY) && fits(b.fX) && fits(b.fY))) return false;
    const double x0 = a.fX, y0 = a.fY, x1 = b.fX, y1 = b.fY;
    return r < 1e8f && x0 >= box[0] + 1 && x0 <= box[2] - 1 && x1 >= box[0] + 1 && x1 <= box[2] - 1 &&
           y0 >= box[1] + 1 && y0 <= box[3] - 1 && y1 >= box[1] + 1 && y1 <= box[3] - 1;
}

// A shortcut to KeptAsIs, in float: ends inside a clip within 2^24 of the
// origin, with a radius in [0, 1e8). Such ends lie inside the box, whose
// margin is at least two pixels (however r + 2 and the sums round, they
// round away from the clip), and below 2^25 in magnitude, so only the lower
// bound of KeptAsIs's magnitudes is left to test.
inline bool EndsInClip(const Blitter& blitter, float r, SkPoint a, SkPoint b) {
    const float* lo = blitter.clipFloatsLo();
    const float* hi = blitter.clipFloatsHi();
    if (!(r >= 0 && r < 1e8f) || !lo) return false;
#if defined(__SSE2__)
    // The eight comparisons at once (each false for a NaN, as below).
    const __m128 v = _mm_setr_ps(a.fX, a.fY, b.fX, b.fY);
    const __m128 in = _mm_and_ps(_mm_cmpge_ps(v, _mm_load_ps(lo)), _mm_cmple_ps(v, _mm_load_ps(hi)));
    const __m128 mag = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    return _mm_movemask_ps(_mm_and_ps(in, _mm_cmpge_ps(mag, _mm_set1_ps(0.0625f)))) == 0xF;
#else
    auto big = [](float v) { return std::fabs(v) >= 0.0625f; };
    return a.fX >= lo[0] && a.fX <= hi[0] && b.fX >= lo[0] && b.fX <= hi[0] && a.fY >= lo[1] && a.fY <= hi[1] &&
           b.fY >= lo[1] && b.fY <= hi[1] && big(a.fX) && big(a.fY) && big(b.fX) && big(b.fY);
#endif
}

}  // namespace

// ---------------------------------------------------------------------------

void Shape::addCapsule(SkPoint a, SkPoint b, float r) {
    Piece& p = fPieces.emplace_back();
    if (!p.cap.init(a, b, r)) {
        fPieces.pop_back();
        return;
    }
    p.type = Piece::kCapsule;
    p.top = p.cap.top();
    p.bottom = p.cap.bottom();
}

void Shape::addRing(SkPoint c, float rOut, float rIn) {
    if (!(rOut > 0) || !std::isfinite(rOut) || !std::isfinite(c.fX) || !std::isfinite(c.fY)) return;
    Piece p{};
    p.type = Piece::kRing;
    p.ax = c.fX;
    p.ay = c.fY;
    p.r = rOut;
    p.rIn = rIn > 0 ? rIn : 0;
    p.top = c.fY - rOut;
    p.bottom = c.fY + rOut;
    fPieces.push_back(p);
}

void Shape::beginPolygon() { fPolyStart = static_cast<int>(fEdges.size()); }

// Vertices in 26.6 fixed point truncated toward zero, and edges stepped in
// 16.16 from the centre of their first row: Skia's edge setup. Exact ties
// (a pixel centre on a slanted edge) then fall the way they fall in Skia.
static int32_t ToFDot6Sat(float v) {
    float s = v * 64;
    if (!(s > -2.0e9f)) return -2000000000;
    if (s > 2.0e9f) return 2000000000;
    return static_cast<int32_t>(s);
}

void Shape::addContour(const SkPoint* pts, int count) {
    if (fPolyStart < 0 || count < 3) return;
    for (int i = 0; i < count; i++) {
        SkPoint a = pts[i], b = pts[(i + 1) % count];
        if (!std::isfinite(a.fX) || !std::isfinite(a.fY) || !std::isfinite(b.fX) || !std::isfinite(b.fY)) continue;
        if (a.fY == b.fY) continue;  // horizontal edges cross no centre line
        int winding = 1;
        if (a.fY > b.fY) {
            std::swap(a, b);
            winding = -1;
        }
        Edge e{a.fX, a.fY, b.fX, b.fY, winding, 0, 0, 0, 0};
        int64_t x0 = ToFDot6Sat(a.fX), y0 = ToFDot6Sat(a.fY), x1 = ToFDot6Sat(b.fX), y1 = ToFDot6Sat(b.fY);
        e.top = static_cast<int32_t>((y0 + 32) >> 6);
        e.bottom = static_cast<int32_t>((y1 + 32) >> 6);
        if (e.top < e.bottom) {
            e.slope = ((x1 - x0) * 65536) / (y1 - y0);
            // A multiply, not a shift: an edge above the bitmap has a
            // negative top row.
            int64_t dy = (static_cast<int64_t>(e.top) * 64 + 32) - y0;
            e.fx = (x0 + ((e.slope * dy) >> 16)) * 1024;
        }
        fEdges.push_back(e);
    }
}

void Shape::endPolygon() {
    int start = fPolyStart;
    fPolyStart = -1;
    int end = static_cast<int>(fEdges.size());
    if (start < 0 || end - start < 2) {
        fEdges.resize(start < 0 ? fEdges.size() : static_cast<size_t>(start));
        return;
    }
    Piece p{};
    p.type = Piece::kPolygon;
    p.e0 = start;
    p.e1 = end;
    p.top = INFINITY;
    p.bottom = -INFINITY;
    for (int i = start; i < end; i++) {
        p.top = std::min(p.top, fEdges[i].y0);
        p.bottom = std::max(p.bottom, fEdges[i].y1);
    }
    // Fixed-point vertices may sit a 64th away: the edges decide the rows.
    p.top -= 1;
    p.bottom += 1;
    fPieces.push_back(p);
}

void Shape::intervals(const Piece& p, float y, bool exact, std::vector<Interval>& out,
                      std::vector<std::pair<double, int>>& xs) const {
    switch (p.type) {
        case Piece::kCapsule: {
            float lo, hi;
            if (p.cap.span(y, &lo, &hi)) out.push_back({lo, hi});
            return;
        }
        case Piece::kRing: {
            double dy = static_cast<double>(y) - p.ay;
            double ro = p.r, ri = p.rIn;
            if (dy * dy > ro * ro) return;
            double ho = std::sqrt(ro * ro - dy * dy);
            if (dy * dy < ri * ri) {
                double hi = std::sqrt(ri * ri - dy * dy);
                out.push_back({p.ax - ho, p.ax - hi});
                out.push_back({p.ax + hi, p.ax + ho});
            } else {
                out.push_back({p.ax - ho, p.ax + ho});
            }
            return;
        }
        case Piece::kPolygon: {
            xs.clear();
            const int row = static_cast<int>(std::floor(y));
            for (int i = p.e0; i < p.e1; i++) {
                const Edge& e = fEdges[i];
                if (exact) {
                    if (row < e.top || row >= e.bottom) continue;
                    xs.push_back({static_cast<double>(e.fx + (row - e.top) * e.slope) / 65536.0, e.winding});
                    continue;
                }
                // An edge counts on the sample lines in (y0, y1].
                if (!(e.y0 < y && y <= e.y1)) continue;
                double t = (static_cast<double>(y) - e.y0) / (static_cast<double>(e.y1) - e.y0);
                xs.push_back({e.x0 + t * (static_cast<double>(e.x1) - e.x0), e.winding});
            }
            std::sort(xs.begin(), xs.end());
            int w = 0;
            double start = 0;
            for (const auto& x : xs) {
                int before = w;
                w += x.second;
                if (before == 0 && w != 0) start = x.first;
                if (before != 0 && w == 0) out.push_back({start, x.first});
            }
            return;
        }
    }
}

// Calls emit(row, sample y, merged intervals) for sample lines y = j*step +
// phase... over the pieces, with each piece active on the lines in
// (top, bottom].
template <typename Emit>
void Shape::scan(float y0, float y1, float step, float phase, bool exact, Emit emit) const {
    std::vector<int> order(fPieces.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return fPieces[a].top < fPieces[b].top; });
    std::vector<int> active;
    std::vector<Interval> iv;
    std::vector<std::pair<double, int>> xs;
    size_t next = 0;
    long n = std::lround((y1 - y0) / step);
    for (long k = 0; k < n; k++) {
        float y = y0 + k * step + phase;
        while (next < order.size() && fPieces[order[next]].top < y) active.push_back(order[next++]);
        iv.clear();
        size_t keep = 0;
        for (size_t i = 0; i < active.size(); i++) {
            const Piece& p = fPieces[active[i]];
            if (p.bottom < y) continue;  // finished: dropped from the list
            active[keep++] = active[i];
            intervals(p, y, exact, iv, xs);
        }
        active.resize(keep);
        if (iv.empty()) continue;
        std::sort(iv.begin(), iv.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
        size_t m = 0;
        for (size_t i = 1; i < iv.size(); i++) {
            if (iv[i].lo <= iv[m].hi) {
                iv[m].hi = std::max(iv[m].hi, iv[i].hi);
            } else {
                iv[++m] = iv[i];
            }
        }
        iv.resize(m + 1);
        emit(k, iv);
    }
}

void Shape::fill(Blitter& blitter, bool antiAlias) const {
    if (!antiAlias && fillCapsules(blitter)) return;
    fillScanned(blitter, antiAlias);
}

void Shape::fillScanned(Blitter& blitter, bool antiAlias) const {
    if (fPieces.empty()) return;
    const SkIRect& clip = blitter.clip();
    float top = INFINITY, bottom = -INFINITY;
    for (const Piece& p : fPieces) {
        top = std::min(top, p.top);
        bottom = std::max(bottom, p.bottom);
    }
    if (!antiAlias) {
        int j0, j1;
        RowRange(top, bottom, clip, &j0, &j1);
        if (j0 >= j1) return;
        scan(static_cast<float>(j0), static_cast<float>(j1), 1.0f, 0.5f, true, [&](long k, const std::vector<Interval>& iv) {
            int y = j0 + static_cast<int>(k);
            for (const Interval& s : iv) {
                int x0 = RoundEdge(s.lo, clip.fLeft, clip.fRight);
                int x1 = RoundEdge(s.hi, clip.fLeft, clip.fRight);
                if (x0 < x1) blitter.blitH(x0, y, x1 - x0);
            }
        });
        return;
    }

    // Anti-aliased: 16 sample lines per pixel row, each interval's exact
    // horizontal overlap with every pixel accumulated into the coverage.
    constexpr int kSub = 16;
    int j0 = static_cast<int>(std::max<float>(clip.fTop, std::floor(std::max<float>(top, -1e9f))));
    int j1 = static_cast<int>(std::min<float>(clip.fBottom, std::ceil(std::min<float>(bottom, 1e9f))));
    if (j0 >= j1) return;
    int width = clip.width();
    std::vector<float> acc(static_cast<size_t>(width) + 1, 0.0f);
    std::vector<uint8_t> cov(static_cast<size_t>(width) + 1, 0);
    int curRow = j0, minX = width, maxX = -1;
    auto flush = [&](int row) {
        if (maxX >= minX) {
            for (int i = minX; i <= maxX; i++) {
                float v = acc[i] * (255.0f / kSub);
                cov[i] = static_cast<uint8_t>(v >= 255 ? 255 : v + 0.5f);
                acc[i] = 0;
            }
            blitter.blitAntiH(clip.fLeft + minX, row, cov.data() + minX, maxX - minX + 1);
        }
        minX = width;
        maxX = -1;
    };
    scan(static_cast<float>(j0), static_cast<float>(j1), 1.0f / kSub, 0.5f / kSub, false,
         [&](long k, const std::vector<Interval>& iv) {
             int row = j0 + static_cast<int>(k / kSub);
             if (row != curRow) {
                 flush(curRow);
                 curRow = row;
             }
             for (const Interval& s : iv) {
                 float lo = static_cast<float>(std::max<double>(s.lo, clip.fLeft) - clip.fLeft);
                 float hi = static_cast<float>(std::min<double>(s.hi, clip.fRight) - clip.fLeft);
                 if (!(lo < hi)) continue;
                 int i0 = static_cast<int>(lo), i1 = std::min(width - 1, static_cast<int>(std::ceil(hi)) - 1);
                 for (int i = i0; i <= i1; i++) {
                     float o = std::min<float>(hi, i + 1) - std::max<float>(lo, i);
                     if (o > 0) acc[i] += o;
                 }
                 minX = std::min(minX, i0);
                 maxX = std::max(maxX, i1);
             }
         });
    flush(curRow);
}

// ---------------------------------------------------------------------------

namespace {

// The rows [j0, j1) of capsule c, each span handed to put(x0, x1, row).
// The same spans as Capsule::span, with the band's bounds turned into lines
// in the row's distance from a (this loop is the pen's hot path). Band:
// |n.(p - a)| <= r gives x - ax in kA*dy -/+ kB when uy != 0, and
// 0 <= u.(p - a) <= len gives x - ax between kC*dy and kC*dy + kD when
// ux != 0; a horizontal or vertical segment keeps only one pair.
// floor(v) for |v| < 2^31 without calling floorf (x86-64's baseline has no
// rounding instruction): truncation, one less for a negative fraction.
inline int FloorToInt(float v) {
    const int i = static_cast<int>(v);
    return i - (v < static_cast<float>(i));
}

// The vector rows below round an end e, clamped into [left - 1, right + 1],
// by truncating e + 0.5 rather than taking its floor: a few cycles off the
// wait between a capsule's divisions and its first store. With left >= 0,
// e + 0.5 >= -0.5, and the two differ only for e + 0.5 in [-0.5, 0), which
// needs left 0: there a start is lifted to left either way, and an end of
// 0 instead of -1 still ends the run before it starts, so the same runs are
// written.
inline bool TruncIsFloor(const SkIRect& clip) { return clip.fLeft >= 0; }

// With kSmall (the clip's right edge below 2^24, so that the clip's edges
// are exact floats and every clamped value below converts to int), the span
// ends are clamped into [left - 1, right + 1] before rounding: a value
// beyond gives the same empty or clipped span, and the cheap floor applies.
template <bool kSmall, typename Put>
inline void CapsuleRows(const Capsule& c, const SkIRect& clip, int j0, int j1, Put put) {
    const bool hasA = c.len > 0 && c.uy != 0, hasC = c.len > 0 && c.ux != 0;
    const float kA = hasA ? c.ux / c.uy : 0, kB = hasA ? c.r / std::fabs(c.uy) : 0;
    const float kC = hasC ? -c.uy / c.ux : 0, kD = hasC ? c.len / c.ux : 0;
    const float left = static_cast<float>(clip.fLeft), right = static_cast<float>(clip.fRight);
    for (int j = j0; j < j1; j++) {
        const float y = j + 0.5f;
        const float dya = y - c.ay, dyb = y - c.by;
        float l = INFINITY, h = -INFINITY;
        if (dya * dya <= c.r2) {
            float w = std::sqrt(c.r2 - dya * dya);
            l = c.ax - w;
            h = c.ax + w;
        }
        if (c.len > 0) {
            if (dyb * dyb <= c.r2) {
                float w = std::sqrt(c.r2 - dyb * dyb);
                l = std::min(l, c.bx - w);
                h = std::max(h, c.bx + w);
            }
            float blo = -INFINITY, bhi = INFINITY;
            if (hasA) {
                float m = kA * dya;
                blo = m - kB;
                bhi = m + kB;
            } else if (std::fabs(dya) > c.r) {
                blo = INFINITY;
            }
            if (hasC) {
                float c0 = kC * dya, c1 = c0 + kD;
                blo = std::max(blo, std::min(c0, c1));
                bhi = std::min(bhi, std::max(c0, c1));
            } else {
                float t = c.uy * dya;
                if (t < 0 || t > c.len) blo = INFINITY;
            }
            if (blo <= bhi) {
                l = std::min(l, c.ax + blo);
                h = std::max(h, c.ax + bhi);
            }
        }
        if (!(l <= h)) continue;
        // Pixels with centres in (l, h], as whole pixel edges in the clip.
        if (kSmall) {
            const float lc = std::min(std::max(l, left - 1), right + 1), hc = std::max(std::min(h, right + 1), left - 1);
            const int xa = std::max(FloorToInt(lc + 0.5f), clip.fLeft), xb = std::min(FloorToInt(hc + 0.5f), clip.fRight);
            if (xa < xb) put(xa, xb, j);
        } else {
            const float fl = std::floor(std::max(l, left - 1) + 0.5f), fh = std::floor(std::min(h, right + 1) + 0.5f);
            const int xa = static_cast<int>(std::max(fl, left)), xb = static_cast<int>(std::min(fh, right));
            if (xa < xb) put(xa, xb, j);
        }
    }
}

#if defined(__SSE2__)
// Four float lanes as the scalar code computes them: std::min(a, b) is
// (b < a) ? b : a, which is minps(b, a), and std::max(a, b) is maxps(b, a),
// NaNs included.
namespace sse {
inline __m128 sel(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
inline __m128 smin(__m128 a, __m128 b) { return _mm_min_ps(b, a); }
inline __m128 smax(__m128 a, __m128 b) { return _mm_max_ps(b, a); }
inline __m128i imax(__m128i a, __m128i b) {
    __m128i m = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
inline __m128i imin(__m128i a, __m128i b) {
    __m128i m = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
// RoundEdge of four lanes, for lo and hi in [0, 2^22]: there lo - 1 and hi
// are exact floats, and so is v + 0.5 for every v in (lo - 1, hi).
inline __m128i roundEdge(__m128 v, int lo, int hi) {
    const __m128i ilo = _mm_set1_epi32(lo), ihi = _mm_set1_epi32(hi);
    const __m128 s = _mm_add_ps(v, _mm_set1_ps(0.5f));
    __m128i f = _mm_cvttps_epi32(s);
    f = _mm_add_epi32(f, _mm_castps_si128(_mm_cmplt_ps(s, _mm_cvtepi32_ps(f))));
    f = imin(imax(f, ilo), ihi);
    const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(v, _mm_set1_ps(static_cast<float>(lo) - 1.0f)));
    const __m128i top = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(static_cast<float>(hi))));
    f = _mm_or_si128(_mm_and_si128(top, ihi), _mm_andnot_si128(top, f));
    return _mm_or_si128(_mm_and_si128(above, f), _mm_andnot_si128(above, ilo));
}
// floor to int of lanes below 2^31 in magnitude: truncate, then one less
// for a negative fraction (the compare's all-ones lane is -1).
inline __m128i floorInt(__m128 v) {
    __m128i i = _mm_cvttps_epi32(v);
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(i))));
}
// The round ends' extent on four rows: [l, h] where the disk at a (and
// the one at b for a segment) reaches the row, (inf, -inf) where none does.
// y are the rows' centres, dya their offsets from a's. The rows along a
// segment's middle, which neither disk reaches, skip the square roots.
__attribute__((always_inline)) inline void capEnds(__m128 y, __m128 dya, __m128 ax, __m128 bx, __m128 by,
                                                   __m128 r2, bool seg, __m128* l, __m128* h) {
    const __m128 dya2 = _mm_mul_ps(dya, dya);
    const __m128 ina = _mm_cmple_ps(dya2, r2);
    const __m128 dyb = _mm_sub_ps(y, by);
    const __m128 dyb2 = _mm_mul_ps(dyb, dyb);
    const __m128 inb = _mm_cmple_ps(dyb2, r2);
    *l = _mm_set1_ps(INFINITY);
    *h = _mm_set1_ps(-INFINITY);
    if (!_mm_movemask_ps(seg ? _mm_or_ps(ina, inb) : ina)) return;
    const __m128 wa = _mm_sqrt_ps(_mm_sub_ps(r2, dya2));
    *l = sel(ina, _mm_sub_ps(ax, wa), *l);
    *h = sel(ina, _mm_add_ps(ax, wa), *h);
    if (seg) {
        const __m128 wb = _mm_sqrt_ps(_mm_sub_ps(r2, dyb2));
        *l = sel(inb, smin(*l, _mm_sub_ps(bx, wb)), *l);
        *h = sel(inb, smax(*h, _mm_add_ps(bx, wb)), *h);
    }
}
}  // namespace sse

#if defined(SK_RASTER_AVX2)
// The same lane operations eight wide, for the loops that have an eight-row
// form where the processor has AVX2 (see CapsuleRows8).
namespace avx {
#define SK_AVX2 __attribute__((target("avx2"), always_inline)) inline
SK_AVX2 __m256 sel(__m256 m, __m256 a, __m256 b) { return _mm256_or_ps(_mm256_and_ps(m, a), _mm256_andnot_ps(m, b)); }
SK_AVX2 __m256 smin(__m256 a, __m256 b) { return _mm256_min_ps(b, a); }
SK_AVX2 __m256 smax(__m256 a, __m256 b) { return _mm256_max_ps(b, a); }
SK_AVX2 __m256 le(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
SK_AVX2 __m256 lt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
SK_AVX2 __m256 gt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
SK_AVX2 __m256 ge(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
SK_AVX2 __m256i floorInt(__m256 v) {
    const __m256i i = _mm256_cvttps_epi32(v);
    return _mm256_add_epi32(i, _mm256_castps_si256(lt(v, _mm256_cvtepi32_ps(i))));
}
// RoundEdge of each lane (see CapsuleLanes::runs).
template <bool kClamp>
SK_AVX2 __m256i round(__m256 v, __m256i ileft, __m256i iright) {
    const __m256i i = floorInt(v);
    const __m256 frac = _mm256_sub_ps(v, _mm256_cvtepi32_ps(i));  // exact
    const __m256i f = _mm256_sub_epi32(i, _mm256_castps_si256(ge(frac, _mm256_set1_ps(0.5f))));
    return kClamp ? _mm256_min_epi32(_mm256_max_epi32(f, ileft), iright) : f;
}
#undef SK_AVX2
}  // namespace avx

std::atomic<bool> gWideLanes{true};

inline bool HasAvx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has && gWideLanes.load(std::memory_order_relaxed);
}
#endif

// CapsuleRows<true> four rows at a time. Every lane does the scalar loop's
// operations in the same order with the same rounding, the branches turned
// into selects. Lanes whose part is absent take the scalar loop's starting
// values (a square root of a negative number there is computed and
// discarded).
template <typename Put>
inline void CapsuleRows4(const Capsule& c, const SkIRect& clip, int j0, int j1, Put put) {
    const bool hasA = c.len > 0 && c.uy != 0, hasC = c.len > 0 && c.ux != 0;
    // CapsuleRows's four quotients in one division (a lane it does not use
    // may divide by zero).
    // Each quotient is spread over the lanes straight from the register (a
    // round trip through memory would hold up every row); the loop reads
    // kA, kB only with hasA and kC, kD only with hasC.
    const __m128 k = _mm_div_ps(_mm_setr_ps(c.ux, c.r, -c.uy, c.len), _mm_setr_ps(c.uy, std::fabs(c.uy), c.ux, c.ux));
    const float left = static_cast<float>(clip.fLeft), right = static_cast<float>(clip.fRight);
    using namespace sse;
    const __m128 inf = _mm_set1_ps(INFINITY), ninf = _mm_set1_ps(-INFINITY), half = _mm_set1_ps(0.5f);
    const __m128 ax = _mm_set1_ps(c.ax), ay = _mm_set1_ps(c.ay), bx = _mm_set1_ps(c.bx), by = _mm_set1_ps(c.by);
    const __m128 r = _mm_set1_ps(c.r), r2 = _mm_set1_ps(c.r2), len = _mm_set1_ps(c.len), uy = _mm_set1_ps(c.uy);
    const __m128 vkA = _mm_shuffle_ps(k, k, 0x00), vkB = _mm_shuffle_ps(k, k, 0x55);
    const __m128 vkC = _mm_shuffle_ps(k, k, 0xAA), vkD = _mm_shuffle_ps(k, k, 0xFF);
    const __m128 lo1 = _mm_set1_ps(left - 1), hi1 = _mm_set1_ps(right + 1), zero = _mm_setzero_ps();
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128i ileft = _mm_set1_epi32(clip.fLeft), iright = _mm_set1_epi32(clip.fRight);
    const bool seg = c.len > 0;
    // Rows a chunk at a time: all of a chunk's runs are computed before any
    // is written, so that no row waits for the one before it.
    constexpr int kChunk = 64;
    alignas(16) int32_t xa[kChunk], xb[kChunk];
    for (int c0 = j0; c0 < j1; c0 += kChunk) {
        const int c1 = j1 - c0 < kChunk ? j1 : c0 + kChunk;
        for (int j = c0; j < c1; j += 4) {
            const __m128 y = _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(j, j + 1, j + 2, j + 3)), half);
            const __m128 dya = _mm_sub_ps(y, ay);
            __m128 l, h;
            capEnds(y, dya, ax, bx, by, r2, seg, &l, &h);
            if (seg) {
                __m128 blo, bhi;
                if (hasA) {
                    const __m128 m = _mm_mul_ps(vkA, dya);
                    blo = _mm_sub_ps(m, vkB);
                    bhi = _mm_add_ps(m, vkB);
                } else {
                    blo = sel(_mm_cmpgt_ps(_mm_and_ps(dya, absMask), r), inf, ninf);
                    bhi = inf;
                }
                if (hasC) {
                    const __m128 c0 = _mm_mul_ps(vkC, dya), c1 = _mm_add_ps(c0, vkD);
                    blo = smax(blo, smin(c0, c1));
                    bhi = smin(bhi, smax(c0, c1));
                } else {
                    const __m128 t = _mm_mul_ps(uy, dya);
                    blo = sel(_mm_or_ps(_mm_cmplt_ps(t, zero), _mm_cmpgt_ps(t, len)), inf, blo);
                }
                const __m128 inBand = _mm_cmple_ps(blo, bhi);
                l = sel(inBand, smin(l, _mm_add_ps(ax, blo)), l);
                h = sel(inBand, smax(h, _mm_add_ps(ax, bhi)), h);
            }
            // Rows with nothing (or NaN) are dropped; their lanes are zeroed so
            // that the conversion below stays in range.
            const __m128 valid = _mm_cmple_ps(l, h);
            const __m128 lc = _mm_and_ps(valid, smin(smax(l, lo1), hi1));
            const __m128 hc = _mm_and_ps(valid, smax(smin(h, hi1), lo1));
            const __m128i keep = _mm_castps_si128(valid);  // (0, 0): nothing
            // Truncated, not floored (see TruncIsFloor).
            _mm_store_si128(reinterpret_cast<__m128i*>(xa + (j - c0)),
                            _mm_and_si128(keep, imax(_mm_cvttps_epi32(_mm_add_ps(lc, half)), ileft)));
            _mm_store_si128(reinterpret_cast<__m128i*>(xb + (j - c0)),
                            _mm_and_si128(keep, imin(_mm_cvttps_epi32(_mm_add_ps(hc, half)), iright)));
        }
        for (int j = c0; j < c1; j++) {
            if (xa[j - c0] < xb[j - c0]) put(xa[j - c0], xb[j - c0], j);
        }
    }
}
#endif

#if defined(SK_RASTER_AVX2)
// CapsuleRows4 eight rows at a time where the processor has AVX2: the same
// operations in the same order on every lane, each rounded alike (IEEE
// division and square root are exact at any width, and no fused
// multiply-add is enabled), so the runs are the same to the bit.
template <typename Put>
__attribute__((target("avx2"))) void CapsuleRows8(const Capsule& c, const SkIRect& clip, int j0, int j1, Put put) {
    using namespace avx;
    const bool hasA = c.len > 0 && c.uy != 0, hasC = c.len > 0 && c.ux != 0;
    const __m128 k = _mm_div_ps(_mm_setr_ps(c.ux, c.r, -c.uy, c.len), _mm_setr_ps(c.uy, std::fabs(c.uy), c.ux, c.ux));
    const float left = static_cast<float>(clip.fLeft), right = static_cast<float>(clip.fRight);
    const __m256 inf = _mm256_set1_ps(INFINITY), ninf = _mm256_set1_ps(-INFINITY), half = _mm256_set1_ps(0.5f);
    const __m256 ax = _mm256_set1_ps(c.ax), ay = _mm256_set1_ps(c.ay), bx = _mm256_set1_ps(c.bx),
                 by = _mm256_set1_ps(c.by);
    const __m256 r = _mm256_set1_ps(c.r), r2 = _mm256_set1_ps(c.r2), len = _mm256_set1_ps(c.len),
                 uy = _mm256_set1_ps(c.uy);
    const __m256 vkA = _mm256_broadcastss_ps(k), vkB = _mm256_broadcastss_ps(_mm_shuffle_ps(k, k, 0x55)),
                 vkC = _mm256_broadcastss_ps(_mm_shuffle_ps(k, k, 0xAA)),
                 vkD = _mm256_broadcastss_ps(_mm_shuffle_ps(k, k, 0xFF));
    const __m256 lo1 = _mm256_set1_ps(left - 1), hi1 = _mm256_set1_ps(right + 1), zero = _mm256_setzero_ps();
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i ileft = _mm256_set1_epi32(clip.fLeft), iright = _mm256_set1_epi32(clip.fRight);
    const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const bool seg = c.len > 0;
    constexpr int kChunk = 64;
    alignas(32) int32_t xa[kChunk], xb[kChunk];
    for (int c0 = j0; c0 < j1; c0 += kChunk) {
        const int c1 = j1 - c0 < kChunk ? j1 : c0 + kChunk;
        for (int j = c0; j < c1; j += 8) {
            const __m256 y = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(j), step)), half);
            const __m256 dya = _mm256_sub_ps(y, ay);
            const __m256 dya2 = _mm256_mul_ps(dya, dya);
            const __m256 ina = le(dya2, r2);
            const __m256 dyb = _mm256_sub_ps(y, by);
            const __m256 dyb2 = _mm256_mul_ps(dyb, dyb);
            const __m256 inb = le(dyb2, r2);
            __m256 l = inf, h = ninf;
            if (_mm256_movemask_ps(seg ? _mm256_or_ps(ina, inb) : ina)) {
                const __m256 wa = _mm256_sqrt_ps(_mm256_sub_ps(r2, dya2));
                l = sel(ina, _mm256_sub_ps(ax, wa), l);
                h = sel(ina, _mm256_add_ps(ax, wa), h);
                if (seg) {
                    const __m256 wb = _mm256_sqrt_ps(_mm256_sub_ps(r2, dyb2));
                    l = sel(inb, smin(l, _mm256_sub_ps(bx, wb)), l);
                    h = sel(inb, smax(h, _mm256_add_ps(bx, wb)), h);
                }
            }
            if (seg) {
                __m256 blo, bhi;
                if (hasA) {
                    const __m256 m = _mm256_mul_ps(vkA, dya);
                    blo = _mm256_sub_ps(m, vkB);
                    bhi = _mm256_add_ps(m, vkB);
                } else {
                    blo = sel(gt(_mm256_and_ps(dya, absMask), r), inf, ninf);
                    bhi = inf;
                }
                if (hasC) {
                    const __m256 e0 = _mm256_mul_ps(vkC, dya), e1 = _mm256_add_ps(e0, vkD);
                    blo = smax(blo, smin(e0, e1));
                    bhi = smin(bhi, smax(e0, e1));
                } else {
                    const __m256 t = _mm256_mul_ps(uy, dya);
                    blo = sel(_mm256_or_ps(lt(t, zero), gt(t, len)), inf, blo);
                }
                const __m256 inBand = le(blo, bhi);
                l = sel(inBand, smin(l, _mm256_add_ps(ax, blo)), l);
                h = sel(inBand, smax(h, _mm256_add_ps(ax, bhi)), h);
            }
            const __m256 valid = le(l, h);
            const __m256 lc = _mm256_and_ps(valid, smin(smax(l, lo1), hi1));
            const __m256 hc = _mm256_and_ps(valid, smax(smin(h, hi1), lo1));
            const __m256i keep = _mm256_castps_si256(valid);
            _mm256_store_si256(reinterpret_cast<__m256i*>(xa + (j - c0)),
                               _mm256_and_si256(keep, _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_add_ps(lc, half)), ileft)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(xb + (j - c0)),
                               _mm256_and_si256(keep, _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_add_ps(hc, half)), iright)));
        }
        for (int j = c0; j < c1; j++) {
            if (xa[j - c0] < xb[j - c0]) put(xa[j - c0], xb[j - c0], j);
        }
    }
}
#endif

constexpr int kSmallClip = 1 << 24;

// Calls f(put) with put(x0, x1, y) writing the fully covered pixels
// [x0, x1) of row y: through the store that the blitter picked for this
// paint when it has one (a copy of the writer kept for the whole draw),
// else through blitH. Code built for AVX2 takes wide instead of put: the
// same stores, a long solid run's with wider registers (see spanWide).
// With kInClip the caller promises runs already inside the clip (see
// SpanWriter::spanIn), and the stores skip clipping them again.
template <bool kInClip = false, typename F>
void WithSpanPut(Blitter& blitter, F f) {
    auto store = [&](auto kind) {
        constexpr Blitter::SpanStore S = decltype(kind)::value;
        Blitter::SpanWriter w = blitter.spanWriter();
        f([&w](int x0, int x1, int y) { kInClip ? w.spanIn<S>(x0, x1, y) : w.span<S>(x0, x1, y); },
#if defined(SK_RASTER_AVX2)
          [&w](int x0, int x1, int y) __attribute__((target("avx2"))) {
              kInClip ? w.spanWideIn<S>(x0, x1, y) : w.spanWide<S>(x0, x1, y);
          }
#else
          [&w](int x0, int x1, int y) { kInClip ? w.spanIn<S>(x0, x1, y) : w.span<S>(x0, x1, y); }
#endif
        );
    };
    using S = Blitter::SpanStore;
    switch (blitter.clip().fRight < kSmallClip ? blitter.spanStore() : Blitter::kStoreNone) {
        case Blitter::kStoreSolid8: return store(std::integral_constant<S, Blitter::kStoreSolid8>());
        case Blitter::kStoreSolid16: return store(std::integral_constant<S, Blitter::kStoreSolid16>());
        case Blitter::kStoreSolid32: return store(std::integral_constant<S, Blitter::kStoreSolid32>());
        case Blitter::kStoreTile8: return store(std::integral_constant<S, Blitter::kStoreTile8>());
        case Blitter::kStoreTile16: return store(std::integral_constant<S, Blitter::kStoreTile16>());
        case Blitter::kStoreTile32: return store(std::integral_constant<S, Blitter::kStoreTile32>());
        case Blitter::kStoreNone: break;
    }
    auto blit = [&blitter](int x0, int x1, int y) { blitter.blitH(x0, y, x1 - x0); };
    f(blit, blit);
}

}  // namespace

void SetWideLanes(bool allowed) {
#if defined(SK_RASTER_AVX2)
    gWideLanes.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}

void FillCapsule(Blitter& blitter, SkPoint a, SkPoint b, float r) {
    const SkIRect& clip = blitter.clip();
    // Cut the segment to the clip plus the radius: the rest cannot reach a
    // pixel, and what is left has small coordinates.
    SkPoint pa = a, pb = b;
    if (!EndsInClip(blitter, r, a, b)) {
        double box[4];
        MarginBox(clip, static_cast<double>(r) + 2, box);
        if (!KeptAsIs(box, r, a, b)) {
            double x0 = a.fX, y0 = a.fY, x1 = b.fX, y1 = b.fY;
            if (!ClipToReach(box, r, x0, y0, x1, y1)) return;
            pa = {static_cast<float>(x0), static_cast<float>(y0)};
            pb = {static_cast<float>(x1), static_cast<float>(y1)};
        }
    }
    Capsule c;
    if (!c.init(pa, pb, r)) return;
    int j0, j1;
    RowRange(c.top(), c.bottom(), clip, &j0, &j1);
    if (j0 >= j1) return;
    if (clip.fRight >= kSmallClip || !TruncIsFloor(clip)) {
        CapsuleRows<false>(c, clip, j0, j1, [&](int xa, int xb, int y) { blitter.blitH(xa, y, xb - xa); });
        return;
    }
    // The rows are inside the clip (RowRange) and every run is clamped into
    // it as it is rounded, so the stores need not clip them again.
    WithSpanPut<true>(blitter, [&](auto put, auto wide) {
        (void)wide;
#if defined(SK_RASTER_AVX2)
        // Up to eight rows (a thin pen's step) the four-lane loop, inlined
        // here, costs less than the call and set-up of the eight-lane one.
        if (j1 - j0 > 8 && HasAvx2()) {
            CapsuleRows8(c, clip, j0, j1, wide);
            return;
        }
#endif
#if defined(__SSE2__)
        CapsuleRows4(c, clip, j0, j1, put);
#else
        CapsuleRows<true>(c, clip, j0, j1, put);
#endif
    });
}

// ---------------------------------------------------------------------------
// A union of capsules without anti-aliasing (a stroke with round caps and
// joins): the same pixels as fillScanned, which samples every piece on every
// row with Capsule::span, merges the intervals and rounds each merged end
// with RoundEdge. Rounding is monotone, so a merged interval covers exactly
// the pixels of the intervals it merged: the shape is the union of each
// capsule's own pixel runs. Those runs are computed capsule by capsule
// (four rows at a time where there are vector registers), gathered per row,
// and each row's runs merged and written once; only a store, which writes a
// pixel the same however often, takes a thin stroke's runs as they come.

namespace {

// Row centres and span ends of a clip below this are exact in float.
constexpr int kUnionClip = 1 << 22;

// Up to these radii a store's runs are written as they come: runs of a few
// pixels, which a pen's short steps make overlap two or three times, cost
// less written again than merged for a solid colour; a tile's copies cost
// more, and only a thin pen's runs, which rarely meet, are written twice.
// Only the speed depends on them.
constexpr float kDirectRadiusSolid = 4;
constexpr float kDirectRadiusTile = 1;

// Whether blitter takes a stroke's runs as they come (see PutRuns).
inline bool Direct(const Blitter& blitter, float r, bool longSegments) {
    switch (blitter.spanStore()) {
        case Blitter::kStoreNone: return false;
        case Blitter::kStoreSolid8:
        case Blitter::kStoreSolid16:
        case Blitter::kStoreSolid32: return longSegments || r <= kDirectRadiusSolid;
        default: return longSegments || r <= kDirectRadiusTile;
    }
}

struct Run {
    int32_t x0, x1;
};

#if defined(__SSE2__)
// Capsule::span for rows j0 .. j1 - 1, lane by lane the same operations in
// the same order, and each end rounded as RoundEdge rounds it: the exact
// floor(v + 0.5) (a float sum could round up to the next integer) of the end
// clamped into [left - 1, right + 1], then clamped into the clip.
// Row j's run goes to xa[j - j0], xb[j - j0] (empty as xa >= xb), and the
// arrays are written up to the next multiple of four rows: nothing here
// branches on a row's result, so the rows of one capsule and the next
// overlap in the pipeline rather than wait on each other's divisions.
//
// kClamp false: the capsule lies far enough inside the clip that no clamp
// changes a run (see CapsuleRuns below).
// The capsule's constants in vector registers, and its runs four rows at a
// time.
struct CapsuleLanes {
    __m128 inf, ninf, half, ax, ay, bx, by, r, r2, len, ux, uy, zero, lo1, hi1, absMask;
    __m128i ileft, iright;
    bool seg, hasUy, hasUx;
    CapsuleLanes(const Capsule& c, const SkIRect& clip) {
        const float left = static_cast<float>(clip.fLeft), right = static_cast<float>(clip.fRight);
        inf = _mm_set1_ps(INFINITY);
        ninf = _mm_set1_ps(-INFINITY);
        half = _mm_set1_ps(0.5f);
        ax = _mm_set1_ps(c.ax);
        ay = _mm_set1_ps(c.ay);
        bx = _mm_set1_ps(c.bx);
        by = _mm_set1_ps(c.by);
        r = _mm_set1_ps(c.r);
        r2 = _mm_set1_ps(c.r2);
        len = _mm_set1_ps(c.len);
        ux = _mm_set1_ps(c.ux);
        uy = _mm_set1_ps(c.uy);
        zero = _mm_setzero_ps();
        lo1 = _mm_set1_ps(left - 1);
        hi1 = _mm_set1_ps(right + 1);
        absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        ileft = _mm_set1_epi32(clip.fLeft);
        iright = _mm_set1_epi32(clip.fRight);
        seg = c.len > 0;
        hasUy = c.uy != 0;
        hasUx = c.ux != 0;
    }

    // The runs of rows j .. j + 3 (empty as (0, 0)).
    template <bool kClamp>
    __attribute__((always_inline)) inline void runs(int j, __m128i* xa, __m128i* xb) const {
        using namespace sse;
        const __m128 y = _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(j, j + 1, j + 2, j + 3)), half);
        const __m128 dya = _mm_sub_ps(y, ay);
        __m128 l, h;
        capEnds(y, dya, ax, bx, by, r2, seg, &l, &h);
        if (seg) {
            __m128 blo = ninf, bhi = inf;
            if (hasUy) {
                const __m128 t = _mm_mul_ps(ux, dya);
                const __m128 c0 = _mm_div_ps(_mm_sub_ps(t, r), uy), c1 = _mm_div_ps(_mm_add_ps(t, r), uy);
                blo = smax(blo, smin(c0, c1));
                bhi = smin(bhi, smax(c0, c1));
            } else {
                blo = sel(_mm_cmpgt_ps(_mm_and_ps(dya, absMask), r), inf, blo);
            }
            const __m128 t = _mm_mul_ps(uy, dya);
            if (hasUx) {
                // -uy * dya is -(uy * dya) exactly.
                const __m128 c0 = _mm_div_ps(_mm_sub_ps(zero, t), ux), c1 = _mm_div_ps(_mm_sub_ps(len, t), ux);
                blo = smax(blo, smin(c0, c1));
                bhi = smin(bhi, smax(c0, c1));
            } else {
                blo = sel(_mm_or_ps(_mm_cmplt_ps(t, zero), _mm_cmpgt_ps(t, len)), inf, blo);
            }
            const __m128 inBand = _mm_cmple_ps(blo, bhi);
            l = sel(inBand, smin(l, _mm_add_ps(ax, blo)), l);
            h = sel(inBand, smax(h, _mm_add_ps(ax, bhi)), h);
        }
        // Rows with nothing (or NaN) are dropped; their lanes are zeroed so
        // that the conversion below stays in range.
        const __m128 valid = _mm_cmple_ps(l, h);
        auto round = [&](__m128 v) {
            const __m128i i = floorInt(v);
            const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(i));  // exact
            const __m128i f = _mm_sub_epi32(i, _mm_castps_si128(_mm_cmpge_ps(frac, half)));
            return kClamp ? imin(imax(f, ileft), iright) : f;
        };
        const __m128i ia = round(kClamp ? _mm_and_ps(valid, smin(smax(l, lo1), hi1)) : l);
        const __m128i ib = round(kClamp ? _mm_and_ps(valid, smax(smin(h, hi1), lo1)) : h);
        // A row with nothing gets the empty run (0, 0).
        const __m128i keep = _mm_castps_si128(valid);
        *xa = _mm_and_si128(ia, keep);
        *xb = _mm_and_si128(ib, keep);
    }
};

template <bool kClamp>
void CapsuleRunsIn(const Capsule& c, const SkIRect& clip, int j0, int j1, int32_t* xa, int32_t* xb) {
    const CapsuleLanes lanes(c, clip);
    for (int j = j0; j < j1; j += 4) {
        __m128i ia, ib;
        lanes.runs<kClamp>(j, &ia, &ib);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xa + (j - j0)), ia);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xb + (j - j0)), ib);
    }
}

#if defined(SK_RASTER_AVX2)
// CapsuleRunsIn eight rows at a time where the processor has 256-bit
// integer lanes: the same operations in the same order on every lane, each
// rounded alike (IEEE division and square root are exact to the last bit at
// any width; no fused multiply-add is enabled here, so no product is left
// unrounded), so the runs are the same to the bit. A capsule a pen's long
// step makes spans dozens of rows, and this halves the work per row.

template <bool kClamp>
__attribute__((target("avx2"))) void CapsuleRunsIn8(const Capsule& c, const SkIRect& clip, int j0, int j1,
                                                    int32_t* xa, int32_t* xb) {
    using namespace avx;
    const float left = static_cast<float>(clip.fLeft), right = static_cast<float>(clip.fRight);
    const __m256 inf = _mm256_set1_ps(INFINITY), ninf = _mm256_set1_ps(-INFINITY), half = _mm256_set1_ps(0.5f);
    const __m256 ax = _mm256_set1_ps(c.ax), ay = _mm256_set1_ps(c.ay), bx = _mm256_set1_ps(c.bx),
                 by = _mm256_set1_ps(c.by);
    const __m256 r = _mm256_set1_ps(c.r), r2 = _mm256_set1_ps(c.r2), len = _mm256_set1_ps(c.len);
    const __m256 ux = _mm256_set1_ps(c.ux), uy = _mm256_set1_ps(c.uy), zero = _mm256_setzero_ps();
    const __m256 lo1 = _mm256_set1_ps(left - 1), hi1 = _mm256_set1_ps(right + 1);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i ileft = _mm256_set1_epi32(clip.fLeft), iright = _mm256_set1_epi32(clip.fRight);
    const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const bool seg = c.len > 0, hasUy = c.uy != 0, hasUx = c.ux != 0;
    // The rows CapsuleRunsIn writes: up to the next multiple of four.
    const int end = j0 + ((j1 - j0 + 3) & ~3);
    int j = j0;
    for (; j + 8 <= end; j += 8) {
        const __m256 y = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(j), step)), half);
        const __m256 dya = _mm256_sub_ps(y, ay);
        // The round ends, as capEnds computes them.
        const __m256 dya2 = _mm256_mul_ps(dya, dya);
        const __m256 ina = le(dya2, r2);
        const __m256 dyb = _mm256_sub_ps(y, by);
        const __m256 dyb2 = _mm256_mul_ps(dyb, dyb);
        const __m256 inb = le(dyb2, r2);
        __m256 l = inf, h = ninf;
        if (_mm256_movemask_ps(seg ? _mm256_or_ps(ina, inb) : ina)) {
            const __m256 wa = _mm256_sqrt_ps(_mm256_sub_ps(r2, dya2));
            l = sel(ina, _mm256_sub_ps(ax, wa), l);
            h = sel(ina, _mm256_add_ps(ax, wa), h);
            if (seg) {
                const __m256 wb = _mm256_sqrt_ps(_mm256_sub_ps(r2, dyb2));
                l = sel(inb, smin(l, _mm256_sub_ps(bx, wb)), l);
                h = sel(inb, smax(h, _mm256_add_ps(bx, wb)), h);
            }
        }
        if (seg) {
            __m256 blo = ninf, bhi = inf;
            if (hasUy) {
                const __m256 t = _mm256_mul_ps(ux, dya);
                const __m256 c0 = _mm256_div_ps(_mm256_sub_ps(t, r), uy), c1 = _mm256_div_ps(_mm256_add_ps(t, r), uy);
                blo = smax(blo, smin(c0, c1));
                bhi = smin(bhi, smax(c0, c1));
            } else {
                blo = sel(gt(_mm256_and_ps(dya, absMask), r), inf, blo);
            }
            const __m256 t = _mm256_mul_ps(uy, dya);
            if (hasUx) {
                const __m256 c0 = _mm256_div_ps(_mm256_sub_ps(zero, t), ux),
                             c1 = _mm256_div_ps(_mm256_sub_ps(len, t), ux);
                blo = smax(blo, smin(c0, c1));
                bhi = smin(bhi, smax(c0, c1));
            } else {
                blo = sel(_mm256_or_ps(lt(t, zero), gt(t, len)), inf, blo);
            }
            const __m256 inBand = le(blo, bhi);
            l = sel(inBand, smin(l, _mm256_add_ps(ax, blo)), l);
            h = sel(inBand, smax(h, _mm256_add_ps(ax, bhi)), h);
        }
        const __m256 valid = le(l, h);
        const __m256i ia = round<kClamp>(kClamp ? _mm256_and_ps(valid, smin(smax(l, lo1), hi1)) : l, ileft, iright);
        const __m256i ib = round<kClamp>(kClamp ? _mm256_and_ps(valid, smax(smin(h, hi1), lo1)) : h, ileft, iright);
        const __m256i keep = _mm256_castps_si256(valid);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(xa + (j - j0)), _mm256_and_si256(ia, keep));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(xb + (j - j0)), _mm256_and_si256(ib, keep));
    }
    if (j < end) {
        const CapsuleLanes lanes(c, clip);
        __m128i ia, ib;
        lanes.runs<kClamp>(j, &ia, &ib);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xa + (j - j0)), ia);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xb + (j - j0)), ib);
    }
}

#endif

#if defined(SK_RASTER_AVX2)
namespace avx {
// a in the low four lanes, b in the high four.
__attribute__((target("avx2"), always_inline)) inline __m256 two(float a, float b) {
    return _mm256_setr_ps(a, a, a, a, b, b, b, b);
}
__attribute__((target("avx2"), always_inline)) inline __m256 mask(bool a, bool b) {
    const int ma = a ? -1 : 0, mb = b ? -1 : 0;
    return _mm256_castsi256_ps(_mm256_setr_epi32(ma, ma, ma, ma, mb, mb, mb, mb));
}
}  // namespace avx

// The four rows from jc of capsule c and the four from jd of capsule d in one
// pass of eight lanes, each lane doing what CapsuleRunsIn<true> does on its
// own capsule's row: where the two capsules take different branches there
// (a disk or a segment, an axis-parallel segment or not), both branches are
// computed and each lane keeps its own. Clamping changes no run of a
// capsule well inside the clip, so every lane is clamped. A thin pen's
// short steps give capsules of one to four rows, half a pass each.
__attribute__((target("avx2"))) void PairRuns(const Capsule& c, int jc, int32_t* xac, int32_t* xbc, const Capsule& d,
                                              int jd, int32_t* xad, int32_t* xbd, const SkIRect& clip) {
    using namespace avx;
    const float left = static_cast<float>(clip.fLeft), right = static_cast<float>(clip.fRight);
    const __m256 inf = _mm256_set1_ps(INFINITY), ninf = _mm256_set1_ps(-INFINITY), half = _mm256_set1_ps(0.5f);
    const __m256 ax = two(c.ax, d.ax), ay = two(c.ay, d.ay), bx = two(c.bx, d.bx), by = two(c.by, d.by);
    const __m256 r = two(c.r, d.r), r2 = two(c.r2, d.r2), len = two(c.len, d.len);
    const __m256 ux = two(c.ux, d.ux), uy = two(c.uy, d.uy), zero = _mm256_setzero_ps();
    const __m256 seg = mask(c.len > 0, d.len > 0);
    const __m256 hasUy = mask(c.uy != 0, d.uy != 0), hasUx = mask(c.ux != 0, d.ux != 0);
    const __m256 lo1 = _mm256_set1_ps(left - 1), hi1 = _mm256_set1_ps(right + 1);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i ileft = _mm256_set1_epi32(clip.fLeft), iright = _mm256_set1_epi32(clip.fRight);
    const __m256 y = _mm256_add_ps(
        _mm256_cvtepi32_ps(_mm256_setr_epi32(jc, jc + 1, jc + 2, jc + 3, jd, jd + 1, jd + 2, jd + 3)), half);
    const __m256 dya = _mm256_sub_ps(y, ay);
    // The disks (capEnds), the one at b only on a segment's lanes.
    const __m256 dya2 = _mm256_mul_ps(dya, dya);
    const __m256 ina = le(dya2, r2);
    const __m256 dyb = _mm256_sub_ps(y, by);
    const __m256 dyb2 = _mm256_mul_ps(dyb, dyb);
    const __m256 inb = _mm256_and_ps(seg, le(dyb2, r2));
    __m256 l = inf, h = ninf;
    if (_mm256_movemask_ps(_mm256_or_ps(ina, inb))) {
        const __m256 wa = _mm256_sqrt_ps(_mm256_sub_ps(r2, dya2));
        l = sel(ina, _mm256_sub_ps(ax, wa), l);
        h = sel(ina, _mm256_add_ps(ax, wa), h);
        const __m256 wb = _mm256_sqrt_ps(_mm256_sub_ps(r2, dyb2));
        l = sel(inb, smin(l, _mm256_sub_ps(bx, wb)), l);
        h = sel(inb, smax(h, _mm256_add_ps(bx, wb)), h);
    }
    // The band, on a segment's lanes.
    const __m256 t = _mm256_mul_ps(ux, dya);
    const __m256 c0 = _mm256_div_ps(_mm256_sub_ps(t, r), uy), c1 = _mm256_div_ps(_mm256_add_ps(t, r), uy);
    __m256 blo = sel(hasUy, smax(ninf, smin(c0, c1)), sel(gt(_mm256_and_ps(dya, absMask), r), inf, ninf));
    __m256 bhi = sel(hasUy, smin(inf, smax(c0, c1)), inf);
    const __m256 u = _mm256_mul_ps(uy, dya);
    const __m256 e0 = _mm256_div_ps(_mm256_sub_ps(zero, u), ux), e1 = _mm256_div_ps(_mm256_sub_ps(len, u), ux);
    const __m256 bloX = smax(blo, smin(e0, e1)), bhiX = smin(bhi, smax(e0, e1));
    blo = sel(hasUx, bloX, sel(_mm256_or_ps(lt(u, zero), gt(u, len)), inf, blo));
    bhi = sel(hasUx, bhiX, bhi);
    const __m256 inBand = _mm256_and_ps(seg, le(blo, bhi));
    l = sel(inBand, smin(l, _mm256_add_ps(ax, blo)), l);
    h = sel(inBand, smax(h, _mm256_add_ps(ax, bhi)), h);
    const __m256 valid = le(l, h);
    const __m256i keep = _mm256_castps_si256(valid);
    const __m256i ia = _mm256_and_si256(keep, round<true>(_mm256_and_ps(valid, smin(smax(l, lo1), hi1)), ileft, iright));
    const __m256i ib = _mm256_and_si256(keep, round<true>(_mm256_and_ps(valid, smax(smin(h, hi1), lo1)), ileft, iright));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(xac), _mm256_castsi256_si128(ia));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(xbc), _mm256_castsi256_si128(ib));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(xad), _mm256_extracti128_si256(ia, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(xbd), _mm256_extracti128_si256(ib, 1));
}
#endif

// Whether no clamp can change a run of c (see CapsuleRuns below).
inline bool WellInside(const Capsule& c, const SkIRect& clip) {
    const float reach = 3 * (c.len + c.r) + 4;
    return c.ax - reach > clip.fLeft + 1 && c.ax + reach < clip.fRight - 1;
}

// A run's ends lie within 3 (len + r) + 2 of a: the disks' within r, and
// the band's within the narrower of its two pairs of bounds, at most
// (|dy| + r) / |uy| or (|dy| + len) / |ux| with |dy| <= len + r + 1 on the
// capsule's rows and the larger of |ux|, |uy| above 0.7.
void CapsuleRuns(const Capsule& c, const SkIRect& clip, int j0, int j1, int32_t* xa, int32_t* xb) {
#if defined(SK_RASTER_AVX2)
    if (j1 - j0 > 4 && HasAvx2()) {
        if (WellInside(c, clip)) {
            CapsuleRunsIn8<false>(c, clip, j0, j1, xa, xb);
        } else {
            CapsuleRunsIn8<true>(c, clip, j0, j1, xa, xb);
        }
        return;
    }
#endif
    if (WellInside(c, clip)) {
        CapsuleRunsIn<false>(c, clip, j0, j1, xa, xb);
    } else {
        CapsuleRunsIn<true>(c, clip, j0, j1, xa, xb);
    }
}
#else
// Capsule::span itself, rounded by RoundEdge.
void CapsuleRuns(const Capsule& c, const SkIRect& clip, int j0, int j1, int32_t* xa, int32_t* xb) {
    for (int j = j0; j < j1; j++) {
        float lo, hi;
        int x0 = 0, x1 = 0;
        if (c.span(j + 0.5f, &lo, &hi)) {
            x0 = RoundEdge(lo, clip.fLeft, clip.fRight);
            x1 = RoundEdge(hi, clip.fLeft, clip.fRight);
        }
        xa[j - j0] = x0;
        xb[j - j0] = x1;
    }
}
#endif

// Rows computed per capsule: a whole number of four-row groups.
inline size_t PaddedRows(int j0, int j1) { return static_cast<size_t>(j1 - j0 + 3) & ~static_cast<size_t>(3); }

// The most row ends gathered at once (2 x 4 bytes each); a shape with more is
// drawn by the general scan, which needs memory only for one row.
constexpr size_t kMaxGatheredRows = size_t{1} << 22;

}  // namespace

namespace {

// A capsule's rows [j0, j1) and where its runs start in the gathered ends.
struct CapRows {
    int j0, j1, at;
};

#if defined(__SSE2__)
// Four rows' runs as the union keeps them while capsules come: two slots per
// row, each the union of the runs merged into it so far ([lo, hi), empty as
// lo > hi), in lanes so that a capsule's four rows merge at once.
struct alignas(64) Slots {
    int32_t lo0[4], hi0[4], lo1[4], hi1[4];
};
// A run that met neither slot of its row.
struct Extra {
    int32_t y, x0, x1;
};
#endif

// Buffers a thread reuses from one stroke to the next (a pen draws a short
// polyline per report); whatever grew past kKeepBytes is given back after
// the stroke, so one huge stroke does not hold its memory.
struct Gather {
    std::vector<CapRows> rows;
    std::vector<int32_t> ends;
    std::vector<Capsule> caps;
    std::vector<SkPoint> q;
    struct Row {
        int first, count;  // where its runs start, how many
    };
    std::vector<Row> table;
    std::vector<Run> runs;
#if defined(__SSE2__)
    std::vector<Slots> slots;
    std::vector<Extra> extras;
#endif

    Gather* made_next = nullptr;  // the pool's list of every set made

    static constexpr size_t kKeepBytes = size_t{1} << 20;
    template <typename T>
    static void trim(std::vector<T>& v) {
        if (v.capacity() * sizeof(T) > kKeepBytes) std::vector<T>().swap(v);
    }
    void release() {
        trim(rows);
        trim(ends);
        trim(caps);
        trim(q);
        trim(table);
        trim(runs);
#if defined(__SSE2__)
        trim(slots);
        trim(extras);
#endif
    }
};

// The buffers are the process's, lent to a thread while it lives: a pen's
// drawing thread is started anew after every stop, and buffers of its own
// would grow again, to a size that depends on how the batches fell, in
// whichever allocator arena each new thread is given; over a day of writing
// that crept up a page at a time. A thread takes a set from the spares on
// its first stroke and leaves it there when it ends.
template <typename T>
bool TryReserve(std::vector<T>& v, size_t n) {
    try {
        v.reserve(n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct GatherPool {
    std::mutex mu;
    std::vector<Gather*> spare;  // room for every set made: returning one never allocates
    Gather* made = nullptr;      // every set made, through made_next, so none looks leaked
    size_t made_count = 0;
    pthread_key_t key;
    bool keyed = false;
};

GatherPool& Pool() {
    // Never destroyed: a thread may still end during the process's exit.
    static GatherPool* pool = [] {
        auto* p = new GatherPool();
        p->keyed = pthread_key_create(&p->key, [](void* g) {
                       GatherPool& pl = Pool();
                       std::lock_guard<std::mutex> lock(pl.mu);
                       pl.spare.push_back(static_cast<Gather*>(g));
                   }) == 0;
        return p;
    }();
    return *pool;
}

// Only when the pool cannot lend a set; made on first use, so that a thread
// the pool serves registers no destructor (which would allocate).
Gather& OwnGather() {
    static thread_local Gather own;
    return own;
}

Gather& ThreadGather() {
    GatherPool& pool = Pool();
    if (!pool.keyed) return OwnGather();
    if (void* g = pthread_getspecific(pool.key)) return *static_cast<Gather*>(g);
    Gather* g = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool.mu);
        if (!pool.spare.empty()) {
            g = pool.spare.back();
            pool.spare.pop_back();
        } else if (pool.spare.capacity() > pool.made_count || TryReserve(pool.spare, pool.made_count + 1)) {
            g = new (std::nothrow) Gather();
            if (g != nullptr) {
                g->made_next = pool.made;
                pool.made = g;
                ++pool.made_count;
            }
        }
    }
    if (g == nullptr) return OwnGather();
    pthread_setspecific(pool.key, g);
    return *g;
}

}  // namespace

size_t StrokeBufferSetsForTesting() {
    GatherPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mu);
    return pool.made_count;
}

namespace {

// Computes the runs of caps[0 .. n) (rows already in g.rows) into g.ends.
// False when there are more than kMaxGatheredRows.
bool GatherRuns(Gather& g, const Capsule* caps, size_t n, const SkIRect& clip) {
    size_t gathered = 0;
    for (size_t k = 0; k < n; k++) {
        CapRows& c = g.rows[k];
        c.at = static_cast<int>(gathered);
        if (c.j0 < c.j1) gathered += PaddedRows(c.j0, c.j1);
        if (gathered > kMaxGatheredRows) return false;
    }
    g.ends.resize(2 * gathered);
    int32_t* const xa = g.ends.data();
    int32_t* const xb = xa + gathered;
    for (size_t k = 0; k < n; k++) {
        const CapRows& c = g.rows[k];
#if defined(SK_RASTER_AVX2)
        if (k + 1 < n && c.j0 < c.j1 && c.j1 - c.j0 <= 4 && HasAvx2()) {
            const CapRows& d = g.rows[k + 1];
            if (d.j0 < d.j1 && d.j1 - d.j0 <= 4) {
                PairRuns(caps[k], c.j0, xa + c.at, xb + c.at, caps[k + 1], d.j0, xa + d.at, xb + d.at, clip);
                k++;
                continue;
            }
        }
#endif
        if (c.j0 < c.j1) CapsuleRuns(caps[k], clip, c.j0, c.j1, xa + c.at, xb + c.at);
    }
    return true;
}

// Draws the union of the gathered runs of n capsules of radius r. A store
// takes each run as it comes when the runs seldom overlap (a thin pen, or
// segments long beside the width), since writing a pixel again leaves it
// the same; otherwise each row's runs are merged first and every pixel is
// written once, which blending needs.
void PutRuns(Blitter& blitter, Gather& g, size_t n, float r, bool direct) {
    const int32_t* const xa = g.ends.data();
    const int32_t* const xb = xa + g.ends.size() / 2;
    const CapRows* const caps = g.rows.data();
    if (Direct(blitter, r, direct)) {
        WithSpanPut(blitter, [&](auto put, auto) {
            for (size_t k = 0; k < n; k++) {
                // In locals: a store may alias anything a reference reaches,
                // and would have the loop load them again for every row.
                const int j0 = caps[k].j0, j1 = caps[k].j1;
                const int32_t* const ra = xa + caps[k].at - j0;
                const int32_t* const rb = xb + caps[k].at - j0;
                for (int j = j0; j < j1; j++) {
                    if (ra[j] < rb[j]) put(ra[j], rb[j], j);
                }
            }
        });
        return;
    }
    int top = INT32_MAX, bottom = INT32_MIN;
    for (size_t k = 0; k < n; k++) {
        if (caps[k].j0 >= caps[k].j1) continue;
        top = std::min(top, caps[k].j0);
        bottom = std::max(bottom, caps[k].j1);
    }
    if (top >= bottom) return;
    // Each row keeps its runs sorted and disjoint, merging a new run into
    // those it overlaps or touches as it comes, with room for a run from
    // every capsule on the row.
    const int rows = bottom - top;
    g.table.assign(static_cast<size_t>(rows) + 1, Gather::Row{0, 0});
    Gather::Row* const row = g.table.data();
    for (size_t k = 0; k < n; k++) {
        if (caps[k].j0 >= caps[k].j1) continue;
        row[caps[k].j0 - top].first++;
        row[caps[k].j1 - top].first--;
    }
    int level = 0, total = 0;  // at most the gathered rows
    for (int i = 0; i < rows; i++) {
        level += row[i].first;
        row[i].first = total;
        total += level;
    }
    g.runs.resize(static_cast<size_t>(total));
    Run* const runs = g.runs.data();
    for (size_t k = 0; k < n; k++) {
        const CapRows& c = caps[k];
        for (int y = c.j0; y < c.j1; y++) {
            const int32_t x0 = xa[c.at + y - c.j0], x1 = xb[c.at + y - c.j0];
            if (x0 >= x1) continue;
            Gather::Row& w = row[y - top];
            Run* r = runs + w.first;
            int& m = w.count;
            // Mostly the row is empty or holds one run that this one meets.
            if (m == 0) {
                r[0] = {x0, x1};
                m = 1;
                continue;
            }
            if (m == 1 && r[0].x0 <= x1 && x0 <= r[0].x1) {
                r[0] = {std::min(r[0].x0, x0), std::max(r[0].x1, x1)};
                continue;
            }
            int i = 0;
            while (i < m && r[i].x1 < x0) i++;  // runs wholly left of the new one
            if (i == m || r[i].x0 > x1) {       // overlaps none: inserted
                for (int p = m; p > i; p--) r[p] = r[p - 1];
                r[i] = {x0, x1};
                m++;
                continue;
            }
            int last = i;  // the runs i .. last overlap or touch it
            while (last + 1 < m && r[last + 1].x0 <= x1) last++;
            r[i] = {std::min(r[i].x0, x0), std::max(r[last].x1, x1)};
            if (last > i) {
                for (int p = last + 1; p < m; p++) r[p - (last - i)] = r[p];
                m -= last - i;
            }
        }
    }
    WithSpanPut(blitter, [&](auto put, auto) {
        for (int i = 0; i < rows; i++) {
            const Run* r = runs + row[i].first;
            for (int k = 0; k < row[i].count; k++) put(r[k].x0, r[k].x1, top + i);
        }
    });
}

#if defined(__SSE2__)
// The most rows the slot table spans (16 bytes a row); a taller stroke takes
// the gathered runs.
constexpr int kMaxSlotRows = 1 << 20;

// Merges the runs of a capsule on rows [j0, j1) into the slots: xa, xb hold
// its runs from row ja, a multiple of four rows past base, in groups of four
// (lanes outside [j0, j1) masked). A run goes into the first slot of its row
// that is empty or that it overlaps or touches, else to the extras.
void MergeRuns(const int32_t* xa, const int32_t* xb, int ja, int j0, int j1, int base, Slots* slots,
               std::vector<Extra>& extras) {
    using namespace sse;
    const __m128i vj0 = _mm_set1_epi32(j0), vj1 = _mm_set1_epi32(j1), step = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i ones = _mm_set1_epi32(-1);
    auto sel = [](__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); };
    // Into slot lo/hi where m; the lanes of m that found neither an empty
    // slot nor one they meet come back.
    auto into = [&](int32_t* lo, int32_t* hi, __m128i m, __m128i a, __m128i b) {
        const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
        const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
        const __m128i empty = _mm_cmpgt_epi32(l, h);
        const __m128i apart = _mm_or_si128(_mm_cmpgt_epi32(a, h), _mm_cmpgt_epi32(l, b));
        const __m128i take = _mm_and_si128(m, _mm_or_si128(empty, _mm_xor_si128(apart, ones)));
        _mm_store_si128(reinterpret_cast<__m128i*>(lo), sel(take, imin(l, a), l));
        _mm_store_si128(reinterpret_cast<__m128i*>(hi), sel(take, imax(h, b), h));
        return _mm_andnot_si128(take, m);
    };
    Slots* s = slots + ((ja - base) >> 2);
    for (int j = ja; j < j1; j += 4, s++, xa += 4, xb += 4) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(xa));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(xb));
        const __m128i jj = _mm_add_epi32(_mm_set1_epi32(j), step);
        const __m128i rows = _mm_andnot_si128(_mm_cmplt_epi32(jj, vj0), _mm_cmplt_epi32(jj, vj1));
        __m128i m = _mm_and_si128(rows, _mm_cmpgt_epi32(b, a));
        m = into(s->lo0, s->hi0, m, a, b);
        if (!_mm_movemask_epi8(m)) continue;
        m = into(s->lo1, s->hi1, m, a, b);
        const int left = _mm_movemask_ps(_mm_castsi128_ps(m));
        if (!left) continue;
        for (int i = 0; i < 4; i++) {
            if (left >> i & 1) extras.push_back({j + i, xa[i], xb[i]});
        }
    }
}

// Draws the union of the runs of caps[0 .. n) (rows in g.rows) through the
// slots, each row's runs merged and every pixel written once. False (nothing
// drawn) when the rows are too many for the table.
bool UnionRuns(Blitter& blitter, Gather& g, const Capsule* caps, size_t n, const SkIRect& clip) {
    int top = INT32_MAX, bottom = INT32_MIN;
    for (size_t k = 0; k < n; k++) {
        if (g.rows[k].j0 >= g.rows[k].j1) continue;
        top = std::min(top, g.rows[k].j0);
        bottom = std::max(bottom, g.rows[k].j1);
    }
    if (top >= bottom) return true;
    if (bottom - top > kMaxSlotRows) return false;
    const int base = top & ~3;  // rows of the clip are not negative
    Slots empty;
    for (int i = 0; i < 4; i++) {
        empty.lo0[i] = empty.lo1[i] = INT32_MAX;
        empty.hi0[i] = empty.hi1[i] = INT32_MIN;
    }
    g.slots.assign(static_cast<size_t>(bottom - base + 3) >> 2, empty);
    g.extras.clear();
    Slots* const slots = g.slots.data();
    // Every capsule's runs are computed before any is merged, so that no
    // capsule waits for the divisions of the one before it; from a row a
    // multiple of four past base, so that their groups are the slots'.
    size_t gathered = 0;
    for (size_t k = 0; k < n; k++) {
        CapRows& c = g.rows[k];
        c.at = static_cast<int>(gathered);
        if (c.j0 < c.j1) gathered += static_cast<size_t>(c.j1 - (c.j0 - ((c.j0 - base) & 3)) + 3) & ~size_t{3};
        if (gathered > kMaxGatheredRows) return false;
    }
    g.ends.resize(2 * gathered + 8);
    // 16-byte aligned
    int32_t* const xa = g.ends.data() + ((16 - reinterpret_cast<uintptr_t>(g.ends.data()) % 16) % 16) / 4;
    int32_t* const xb = xa + gathered;
    for (size_t k = 0; k < n; k++) {
        const CapRows& c = g.rows[k];
        if (c.j0 >= c.j1) continue;
        const int ja = c.j0 - ((c.j0 - base) & 3);
#if defined(SK_RASTER_AVX2)
        if (k + 1 < n && c.j1 - ja <= 4 && HasAvx2()) {
            const CapRows& d = g.rows[k + 1];
            const int jd = d.j0 - ((d.j0 - base) & 3);
            if (d.j0 < d.j1 && d.j1 - jd <= 4) {
                PairRuns(caps[k], ja, xa + c.at, xb + c.at, caps[k + 1], jd, xa + d.at, xb + d.at, clip);
                k++;
                continue;
            }
        }
#endif
        CapsuleRuns(caps[k], clip, ja, c.j1, xa + c.at, xb + c.at);
    }
    for (size_t k = 0; k < n; k++) {
        const CapRows& c = g.rows[k];
        if (c.j0 >= c.j1) continue;
        MergeRuns(xa + c.at, xb + c.at, c.j0 - ((c.j0 - base) & 3), c.j0, c.j1, base, slots, g.extras);
    }
    std::vector<Extra>& extras = g.extras;
    std::sort(extras.begin(), extras.end(),
              [](const Extra& a, const Extra& b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; });
    const Extra* e = extras.data();
    const Extra* const eEnd = e + extras.size();
    std::vector<Run>& tmp = g.runs;
    WithSpanPut(blitter, [&](auto put, auto) {
        for (int y = top; y < bottom; y++) {
            const Slots& s = slots[(y - base) >> 2];
            const int i = (y - base) & 3;
            int32_t a0 = s.lo0[i], b0 = s.hi0[i], a1 = s.lo1[i], b1 = s.hi1[i];
            if (e == eEnd || e->y != y) {
                // A second slot is filled only beside a first one.
                if (a0 >= b0) continue;
                if (a1 < b1 && a1 <= b0 && a0 <= b1) {
                    a0 = std::min(a0, a1);
                    b0 = std::max(b0, b1);
                    a1 = b1 = 0;
                }
                put(a0, b0, y);
                if (a1 < b1) put(a1, b1, y);
                continue;
            }
            tmp.clear();
            tmp.push_back({a0, b0});
            if (a1 < b1) tmp.push_back({a1, b1});
            for (; e != eEnd && e->y == y; e++) tmp.push_back({e->x0, e->x1});
            std::sort(tmp.begin(), tmp.end(), [](const Run& p, const Run& q) { return p.x0 < q.x0; });
            Run cur = tmp[0];
            for (size_t k = 1; k < tmp.size(); k++) {
                if (tmp[k].x0 <= cur.x1) {
                    cur.x1 = std::max(cur.x1, tmp[k].x1);
                } else {
                    put(cur.x0, cur.x1, y);
                    cur = tmp[k];
                }
            }
            put(cur.x0, cur.x1, y);
        }
    });
    return true;
}
#endif

// Draws the union of n capsules of radius r (rows in g.rows); direct as for
// PutRuns. False (nothing drawn) when they are too many to gather.
bool DrawUnion(Blitter& blitter, Gather& g, size_t n, float r, bool direct) {
    const SkIRect& clip = blitter.clip();
#if defined(__SSE2__)
    const bool store = Direct(blitter, r, direct);
    if (!store && UnionRuns(blitter, g, g.caps.data(), n, clip)) return true;
#endif
    if (!GatherRuns(g, g.caps.data(), n, clip)) return false;
    PutRuns(blitter, g, n, r, direct);
    return true;
}

}  // namespace

bool Shape::fillCapsules(Blitter& blitter) const {
    const SkIRect& clip = blitter.clip();
    if (fPieces.empty() || clip.fRight >= kUnionClip || clip.fBottom >= kUnionClip) return false;
    for (const Piece& p : fPieces) {
        if (p.type != Piece::kCapsule) return false;
    }
    Gather& g = ThreadGather();
    const size_t n = fPieces.size();
    g.caps.resize(n);
    g.rows.resize(n);
    // Each capsule on the rows whose centre lies in (top, bottom]: the rows
    // fillScanned samples it on.
    for (size_t k = 0; k < n; k++) {
        g.caps[k] = fPieces[k].cap;
        RowRange(fPieces[k].top, fPieces[k].bottom, clip, &g.rows[k].j0, &g.rows[k].j1);
    }
    const bool ok = DrawUnion(blitter, g, n, fPieces[0].cap.r, false);
    g.release();
    return ok;
}

bool StrokeRound(Blitter& blitter, const SkPath& path, float r) {
    const SkIRect& clip = blitter.clip();
    if (clip.fRight >= kUnionClip || clip.fBottom >= kUnionClip || !(r > 0) || !std::isfinite(r)) return false;
    if (!path.isFinite()) return true;
    Gather& g = ThreadGather();
    // A capsule per point at most: a segment ends at each point but the
    // first of a contour, which a closing segment or a dot makes up for.
    // (And three more, so that the set-up below may take four at a time.)
    if (g.caps.size() < path.points().size() + 3) {
        g.caps.resize(path.points().size() + 3);
        g.rows.resize(path.points().size() + 3);
    }
    size_t n = 0;
    double box[4];
    MarginBox(clip, static_cast<double>(r) + 2, box);
    double length = 0;
#if defined(__SSE2__)
    // The segments' ends first; their lengths and directions then four at a
    // time (Capsule::init's operations lane by lane), so that one capsule's
    // square root and divisions need not wait for the last one's.
    auto add = [&](SkPoint a, SkPoint b) {
        Capsule& c = g.caps[n++];
        c.ax = a.fX;
        c.ay = a.fY;
        c.bx = b.fX;
        c.by = b.fY;
    };
#else
    auto add = [&](SkPoint a, SkPoint b) {
        Capsule& c = g.caps[n];
        if (!c.init(a, b, r)) return;
        RowRange(c.top(), c.bottom(), clip, &g.rows[n].j0, &g.rows[n].j1);
        length += c.len;
        n++;
    };
#endif
    // StrokePath's capsules in its order: a contour's points without
    // repeats (and without a closing point equal to the first), a dot for a
    // contour of one point, a capsule per segment cut to the clip's reach.
    const auto& verbs = path.verbs();
    const SkPoint* pts = path.points().data();
    std::vector<SkPoint>& q = g.q;
    size_t v = 0;
    while (v < verbs.size()) {
        // One contour: a move (or a line that starts one) and what follows.
        q.clear();
        bool hasLine = false, closed = false;
        if (verbs[v] == SkPath::kMove_Verb) {
            q.push_back(*pts++);
            v++;
        } else if (verbs[v] == SkPath::kClose_Verb) {
            v++;
            continue;
        }
        for (; v < verbs.size() && verbs[v] != SkPath::kMove_Verb; v++) {
            if (verbs[v] == SkPath::kLine_Verb) {
                hasLine = true;
                const SkPoint p = *pts++;
                if (q.empty() || q.back() != p) q.push_back(p);
            } else if (verbs[v] == SkPath::kClose_Verb) {
                closed = true;
            }
        }
        if (!hasLine) continue;
        if (closed && q.size() > 1 && q.back() == q.front()) q.pop_back();
        if (q.size() == 1) {
            add(q[0], q[0]);
            continue;
        }
        const bool loop = closed && q.size() > 2;
        const size_t nseg = loop ? q.size() : q.size() - 1;
        for (size_t i = 0; i < nseg; i++) {
            const SkPoint a = q[i], b = q[i + 1 < q.size() ? i + 1 : 0];
            // Mostly the whole segment is kept, and the same floats come
            // back from the clip (see EndsInClip).
            if (EndsInClip(blitter, r, a, b)) {
                add(a, b);
                continue;
            }
            double x0 = a.fX, y0 = a.fY, x1 = b.fX, y1 = b.fY;
            if (!ClipToReach(box, r, x0, y0, x1, y1)) continue;
            add({static_cast<float>(x0), static_cast<float>(y0)}, {static_cast<float>(x1), static_cast<float>(y1)});
        }
    }
#if defined(__SSE2__)
    {
        Capsule* const caps = g.caps.data();
        for (size_t k = n; k < n + 3; k++) caps[k] = Capsule();
        const __m128 zero = _mm_setzero_ps();
        size_t kept = 0;
        for (size_t k = 0; k < n; k += 4) {
            Capsule* c = caps + k;
            const __m128 ax = _mm_setr_ps(c[0].ax, c[1].ax, c[2].ax, c[3].ax);
            const __m128 ay = _mm_setr_ps(c[0].ay, c[1].ay, c[2].ay, c[3].ay);
            const __m128 bx = _mm_setr_ps(c[0].bx, c[1].bx, c[2].bx, c[3].bx);
            const __m128 by = _mm_setr_ps(c[0].by, c[1].by, c[2].by, c[3].by);
            const __m128 dx = _mm_sub_ps(bx, ax), dy = _mm_sub_ps(by, ay);
            const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
            const __m128 pos = _mm_cmpgt_ps(len, zero);
            alignas(16) float l[4], ux[4], uy[4];
            _mm_store_ps(l, len);
            _mm_store_ps(ux, _mm_and_ps(pos, _mm_div_ps(dx, len)));
            _mm_store_ps(uy, _mm_and_ps(pos, _mm_div_ps(dy, len)));
            // RowRange of Capsule::top() and bottom(), lane by lane (the
            // clip lies within kUnionClip).
            const __m128 rr = _mm_set1_ps(r);
            alignas(16) int32_t top[4], bottom[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(top),
                            sse::roundEdge(_mm_sub_ps(sse::smin(ay, by), rr), clip.fTop, clip.fBottom));
            _mm_store_si128(reinterpret_cast<__m128i*>(bottom),
                            sse::roundEdge(_mm_add_ps(sse::smax(ay, by), rr), clip.fTop, clip.fBottom));
            for (size_t i = 0; i < 4 && k + i < n; i++) {
                if (!std::isfinite(l[i])) continue;
                Capsule& d = caps[kept];
                d = c[i];
                d.r = r;
                d.r2 = r * r;
                d.len = l[i];
                d.ux = ux[i];
                d.uy = uy[i];
                g.rows[kept].j0 = top[i];
                g.rows[kept].j1 = bottom[i];
                length += d.len;
                kept++;
            }
        }
        n = kept;
    }
#endif
    bool ok = true;
    if (n > 0) {
        // Segments at least as long as the stroke is wide overlap little.
        ok = DrawUnion(blitter, g, n, r, length >= 2 * r * static_cast<double>(n));
    }
    g.release();
    return ok;
}

// 26.6 and 16.16 fixed point, as Skia's hairline code uses them.
namespace {
inline int32_t ToFDot6(float v) { return static_cast<int32_t>(v * 64); }
inline int32_t FDot6Round(int32_t v) { return (v + 32) >> 6; }
inline int32_t FixedDiv(int32_t num, int32_t den) {
    int64_t q = (static_cast<int64_t>(num) * 65536) / den;
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, q)));
}
}  // namespace

void HairLine(Blitter& blitter, SkPoint a, SkPoint b) {
    const SkIRect& clip = blitter.clip();
    // A scalar clip to the clip outset by a pixel keeps the fixed-point values
    // in range; the blitter clips each pixel exactly.
    double box[4];
    MarginBox(clip, 1, box);
    double dx0 = a.fX, dy0 = a.fY, dx1 = b.fX, dy1 = b.fY;
    if (!std::isfinite(dx0) || !std::isfinite(dy0) || !std::isfinite(dx1) || !std::isfinite(dy1)) return;
    if (!ClipSegment(box, dx0, dy0, dx1, dy1)) return;
    int32_t x0 = ToFDot6(static_cast<float>(dx0)), y0 = ToFDot6(static_cast<float>(dy0));
    int32_t x1 = ToFDot6(static_cast<float>(dx1)), y1 = ToFDot6(static_cast<float>(dy1));
    int32_t dx = x1 - x0, dy = y1 - y0;
    if (std::abs(dx) > std::abs(dy)) {  // mostly horizontal: one pixel per column
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        int ix0 = FDot6Round(x0), ix1 = FDot6Round(x1);
        if (ix0 == ix1) return;
        int32_t slope = FixedDiv(y1 - y0, x1 - x0);
        // y at the centre of the first column.
        int64_t fy = static_cast<int64_t>(y0) * 1024 + ((static_cast<int64_t>(slope) * ((32 - x0) & 63)) >> 6);
        for (int x = ix0; x < ix1; x++) {
            blitter.blitH(x, static_cast<int>(fy >> 16), 1);
            fy += slope;
        }
    } else {  // mostly vertical: one pixel per row
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        int iy0 = FDot6Round(y0), iy1 = FDot6Round(y1);
        if (iy0 == iy1) return;
        int32_t slope = FixedDiv(x1 - x0, y1 - y0);
        int64_t fx = static_cast<int64_t>(x0) * 1024 + ((static_cast<int64_t>(slope) * ((32 - y0) & 63)) >> 6);
        for (int y = iy0; y < iy1; y++) {
            blitter.blitH(static_cast<int>(fx >> 16), y, 1);
            fx += slope;
        }
    }
}

// ---------------------------------------------------------------------------

namespace {

// A contour's points, which lie together in the path's point array.
struct Contour {
    const SkPoint* pts = nullptr;
    size_t count = 0;
    bool closed = false;
    bool hasLine = false;
    const SkPoint* begin() const { return pts; }
    const SkPoint* end() const { return pts + count; }
};

std::vector<Contour> Contours(const SkPath& path) {
    std::vector<Contour> out;
    const auto& verbs = path.verbs();
    const SkPoint* pts = path.points().data();
    for (uint8_t v : verbs) {
        if (v == SkPath::kMove_Verb) {
            out.emplace_back();
            out.back().pts = pts++;
            out.back().count = 1;
        } else if (v == SkPath::kLine_Verb) {
            if (out.empty()) {
                out.emplace_back();
                out.back().pts = pts;
            }
            pts++;
            out.back().count++;
            out.back().hasLine = true;
        } else if (v == SkPath::kClose_Verb && !out.empty()) {
            out.back().closed = true;
        }
    }
    return out;
}

void AddPolygon(Shape& shape, std::initializer_list<SkPoint> pts) {
    std::vector<SkPoint> v(pts);
    shape.beginPolygon();
    shape.addContour(v.data(), static_cast<int>(v.size()));
    shape.endPolygon();
}

}  // namespace

void StrokePath(Shape& shape, const SkPath& path, const SkPaint& paint, const SkIRect& clip) {
    if (!path.isFinite()) return;
    const float r = paint.getStrokeWidth() / 2;
    double box[4];
    MarginBox(clip, static_cast<double>(r) + 2, box);
    const SkPaint::Cap cap = paint.getStrokeCap();
    const SkPaint::Join join = paint.getStrokeJoin();
    const float miter = paint.getStrokeMiter();
    // Round caps and joins: a capsule per segment or point.
    if (cap == SkPaint::kRound_Cap && join == SkPaint::kRound_Join) shape.reserve(path.points().size());
    std::vector<SkPoint> q;
    q.reserve(path.points().size());
    for (const Contour& c : Contours(path)) {
        if (!c.hasLine) continue;  // a lone moveTo draws nothing
        q.clear();
        for (const SkPoint& p : c) {
            if (q.empty() || q.back() != p) q.push_back(p);
        }
        if (c.closed && q.size() > 1 && q.back() == q.front()) q.pop_back();
        if (q.size() == 1) {
            // Zero length: the caps alone, a dot or an axis-aligned square.
            SkPoint p = q[0];
            if (cap == SkPaint::kRound_Cap) shape.addCapsule(p, p, r);
            if (cap == SkPaint::kSquare_Cap) {
                AddPolygon(shape, {{p.fX - r, p.fY - r}, {p.fX + r, p.fY - r}, {p.fX + r, p.fY + r}, {p.fX - r, p.fY + r}});
            }
            continue;
        }
        const bool closed = c.closed && q.size() > 2;
        const size_t nseg = closed ? q.size() : q.size() - 1;
        if (cap == SkPaint::kRound_Cap && join == SkPaint::kRound_Join) {
            for (size_t i = 0; i < nseg; i++) {
                SkPoint a = q[i], b = q[i + 1 < q.size() ? i + 1 : 0];
                double x0 = a.fX, y0 = a.fY, x1 = b.fX, y1 = b.fY;
                if (!ClipToReach(box, r, x0, y0, x1, y1)) continue;
                shape.addCapsule({static_cast<float>(x0), static_cast<float>(y0)},
                                 {static_cast<float>(x1), static_cast<float>(y1)}, r);
            }
            continue;
        }
        auto dirOf = [&](size_t i) {
            SkPoint a = q[i], b = q[(i + 1) % q.size()];
            double dx = static_cast<double>(b.fX) - a.fX, dy = static_cast<double>(b.fY) - a.fY;
            double len = std::sqrt(dx * dx + dy * dy);
            return SkPoint{static_cast<float>(dx / len), static_cast<float>(dy / len)};
        };
        for (size_t i = 0; i < nseg; i++) {
            SkPoint a = q[i], b = q[(i + 1) % q.size()];
            SkPoint u = dirOf(i);
            if (!closed && cap == SkPaint::kSquare_Cap) {
                if (i == 0) a = {a.fX - u.fX * r, a.fY - u.fY * r};
                if (i == nseg - 1) b = {b.fX + u.fX * r, b.fY + u.fY * r};
            }
            SkPoint n = {-u.fY * r, u.fX * r};
            AddPolygon(shape, {{a.fX + n.fX, a.fY + n.fY}, {b.fX + n.fX, b.fY + n.fY}, {b.fX - n.fX, b.fY - n.fY},
                               {a.fX - n.fX, a.fY - n.fY}});
        }
        if (!closed && cap == SkPaint::kRound_Cap) {
            shape.addCapsule(q.front(), q.front(), r);
            shape.addCapsule(q.back(), q.back(), r);
        }
        // Joins at the inner vertices (every vertex of a closed contour).
        for (size_t v = closed ? 0 : 1; v < (closed ? q.size() : q.size() - 1); v++) {
            SkPoint p = q[v];
            if (join == SkPaint::kRound_Join) {
                shape.addCapsule(p, p, r);
                continue;
            }
            SkPoint d0 = dirOf((v + q.size() - 1) % q.size()), d1 = dirOf(v);
            float cross = d0.fX * d1.fY - d0.fY * d1.fX;
            float dot = d0.fX * d1.fX + d0.fY * d1.fY;
            if (cross == 0 && dot > 0) continue;  // straight on
            // The outer side is the one the path turns away from.
            float s = cross > 0 ? -1.0f : 1.0f;
            SkPoint n0 = {-d0.fY * r * s, d0.fX * r * s}, n1 = {-d1.fY * r * s, d1.fX * r * s};
            SkPoint e0 = {p.fX + n0.fX, p.fY + n0.fY}, e1 = {p.fX + n1.fX, p.fY + n1.fY};
            if (join == SkPaint::kMiter_Join) {
                // Miter length over width is 1 / cos(half the angle between the
                // normals); beyond the limit the join is bevelled.
                float mx = n0.fX + n1.fX, my = n0.fY + n1.fY;
                float ml = std::sqrt(mx * mx + my * my);
                float cosHalf = ml / (2 * r);
                if (cosHalf > 0 && 1 / cosHalf <= miter) {
                    float k = r / (cosHalf * ml);
                    SkPoint tip = {p.fX + mx * k, p.fY + my * k};
                    AddPolygon(shape, {p, e0, tip, e1});
                    continue;
                }
            }
            AddPolygon(shape, {p, e0, e1});
        }
    }
}

void FillPathPieces(Shape& shape, const SkPath& path) {
    if (!path.isFinite()) return;
    shape.beginPolygon();
    for (const Contour& c : Contours(path)) shape.addContour(c.pts, static_cast<int>(c.count));
    shape.endPolygon();
}

void HairPath(Blitter& blitter, const SkPath& path, SkPaint::Cap cap) {
    if (!path.isFinite()) return;
    for (const Contour& c : Contours(path)) {
        if (!c.hasLine) continue;
        std::vector<SkPoint> q(c.begin(), c.end());
        if (!c.closed && cap != SkPaint::kButt_Cap) {
            // Caps lengthen the ends along the first and last non-zero
            // tangents: half a pixel for square, pi/8 (the area of half a
            // one-pixel disk) for round.
            const float out = cap == SkPaint::kSquare_Cap ? 0.5f : SK_ScalarPI / 8;
            auto extend = [&](size_t end, int step) {
                size_t i = end;
                SkPoint t = {0, 0};
                for (size_t k = 1; k < q.size(); k++) {
                    i = static_cast<size_t>(static_cast<long>(end) + step * static_cast<long>(k));
                    t = q[end] - q[i];
                    if (!t.isZero()) break;
                }
                float len = t.length();
                if (!(len > 0)) return;
                q[end] = {q[end].fX + t.fX / len * out, q[end].fY + t.fY / len * out};
            };
            bool allSame = std::all_of(q.begin(), q.end(), [&](const SkPoint& p) { return p == q[0]; });
            if (allSame) {
                // A dot: Skia lengthens it horizontally, so a point near a
                // pixel centre lights that pixel.
                q = {{q[0].fX - out, q[0].fY}, {q[0].fX + out, q[0].fY}};
            } else {
                extend(0, 1);
                extend(q.size() - 1, -1);
            }
        }
        for (size_t i = 0; i + 1 < q.size(); i++) HairLine(blitter, q[i], q[i + 1]);
        if (c.closed && q.size() > 2) HairLine(blitter, q.back(), q.front());
    }
}

}  // namespace skpriv
