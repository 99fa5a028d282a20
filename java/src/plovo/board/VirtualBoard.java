package plovo.board;

/**
 * The virtual board for JUnit tests: a device tree under a temporary root
 * with models of the kernel drivers, attached to the device-access seam of
 * this process, so native libraries loaded into the JVM talk to it. One board
 * at a time; close it when done.
 */
public final class VirtualBoard implements AutoCloseable {
    static {
        System.loadLibrary("plovoboardjni");
    }

    /** evdev codes the tests use. */
    public static final int EV_SYN = 0x00;
    public static final int EV_KEY = 0x01;
    public static final int EV_ABS = 0x03;
    public static final int SYN_REPORT = 0;
    public static final int ABS_X = 0x00;
    public static final int ABS_Y = 0x01;
    public static final int ABS_PRESSURE = 0x18;
    public static final int BTN_TOOL_PEN = 0x140;
    public static final int BTN_TOOL_RUBBER = 0x141;
    public static final int BTN_TOUCH = 0x14a;

    private long handle;

    /** A board with a width x height panel; 0 x 0 for the default panel. */
    public VirtualBoard(int width, int height) {
        handle = nativeCreate(width, height);
        if (handle == 0) {
            throw new IllegalStateException("cannot create a board (is another one alive?)");
        }
    }

    /** Host directory that stands for "/" of the device. */
    public String root() {
        return nativeRoot(live());
    }

    /** Adds models: "input" (event0 touch, event1 pen, event2 keys), "ion", "disp". */
    public void add(String model) {
        check(nativeAdd(live(), model), "add " + model);
    }

    public void plug(String node, boolean plugged) {
        check(nativePlug(live(), node, plugged), "plug " + node);
    }

    /** Raw events as (type, code, value) triples, stamped timeUs (negative: now). */
    public void writeEvents(String node, int[] typeCodeValue, long timeUs) {
        check(nativeWriteEvents(live(), node, typeCodeValue, timeUs), "write " + node);
    }

    /** A pen stroke at panel positions; timesUs may be null. */
    public void penStroke(boolean rubber, int[] xs, int[] ys, int[] pressures, long[] timesUs) {
        check(nativePenStroke(live(), rubber, xs, ys, pressures, timesUs), "pen stroke");
    }

    /** Journal entries of a device and request; null or "" matches any. */
    public int journalCount(String device, String request) {
        return nativeJournalCount(live(), device, request);
    }

    /** Every journal entry as "device request result". */
    public String[] journal() {
        return nativeJournal(live());
    }

    /** The argument bytes of journal entry index. */
    public byte[] journalData(int index) {
        return nativeJournalData(live(), index);
    }

    public void writeFile(String systemPath, String content) {
        check(nativeWriteFile(live(), systemPath, content), "write " + systemPath);
    }

    public int panelPixel(int x, int y) {
        return nativePanelPixel(live(), x, y);
    }

    public boolean writePanelPng(String hostPath) {
        return nativeWritePng(live(), hostPath) == 0;
    }

    /** Bytes of live ION buffers. */
    public long ionLiveBytes() {
        long v = nativeIonLiveBytes(live());
        check((int) Math.min(0, v), "ion");
        return v;
    }

    /** Opens a device node through the seam, as a library would; the descriptor or -errno. */
    public int openDevice(String systemPath, boolean nonBlocking) {
        return nativeOpenDevice(live(), systemPath, nonBlocking);
    }

    /** Reads what is readable of an event device: (type, code, value) triples. */
    public int[] readEvents(int fd, int maxEvents) {
        return nativeReadEvents(fd, maxEvents);
    }

    public void closeDevice(int fd) {
        nativeCloseDevice(fd);
    }

    @Override
    public void close() {
        if (handle != 0) {
            nativeDestroy(handle);
            handle = 0;
        }
    }

    private long live() {
        if (handle == 0) {
            throw new IllegalStateException("board closed");
        }
        return handle;
    }

    private static void check(int result, String what) {
        if (result < 0) {
            throw new IllegalStateException(what + " failed: errno " + (-result));
        }
    }

    private static native long nativeCreate(int width, int height);
    private static native void nativeDestroy(long handle);
    private static native String nativeRoot(long handle);
    private static native int nativeAdd(long handle, String model);
    private static native int nativePlug(long handle, String node, boolean plugged);
    private static native int nativeWriteEvents(long handle, String node, int[] triples, long timeUs);
    private static native int nativePenStroke(long handle, boolean rubber, int[] xs, int[] ys,
            int[] pressures, long[] timesUs);
    private static native int nativeJournalCount(long handle, String device, String request);
    private static native String[] nativeJournal(long handle);
    private static native byte[] nativeJournalData(long handle, int index);
    private static native int nativeWriteFile(long handle, String path, String content);
    private static native int nativePanelPixel(long handle, int x, int y);
    private static native int nativeWritePng(long handle, String path);
    private static native long nativeIonLiveBytes(long handle);
    private static native int nativeOpenDevice(long handle, String path, boolean nonBlocking);
    private static native int[] nativeReadEvents(int fd, int maxEvents);
    private static native void nativeCloseDevice(int fd);
}
