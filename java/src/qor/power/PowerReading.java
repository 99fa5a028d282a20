package qor.power;

/** The idle power state of the board. */
public final class PowerReading {
    static {
        System.loadLibrary("voltctl");
    }

    private PowerReading() {}

    /** 1 enters, 0 leaves the idle state; always returns 0. */
    public static native int nativeSetPowerStateIdle(int state);
}
