// Drawing compared with real Skia: the cases, masks and colour tables under
// data/ were rendered by tools/skia_ref/make_refs.mjs with canvaskit-wasm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkColorFilter.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkShader.h"
#include "mask_compare.h"

using skiatest::Mask;

namespace {

// Directory holding the reference data; every file the tests read is a path built from it.
const std::string kData = SKIA_TEST_DATA;

// One drawing step: the step's first word, then every number that followed it on the line.
struct Op {
    std::string kind;
    std::vector<float> v;
};

// One reference render. The ground is white or transparent, and anti-aliasing and fill versus
// stroke are on or off. Cap and join are single letters, read as Render maps them.
struct Case {
    std::string name;
    int w = 0, h = 0;
    bool white = false, aa = false, fill = false;
    float width = 0, miter = 4;
    char cap = 'b', join = 'm';
    std::string shader;
    std::vector<Op> ops;
};

// Reads cases.txt one line at a time and skips blank lines and '#' comments. A "case" line starts
// a new Case, and every later line except "end" adds an Op to it. Op lines that come before any
// case are dropped. A missing file gives an empty list, which the callers reject.
std::vector<Case> LoadCases() {
    std::vector<Case> cases;
    std::ifstream f(kData + "/cases.txt");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        if (kind == "case") {
            Case c;
            std::string bg, style, cap, join;
            int aa = 0;
            // The fields on a case line are: name, width, height, ground (w or other), aa (0 or
            // 1), style (f or other), stroke width, cap, join, miter limit and shader spec ("-"
            // for none).
            s >> c.name >> c.w >> c.h >> bg >> aa >> style >> c.width >> cap >> join >> c.miter >> c.shader;
            c.white = bg == "w";
            c.aa = aa != 0;
            c.fill = style == "f";
            c.cap = cap[0];
            c.join = join[0];
            cases.push_back(c);
        } else if (kind != "end" && !cases.empty()) {
            Op op{kind, {}};
            float v;
            while (s >> v) op.v.push_back(v);
            cases.back().ops.push_back(op);
        }
    }
    return cases;
}

// "WxH:v,v,..." as an opaque grey RGBA tile.
sk_sp<SkShader> TileShader(const std::string& spec) {
    // Parses the "WxH:" header: w, the 'x', h, then the colon.
    int w = 0, h = 0;
    char x = 0, colon = 0;
    std::istringstream s(spec);
    s >> w >> x >> h >> colon;
    SkBitmap tile;
    // Returns null if the tile's pixels cannot be allocated.
    if (!tile.tryAllocPixels(SkImageInfo::MakeN32Premul(w, h))) return nullptr;
    for (int i = 0; i < w * h; i++) {
        int v = 0;
        s >> v;
        // Skips the single separator after each value. The values fill the tile row by row: i % w
        // is the column and i / w the row.
        s.ignore(1);
        *tile.getAddr32(i % w, i / w) = 0xFF000000u | v << 16 | v << 8 | v;
    }
    return SkShader::MakeBitmapShader(tile, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode);
}

// Draws the case's ops onto a 32-bit premultiplied bitmap, then reduces each pixel to an 8-bit
// coverage value, in the same form as the reference masks.
Mask Render(const Case& c) {
    SkBitmap bm;
    bm.tryAllocPixels(SkImageInfo::MakeN32Premul(c.w, c.h));
    SkCanvas canvas(bm);
    canvas.clear(c.white ? SK_ColorWHITE : SK_ColorTRANSPARENT);
    SkPaint paint;
    paint.setColor(SK_ColorBLACK);
    paint.setAntiAlias(c.aa);
    paint.setStyle(c.fill ? SkPaint::kFill_Style : SkPaint::kStroke_Style);
    paint.setStrokeWidth(c.width);
    paint.setStrokeCap(c.cap == 'r' ? SkPaint::kRound_Cap : c.cap == 's' ? SkPaint::kSquare_Cap : SkPaint::kButt_Cap);
    paint.setStrokeJoin(c.join == 'r' ? SkPaint::kRound_Join : c.join == 'b' ? SkPaint::kBevel_Join : SkPaint::kMiter_Join);
    paint.setStrokeMiter(c.miter);
    if (c.shader != "-") paint.setShader(TileShader(c.shader));
    for (const Op& op : c.ops) {
        const auto& v = op.v;
        if (op.kind == "line") {
            canvas.drawLine(v[0], v[1], v[2], v[3], paint);
        } else if (op.kind == "rect") {
            canvas.drawRect(SkRect::MakeXYWH(v[0], v[1], v[2], v[3]), paint);
        } else if (op.kind == "circle") {
            canvas.drawCircle(v[0], v[1], v[2], paint);
        } else if (op.kind == "path") {
            // v[0] is the point count n, and the x,y pairs follow it. For example, "path 3 0 0 10
            // 0 10 10" gives moveTo(0,0), lineTo(10,0), lineTo(10,10). The path is left open.
            SkPath p;
            int n = static_cast<int>(v[0]);
            for (int i = 0; i < n; i++) {
                if (i == 0) {
                    p.moveTo(v[1], v[2]);
                } else {
                    p.lineTo(v[1 + 2 * i], v[2 + 2 * i]);
                }
            }
            canvas.drawPath(p, paint);
        }
    }
    Mask m;
    m.w = c.w;
    m.h = c.h;
    m.px.resize(static_cast<size_t>(c.w) * c.h);
    for (int y = 0; y < c.h; y++) {
        for (int x = 0; x < c.w; x++) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(bm.getAddr32(x, y));
            // On a white ground, coverage is 255 minus the rounded 299/587/114 weighted sum of the
            // first three bytes. Untouched white gives 255 - 255 = 0, and solid black gives 255.
            // On a transparent ground, the alpha byte is the coverage.
            int v = c.white ? 255 - (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000 : p[3];
            m.px[static_cast<size_t>(y) * c.w + x] = static_cast<uint8_t>(v);
        }
    }
    return m;
}

// Each case's mask must match its reference PGM within the comparer's tolerance. Fewer than 51
// cases means the data directory is wrong.
TEST(SkiaReference, MasksAgreeWithRealSkiaWithinTolerance) {
    std::vector<Case> cases = LoadCases();
    ASSERT_GT(cases.size(), 50u) << "reference cases missing under " << kData;
    const char* out = std::getenv("SKIA_TEST_OUT");  // set to keep our masks for inspection
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mask ref;
        ASSERT_TRUE(skiatest::ReadPgm(kData + "/ref/" + c.name + ".pgm", &ref));
        Mask ours = Render(c);
        if (out) skiatest::WritePgm(std::string(out) + "/" + c.name + ".pgm", ours);
        // Anti-aliased cases use the tolerant comparison and aliased cases the non-AA one.
        skiatest::CompareResult r = c.aa ? skiatest::CompareAA(ref, ours) : skiatest::CompareNonAA(ref, ours);
        EXPECT_TRUE(r.ok) << r.detail;
        if (std::getenv("SKIA_TEST_VERBOSE")) printf("%-22s %s\n", c.name.c_str(), r.detail.c_str());
    }
}

// Takes the one case named poly_pen_w6 and returns as soon as it has been checked. If the loop
// ends without finding it, the test fails.
TEST(SkiaReference, ComparisonRejectsAShiftedStroke) {
    // The tolerance must not hide a real fault: the same case drawn one pixel
    // to the side fails.
    std::vector<Case> cases = LoadCases();
    ASSERT_FALSE(cases.empty());
    for (const Case& c : cases) {
        if (c.name != "poly_pen_w6") continue;
        Mask ref;
        ASSERT_TRUE(skiatest::ReadPgm(kData + "/ref/" + c.name + ".pgm", &ref));
        Mask shifted = ref;
        for (int y = 0; y < ref.h; y++) {
            // Moves every pixel one column right, shifted(x,y) = ref(x-1,y), and zeroes column 0.
            for (int x = 0; x < ref.w; x++) shifted.px[y * ref.w + x] = x > 0 ? ref.at(x - 1, y) : 0;
        }
        EXPECT_FALSE(skiatest::CompareNonAA(ref, shifted).ok);
        return;
    }
    FAIL() << "poly_pen_w6 missing";
}

// One pixel of ground drawn over with a colour, per colour type and mode.
TEST(SkiaReference, ColoursStoreAsSkiaStoresThem) {
    std::ifstream f(kData + "/colors.txt");
    ASSERT_TRUE(f.good());
    std::string line;
    int rows = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string type, mode, groundHex, srcHex, want;
        s >> type >> mode >> groundHex >> srcHex >> want;
        SCOPED_TRACE(line);
        // "565" and "g8" pick those formats, and any other word gives RGBA 8888. Only RGBA is
        // premultiplied; the rest are opaque.
        SkColorType ct = type == "565" ? kRGB_565_SkColorType : type == "g8" ? kGray_8_SkColorType : kRGBA_8888_SkColorType;
        SkBitmap bm;
        ASSERT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(1, 1, ct, ct == kRGBA_8888_SkColorType ? kPremul_SkAlphaType
                                                                                                : kOpaque_SkAlphaType)));
        SkCanvas canvas(bm);
        // The ground is drawn with kSrc so that it replaces the uninitialised pixel rather than
        // blending over it.
        canvas.drawColor(static_cast<SkColor>(std::stoul(groundHex, nullptr, 16)), SkBlendMode::kSrc);
        SkPaint p;
        p.setColor(static_cast<SkColor>(std::stoul(srcHex, nullptr, 16)));
        // "src" replaces the ground, and any other mode blends source-over.
        p.setBlendMode(mode == "src" ? SkBlendMode::kSrc : SkBlendMode::kSrcOver);
        canvas.drawRect(SkRect::MakeWH(1, 1), p);
        const uint8_t* px = static_cast<const uint8_t*>(bm.getPixels());
        char got[16] = {0};
        // Writes the stored bytes in memory order as two hex digits each. Gray 8 gives 2
        // characters, 565 gives 4 and RGBA gives 8. Size 3 leaves room for the terminator after
        // each pair.
        for (int i = 0; i < bm.bytesPerPixel(); i++) snprintf(got + 2 * i, 3, "%02x", px[i]);
        EXPECT_EQ(want, std::string(got));
        rows++;
    }
    // A missing or truncated table fails here instead of passing with few rows.
    EXPECT_GT(rows, 500);
}

// A "matrix" line names a 20-number row-major matrix, which stays the filter for every following
// row until the next matrix line. Each other row is a source ARGB colour in hex followed by the
// expected four output bytes.
TEST(SkiaReference, ColourMatrixFiltersAsSkia) {
    std::ifstream f(kData + "/filters.txt");
    ASSERT_TRUE(f.good());
    std::string line, name;
    sk_sp<SkColorFilter> filter;
    int rows = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string first;
        s >> first;
        if (first == "matrix") {
            s >> name;
            float m[20];
            for (float& v : m) s >> v;
            filter = SkColorFilter::MakeMatrixFilterRowMajor255(m);
            ASSERT_TRUE(filter);
            continue;
        }
        std::string want;
        s >> want;
        SCOPED_TRACE(name + " " + line);
        SkBitmap bm;
        ASSERT_TRUE(bm.tryAllocPixels(SkImageInfo::MakeN32Premul(1, 1)));
        SkCanvas canvas(bm);
        canvas.clear(SK_ColorTRANSPARENT);
        SkPaint p;
        p.setColor(static_cast<SkColor>(std::stoul(first, nullptr, 16)));
        p.setBlendMode(SkBlendMode::kSrc);
        p.setColorFilter(filter);
        canvas.drawRect(SkRect::MakeWH(1, 1), p);
        const uint8_t* px = static_cast<const uint8_t*>(bm.getPixels());
        // Skia filters in its 8-bit pipeline; one unit of rounding either way
        // is its own variation between pipelines.
        for (int i = 0; i < 4; i++) {
            // Byte i of the wanted hex string is compared with byte i of the pixel in memory
            // order.
            int w = static_cast<int>(std::stoul(want.substr(2 * i, 2), nullptr, 16));
            EXPECT_NEAR(w, px[i], 1) << "channel " << i;
        }
        rows++;
    }
    // Requires more than 90 data rows, so an empty or cut-short file fails.
    EXPECT_GT(rows, 90);
}

}  // namespace
