/*
 * Compares a candidate greyscale mask against a reference and returns a pass flag with a detail
 * string; masks are read and written as binary PGM. The non-anti-aliased test accepts differences
 * only when they lie on the reference's outline, form small connected groups, stay within a count
 * that grows with the outline's length, and add or remove no whole blob. The anti-aliased test
 * bounds the largest and the mean absolute difference over pixels covered in either mask.
 * Components finds the 8-connected regions that both the cluster and the blob checks use.
 */
#include "mask_compare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace skiatest {

constexpr int kNonAAAbs = 2;
constexpr double kNonAAFrac = 0.08;
constexpr size_t kNonAAMaxCluster = 3;
constexpr int kAAMaxAbs = 96;
constexpr double kAAMeanAbs = 16.0;

bool ReadPgm(const std::string& path, Mask* m) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string magic;
    int maxval = 0;
    f >> magic >> m->w >> m->h >> maxval;
    // Only 8-bit binary PGM (P5 with maxval 255) and a positive size are accepted; anything else
    // fails before any pixel is read.
    if (magic != "P5" || maxval != 255 || m->w <= 0 || m->h <= 0) return false;
    // Skips the single whitespace byte after maxval so that the read starts at the first pixel.
    f.get();
    m->px.resize(static_cast<size_t>(m->w) * m->h);
    f.read(reinterpret_cast<char*>(m->px.data()), static_cast<std::streamsize>(m->px.size()));
    // A file holding fewer than w*h pixel bytes fails here, after m has already been resized and
    // partly filled.
    return static_cast<size_t>(f.gcount()) == m->px.size();
}

bool WritePgm(const std::string& path, const Mask& m) {
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << m.w << " " << m.h << "\n255\n";
    f.write(reinterpret_cast<const char*>(m.px.data()), static_cast<std::streamsize>(m.px.size()));
    return static_cast<bool>(f);
}

namespace {

// 8-connected components of the marked pixels.
std::vector<std::vector<int>> Components(int w, int h, const std::vector<uint8_t>& marked) {
    // The copy serves as the unvisited set; each pixel is cleared as it is pushed, so it joins
    // exactly one component.
    std::vector<uint8_t> left = marked;
    std::vector<std::vector<int>> comps;
    for (int start = 0; start < w * h; start++) {
        if (!left[start]) continue;
        left[start] = 0;
        std::vector<int> stack = {start}, comp;
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            comp.push_back(i);
            int x = i % w, y = i / w;
            for (int yy = y - 1; yy <= y + 1; yy++) {
                for (int xx = x - 1; xx <= x + 1; xx++) {
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    int j = yy * w + xx;
                    if (left[j]) {
                        left[j] = 0;
                        stack.push_back(j);
                    }
                }
            }
        }
        comps.push_back(std::move(comp));
    }
    return comps;
}

// Blobs of covered pixels in a that share no covered pixel with b.
int LostBlobs(const Mask& a, const Mask& b) {
    std::vector<uint8_t> cov(a.px.size());
    for (size_t i = 0; i < cov.size(); i++) cov[i] = a.px[i] != 0;
    int lost = 0;
    for (const auto& comp : Components(a.w, a.h, cov)) {
        bool shared = std::any_of(comp.begin(), comp.end(), [&](int i) { return b.px[i] != 0; });
        // A blob is counted when none of its pixels is covered in b.
        if (!shared) lost++;
    }
    return lost;
}

}  // namespace

CompareResult CompareNonAA(const Mask& ref, const Mask& cand) {
    CompareResult r;
    if (ref.w != cand.w || ref.h != cand.h) {
        r.detail = "size differs";
        return r;
    }
    int w = ref.w, h = ref.h;
    std::vector<uint8_t> bad(ref.px.size()), edge(ref.px.size());
    int mismatched = 0, offOutline = 0, outline = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            bool c = ref.at(x, y) != 0;
            bool isEdge = false;
            // A pixel is on the outline when any pixel of its 3x3 neighbourhood, clipped to the
            // mask, differs from it in coverage, so both sides of a boundary count.
            for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1) && !isEdge; yy++) {
                for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); xx++) {
                    if ((ref.at(xx, yy) != 0) != c) {
                        isEdge = true;
                        break;
                    }
                }
            }
            size_t i = static_cast<size_t>(y) * w + x;
            edge[i] = isEdge;
            outline += isEdge;
            if (ref.px[i] != cand.px[i]) {
                bad[i] = 1;
                mismatched++;
                if (!isEdge) offOutline++;
            }
        }
    }
    size_t cluster = 0;
    // The size of the largest connected group of mismatched pixels.
    for (const auto& comp : Components(w, h, bad)) cluster = std::max(cluster, comp.size());
    // For example, an outline of 100 pixels allows 2 + 8 = 10 mismatches.
    int allowed = kNonAAAbs + static_cast<int>(kNonAAFrac * outline);
    // Checked both ways: reference blobs missing from the candidate, and candidate blobs absent
    // from the reference.
    int blobs = LostBlobs(ref, cand) + LostBlobs(cand, ref);
    r.ok = offOutline == 0 && cluster <= kNonAAMaxCluster && mismatched <= allowed && blobs == 0;
    std::ostringstream s;
    s << "mismatched=" << mismatched << " allowed=" << allowed << " off_outline=" << offOutline
      << " max_cluster=" << cluster << " lost_or_extra_blobs=" << blobs;
    r.detail = s.str();
    return r;
}

CompareResult CompareAA(const Mask& ref, const Mask& cand) {
    CompareResult r;
    if (ref.w != cand.w || ref.h != cand.h) {
        r.detail = "size differs";
        return r;
    }
    int maxAbs = 0;
    long sum = 0, n = 0;
    for (size_t i = 0; i < ref.px.size(); i++) {
        // Pixels blank in both masks are skipped, so empty background does not dilute the mean;
        // when both masks are blank, n stays 0 and the mean is 0.
        if (!ref.px[i] && !cand.px[i]) continue;
        int d = std::abs(static_cast<int>(ref.px[i]) - cand.px[i]);
        maxAbs = std::max(maxAbs, d);
        sum += d;
        n++;
    }
    double mean = n ? static_cast<double>(sum) / n : 0.0;
    r.ok = maxAbs <= kAAMaxAbs && mean <= kAAMeanAbs;
    std::ostringstream s;
    s << "max_abs=" << maxAbs << " mean_abs=" << mean;
    r.detail = s.str();
    return r;
}

}  // namespace skiatest
