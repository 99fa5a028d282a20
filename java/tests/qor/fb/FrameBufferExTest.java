package qor.fb;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import android.graphics.Bitmap;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** The Java entry points of libpanelkit in a real JVM against the virtual board. */
public class FrameBufferExTest {
    private static final String TAG = "Draw-JNI";
    private static final int RECORD = 64;

    @Before
    public void setUp() {
        TestBoard.create(64, 128);
        // The library keeps the gamma it read last for the life of the
        // process; start every test from "no gamma".
        TestBoard.setProperty("sys.gamma_correction", "0");
    }

    @After
    public void tearDown() {
        TestBoard.destroy();
    }

    /** Update records as the driver received them, as little-endian words. */
    private static int[][] records() {
        byte[] all = TestBoard.sentUpdates();
        int[][] out = new int[all.length / RECORD][];
        ByteBuffer b = ByteBuffer.wrap(all).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < out.length; i++) {
            out[i] = new int[RECORD / 4];
            for (int w = 0; w < RECORD / 4; w++) {
                out[i][w] = b.getInt(i * RECORD + 4 * w);
            }
        }
        return out;
    }

    /** top, left, width, height, waveform, update mode, marker, temp, flags, then zeros. */
    private static int[] record(int top, int left, int width, int height, int waveform, int updateMode,
            int marker, int flags) {
        int[] r = new int[RECORD / 4];
        r[0] = top;
        r[1] = left;
        r[2] = width;
        r[3] = height;
        r[4] = waveform;
        r[5] = updateMode;
        r[6] = marker;
        r[7] = 0x1000;
        r[8] = flags;
        return r;
    }

    @Test
    public void quickRefresh_sendsTheDecodedWholePanelRecordAndWaits() {
        assertEquals(0, FrameBufferEx.nativeQuickRefresh(0x162));
        int[][] sent = records();
        assertEquals(1, sent.length);
        int marker = sent[0][6];
        assertTrue(marker > 0);
        assertArrayEquals(record(0, 0, 64, 128, 2, 1, marker, 0x4000), sent[0]);
        assertArrayEquals(new int[] {marker}, TestBoard.waitedMarkers());

        assertEquals(0, FrameBufferEx.nativeQuickRefresh(0x40));
        assertEquals(marker + 1, records()[1][6]);
    }

    @Test
    public void quickRefreshRegion_sendsItsRectangle() {
        assertEquals(0, FrameBufferEx.nativeQuickRefreshRegion(0x221, 4, 6, 20, 30));
        int[][] sent = records();
        assertEquals(1, sent.length);
        assertArrayEquals(record(6, 4, 16, 24, 1, 1, 0, 0x1), sent[0]);
        assertEquals(0, TestBoard.waitedMarkers().length);
    }

    @Test
    public void gamma_tableIsSentOnceAndEveryFullUpdateUsesIt() {
        TestBoard.setProperty("sys.gamma_correction", "2.2");
        TestBoard.setProperty("persist.sys.whiteness_threshold", "201");
        FrameBufferEx.nativeQuickRefresh(0x22);
        FrameBufferEx.nativeQuickRefresh(0x22);
        assertEquals(1, TestBoard.gammaSets());
        byte[] table = TestBoard.gamma();
        assertEquals(55, table[128] & 0xFF);
        assertEquals(147, table[199] & 0xFF);
        assertEquals(255, table[201] & 0xFF);
        for (int[] r : records()) {
            assertEquals(0x4, r[8] & 0x4);
        }
        assertTrue(TestBoard.logged("FrameBufferEx-NATIVE", "current_gamma = 2.200000\n"));
        TestBoard.setProperty("persist.sys.whiteness_threshold", "255");
    }

    @Test
    public void blankScreen_turnsTheWholePanelWhite() {
        TestBoard.fillFrame(0x0000);
        FrameBufferEx.nativeQuickRefresh(0x22);
        assertEquals(0, TestBoard.panel()[64 * 128 - 1]);
        assertEquals(0, FrameBufferEx.nativeDisplayBlankScreen(1000));
        for (byte g : TestBoard.panel()) {
            assertEquals(255, g & 0xFF);
        }
        for (short w : TestBoard.frame()) {
            assertEquals((short) 0xFFFF, w);
        }
        assertTrue(TestBoard.logged(TAG, "JNI from FrameBufferEx: nativeDisplayBlankScreen"));
    }

    @Test
    public void drawJpg_drawsTheDecodedPictureAndRefreshesWith98() {
        String path = TestBoard.path("/sdcard/photo.jpg");
        short[] want = TestBoard.writeJpeg(path, 40, 30, 3);
        TestBoard.fillFrame(0x1111);
        assertEquals(0, FrameBufferEx.nativeDrawJPG2FB(path));
        short[] frame = TestBoard.frame();
        for (int y = 0; y < 30; y++) {
            for (int x = 0; x < 64; x++) {
                short expected = x < 40 ? want[y * 40 + x] : (short) 0x1111;
                assertEquals("pixel " + x + "," + y, expected, frame[y * 64 + x]);
            }
        }
        assertEquals((short) 0x1111, frame[30 * 64]);
        int[][] sent = records();
        assertEquals(1, sent.length);
        assertEquals(2, sent[0][4]);
        assertEquals(1, sent[0][5]);
        assertTrue(TestBoard.logged(TAG, "JPEG/JPG\n"));
    }

    @Test
    public void drawJpg_nullMissingOrPngPath() {
        assertEquals(-1, FrameBufferEx.nativeDrawJPG2FB(null));
        assertTrue(TestBoard.logged(TAG, "FilePath is null"));
        String missing = TestBoard.path("/sdcard/none.jpg");
        assertEquals(-1, FrameBufferEx.nativeDrawJPG2FB(missing));
        assertTrue(TestBoard.logged(TAG, "Error:open " + missing + " error!\n"));
        assertEquals(0, records().length);

        String png = TestBoard.path("/sdcard/picture.png");
        TestBoard.writeJpeg(png, 8, 8, 1);
        writePngSignature(png);
        TestBoard.fillFrame(0x1111);
        assertEquals(0, FrameBufferEx.nativeDrawJPG2FB(png));
        assertTrue(TestBoard.logged(TAG, "PNG\n"));
        assertEquals(1, records().length);
        for (short w : TestBoard.frame()) {
            assertEquals((short) 0x1111, w);
        }
    }

    @Test
    public void drawJpg_fileRejectedBeforeItsFirstRow_isLikeAMissingFile() {
        String bad = TestBoard.path("/sdcard/bad.jpg");
        byte[] bytes = new byte[64];
        java.util.Arrays.fill(bytes, (byte) 0x11);
        bytes[0] = (byte) 0xFF;
        try (java.io.FileOutputStream f = new java.io.FileOutputStream(bad)) {
            f.write(bytes);
        } catch (java.io.IOException e) {
            throw new AssertionError(e);
        }
        TestBoard.fillFrame(0x1111);
        assertEquals(-1, FrameBufferEx.nativeDrawJPG2FB(bad));
        assertTrue(TestBoard.logged(TAG, "JPEG/JPG\n"));
        assertTrue(TestBoard.logged(TAG, "jpeg: "));
        assertEquals(0, records().length);
        for (short w : TestBoard.frame()) {
            assertEquals((short) 0x1111, w);
        }
    }

    private static void writePngSignature(String path) {
        try (java.io.RandomAccessFile f = new java.io.RandomAccessFile(path, "rw")) {
            f.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
        } catch (java.io.IOException e) {
            throw new AssertionError(e);
        }
    }

    private static int pixel(int x, int y) {
        return (x * 131 + y * 7919 + 1) & 0xFFFF;
    }

    private static Bitmap bitmap(int w, int h, Bitmap.Config config, int rowBytes) {
        Bitmap b = Bitmap.createBitmap(w, h, config, rowBytes);
        if (config == Bitmap.Config.RGB_565) {
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    b.setPixel565(x, y, pixel(x, y));
                }
            }
        }
        return b;
    }

    @Test
    public void drawBitmap_turnsItBy90DegreesHonouringTheStride() {
        for (int rowBytes : new int[] {200, 256}) {
            TestBoard.create(64, 128);
            TestBoard.setProperty("sys.gamma_correction", "0");
            Bitmap b = bitmap(100, 50, Bitmap.Config.RGB_565, rowBytes);
            FrameBufferEx.nativeDrawBITMAP2FB(b);
            assertEquals(0, b.lockCount());
            short[] frame = TestBoard.frame();
            for (int r = 0; r < 128; r++) {
                for (int c = 0; c < 64; c++) {
                    int expected = r < 100 && c < 50 ? pixel(99 - r, c) : 0;
                    assertEquals("stride " + rowBytes + " row " + r + " col " + c, (short) expected,
                            frame[r * 64 + c]);
                }
            }
            int[][] sent = records();
            assertEquals(1, sent.length);
            assertEquals(2, sent[0][4]);
            assertTrue(TestBoard.logged(TAG, "width:100 height:50 stride:" + rowBytes + " format 4"));
        }
    }

    @Test
    public void drawBitmap_refusesOtherFormatsRecycledAndNullBitmaps() {
        Bitmap argb = bitmap(10, 10, Bitmap.Config.ARGB_8888, 40);
        FrameBufferEx.nativeDrawBITMAP2FB(argb);
        assertTrue(TestBoard.logged(TAG, "bitmap format 1 is not RGB_565, not drawn"));
        assertEquals(0, argb.lockCount());

        Bitmap recycled = bitmap(10, 10, Bitmap.Config.RGB_565, 20);
        recycled.recycle();
        FrameBufferEx.nativeDrawBITMAP2FB(recycled);
        assertTrue(TestBoard.logged(TAG, "AndroidBitmap_lockPixels() failed ! error=-3"));
        assertEquals(0, recycled.lockCount());

        FrameBufferEx.nativeDrawBITMAP2FB(null);
        assertTrue(TestBoard.logged(TAG, "AndroidBitmap_getInfo() failed ! error=-1"));
        assertEquals(0, records().length);
    }

    @Test
    public void gamma_theLibrarysOwnRefreshesUseTheTableToo() {
        TestBoard.setProperty("sys.gamma_correction", "2.2");
        assertEquals(0, FrameBufferEx.nativeDisplayBlankScreen(10));
        String path = TestBoard.path("/sdcard/photo.jpg");
        TestBoard.writeJpeg(path, 16, 8, 3);
        assertEquals(0, FrameBufferEx.nativeDrawJPG2FB(path));
        FrameBufferEx.nativeDrawBITMAP2FB(bitmap(10, 6, Bitmap.Config.RGB_565, 20));
        int[][] sent = records();
        assertEquals(3, sent.length);
        for (int[] r : sent) {
            assertEquals(0x4, r[8] & 0x4);
        }
    }

    @Test
    public void refusedUpdate_isSentAgain() {
        TestBoard.refuseNextUpdates(1);
        assertEquals(0, FrameBufferEx.nativeQuickRefresh(0x22));
        assertEquals(2, records().length);
        assertTrue(TestBoard.logged(TAG, "MXCFB_SEND_UPDATE  retval = 0x0 try again maybe"));
    }
}
