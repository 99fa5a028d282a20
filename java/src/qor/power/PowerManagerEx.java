package qor.power;

/** Extended power state, key and touch status, touch scanning and home pad. */
public final class PowerManagerEx {
    static {
        System.loadLibrary("voltctl");
        System.loadLibrary("frontbutton");
    }

    private PowerManagerEx() {}

    /** 1 enters, 0 leaves the extended state; always returns 0. */
    public static native int nativeSetPowerStateEx(int state);

    /** The key status, or -1 when it cannot be read. */
    public static native int nativeGetKeyStatus();

    /** The touch status, or -1 when it cannot be read. */
    public static native int nativeGetTouchStatus();

    /** Always returns 0. */
    public static native int nativeSetTouchSampleRate(int rate);

    /** Always 0: the rate is not read back. */
    public static native int nativeGetTouchSampleRate();

    /** 0 disables, 1 enables the home-key pad; always returns 0. */
    public static native int nativesetHomeKeyState(int state);
}
