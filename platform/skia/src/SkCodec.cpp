// PNG and JPEG decoding through libpng and libjpeg-turbo. Both libraries
// report fatal errors by longjmp; every function that calls setjmp keeps its
// C++ objects outside the jump's reach (created before, or owned by the
// caller) and reads only volatile or unchanged locals after a jump.
#include "SkCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "SkColorPriv.h"

using namespace skpriv;

SkCodec::SkCodec(const SkImageInfo& info, SkEncodedImageFormat format, sk_sp<SkData> data)
    : fInfo(info), fFormat(format), fData(std::move(data)) {}

SkCodec::~SkCodec() = default;

// Checks the request against the source before decoding. Dimensions must match exactly. 8888
// targets are always allowed, 565 only from an opaque source and Gray_8 only from a grey one. The
// options argument is ignored. A request with unknown alpha, or for opaque output from a source
// with alpha, is refused.
SkCodec::Result SkCodec::getPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, const Options*) {
    if (!pixels || info.width() != fInfo.width() || info.height() != fInfo.height()) return kInvalidParameters;
    // minRowBytes() is 0 when one row needs more than 0x7FFFFFFF bytes, so this also refuses such
    // rows; for example, 600,000,000 RGBA pixels need 2,400,000,000 bytes.
    if (rowBytes < info.minRowBytes64() || info.minRowBytes() == 0) return kInvalidParameters;
    switch (info.colorType()) {
        case kRGBA_8888_SkColorType:
        case kBGRA_8888_SkColorType:
            break;
        case kRGB_565_SkColorType:
            if (!fInfo.isOpaque()) return kInvalidConversion;
            break;
        case kGray_8_SkColorType:
            if (fInfo.colorType() != kGray_8_SkColorType) return kInvalidConversion;
            break;
        default:
            return kInvalidConversion;
    }
    if (info.alphaType() == kUnknown_SkAlphaType ||
        (info.alphaType() == kOpaque_SkAlphaType && !fInfo.isOpaque())) {
        return kInvalidConversion;
    }
    return onGetPixels(info, pixels, rowBytes);
}

namespace {

// Writes one row of 8-bit RGBA (unpremultiplied) or grey pixels in the
// requested format.
void ConvertRow(const SkImageInfo& dst, uint8_t* out, const uint8_t* in, bool grayIn) {
    int w = dst.width();
    for (int x = 0; x < w; x++) {
        unsigned r, g, b, a;
        // Grey input holds one byte per pixel and RGBA input four, so x indexes them differently;
        // grey has no alpha and counts as opaque.
        if (grayIn) {
            r = g = b = in[x];
            a = 255;
        } else {
            r = in[4 * x];
            g = in[4 * x + 1];
            b = in[4 * x + 2];
            a = in[4 * x + 3];
        }
        switch (dst.colorType()) {
            case kGray_8_SkColorType:
                // Only grey sources reach a Gray_8 target (getPixels checks this), so r here is
                // the original grey value.
                out[x] = static_cast<uint8_t>(r);
                break;
            case kRGB_565_SkColorType: {
                // Each channel is rescaled with rounding: r = 128 gives (128*31+127)/255 = 16, r =
                // 255 gives 31, and green keeps six bits the same way.
                uint16_t v = static_cast<uint16_t>(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 |
                                                   ((b * 31 + 127) / 255));
                std::memcpy(out + 2 * x, &v, 2);
                break;
            }
            default: {
                // Input is unpremultiplied, so premultiplied output scales the colour by alpha
                // with rounding: r = 200 and a = 128 give (25600+127)/255 = 100.
                if (dst.alphaType() == kPremul_SkAlphaType) {
                    r = (r * a + 127) / 255;
                    g = (g * a + 127) / 255;
                    b = (b * a + 127) / 255;
                }
                uint8_t* p = out + 4 * x;
                // Input is in R,G,B,A order; swapping r and b before the byte writes gives
                // B,G,R,A.
                if (dst.colorType() == kBGRA_8888_SkColorType) std::swap(r, b);
                p[0] = static_cast<uint8_t>(r);
                p[1] = static_cast<uint8_t>(g);
                p[2] = static_cast<uint8_t>(b);
                p[3] = static_cast<uint8_t>(a);
                break;
            }
        }
    }
}

// Clears the rows from `from` to the end, width times bytes per pixel each, and leaves any row
// padding as it was. It runs after a failed decode, so rows that were never written hold zeros.
void ZeroRows(const SkImageInfo& info, void* pixels, size_t rowBytes, int from) {
    for (int y = from; y < info.height(); y++) {
        std::memset(static_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * rowBytes, 0, info.minRowBytes());
    }
}

// ---- PNG --------------------------------------------------------------------

struct PngSource {
    // Cursor over the encoded bytes for PngRead; truncated is set once a read has run past the
    // end.
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool truncated;
};

// libpng read callback: copies the next n bytes from the PngSource installed with png_set_read_fn
// and advances pos.
void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    size_t left = src->size - src->pos;
    if (n > left) {
        // libpng asks for whole chunks: hand over what there is (zeros after
        // it) so that the rows the data holds still decode, and stop at the
        // next request.
        if (src->truncated) png_error(png, "read past end");
        src->truncated = true;
        std::memcpy(out, src->data + src->pos, left);
        std::memset(out + left, 0, n - left);
        src->pos = src->size;
        return;
    }
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// Never returns to libpng: it jumps to the setjmp in ReadPngHeader or PngDecode. Warnings are
// dropped.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    // Set when a tRNS chunk is present, which gives grey, RGB or palette images transparency
    // without an alpha channel.
    bool hasTrns = false;
};

// Reads the header only; false for anything that is not a readable PNG.
bool ReadPngHeader(const SkData& data, PngHeader* h) {
    // The eight-byte PNG signature must be present before libpng is set up at all.
    if (data.size() < 8 || png_sig_cmp(data.bytes(), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    PngSource src = {data.bytes(), data.size(), 0, false};
    // volatile so that a value written inside the setjmp block can still be relied on after a
    // longjmp back.
    volatile bool ok = false;
    // Without an info struct nothing is read and ok stays false, but the read struct is still
    // destroyed below.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &src, PngRead);
        png_read_info(png, info);
        png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace, nullptr, nullptr);
        h->hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        // Widths up to 0x7FFFFFFF/4 = 536870911 keep a four-byte-per-pixel row within a signed
        // 32-bit count. Zero dimensions are rejected.
        ok = h->width > 0 && h->height > 0 && h->width <= 0x7FFFFFFF / 4 && h->height <= 0x7FFFFFFF;
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

// Keeps the parsed header; each onGetPixels call decodes again from the stored data.
class PngCodec : public SkCodec {
public:
    PngCodec(const SkImageInfo& info, sk_sp<SkData> data, const PngHeader& h)
        : SkCodec(info, SkEncodedImageFormat::kPNG, std::move(data)), fHeader(h) {}

protected:
    Result onGetPixels(const SkImageInfo& dst, void* pixels, size_t rowBytes) override;

private:
    PngHeader fHeader;
};

// Progress reported out of PngDecode through a volatile pointer, so it stays readable after a
// longjmp cuts the decode short.
struct PngDecodeState {
    int rowsDone = 0;
    bool truncated = false;
};

// Decodes into dst; rows lands in state->rowsDone. The buffers are the
// caller's so that a longjmp leaves nothing to destroy.
bool PngDecode(const SkData& data, const SkImageInfo& dst, void* pixels, size_t rowBytes, bool grayOut,
               std::vector<uint8_t>& row, std::vector<uint8_t>& whole, volatile PngDecodeState* state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    PngSource src = {data.bytes(), data.size(), 0, false};
    volatile bool ok = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &src, PngRead);
        png_read_info(png, info);
        png_set_expand(png);  // palette, low-bit grey and tRNS to 8-bit channels
        // 16-bit samples are cut to 8 bits, so every channel below is one byte.
        png_set_strip_16(png);
        // For colour output, grey is widened to RGB and an opaque alpha byte is appended where
        // none exists, giving four bytes per pixel; grey output keeps one.
        if (!grayOut) {
            png_set_gray_to_rgb(png);
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        }
        // Returns 7 for Adam7-interlaced images and 1 otherwise, and makes png_read_row handle the
        // interlacing.
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        size_t w = static_cast<size_t>(dst.width());
        size_t channels = grayOut ? 1 : 4;
        // The buffers below are sized width times channels, so any other row size from the
        // transforms stops the decode through png_error. For example, 100 RGBA pixels must give
        // 400 bytes.
        if (png_get_rowbytes(png, info) != w * channels) png_error(png, "unexpected row size");
        if (passes > 1) {
            // Interlaced rows arrive in several passes over the whole image.
            whole.assign(w * channels * static_cast<size_t>(dst.height()), 0);
            for (int p = 0; p < passes; p++) {
                // Each pass calls png_read_row on every row of the same buffer and adds that
                // pass's pixels. Conversion therefore waits until all passes finish, and rowsDone
                // stays 0 if the data fails midway.
                for (int y = 0; y < dst.height(); y++) png_read_row(png, whole.data() + y * w * channels, nullptr);
            }
            for (int y = 0; y < dst.height(); y++) {
                ConvertRow(dst, static_cast<uint8_t*>(pixels) + y * rowBytes, whole.data() + y * w * channels, grayOut);
                state->rowsDone = y + 1;
            }
        } else {
            row.assign(w * channels, 0);
            for (int y = 0; y < dst.height(); y++) {
                png_read_row(png, row.data(), nullptr);
                ConvertRow(dst, static_cast<uint8_t*>(pixels) + y * rowBytes, row.data(), grayOut);
                // Counted after each converted row, so a failure leaves the exact number of
                // written rows for ZeroRows.
                state->rowsDone = y + 1;
            }
        }
        ok = true;
    }
    // Reached on success or after a jump. A zero-filled short read still ends with ok true, so
    // truncation has to be reported separately.
    state->truncated = src.truncated;
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

// Success needs a full decode with no short read. A zero-filled tail after a short read still
// writes every row and gives kIncompleteInput. A failure clears the unwritten rows and gives
// kIncompleteInput if any row was written or the data ran short, otherwise kInvalidInput.
SkCodec::Result PngCodec::onGetPixels(const SkImageInfo& dst, void* pixels, size_t rowBytes) {
    // The vectors live here, outside PngDecode's setjmp, so a longjmp skips no destructor; they
    // are freed when this function returns.
    std::vector<uint8_t> row, whole;
    PngDecodeState state;
    bool ok = PngDecode(*data(), dst, pixels, rowBytes, dst.colorType() == kGray_8_SkColorType, row, whole, &state);
    if (ok && !state.truncated) return kSuccess;
    if (!ok) ZeroRows(dst, pixels, rowBytes, state.rowsDone);
    return state.rowsDone > 0 || state.truncated ? kIncompleteInput : kInvalidInput;
}

// ---- JPEG -------------------------------------------------------------------

struct JpegError {
    // pub comes first because libjpeg hands back a pointer to it through cinfo->err, which the
    // callbacks cast back to JpegError.
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool truncated;
};

// Replaces libjpeg's default exit on fatal errors with a jump to the setjmp of ReadJpegHeader or
// JpegDecode.
void JpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegOutput(j_common_ptr) {}
// Levels of 0 and above are trace messages and are ignored, as are all other warnings.
void JpegEmit(j_common_ptr cinfo, int level) {
    // The memory source reports running out of data as a warning and then
    // feeds an end marker; the rest of the image is grey.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(cinfo->err)->truncated = true;
}

// Errors return to the caller's setjmp instead of ending the process, and
// messages stay out of standard error.
void InstallJpegError(jpeg_decompress_struct* cinfo, JpegError* err) {
    // Must run before jpeg_create_decompress, which already uses cinfo->err.
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = JpegErrorExit;
    err->pub.output_message = JpegOutput;
    err->pub.emit_message = JpegEmit;
    err->truncated = false;
}

bool ReadJpegHeader(const SkData& data, int* w, int* h, J_COLOR_SPACE* space) {
    // A JPEG starts with the SOI marker bytes FF D8, followed by the FF of the next marker.
    if (data.size() < 3 || data.bytes()[0] != 0xFF || data.bytes()[1] != 0xD8 || data.bytes()[2] != 0xFF) return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    InstallJpegError(&cinfo, &err);
    volatile bool ok = false;
    // Created before setjmp and destroyed after it on both paths, so a failed header still frees
    // libjpeg's memory.
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&cinfo, data.bytes(), static_cast<unsigned long>(data.size()));
        // With TRUE, a stream that holds only tables is an error; any result other than
        // JPEG_HEADER_OK leaves ok false.
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            *w = static_cast<int>(cinfo.image_width);
            *h = static_cast<int>(cinfo.image_height);
            *space = cinfo.jpeg_color_space;
            ok = *w > 0 && *h > 0;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

class JpegCodec : public SkCodec {
public:
    JpegCodec(const SkImageInfo& info, sk_sp<SkData> data) : SkCodec(info, SkEncodedImageFormat::kJPEG, std::move(data)) {}

protected:
    Result onGetPixels(const SkImageInfo& dst, void* pixels, size_t rowBytes) override;
};

// Decodes every scanline into pixels. libjpeg writes grey and 565 targets, and RGBA targets from
// non-CMYK sources, straight into the destination rows. BGRA targets and CMYK sources go through
// the four-byte row buffer and ConvertRow. ok is true only if every row was read and the decode
// finished.
bool JpegDecode(const SkData& data, const SkImageInfo& dst, void* pixels, size_t rowBytes, std::vector<uint8_t>& row,
                volatile int* rowsDone, bool* truncated) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    InstallJpegError(&cinfo, &err);
    volatile bool ok = false;
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&cinfo, data.bytes(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&cinfo, TRUE);
        bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        bool direct = false;
        if (cmyk) {
            // CMYK and YCCK sources come out as four CMYK bytes per pixel, which are converted to
            // RGBA below whatever the target.
            cinfo.out_color_space = JCS_CMYK;
        } else if (dst.colorType() == kGray_8_SkColorType) {
            cinfo.out_color_space = JCS_GRAYSCALE;
            direct = true;
        } else if (dst.colorType() == kRGB_565_SkColorType) {
            // libjpeg-turbo writes two-byte 565 pixels, matching the target format; dithering is
            // off.
            cinfo.out_color_space = JCS_RGB565;
            cinfo.dither_mode = JDITHER_NONE;
            direct = true;
        } else {
            cinfo.out_color_space = JCS_EXT_RGBA;
            // Alpha comes out as 255, so an RGBA target is written directly and a BGRA target
            // needs ConvertRow's swap.
            direct = dst.colorType() == kRGBA_8888_SkColorType;
        }
        jpeg_start_decompress(&cinfo);
        // No scaling is requested, so the output size should equal the header's; any mismatch
        // aborts and ok stays false.
        if (static_cast<int>(cinfo.output_width) != dst.width() || static_cast<int>(cinfo.output_height) != dst.height()) {
            jpeg_abort_decompress(&cinfo);
        } else {
            row.assign(static_cast<size_t>(dst.width()) * 4, 0);
            std::vector<uint8_t>& rgba = row;
            while (cinfo.output_scanline < cinfo.output_height) {
                int y = static_cast<int>(cinfo.output_scanline);
                uint8_t* out = static_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * rowBytes;
                JSAMPROW line = direct ? out : rgba.data();
                // A call that yields no line stops the loop with rowsDone short of the height, so
                // ok stays false.
                if (jpeg_read_scanlines(&cinfo, &line, 1) != 1) break;
                if (!direct) {
                    if (cmyk) {
                        // Adobe writes CMYK inverted: each channel times K is the colour.
                        for (int x = 0; x < dst.width(); x++) {
                            uint8_t* p = rgba.data() + 4 * x;
                            unsigned k = p[3];
                            // For example, p[0] = 255 with k = 128 gives (32640+127)/255 = 128.
                            p[0] = static_cast<uint8_t>((p[0] * k + 127) / 255);
                            p[1] = static_cast<uint8_t>((p[1] * k + 127) / 255);
                            p[2] = static_cast<uint8_t>((p[2] * k + 127) / 255);
                            p[3] = 255;
                        }
                    }
                    // After any CMYK step the buffer holds RGBA, so ConvertRow reads it as four
                    // channels.
                    ConvertRow(dst, out, rgba.data(), false);
                }
                *rowsDone = y + 1;
            }
            // jpeg_finish_decompress is called only after every row has been read; otherwise
            // destroy alone releases the decoder.
            if (*rowsDone == dst.height()) {
                jpeg_finish_decompress(&cinfo);
                ok = true;
            }
        }
    }
    *truncated = err.truncated;
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

// On a truncated but finished decode, rowsDone equals the height, so ZeroRows clears nothing and
// the result is kIncompleteInput. On failure the unwritten rows are cleared, and any written row
// still makes the result incomplete rather than invalid.
SkCodec::Result JpegCodec::onGetPixels(const SkImageInfo& dst, void* pixels, size_t rowBytes) {
    // Owned here, outside JpegDecode's setjmp, so a longjmp skips no destructor.
    std::vector<uint8_t> row;
    volatile int rowsDone = 0;
    bool truncated = false;
    bool ok = JpegDecode(*data(), dst, pixels, rowBytes, row, &rowsDone, &truncated);
    if (ok && !truncated) return kSuccess;
    ZeroRows(dst, pixels, rowBytes, rowsDone);
    if (ok) return kIncompleteInput;
    return rowsDone > 0 ? kIncompleteInput : kInvalidInput;
}

}  // namespace

// Tries PNG first and JPEG second. Returns a codec made with new, or nullptr for null data or data
// in neither format. The chunk reader is unused.
SkCodec* SkCodec::NewFromData(sk_sp<SkData> data, SkPngChunkReader*) {
    if (!data) return nullptr;
    PngHeader ph;
    if (ReadPngHeader(*data, &ph)) {
        // Only plain grey without tRNS decodes to Gray_8; grey with alpha or with a transparent
        // key becomes unpremultiplied RGBA.
        bool gray = (ph.colorType == PNG_COLOR_TYPE_GRAY) && !ph.hasTrns;
        // Opaque means no alpha channel and no tRNS, so a palette image without tRNS counts as
        // opaque.
        bool opaque = !(ph.colorType & PNG_COLOR_MASK_ALPHA) && !ph.hasTrns;
        SkImageInfo info = SkImageInfo::Make(static_cast<int>(ph.width), static_cast<int>(ph.height),
                                             gray ? kGray_8_SkColorType : kRGBA_8888_SkColorType,
                                             opaque ? kOpaque_SkAlphaType : kUnpremul_SkAlphaType);
        return new PngCodec(info, std::move(data), ph);
    }
    int w = 0, h = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    if (ReadJpegHeader(*data, &w, &h, &space)) {
        // JPEG carries no alpha, so every JPEG is opaque. Only grayscale streams map to Gray_8;
        // colour and CMYK streams map to RGBA.
        SkImageInfo info = SkImageInfo::Make(w, h, space == JCS_GRAYSCALE ? kGray_8_SkColorType : kRGBA_8888_SkColorType,
                                             kOpaque_SkAlphaType);
        return new JpegCodec(info, std::move(data));
    }
    return nullptr;
}
