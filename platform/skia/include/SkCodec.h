// Decodes PNG (libpng) and JPEG (libjpeg-turbo) data into caller memory.
#pragma once

#include <memory>

#include "SkData.h"
#include "SkEncodedImageFormat.h"
#include "SkImageInfo.h"
#include "SkRefCnt.h"

class SkPngChunkReader;

class SK_API SkCodec {
public:
    enum Result {
        kSuccess,
        // The data ended early; the rows not decoded are zero.
        kIncompleteInput,
        // The requested colour or alpha type cannot be produced from the image.
        kInvalidConversion,
        kInvalidScale,
        kInvalidParameters,
        // The data is corrupt.
        kInvalidInput,
        kCouldNotRewind,
        kUnimplemented,
    };
    enum ZeroInitialized { kYes_ZeroInitialized, kNo_ZeroInitialized };
    struct Options {
        ZeroInitialized fZeroInitialized = kNo_ZeroInitialized;
    };

    // A codec for the data, or nullptr when it is not a PNG or JPEG image
    // whose header can be read. The caller deletes the codec.
    static SkCodec* NewFromData(sk_sp<SkData> data, SkPngChunkReader* reader = nullptr);
    static std::unique_ptr<SkCodec> MakeFromData(sk_sp<SkData> data, SkPngChunkReader* reader = nullptr) {
        return std::unique_ptr<SkCodec>(NewFromData(std::move(data), reader));
    }

    virtual ~SkCodec();
    SkCodec(const SkCodec&) = delete;
    SkCodec& operator=(const SkCodec&) = delete;

    // Width, height, the image's natural colour type (RGBA 8888, or Gray 8
    // for grey images without alpha) and alpha type.
    const SkImageInfo& getInfo() const { return fInfo; }
    SkEncodedImageFormat getEncodedFormat() const { return fFormat; }

    // Decodes the whole image into pixels (info's size must be the image's).
    // RGBA 8888 and BGRA 8888 always work; RGB 565 only for opaque images and
    // Gray 8 only for grey ones, like Skia.
    Result getPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, const Options* options = nullptr);

protected:
    SkCodec(const SkImageInfo& info, SkEncodedImageFormat format, sk_sp<SkData> data);
    virtual Result onGetPixels(const SkImageInfo& info, void* pixels, size_t rowBytes) = 0;
    const sk_sp<SkData>& data() const { return fData; }

private:
    SkImageInfo fInfo;
    SkEncodedImageFormat fFormat;
    sk_sp<SkData> fData;
};
