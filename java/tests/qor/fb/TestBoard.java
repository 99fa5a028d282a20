package qor.fb;

/** A virtual board with the EPD framebuffer inside the JVM, for the tests. */
final class TestBoard {
    static {
        System.loadLibrary("panelkittestjni");
    }

    private TestBoard() {}

    /** Replaces the board by a fresh w x h one; properties are cleared. */
    static native void create(int w, int h);

    static native void destroy();

    /** Host path of a system path under the board's root (parents made). */
    static native String path(String systemPath);

    /** Every update record the driver received, 64 bytes each. */
    static native byte[] sentUpdates();

    static native int[] waitedMarkers();

    static native int gammaSets();

    static native byte[] gamma();

    /** Panel grey levels, row by row. */
    static native byte[] panel();

    /** Visible page, 16-bit words row by row. */
    static native short[] frame();

    static native void fillFrame(int rgb565);

    static native void refuseNextUpdates(int n);

    static native void setProperty(String key, String value);

    static native boolean logged(String tag, String text);

    /** Writes a synthetic JPEG; returns its reference RGB 565 pixels. */
    static native short[] writeJpeg(String path, int w, int h, int components);
}
