package qor.draw;

/**
 * A virtual board inside the JVM for the pen engine's tests: framebuffer,
 * composer, the standard input devices and the panel power attribute.
 */
final class PenBoard {
    static {
        System.loadLibrary("quillpadtestjni");
    }

    static final String DRAW_TAG = "QOR_DRAW-JNI_DRAW";
    static final String MAIN_TAG = "QOR_DRAW-JNI_INTERFACE";
    static final String INPUT_TAG = "QOR_DRAW-JNI_INPUT";

    private PenBoard() {}

    /** Replaces the board by a fresh w x h one; properties are cleared. */
    static native void create(int w, int h);

    static native void destroy();

    static native void setProperty(String key, String value);

    /** Down at the first point, up at the last, then out of proximity. */
    static native void penStroke(int[] xs, int[] ys, int[] pressures);

    /** Raw events as (type, code, value) triples. */
    static native void penEvents(int[] triples);

    static native int penMaxPressure();

    /** Fills the whole frame memory with one RGB 565 word. */
    static native void fillFrame(int rgb565);

    /** Visible page, 16-bit words row by row. */
    static native short[] frame();

    /** Panel grey levels row by row. */
    static native byte[] panel();

    /** MXCFB_SET_AUTO_UPDATE_MODE from a client of the driver; 0 or -errno. */
    static native int setAutoUpdate(boolean on);

    /** Per panel row: the driver's deferred I/O left it out of its refreshes. */
    static native boolean[] rowsLeftOut();

    static native boolean composerHeld();

    /** Every controlSurfaceFlinger argument (1 release, 0 hold), in order. */
    static native int[] composerControls();

    /** Texts written to the power attribute since the last take, joined by "|". */
    static native String takePowerText();

    /** The last text written to the power attribute, "" before any. */
    static native String powerText();

    /** Requests a device model received, by device and request name. */
    static native int journalCount(String device, String request);

    static native int logCount(String tag, String text);

    static native String logDump();
}
