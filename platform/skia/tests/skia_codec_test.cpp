// Encoding and decoding through libpng and libjpeg-turbo, on real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkCodec.h"
#include "SkData.h"
#include "SkImageEncoder.h"
#include "SkStream.h"

namespace {

// The fuzz corpus sits two directories above the SKIA_TEST_DATA path that the build defines.
const std::string kCorpus = std::string(SKIA_TEST_DATA) + "/../../fuzz/corpus";

// Every test gets its own temporary directory. mkdtemp fills in the XXXXXX of the template in
// place, and TearDown deletes the directory with everything written there.
class SkCodecTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skia_codec_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { EXPECT_EQ(0, std::system(("rm -rf '" + dir_ + "'").c_str())); }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

    // A picture with every channel varying, in the given type.
    static SkBitmap Picture(SkColorType ct, SkAlphaType at) {
        // Red is 11x (up to 242), green 15y (up to 240), alpha 40 + 9y (up to 184) unless opaque,
        // and blue is fixed at 128. Each pixel is set by erasing a 1 x 1 rectangle.
        SkBitmap bm;
        EXPECT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(23, 17, ct, at)));
        for (int y = 0; y < 17; y++) {
            for (int x = 0; x < 23; x++) {
                SkColor c = SkColorSetARGB(at == kOpaque_SkAlphaType ? 255 : 40 + 9 * y, 11 * x, 15 * y, 128);
                bm.erase(c, SkIRect::MakeXYWH(x, y, 1, 1));
            }
        }
        return bm;
    }

    std::string dir_;
};

// The inner block destroys the file stream, which closes the file, before the file is read back.
// The data is null if the file cannot be read.
sk_sp<SkData> Encode(const SkBitmap& bm, SkEncodedImageFormat f, const std::string& path) {
    {
        SkFILEWStream out(path.c_str());
        EXPECT_TRUE(out.isValid());
        EXPECT_TRUE(SkEncodeImage(&out, bm, f, 100));
    }
    return SkData::MakeFromFileName(path.c_str());
}

// *result is written only once a codec exists and the pixels are allocated; otherwise it keeps the
// caller's preset value and the returned bitmap has no pixels.
SkBitmap Decode(const sk_sp<SkData>& data, SkColorType ct, SkCodec::Result* result) {
    SkBitmap bm;
    std::unique_ptr<SkCodec> codec(SkCodec::NewFromData(data));
    if (!codec) return bm;
    SkImageInfo info = codec->getInfo().makeColorType(ct);
    if (!bm.tryAllocPixels(info)) return bm;
    *result = codec->getPixels(bm.info(), bm.getPixels(), bm.rowBytes());
    return bm;
}

TEST_F(SkCodecTest, PngRoundTripsEveryColourType) {
    struct Row {
        SkColorType ct;
        SkAlphaType at;
    };
    for (Row r : {Row{kRGBA_8888_SkColorType, kPremul_SkAlphaType}, Row{kRGB_565_SkColorType, kOpaque_SkAlphaType},
                  Row{kGray_8_SkColorType, kOpaque_SkAlphaType}, Row{kRGBA_8888_SkColorType, kOpaque_SkAlphaType}}) {
        SCOPED_TRACE(testing::Message() << r.ct << "/" << r.at);
        SkBitmap src = Picture(r.ct, r.at);
        sk_sp<SkData> data = Encode(src, SkEncodedImageFormat::kPNG, Path("a.png"));
        ASSERT_TRUE(data);
        std::unique_ptr<SkCodec> codec(SkCodec::NewFromData(data));
        ASSERT_TRUE(codec);
        EXPECT_EQ(SkEncodedImageFormat::kPNG, codec->getEncodedFormat());
        EXPECT_EQ(23, codec->getInfo().width());
        SkCodec::Result res = SkCodec::kUnimplemented;
        SkBitmap back = Decode(data, r.ct, &res);
        ASSERT_EQ(SkCodec::kSuccess, res);
        for (int y = 0; y < 17; y++) {
            for (int x = 0; x < 23; x++) {
                SkColor a = src.getColor(x, y), b = back.getColor(x, y);
                // Premultiplied 8-bit colour loses a little in unpremultiplying.
                int tol = r.at == kPremul_SkAlphaType ? 3 : 0;
                // Blue is constant, so only red and green are compared with tolerance. Alpha must
                // match exactly.
                ASSERT_NEAR(SkColorGetR(a), SkColorGetR(b), tol) << x << "," << y;
                ASSERT_NEAR(SkColorGetG(a), SkColorGetG(b), tol) << x << "," << y;
                ASSERT_EQ(SkColorGetA(a), SkColorGetA(b)) << x << "," << y;
            }
        }
    }
}

TEST_F(SkCodecTest, JpegAtQuality100IsClose) {
    SkBitmap src = Picture(kRGB_565_SkColorType, kOpaque_SkAlphaType);
    sk_sp<SkData> data = Encode(src, SkEncodedImageFormat::kJPEG, Path("a.jpg"));
    ASSERT_TRUE(data);
    SkCodec::Result res = SkCodec::kUnimplemented;
    SkBitmap back = Decode(data, kRGBA_8888_SkColorType, &res);
    ASSERT_EQ(SkCodec::kSuccess, res);
    long err = 0;
    for (int y = 0; y < 17; y++) {
        for (int x = 0; x < 23; x++) {
            SkColor a = src.getColor(x, y), b = back.getColor(x, y);
            err += std::abs(static_cast<int>(SkColorGetR(a)) - static_cast<int>(SkColorGetR(b))) +
                   std::abs(static_cast<int>(SkColorGetB(a)) - static_cast<int>(SkColorGetB(b)));
        }
    }
    // err sums the red and blue differences over 23 * 17 pixels and 2 channels. The integer mean
    // of those 782 values must be below 6.
    EXPECT_LT(err / (23 * 17 * 2), 6);
    // Only the result of the 565 decode is checked, not its pixels.
    SkBitmap b565 = Decode(data, kRGB_565_SkColorType, &res);
    EXPECT_EQ(SkCodec::kSuccess, res);
}

TEST_F(SkCodecTest, UnreadableInputGivesNoImage) {
    EXPECT_FALSE(SkData::MakeFromFileName(Path("missing.png").c_str()));
    // Reading a directory as a file must give no data either.
    EXPECT_FALSE(SkData::MakeFromFileName(dir_.c_str()));  // a directory
    const char junk[] = "not an image at all";
    EXPECT_EQ(nullptr, SkCodec::NewFromData(SkData::MakeWithCopy(junk, sizeof(junk))));
    EXPECT_EQ(nullptr, SkCodec::NewFromData(SkData::MakeEmpty()));
    EXPECT_EQ(nullptr, SkCodec::NewFromData(nullptr));
    const uint8_t headOnly[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
    EXPECT_EQ(nullptr, SkCodec::NewFromData(SkData::MakeWithCopy(headOnly, sizeof(headOnly))));
}

TEST_F(SkCodecTest, TruncatedFilesDecodePartly) {
    for (const char* name : {"truncated.png", "truncated.jpg"}) {
        SCOPED_TRACE(name);
        // These files come from the corpus rather than being produced by the encoder here.
        sk_sp<SkData> data = SkData::MakeFromFileName((kCorpus + "/" + name).c_str());
        ASSERT_TRUE(data);
        // Preset to success, so a result left unwritten by Decode would fail the kIncompleteInput
        // check below.
        SkCodec::Result res = SkCodec::kSuccess;
        SkBitmap bm = Decode(data, kRGBA_8888_SkColorType, &res);
        ASSERT_FALSE(bm.isNull()) << "the header is whole: a codec must exist";
        EXPECT_EQ(SkCodec::kIncompleteInput, res);
        // The pixel is taken from row 0, which a partly decoded file must contain.
        EXPECT_EQ(0xFFu, SkColorGetA(bm.getColor(1, 0))) << "the first row arrived";
    }
}

TEST_F(SkCodecTest, CorpusDecodesIntoEveryRequestedType) {
    struct Row {
        const char* name;
        SkColorType natural;
        bool opaque;
    };
    const Row rows[] = {
        {"rgba8.png", kRGBA_8888_SkColorType, false}, {"rgb8.png", kRGBA_8888_SkColorType, true},
        {"gray16.png", kGray_8_SkColorType, true},    {"palette_trns.png", kRGBA_8888_SkColorType, false},
        {"rgb.jpg", kRGBA_8888_SkColorType, true},    {"gray.jpg", kGray_8_SkColorType, true},
        {"progressive.jpg", kRGBA_8888_SkColorType, true}, {"cmyk.jpg", kRGBA_8888_SkColorType, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sk_sp<SkData> data = SkData::MakeFromFileName((kCorpus + "/" + r.name).c_str());
        ASSERT_TRUE(data);
        std::unique_ptr<SkCodec> codec(SkCodec::NewFromData(data));
        ASSERT_TRUE(codec);
        EXPECT_EQ(r.natural, codec->getInfo().colorType());
        EXPECT_EQ(r.opaque, codec->getInfo().isOpaque());
        for (SkColorType ct : {kRGBA_8888_SkColorType, kBGRA_8888_SkColorType, kRGB_565_SkColorType, kGray_8_SkColorType}) {
            SkBitmap bm;
            ASSERT_TRUE(bm.tryAllocPixels(codec->getInfo().makeColorType(ct)));
            SkCodec::Result res = codec->getPixels(bm.info(), bm.getPixels(), bm.rowBytes());
            // Both 8888 orders always work, 565 only for opaque images, and Gray 8 only for images
            // that are grey already. For example rgba8.png into 565 and rgb.jpg into Gray 8 must
            // both give kInvalidConversion.
            bool possible = ct == kRGBA_8888_SkColorType || ct == kBGRA_8888_SkColorType ||
                            (ct == kRGB_565_SkColorType && r.opaque) || (ct == kGray_8_SkColorType && r.natural == ct);
            EXPECT_EQ(possible ? SkCodec::kSuccess : SkCodec::kInvalidConversion, res) << ct;
        }
    }
    // A palette with transparency: index 0 is transparent, index 1 half red.
    SkCodec::Result res;
    SkBitmap pal = Decode(SkData::MakeFromFileName((kCorpus + "/palette_trns.png").c_str()), kRGBA_8888_SkColorType, &res);
    EXPECT_EQ(0u, pal.getColor(0, 0));
    // The mask keeps only the alpha and red bytes of the colour.
    EXPECT_EQ(0x80FF0000u, pal.getColor(1, 0) & 0xFFFF0000u);
}

TEST_F(SkCodecTest, EncoderFailuresWriteNothingUsable) {
    SkBitmap noPixels;
    noPixels.setInfo(SkImageInfo::MakeN32Premul(4, 4));
    {
        SkFILEWStream out(Path("empty.png").c_str());
        EXPECT_FALSE(SkEncodeImage(&out, noPixels, SkEncodedImageFormat::kPNG, 100));
        // The failure must come before anything reaches the file.
        EXPECT_EQ(0u, out.bytesWritten());
    }
    SkBitmap bm = Picture(kRGBA_8888_SkColorType, kPremul_SkAlphaType);
    SkDynamicMemoryWStream mem;
    // WEBP and ICO are expected to be refused for encoding.
    EXPECT_FALSE(SkEncodeImage(&mem, bm, SkEncodedImageFormat::kWEBP, 100));
    EXPECT_FALSE(SkEncodeImage(&mem, bm, SkEncodedImageFormat::kICO, 100));
    // A path inside a missing directory gives an invalid stream, and encoding into it must fail.
    SkFILEWStream bad((dir_ + "/no/such/dir/x.png").c_str());
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(SkEncodeImage(&bad, bm, SkEncodedImageFormat::kPNG, 100));
}

}  // namespace
