// Active regions, rotation and input offset: where the pen may draw, in the
// Java side's orientation and rotated into panel coordinates.
//
// The Java thread writes the lists and offsets while the input thread reads
// them on every event. Everything here is guarded by g_region_mutex; a new
// rotated list is built aside and swapped in under it, so the input thread
// holds the lock for a lookup only and never sees a half-built list, and the
// two words of an offset are always read and written as one pair.
#define LOG_TAG "QOR_DRAW-JNI_INPUT"

#include <math.h>
#include <stdlib.h>

#include <cutils/properties.h>

#include "input_pen.h"

std::vector<SkRect> g_ActiveRegions;
std::vector<SkRect> g_RotatedActiveRegions;

namespace {

std::mutex g_region_mutex;
int32_t g_rotation = -1;              // guarded by g_region_mutex
cursor_t g_cursor_offset = {0, 0};     // guarded by g_region_mutex
cursor_t g_rotated_cursor_offset = {0, 0};  // guarded by g_region_mutex

// The point mapping of rotation code c over a W x H screen: translate, then
// rotate first (Skia's pre-rotation), so corners stay on the screen.
SkMatrix RotationMatrix(int32_t c, float w, float h) {
  SkMatrix m;
  switch (c) {
    case 0:
      m.setRotate(0);
      break;
    case 1:
      m.setTranslate(w, 0);
      m.preRotate(90);
      break;
    case 2:
      m.setTranslate(w, h);
      m.preRotate(180);
      break;
    case 3:
      m.setTranslate(0, h);
      m.preRotate(270);
      break;
    default:
      m.reset();
      break;
  }
  return m;
}

}  // namespace

void setActiveRegions(int n, int* ltrb) {
  std::vector<SkRect> list;
  if (n > 0 && ltrb != nullptr) {
    list.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int* q = ltrb + 4 * static_cast<size_t>(i);
      list.push_back(SkRect::MakeLTRB(static_cast<float>(q[0]), static_cast<float>(q[1]),
                                      static_cast<float>(q[2]), static_cast<float>(q[3])));
    }
  }
  std::lock_guard<std::mutex> lock(g_region_mutex);
  g_ActiveRegions.swap(list);
}

void rotateActiveRegions() {
  // Every rotation of the regions uses code 3, whatever was asked before:
  // the panel is mounted a quarter turn from the Java side's orientation.
  const int32_t rotation = 3;
  QLOG_RAW(ANDROID_LOG_DEBUG, "g_rotation: %d", rotation);
  const SkMatrix m = RotationMatrix(rotation, static_cast<float>(g_screen_width.load()),
                                    static_cast<float>(g_screen_height.load()));
  std::vector<SkRect> given;
  {
    std::lock_guard<std::mutex> lock(g_region_mutex);
    g_rotation = rotation;
    given = g_ActiveRegions;
  }
  std::vector<SkRect> rotated;
  rotated.reserve(given.size());
  for (const SkRect& r : given) rotated.push_back(m.mapRect(r));
  {
    std::lock_guard<std::mutex> lock(g_region_mutex);
    g_RotatedActiveRegions.swap(rotated);
    rotated = g_RotatedActiveRegions;
  }
  dump_ActiveRegions(rotated, "RotatedActiveRegions");
}

void dump_ActiveRegions(const std::vector<SkRect>& list, const char* name) {
  if (!quillpad_debug_on(LOG_TAG)) return;
  QLOGD("[%s %d] %s:", name);
  for (size_t i = 0; i < list.size(); ++i) {
    const SkRect& r = list[i];
    QLOGD("[%s %d] i:%d rect:[%f %f %f %f]", static_cast<int>(i), r.fLeft, r.fTop, r.fRight,
          r.fBottom);
  }
}

bool contains(int x, int y, SkRect r) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  return r.fLeft <= fx && fx < r.fRight && r.fTop <= fy && fy < r.fBottom;
}

int InActiveRegion(cursor_t p) {
  std::lock_guard<std::mutex> lock(g_region_mutex);
  for (size_t i = 0; i < g_RotatedActiveRegions.size(); ++i) {
    if (contains(p.x, p.y, g_RotatedActiveRegions[i])) return static_cast<int>(i);
  }
  return -1;
}

void setRotation(int window_rotation) {
  if (g_hw_rotation.load() == -1) {
    char value[PROPERTY_VALUE_MAX];
    if (property_get("ro.sf.hwrotation", value, "") > 0) g_hw_rotation.store(atoi(value) / 90);
  }
  const int32_t hw = g_hw_rotation.load();
  QLOG_RAW(ANDROID_LOG_DEBUG, "window_rotation g_hw_rotation: %d %d", window_rotation, hw);
  {
    // The remainder takes the sign of the sum (C's %); the sum is formed
    // wide so that no window code can overflow it.
    std::lock_guard<std::mutex> lock(g_region_mutex);
    g_rotation = static_cast<int32_t>((static_cast<int64_t>(window_rotation) + hw) % 4);
  }
  rotateActiveRegions();
}

void setCursorOffset(int x, int y) {
  QLOGD("[%s %d] \n");
  std::lock_guard<std::mutex> lock(g_region_mutex);
  g_cursor_offset = cursor_t{x, y};
}

void rotateCursorOffset() {
  cursor_t rotated;
  {
    std::lock_guard<std::mutex> lock(g_region_mutex);
    // About the origin, no translation: an offset is a displacement. The
    // load value -1 turns by -90 degrees, the same as code 3.
    SkMatrix m;
    m.setRotate(static_cast<float>(g_rotation) * 90.0f);
    const SkPoint p = m.mapXY(static_cast<float>(g_cursor_offset.x),
                              static_cast<float>(g_cursor_offset.y));
    rotated = cursor_t{TruncSat(p.fX), TruncSat(p.fY)};
    g_rotated_cursor_offset = rotated;
  }
  QLOGD("[%s %d] g_rotated_cursor_offset:%d %d", rotated.x, rotated.y);
}

cursor_t rotated_cursor_offset() {
  std::lock_guard<std::mutex> lock(g_region_mutex);
  return g_rotated_cursor_offset;
}

int32_t current_rotation() {
  std::lock_guard<std::mutex> lock(g_region_mutex);
  return g_rotation;
}

void dump_TransformMatrix(SkMatrix* m) {
  if (m == nullptr) return;
  char text[256];
  snprintf(text, sizeof(text),
           "[%8.4f %8.4f %8.4f][%8.4f %8.4f %8.4f][%8.4f %8.4f %8.4f]",
           static_cast<double>(m->get(0)), static_cast<double>(m->get(1)),
           static_cast<double>(m->get(2)), static_cast<double>(m->get(3)),
           static_cast<double>(m->get(4)), static_cast<double>(m->get(5)),
           static_cast<double>(m->get(6)), static_cast<double>(m->get(7)),
           static_cast<double>(m->get(8)));
  QLOGD("[%s %d] %s", text);
}
