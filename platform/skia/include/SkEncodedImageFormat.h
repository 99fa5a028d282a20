#pragma once

// Values are Skia's: JPEG is 3, PNG is 4.
enum class SkEncodedImageFormat : int {
    kBMP,
    kGIF,
    kICO,
    kJPEG,
    kPNG,
    kWBMP,
    kWEBP,
    kPKM,
    kKTX,
    kASTC,
    kDNG,
    kHEIF,
};
