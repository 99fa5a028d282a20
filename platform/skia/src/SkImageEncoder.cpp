// PNG and JPEG encoding through libpng and libjpeg-turbo (see SkCodec.cpp on
// longjmp and C++ objects).
#include "SkImageEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "SkColorPriv.h"

using namespace skpriv;

namespace {

// One row as 8-bit RGB(A) or grey, unpremultiplied, for the encoders.
void RowOut(const SkPixmap& src, int y, uint8_t* out, int channels) {
    // Each pixel is read through src.addr(x, y), so any row stride works. channels is 1 only for a
    // gray source, which is copied byte for byte.
    for (int x = 0; x < src.width(); x++) {
        const void* p = src.addr(x, y);
        if (channels == 1) {
            out[x] = *static_cast<const uint8_t*>(p);
            continue;
        }
        unsigned r, g, b, a = 255;
        if (src.colorType() == kRGB_565_SkColorType) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            unsigned r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
            // Each 565 field is widened to 8 bits by repeating its top bits in the low ones, so
            // full scale stays full: r5 = 31 gives 248 | 7 = 255, and 0 gives 0.
            r = r5 << 3 | r5 >> 2;
            g = g6 << 2 | g6 >> 4;
            b = b5 << 3 | b5 >> 2;
        } else if (src.colorType() == kGray_8_SkColorType) {
            r = g = b = *static_cast<const uint8_t*>(p);
        } else {
            const uint8_t* q = static_cast<const uint8_t*>(p);
            r = q[0];
            g = q[1];
            b = q[2];
            a = q[3];
            if (src.colorType() == kBGRA_8888_SkColorType) std::swap(r, b);
            // An opaque source's stored alpha byte is ignored, so nothing is unpremultiplied for
            // it.
            if (src.alphaType() == kOpaque_SkAlphaType) a = 255;
            // Unpremultiplying rounds to nearest: a = 128 and r = 64 give (16320 + 64) / 128 =
            // 128. The clamp caps a colour stored above its alpha at 255, and alpha 0 gives black.
            // The 3-channel path skips this step.
            if (channels == 4 && src.alphaType() == kPremul_SkAlphaType && a != 255) {
                // PNG stores unpremultiplied colour.
                r = a ? SkTMin(255u, (r * 255 + a / 2) / a) : 0;
                g = a ? SkTMin(255u, (g * 255 + a / 2) / a) : 0;
                b = a ? SkTMin(255u, (b * 255 + a / 2) / a) : 0;
            }
        }
        uint8_t* o = out + x * channels;
        o[0] = static_cast<uint8_t>(r);
        o[1] = static_cast<uint8_t>(g);
        o[2] = static_cast<uint8_t>(b);
        if (channels == 4) o[3] = static_cast<uint8_t>(a);
    }
}

// ---- PNG --------------------------------------------------------------------

struct PngSink {
    SkWStream* stream;
    // Set when the stream refuses bytes; after png_write_end, ok is taken as its negation.
    bool failed;
};

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    // A refused write raises png_error, which calls PngError, which jumps back to the setjmp in
    // EncodePng.
    if (!sink->stream->write(data, n)) {
        sink->failed = true;
        png_error(png, "write failed");
    }
}
void PngFlush(png_structp) {}
// libpng's error handler must not return. The longjmp lands in EncodePng with setjmp returning
// nonzero.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

bool EncodePng(SkWStream* dst, const SkPixmap& src, std::vector<uint8_t>& row) {
    const bool gray = src.colorType() == kGray_8_SkColorType;
    // An alpha channel is written only for 8888 sources that are not opaque. 565 sources and
    // opaque sources are written as RGB.
    const bool alpha = (src.colorType() == kRGBA_8888_SkColorType || src.colorType() == kBGRA_8888_SkColorType) &&
                       src.alphaType() != kOpaque_SkAlphaType;
    volatile const int channels = gray ? 1 : (alpha ? 4 : 3);
    volatile const int pngType = gray ? PNG_COLOR_TYPE_GRAY : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    row.assign(static_cast<size_t>(src.width()) * channels, 0);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    PngSink sink = {dst, false};
    // volatile because it is assigned between setjmp and a possible longjmp and read afterwards.
    volatile bool ok = false;
    // setjmp returns 0 on the way in. After an error jump it returns nonzero, the encode is
    // abandoned, and ok stays false. A null info struct skips straight to cleanup.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &sink, PngWrite, PngFlush);
        png_set_IHDR(png, info, static_cast<png_uint_32>(src.width()), static_cast<png_uint_32>(src.height()), 8, pngType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < src.height(); y++) {
            RowOut(src, y, row.data(), channels);
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        ok = !sink.failed;
    }
    // Runs both on success and after an error jump, freeing whichever structs exist.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return ok;
}

// ---- JPEG -------------------------------------------------------------------

struct JpegSink {
    // The first member, so cinfo->dest, which points at it, can be cast back to the whole JpegSink
    // in the callbacks.
    jpeg_destination_mgr pub;
    SkWStream* stream;
    JOCTET buffer[4096];
};

struct JpegError {
    // The first member, for the same cast from cinfo->err in JpegErrorExit.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back to EncodeJpeg's
// setjmp.
void JpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegOutput(j_common_ptr) {}

void JpegInit(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
    s->pub.next_output_byte = s->buffer;
    s->pub.free_in_buffer = sizeof(s->buffer);
}
boolean JpegEmpty(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
    // libjpeg calls this only when the buffer is full, so all 4096 bytes are written. A refused
    // write raises JERR_FILE_WRITE, which reaches JpegErrorExit.
    if (!s->stream->write(s->buffer, sizeof(s->buffer))) ERREXIT(cinfo, JERR_FILE_WRITE);
    s->pub.next_output_byte = s->buffer;
    s->pub.free_in_buffer = sizeof(s->buffer);
    return TRUE;
}
void JpegTerm(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
    // Only the used part of the last buffer: 4096 minus what is still free.
    size_t n = sizeof(s->buffer) - s->pub.free_in_buffer;
    if (n && !s->stream->write(s->buffer, n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

bool EncodeJpeg(SkWStream* dst, const SkPixmap& src, int quality, std::vector<uint8_t>& row, JpegSink* sink) {
    const bool gray = src.colorType() == kGray_8_SkColorType;
    volatile const int channels = gray ? 1 : 3;
    row.assign(static_cast<size_t>(src.width()) * channels, 0);
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutput;
    volatile bool ok = false;
    // Created before setjmp, so jpeg_destroy_compress below is valid on either path.
    jpeg_create_compress(&cinfo);
    if (setjmp(err.jump) == 0) {
        sink->pub.init_destination = JpegInit;
        sink->pub.empty_output_buffer = JpegEmpty;
        sink->pub.term_destination = JpegTerm;
        sink->stream = dst;
        cinfo.dest = &sink->pub;
        cinfo.image_width = static_cast<JDIMENSION>(src.width());
        cinfo.image_height = static_cast<JDIMENSION>(src.height());
        cinfo.input_components = channels;
        cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&cinfo);
        // Quality is clamped to 0..100, so 150 becomes 100. TRUE keeps the quantisation tables
        // within baseline JPEG's 8-bit range.
        jpeg_set_quality(&cinfo, SkTPin(quality, 0, 100), TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            // Alpha is dropped: the stored (premultiplied) colour is written.
            RowOut(src, static_cast<int>(cinfo.next_scanline), row.data(), channels);
            JSAMPROW line = row.data();
            jpeg_write_scanlines(&cinfo, &line, 1);
        }
        jpeg_finish_compress(&cinfo);
        ok = true;
    }
    jpeg_destroy_compress(&cinfo);
    return ok;
}

}  // namespace

bool SkEncodeImage(SkWStream* dst, const SkPixmap& src, SkEncodedImageFormat format, int quality) {
    // A null stream, missing pixels or an empty image fail before any encoder is set up.
    if (!dst || !src.addr() || src.width() <= 0 || src.height() <= 0) return false;
    SkColorType ct = src.colorType();
    if (ct != kRGB_565_SkColorType && ct != kRGBA_8888_SkColorType && ct != kBGRA_8888_SkColorType &&
        ct != kGray_8_SkColorType) {
        return false;
    }
    std::vector<uint8_t> row;
    switch (format) {
        case SkEncodedImageFormat::kPNG:
            return EncodePng(dst, src, row);
        case SkEncodedImageFormat::kJPEG: {
            // Larger images are rejected here, before libjpeg is started at all.
            if (src.width() > JPEG_MAX_DIMENSION || src.height() > JPEG_MAX_DIMENSION) return false;
            // The 4 KiB output buffer lives on this frame and is handed down to EncodeJpeg's
            // callbacks.
            JpegSink sink;
            return EncodeJpeg(dst, src, quality, row, &sink);
        }
        default:
            return false;
    }
}

bool SkEncodeImage(SkWStream* dst, const SkBitmap& src, SkEncodedImageFormat format, int quality) {
    SkPixmap pm;
    // When peekPixels cannot expose the bitmap's pixels directly, no encode is attempted.
    return src.peekPixels(&pm) && SkEncodeImage(dst, pm, format, quality);
}

sk_sp<SkData> SkEncodeBitmap(const SkBitmap& src, SkEncodedImageFormat format, int quality) {
    SkDynamicMemoryWStream s;
    // Encodes into memory and then copies the bytes out; any failure gives null rather than
    // partial data.
    if (!SkEncodeImage(&s, src, format, quality)) return nullptr;
    return s.detachAsData();
}
