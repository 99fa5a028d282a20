/* A C interface over the virtual board, for test code that is not C++ (the
 * JNI test-support library behind the Java class plovo.board.VirtualBoard).
 * One board may live at a time; it attaches itself to the device-access seam
 * of the whole process. Functions return 0 or a negative errno value. */
#ifndef PLOVO_BOARD_CAPI_H_
#define PLOVO_BOARD_CAPI_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLOVO_BOARD_API __attribute__((visibility("default")))

typedef struct plovo_board plovo_board;

/* A board whose panel is width x height pixels (a single page); 0 x 0 gives
 * the default 1404 x 1872 profile. Null when another board is alive or the
 * board cannot be made. */
PLOVO_BOARD_API plovo_board* plovo_board_create(uint32_t width, uint32_t height);
PLOVO_BOARD_API void plovo_board_destroy(plovo_board* board);
PLOVO_BOARD_API const char* plovo_board_root(const plovo_board* board);

/* Adds models by name: "input" (touch panel event0, pen event1, keyboard
 * event2), "ion", "disp". -EINVAL for an unknown name, -EEXIST when added. */
PLOVO_BOARD_API int plovo_board_add(plovo_board* board, const char* model);

/* Input devices, by entry name ("event1"). -ENODEV for a device the board
 * does not have. */
PLOVO_BOARD_API int plovo_board_input_plug(plovo_board* board, const char* node, int plugged);
/* count events as (type, code, value) triples, stamped time_us (< 0: now). */
PLOVO_BOARD_API int plovo_board_input_write(plovo_board* board, const char* node,
                                            const int32_t* triples, size_t count, int64_t time_us);
/* A stroke on the pen digitizer: down at point 0, moves, up at the last one.
 * panel_units: positions are panel pixels (else raw ABS_X / ABS_Y values).
 * times_us may be null (stamped when written). */
PLOVO_BOARD_API int plovo_board_pen_stroke(plovo_board* board, int rubber, const int32_t* xs,
                                           const int32_t* ys, const int32_t* pressures,
                                           const int64_t* times_us, size_t count, int panel_units);

/* The journal. Strings are copied NUL-terminated and cut to their buffers;
 * *data_size is the entry's full data size (data receives what fits). */
PLOVO_BOARD_API size_t plovo_board_journal_size(plovo_board* board);
PLOVO_BOARD_API size_t plovo_board_journal_count(plovo_board* board, const char* device,
                                                 const char* request);
PLOVO_BOARD_API int plovo_board_journal_entry(plovo_board* board, size_t index, char* device,
                                              size_t device_len, char* request, size_t request_len,
                                              int* result, uint8_t* data, size_t data_len,
                                              size_t* data_size);
PLOVO_BOARD_API void plovo_board_journal_clear(plovo_board* board);

/* Files under the board's root, by system path. */
PLOVO_BOARD_API int plovo_board_write_file(plovo_board* board, const char* path, const char* content,
                                           size_t len, uint32_t mode);

/* The panel image: a pixel (0..255, -EINVAL outside) and a PNG of it. */
PLOVO_BOARD_API int plovo_board_panel_pixel(plovo_board* board, uint32_t x, uint32_t y);
PLOVO_BOARD_API int plovo_board_write_png(plovo_board* board, const char* host_path);

/* ION accounting: bytes of live buffers (after recounting), -ENODEV without ION. */
PLOVO_BOARD_API int64_t plovo_board_ion_live_bytes(plovo_board* board);

#ifdef __cplusplus
}
#endif

#endif /* PLOVO_BOARD_CAPI_H_ */
