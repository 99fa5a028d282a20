// Panel refresh the way the Java framework drives it: qor.fb.FrameBufferEx's
// static methods called in the embedded VM, while the "application" draws
// into the frame memory between refreshes.
#include <string.h>

#include <algorithm>
#include <cmath>

#include "jvm.h"
#include "picture.h"
#include "plovo/board/framebuffer.h"
#include "plovo/properties.h"
#include "scenario_pen.h"
#include "sim.h"

namespace sim {
namespace {

using plovo::board::FramebufferModel;
using plovo::board::PanelImage;

// Mode words as the framework composes them: bits 0-3 waveform selector,
// 4 automatic update, 5 full update, 6 wait for completion, 8 the waveform's
// extra flag, 9 inversion, 10-11 monochrome.
constexpr int kFull = 1 << 5;
constexpr int kWait = 1 << 6;
constexpr int kExtra = 1 << 8;
constexpr int kInvert = 1 << 9;
constexpr int kMono = 1 << 10;
constexpr int kAutoMode = 1 << 4;

struct Rect {
  int left, top, right, bottom;
};

// Holds the handles the scenario calls through JNI; every field stays null until Bind fills it,
// and rgb565 is the Bitmap$Config.RGB_565 object read from its static field.
struct FrameBufferEx {
  jclass cls = nullptr;
  jmethodID refresh = nullptr, region = nullptr, blank = nullptr, jpg = nullptr, bitmap = nullptr;
  jclass bitmap_cls = nullptr;
  jmethodID create_bitmap = nullptr, pixels = nullptr, lock_count = nullptr;
  jobject rgb565 = nullptr;
};

// Every lookup runs even after an earlier one fails, so e holds whatever the failing calls left in
// it; the result is true only if every handle the scenario uses came back non-null.
bool Bind(Jvm& jvm, FrameBufferEx* f, std::string* e) {
  f->cls = jvm.Class("qor/fb/FrameBufferEx", e);
  f->refresh = jvm.StaticMethod(f->cls, "nativeQuickRefresh", "(I)I", e);
  f->region = jvm.StaticMethod(f->cls, "nativeQuickRefreshRegion", "(IIIII)I", e);
  f->blank = jvm.StaticMethod(f->cls, "nativeDisplayBlankScreen", "(I)I", e);
  f->jpg = jvm.StaticMethod(f->cls, "nativeDrawJPG2FB", "(Ljava/lang/String;)I", e);
  f->bitmap = jvm.StaticMethod(f->cls, "nativeDrawBITMAP2FB", "(Landroid/graphics/Bitmap;)V", e);
  f->bitmap_cls = jvm.Class("android/graphics/Bitmap", e);
  f->create_bitmap = jvm.StaticMethod(
      f->bitmap_cls, "createBitmap",
      "(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;", e);
  // The instance-method and Config lookups need the Bitmap class, so they are skipped when it was
  // not found, which leaves pixels, lock_count and rgb565 null and makes Bind fail.
  if (f->bitmap_cls != nullptr) {
    JNIEnv* env = jvm.env();
    // A lookup that fails leaves an exception pending: it is taken before
    // the next JNI call.
    f->pixels = env->GetMethodID(f->bitmap_cls, "pixels", "()Ljava/nio/ByteBuffer;");
    jvm.TakeException(e);
    f->lock_count = env->GetMethodID(f->bitmap_cls, "lockCount", "()I");
    jvm.TakeException(e);
    jclass config = jvm.Class("android/graphics/Bitmap$Config", e);
    if (config != nullptr) {
      jfieldID fid = env->GetStaticFieldID(config, "RGB_565", "Landroid/graphics/Bitmap$Config;");
      // A missing RGB_565 field leaves rgb565 null, and the check below then reports the binding
      // as failed.
      if (fid != nullptr) f->rgb565 = env->GetStaticObjectField(config, fid);
      jvm.TakeException(e);
    }
  }
  return f->refresh && f->region && f->blank && f->jpg && f->bitmap && f->create_bitmap && f->pixels &&
         f->lock_count && f->rgb565;
}

// The panel must show, inside rect, the frame's grey with the update's flags
// applied (no gamma on region updates), and outside it what it showed before.
// Outside the rectangle the panel may change only where the driver's
// deferred I/O refreshed whole rows since (automatic mode, also for pages
// written shortly before it was switched on), and there it shows the page.
bool RegionShown(const std::vector<uint8_t>& before, const PanelImage& panel, FramebufferModel& fb,
                 uint32_t stride, const Rect& r, bool invert, bool mono, size_t auto_before, std::string* detail) {
  // Taken after the refresh request; before was taken ahead of drawing, so any difference between
  // the two comes from the refresh or from the driver's automatic updates.
  const auto now = panel.Snapshot();
  const uint32_t w = panel.width(), h = panel.height();
  size_t wrong_inside = 0, changed_outside = 0;
  const uint16_t* frame = fb.visible();
  // Marks every row touched by an automatic update recorded after auto_before, the count taken
  // before this step drew, so updates from earlier steps are ignored.
  std::vector<bool> auto_rows(h, false);
  const auto autos = fb.AutoUpdates();
  for (size_t k = auto_before; k < autos.size(); ++k) {
    // The sum is formed in 64 bits and clipped to the panel height: an update with top 1800 and
    // height 100 on a 1872-row panel marks rows 1800 to 1871 only.
    for (uint64_t y = autos[k].top; y < std::min<uint64_t>(uint64_t{autos[k].top} + autos[k].height, h); ++y) {
      auto_rows[y] = true;
    }
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The panel snapshot is packed w pixels per row, while the frame is read at stride pixels
      // per row, which can be wider.
      const size_t i = static_cast<size_t>(y) * w + x;
      const bool inside = static_cast<int>(x) >= r.left && static_cast<int>(x) < r.right &&
                          static_cast<int>(y) >= r.top && static_cast<int>(y) < r.bottom;
      if (!inside) {
        // An outside pixel in an automatically refreshed row is excused only if it equals the
        // frame's plain grey; mono and invert are not applied there.
        const bool refreshed = auto_rows[y] && now[i] == FramebufferModel::Grey(frame[static_cast<size_t>(y) * stride + x]);
        if (now[i] != before[i] && !refreshed) ++changed_outside;
        continue;
      }
      // Thresholding comes before inversion: grey 100 becomes 0 under mono and then 255 under
      // invert.
      uint8_t g = FramebufferModel::Grey(frame[static_cast<size_t>(y) * stride + x]);
      if (mono) g = g < 128 ? 0 : 255;
      if (invert) g = static_cast<uint8_t>(255 - g);
      if (now[i] != g) ++wrong_inside;
    }
  }
  *detail = Format("%zu wrong pixels inside, %zu changed outside", wrong_inside, changed_outside);
  return wrong_inside == 0 && changed_outside == 0;
}

double Mean(const std::vector<uint8_t>& v) {
  double s = 0;
  for (uint8_t b : v) s += b;
  // An empty vector gives 0 rather than a division by zero.
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// Counts how many of the 256 grey values occur at least once, so the result lies between 0 and
// 256.
size_t DistinctLevels(const std::vector<uint8_t>& v) {
  bool seen[256] = {};
  size_t n = 0;
  for (uint8_t b : v) {
    if (!seen[b]) seen[b] = true, ++n;
  }
  return n;
}

}  // namespace

void RunPanelScenario(Context& ctx, ScenarioResult& r) {
  Jvm& jvm = *ctx.jvm;
  JNIEnv* env = jvm.env();
  FramebufferModel& fb = *ctx.fb;
  PanelImage& panel = ctx.board->panel();
  const auto& profile = ctx.board->profile();
  // line_length is in bytes and each pixel takes two, so a 2816-byte line gives a stride of 1408
  // pixels.
  const uint32_t stride = profile.line_length / 2;
  const int W = static_cast<int>(profile.xres), H = static_cast<int>(profile.yres);

  FrameBufferEx f;
  std::string bind_error;
  // Every later step calls through these handles, so the scenario stops here if any of them is
  // missing.
  if (!r.Expect("FrameBufferEx and Bitmap bound in the VM", Bind(jvm, &f, &bind_error), bind_error)) return;

  // The gamma property starts off; the framework turns it on later.
  plovo::SetProperty("sys.gamma_correction", "0");

  int step_no = 0;
  // Files are numbered in the order they are written; step_no advances only when step PNGs are
  // enabled, so the numbers have no gaps.
  auto snapshot = [&](const std::string& step) {
    if (!ctx.options.step_pngs) return;
    WritePanelPng(panel, ctx.OutPath(Format("steps/%02d_%s.png", ++step_no, step.c_str())));
  };
  // Succeeds only when the Java call raised nothing and returned 0; a detail already set by the
  // call is kept, otherwise the return code is reported.
  auto java_int = [&](const std::string& step, const std::function<jint()>& call, std::string* d) {
    ctx.tap->SetStep(step);
    const jint rc = call();
    // A request may return before the driver has read its update; the
    // panel is looked at once the driver's queue is empty.
    fb.WaitProcessed();
    std::string ex;
    if (jvm.TakeException(&ex)) {
      *d = ex;
      return false;
    }
    if (d->empty()) *d = Format("returned %d", rc);
    return rc == 0;
  };

  // 1. Blank screen.
  panel.Fill(0);  // an unknown panel state before the first refresh
  r.Time("nativeDisplayBlankScreen(50000)", [&](std::string* d) {
    return java_int("blank", [&] { return env->CallStaticIntMethod(f.cls, f.blank, 50000); }, d);
  });
  {
    const auto px = panel.Snapshot();
    // The blank request must turn the whole panel white, whatever the preceding Fill(0) left on
    // it.
    const bool white = std::all_of(px.begin(), px.end(), [](uint8_t v) { return v == 255; });
    r.Expect("blank: the whole panel is white", white);
    snapshot("blank");
  }

  // 2. A photograph from storage.
  const std::string photo = ctx.board->Path("/sdcard/Pictures/simulated_photo.jpg");
  r.Time("write photo JPEG (libjpeg-turbo)", [&](std::string* d) {
    ctx.board->MakeDirs("/sdcard/Pictures");
    return WriteJpeg(photo, PhotoScene(W, H, 0x51A7u), W, H, 90, d);
  });
  r.Time("nativeDrawJPG2FB(/sdcard/Pictures/simulated_photo.jpg)", [&](std::string* d) {
    return java_int("photo", [&] {
      jstring path = env->NewStringUTF(photo.c_str());
      // The path string is a local reference, and it is released right after the call so repeated
      // steps do not pile up references.
      const jint rc = env->CallStaticIntMethod(f.cls, f.jpg, path);
      env->DeleteLocalRef(path);
      return rc;
    }, d);
  });
  {
    const auto px = panel.Snapshot();
    const double mean = Mean(px);
    const size_t levels = DistinctLevels(px);
    // A mean below 240 together with more than 64 grey levels tells a decoded photograph apart
    // from a white or flat screen.
    r.Expect("photo: the panel shows a picture, not white",
             mean < 240 && levels > 64, Format("mean grey %.1f, %zu grey levels", mean, levels));
    snapshot("photo");
    // The library lays picture rows out at the width rounded up to 32 pixels;
    // where the board's rows are narrower the picture shows sheared. Said
    // here so a reader of the image knows it is the layout, not the decoder.
    const uint32_t aligned = (profile.xres + 31u) & ~31u;
    if (aligned != stride) {
      r.lines.push_back(Format("- note: picture rows are written %u pixels apart (the width rounded up to 32) "
                               "while this board's rows are %u pixels apart, so a full-width picture appears "
                               "sheared by %u pixels per row",
                               aligned, stride, aligned - stride));
    }
  }

  // 3. The application draws parts of its screen and refreshes only those.
  struct RegionStep {
    const char* name;
    Rect rect;
    int mode;
    // Writes the step's picture straight into the visible frame at the given stride, before the
    // refresh request is made.
    void (*draw)(uint16_t* frame, uint32_t stride, const Rect& rc);
  };
  // Laid out for the default panel, scaled to the one the board has.
  auto S = [&](int l, int t, int rr, int b) { return Rect{l * W / 1404, t * H / 1872, rr * W / 1404, b * H / 1872}; };
  const RegionStep regions[] = {
      {"toolbar", S(0, 0, 1404, 120), 1 /* DU */,
       [](uint16_t* fr, uint32_t s, const Rect& rc) {
         for (int y = rc.top; y < rc.bottom; ++y)
           for (int x = rc.left; x < rc.right; ++x) {
             // Icons are tested against absolute frame coordinates, not ones relative to the
             // rectangle: 59-pixel squares repeat every 160 columns across rows 31 to 89.
             const bool icon = y > 30 && y < 90 && (x % 160) > 40 && (x % 160) < 100;
             fr[static_cast<size_t>(y) * s + x] = icon ? 0xFFFF : 0x0000;
           }
       }},
      {"grey_ramp", S(0, 1872 - 172, 1404, 1872), 2 | kFull | kWait /* GC16 */,
       [](uint16_t* fr, uint32_t s, const Rect& rc) {
         for (int y = rc.top; y < rc.bottom; ++y)
           for (int x = rc.left; x < rc.right; ++x) {
             // Spreads 0 to 255 across the rectangle's width, and the same grey goes into the
             // 5-bit red and blue and the 6-bit green fields, so v = 255 packs to 0xFFFF.
             const int v = (x - rc.left) * 255 / (rc.right - rc.left - 1);
             fr[static_cast<size_t>(y) * s + x] =
                 static_cast<uint16_t>(((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3));
           }
       }},
      {"sketch", S(200, 800, 600, 1200), 5 | kWait | kExtra /* A2 */,
       [](uint16_t* fr, uint32_t s, const Rect& rc) {
         for (int y = rc.top; y < rc.bottom; ++y)
           for (int x = rc.left; x < rc.right; ++x) {
             const double cx = (rc.left + rc.right) / 2.0, cy = (rc.top + rc.bottom) / 2.0;
             const double d = std::hypot(x - cx, y - cy);
             // Ink falls within 4 pixels of a circle of radius 150 whose radius swings by 20
             // pixels five times around its centre.
             const bool ink = std::fabs(d - 150 - 20 * std::sin(std::atan2(y - cy, x - cx) * 5)) < 4;
             fr[static_cast<size_t>(y) * s + x] = ink ? 0x0000 : 0xFFFF;
           }
       }},
      {"inverted_note", S(900, 200, 1300, 500), 2 | kFull | kWait | kInvert,
       [](uint16_t* fr, uint32_t s, const Rect& rc) {
         for (int y = rc.top; y < rc.bottom; ++y)
           for (int x = rc.left; x < rc.right; ++x) {
             // Draws 3-pixel dark lines every 40 rows, with a 20-pixel margin on each side, on a
             // white note.
             const bool line = ((y - rc.top) % 40) < 3 && x > rc.left + 20 && x < rc.right - 20;
             fr[static_cast<size_t>(y) * s + x] = line ? 0x0000 : 0xFFFF;
           }
       }},
      {"monochrome_photo_crop", S(100, 1300, 700, 1600), 2 | kFull | kWait | kMono,
       [](uint16_t*, uint32_t, const Rect&) {}},  // the photo's own pixels, thresholded
      {"auto_waveform", S(760, 1300, 1300, 1600), 4 | kWait | kAutoMode,
       [](uint16_t* fr, uint32_t s, const Rect& rc) {
         for (int y = rc.top; y < rc.bottom; ++y)
           for (int x = rc.left; x < rc.right; ++x) {
             // Alternates 0x8410 and white in 30-pixel squares counted from the rectangle's
             // corner.
             const bool check = (((x - rc.left) / 30) + ((y - rc.top) / 30)) & 1;
             fr[static_cast<size_t>(y) * s + x] = check ? 0x8410 : 0xFFFF;
           }
       }},
  };
  for (const RegionStep& s : regions) {
    // Taken before drawing: writing into the frame must not change the panel until a refresh
    // carries it there.
    const auto before = panel.Snapshot();
    // Only automatic updates recorded after this count can excuse changes outside the rectangle
    // during this step.
    const size_t auto_before = static_cast<size_t>(fb.auto_refreshes());
    s.draw(fb.visible(), stride, s.rect);
    r.Time(Format("nativeQuickRefreshRegion(0x%03x, %d, %d, %d, %d) %s", s.mode, s.rect.left, s.rect.top,
                  s.rect.right, s.rect.bottom, s.name),
           [&](std::string* d) {
             return java_int(s.name, [&] {
               return env->CallStaticIntMethod(f.cls, f.region, s.mode, s.rect.left, s.rect.top, s.rect.right,
                                               s.rect.bottom);
             }, d);
           });
    std::string detail;
    const bool shown =
        RegionShown(before, panel, fb, stride, s.rect, (s.mode & kInvert) != 0, (s.mode & kMono) != 0, auto_before,
                    &detail);
    // Both counts must be zero: every pixel inside the rectangle is right and none outside changed
    // without an automatic update to explain it.
    r.Expect(Format("%s: only its rectangle changed, as drawn", s.name), shown, detail);
    snapshot(s.name);
  }

  // 4. Gamma on, as the display settings do it, then a full refresh.
  const int gamma_sets_before = fb.gamma_sets();
  const double mean_before_gamma = Mean(panel.Snapshot());
  plovo::SetProperty("sys.gamma_correction", "1.8");
  r.Time("nativeQuickRefresh(0x062) with sys.gamma_correction=1.8", [&](std::string* d) {
    // 2 | kFull | kWait is 2 + 32 + 64 = 98, the 0x062 shown in the step's name.
    return java_int("gamma", [&] { return env->CallStaticIntMethod(f.cls, f.refresh, 2 | kFull | kWait); }, d);
  });
  {
    const auto refreshes = ctx.tap->Refreshes();
    // Reads the flags of the last refresh the tap recorded, which is this one, since java_int
    // waited for the driver's queue to empty.
    const bool flagged = !refreshes.empty() && (refreshes.back().data.flags & epd::EPD_FLAG_USE_GAMMA);
    const double mean_after = Mean(panel.Snapshot());
    r.Expect("gamma: one table reached the driver and the refresh asked for it",
             fb.gamma_sets() == gamma_sets_before + 1 && fb.has_gamma() && flagged,
             Format("tables sent %d, gamma flag %s", fb.gamma_sets() - gamma_sets_before, flagged ? "set" : "missing"));
    // A shift of more than one grey level in the mean shows the table changed what the panel
    // displays, not merely that it was sent.
    r.Expect("gamma: the panel's mid-tones moved", std::fabs(mean_after - mean_before_gamma) > 1.0,
             Format("mean grey %.1f -> %.1f", mean_before_gamma, mean_after));
    snapshot("gamma");
  }

  // 5. A bitmap from the Java side (RGB 565), shown turned by 90 degrees.
  const int bw = std::min(900, H * 900 / 1872), bh = std::min(600, W * 600 / 1404);
  jint locks_after = -1;
  r.Time(Format("nativeDrawBITMAP2FB(Bitmap %dx%d RGB_565)", bw, bh), [&](std::string* d) {
    ctx.tap->SetStep("bitmap");
    jobject bmp = env->CallStaticObjectMethod(f.bitmap_cls, f.create_bitmap, bw, bh, f.rgb565);
    if (jvm.TakeException(d) || bmp == nullptr) return false;
    jobject buffer = env->CallObjectMethod(bmp, f.pixels);
    if (jvm.TakeException(d)) return false;
    // The pixel buffer is read as bw × bh packed 16-bit RGB 565 values, so rows are bw pixels
    // apart.
    auto* px = buffer != nullptr ? static_cast<uint16_t*>(env->GetDirectBufferAddress(buffer)) : nullptr;
    if (px == nullptr) {
      *d = "no pixel buffer";
      return false;
    }
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) px[static_cast<size_t>(y) * bw + x] = ChartPixel565(x, y, bw, bh);
    env->CallStaticVoidMethod(f.cls, f.bitmap, bmp);
    if (jvm.TakeException(d)) return false;
    // Read after the draw call returns; the check below expects 0, meaning the native side
    // released the pixels it locked.
    locks_after = env->CallIntMethod(bmp, f.lock_count);
    if (jvm.TakeException(d)) return false;
    env->DeleteLocalRef(buffer);
    env->DeleteLocalRef(bmp);
    *d = Format("pixels locked afterwards: %d", locks_after);
    return true;
  });
  {
    // Bitmap pixel (x, y) lands on panel row bw-1-x, column y.
    size_t wrong = 0;
    // Samples every seventh pixel in both directions rather than every pixel.
    for (int y = 0; y < bh; y += 7)
      for (int x = 0; x < bw; x += 7) {
        uint8_t g = FramebufferModel::Grey(ChartPixel565(x, y, bw, bh));
        // The expected grey goes through the gamma table when one is loaded, because the full
        // refresh in step 4 left gamma on.
        if (fb.has_gamma()) g = fb.gamma()[g];
        if (panel.At(static_cast<uint32_t>(y), static_cast<uint32_t>(bw - 1 - x)) != g) ++wrong;
      }
    r.Expect("bitmap: the chart is on the panel turned by 90 degrees, gamma applied, pixels unlocked",
             wrong == 0 && locks_after == 0, Format("%zu wrong sampled pixels", wrong));
    snapshot("bitmap");
  }

  const auto refreshes = ctx.tap->Refreshes();
  const auto accepted = fb.Updates();
  // The tap's refresh count and the model's accepted count must match, with nothing refused.
  r.Expect("every update the tap saw was accepted by the framebuffer model",
           accepted.size() == refreshes.size() && fb.refused_updates() == 0,
           Format("%zu seen, %zu accepted, %d refused", refreshes.size(), accepted.size(), fb.refused_updates()));
  double panel_ms = 0, waited = 0;
  int waits = 0;
  for (const Refresh& x : refreshes) {
    panel_ms += x.panel_ms;
    // A negative wait_ms marks a refresh that did not wait on its marker, so it is left out of
    // both the sum and the count.
    if (x.wait_ms >= 0) waited += x.wait_ms, ++waits;
  }
  r.lines.push_back(Format("- %zu refreshes reached the framebuffer; %d waited on their marker "
                           "(%.0f ms of real waiting at time scale %.2f)",
                           refreshes.size(), waits, waited, ctx.options.time_scale));
  r.lines.push_back(Format("- simulated panel time of all refreshes: %.0f ms", panel_ms));
  r.lines.push_back(Format("- gamma tables sent: %d; last gamma: %s", fb.gamma_sets(),
                           fb.has_gamma() ? "1.8" : "none"));
  r.lines.push_back("- panel image: `panel.png`; after each step: `steps/`; every refresh: `refreshes.csv`, "
                    "`refreshes.svg`");
  r.Time("write panel.png", [&](std::string* d) {
    // Writes the final panel after all steps, which is separate from the per-step PNGs and is
    // written even when those are disabled.
    if (!WritePanelPng(panel, ctx.OutPath("panel.png"))) {
      *d = "cannot write panel.png";
      return false;
    }
    return true;
  });
}

}  // namespace sim
