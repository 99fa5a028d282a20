// Comparison of coverage masks against the real-Skia references, with the
// tolerance real Skia's own variation justifies:
//  - not anti-aliased: every differing pixel lies on the reference outline
//    (its 3x3 neighbourhood holds covered and uncovered pixels), no
//    8-connected group of differing pixels is larger than 3, at most
//    2 + 8 % of the outline pixels differ, and no 8-connected blob of
//    covered pixels vanishes or appears;
//  - anti-aliased: every pixel within 96 of the reference and the mean
//    difference over pixels covered in either mask at most 16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skiatest {

struct Mask {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

bool ReadPgm(const std::string& path, Mask* m);
bool WritePgm(const std::string& path, const Mask& m);

struct CompareResult {
    bool ok = false;
    std::string detail;
};

CompareResult CompareNonAA(const Mask& ref, const Mask& cand);
CompareResult CompareAA(const Mask& ref, const Mask& cand);

}  // namespace skiatest
