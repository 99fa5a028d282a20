package qor.fb;

import android.graphics.Bitmap;

/** Panel refresh, blank screen and picture drawing of the EPD framebuffer. */
public final class FrameBufferEx {
    static {
        System.loadLibrary("panelkit");
    }

    private FrameBufferEx() {}

    public static native int nativeQuickRefresh(int mode);

    public static native int nativeQuickRefreshRegion(int mode, int left, int top, int right, int bottom);

    public static native int nativeDisplayBlankScreen(int usecs);

    public static native int nativeDrawJPG2FB(String path);

    public static native void nativeDrawBITMAP2FB(Bitmap bitmap);
}
