package plovo.test;

/** Native probe used to prove the JVM-to-native path of the build. */
public final class JniProbe {
    static {
        System.loadLibrary("jniprobe");
    }

    private JniProbe() {}

    public static native int add(int a, int b);

    public static native int onLoadVersion();
}
