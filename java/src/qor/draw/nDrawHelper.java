package qor.draw;

/**
 * Pen drawing straight into the e-paper framebuffer: the engine reads the
 * pen on threads of its own and draws stroke segments inside the active
 * regions while the composer is held back. Start it once per process, set
 * the regions and paint, and stop it at the end.
 */
public final class nDrawHelper {
    static {
        System.loadLibrary("quillpad");
    }

    private nDrawHelper() {}

    /** Starts the engine; resets the pressure width. Always 0. */
    public static native int NDrawSkia2FBInit();

    /** Stops the input side, then the draw side. Always 0. */
    public static native int NDrawSkia2FBUnInit();

    /** 0 pauses drawing (and releases the composer), anything else resumes. */
    public static native int NDrawSwitch(int on);

    public static native int NDrawSetStrokeWidth(int width);

    /** 32-bit ARGB. */
    public static native int NDrawSetPaintColor(int color);

    /** Width at full pressure; call after NDrawSkia2FBInit, which resets it. */
    public static native int NDrawSetMaxStrokeWidthWhenUsingPressure(int width);

    /** 1 linear, 2 cubic pressure curve. */
    public static native void NDrawSetPenType(int type);

    public static native int NDrawSetUpdateMode(int mode);

    /** Quadruples of left, top, right, bottom; a trailing partial one is ignored. */
    public static native int NDrawSetDrawRegion(int[] ltrb);

    public static native int NDrawSetInputOffset(int x, int y);

    public static native int NDrawSetInputOffsetRotation(int x, int y, int rotation);

    public static native int NDrawSetInputRotation(int rotation);

    public static native int NDrawScreenshot();

    public static native void NDrawDropFrames();

    public static native int NDrawSetRotation();

    public static native int NDrawSaveSignature();
}
