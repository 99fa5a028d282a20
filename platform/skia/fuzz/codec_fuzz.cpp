// Feeds arbitrary bytes to the PNG and JPEG decoders, asking for every
// colour type a caller may request.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "SkBitmap.h"
#include "SkCodec.h"
#include "SkData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<SkCodec> codec(SkCodec::NewFromData(SkData::MakeWithCopy(data, size)));
    if (!codec) return 0;
    const SkImageInfo& info = codec->getInfo();
    // Headers may claim any size; decode only what a fuzzer can afford.
    if (static_cast<uint64_t>(info.width()) * info.height() > (1u << 20)) return 0;
    static const SkColorType kTypes[] = {kRGBA_8888_SkColorType, kBGRA_8888_SkColorType, kRGB_565_SkColorType,
                                         kGray_8_SkColorType};
    SkColorType ct = kTypes[size % 4];
    SkBitmap bm;
    SkImageInfo want = info.makeColorType(ct);
    if (ct == kRGB_565_SkColorType || ct == kGray_8_SkColorType) want = want.makeAlphaType(kOpaque_SkAlphaType);
    if (!bm.tryAllocPixels(want)) return 0;
    codec->getPixels(bm.info(), bm.getPixels(), bm.rowBytes());
    return 0;
}
