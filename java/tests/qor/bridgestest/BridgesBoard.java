package qor.bridgestest;

/**
 * A virtual board inside the JVM for the tests of the composer bridge and the
 * device controls: the composer service, the device-control node, files under
 * the board's root and the captured Android log.
 */
public final class BridgesBoard {
    static {
        System.loadLibrary("bridgestestjni");
    }

    private BridgesBoard() {}

    /** Replaces any board open before; log capture starts afresh. */
    public static native void open();

    public static native void close();

    public static native boolean writeFile(String path, String content);

    public static native boolean makeDirs(String path);

    /** The file's content, or null when it cannot be read. */
    public static native String readFile(String path);

    /** "op arg" for every composer call, in order. */
    public static native String[] composerCalls();

    /** Strong references to the composer service held by callers right now. */
    public static native int composerCallerRefs();

    public static native void setDoneUpdateDirtyArea(int answer);

    public static native void setComposerMissing(boolean missing);

    /** Key and touch status that the device-control node answers. */
    public static native void setStatus(int key, int touch);

    /** The request returns ret (0: answers again) with errno err. */
    public static native void failRequest(int request, int ret, int err);

    public static native void unplugQorIo();

    /** "priority tag: text" for every log line since open or clearLog. */
    public static native String[] logLines();

    public static native void clearLog();

    public static final int LOG_DEBUG = 3;
    public static final int LOG_ERROR = 6;
}
