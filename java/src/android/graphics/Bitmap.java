package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Host stand-in of the platform bitmap: size, row bytes and config are plain
 * fields and the pixels live in a direct buffer, so native code reaches them
 * through AndroidBitmap_getInfo and AndroidBitmap_lockPixels as on a device.
 */
public final class Bitmap {
    /** Pixel configs with the native format numbers of android/bitmap.h. */
    public enum Config {
        ALPHA_8(8, 1),
        RGB_565(4, 2),
        ARGB_4444(7, 2),
        ARGB_8888(1, 4);

        final int nativeInt;
        final int bytesPerPixel;

        Config(int nativeInt, int bytesPerPixel) {
            this.nativeInt = nativeInt;
            this.bytesPerPixel = bytesPerPixel;
        }
    }

    // Read by the native bitmap access; the names are its contract.
    private final int mWidth;
    private final int mHeight;
    private final int mRowBytes;
    private final Config mConfig;
    private ByteBuffer mBuffer;
    private int mLockCount;

    private Bitmap(int width, int height, Config config, int rowBytes) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("width and height must be > 0");
        }
        if (rowBytes < width * config.bytesPerPixel) {
            throw new IllegalArgumentException("rowBytes shorter than a row");
        }
        mWidth = width;
        mHeight = height;
        mRowBytes = rowBytes;
        mConfig = config;
        mBuffer = ByteBuffer.allocateDirect(rowBytes * height).order(ByteOrder.nativeOrder());
    }

    public static Bitmap createBitmap(int width, int height, Config config) {
        return new Bitmap(width, height, config, width * config.bytesPerPixel);
    }

    /** Host only: a bitmap whose rows are rowBytes apart (padded rows). */
    public static Bitmap createBitmap(int width, int height, Config config, int rowBytes) {
        return new Bitmap(width, height, config, rowBytes);
    }

    public int getWidth() {
        return mWidth;
    }

    public int getHeight() {
        return mHeight;
    }

    public int getRowBytes() {
        return mRowBytes;
    }

    public Config getConfig() {
        return mConfig;
    }

    public void recycle() {
        mBuffer = null;
    }

    public boolean isRecycled() {
        return mBuffer == null;
    }

    /** Host only: the pixel memory, rows getRowBytes() apart, native order. */
    public ByteBuffer pixels() {
        return mBuffer;
    }

    /** Host only: how many native locks are outstanding. */
    public int lockCount() {
        return mLockCount;
    }

    /** Host only: stores one RGB 565 pixel. */
    public void setPixel565(int x, int y, int rgb565) {
        mBuffer.putShort(y * mRowBytes + x * 2, (short) rgb565);
    }
}
