// Encodes pixels as PNG or JPEG (libpng, libjpeg-turbo).
#pragma once

#include "SkBitmap.h"
#include "SkEncodedImageFormat.h"
#include "SkPixmap.h"
#include "SkStream.h"

// quality 0-100 matters for JPEG only. PNG keeps RGBA 8888 as RGBA (alpha
// unpremultiplied), RGB 565 as RGB and Gray 8 as grey; JPEG drops alpha.
// False for other formats, pixmaps without pixels or unsupported types, and
// when the stream refuses bytes.
SK_API bool SkEncodeImage(SkWStream* dst, const SkPixmap& src, SkEncodedImageFormat format, int quality);
SK_API bool SkEncodeImage(SkWStream* dst, const SkBitmap& src, SkEncodedImageFormat format, int quality);
SK_API sk_sp<SkData> SkEncodeBitmap(const SkBitmap& src, SkEncodedImageFormat format, int quality);
