package qor.pstate;

/** The CPU governor switch of the power framework. */
public final class PowerState {
    static {
        System.loadLibrary("voltctl");
    }

    private PowerState() {}

    /** 0 normal, 1 boosted; always returns 0. */
    public static native int nativeSetCpuBoostEx(int boost);
}
