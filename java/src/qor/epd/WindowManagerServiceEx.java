package qor.epd;

/** The window manager's e-ink requests to the composer. */
public final class WindowManagerServiceEx {
    static {
        System.loadLibrary("screenmode");
    }

    private WindowManagerServiceEx() {}

    /** Forces an update mode of the composer's own e-ink numbering. */
    public static native void forceApplyEinkUpdateMode(int mode);

    /** The composer's answer whether the dirty area's update has finished. */
    public static native int isDoneUpdateDirtyArea();

    public static native void setIAFWhiteScreen(int value);

    /** The same composer request as forceApplyEinkUpdateMode. */
    public static native void nativeQuickRefresh(int mode);
}
