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

    /** Visible page, 16-bit words row by row. */
    static native short[] frame();

    /** Panel grey levels row by row. */
    static native byte[] panel();

    static native boolean composerHeld();

    /** Every controlSurfaceFlinger argument (1 release, 0 hold), in order. */
    static native int[] composerControls();

    /** The power attribute's text, emptied for the next look. */
    static native String takePowerText();

    /** The power attribute's text, left as it is. */
    static native String powerText();

    static native int logCount(String tag, String text);

    static native String logDump();
}
