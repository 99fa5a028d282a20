package qor.draw;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.util.Arrays;
import java.util.function.BooleanSupplier;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/**
 * The engine in a real JVM, reading the board's digitizer: strokes written
 * to the pen device reach the framebuffer page inside the active regions.
 */
public class nDrawHelperTest {
    private static final int W = 80;
    private static final int H = 60;
    private static final long PATIENCE_MS = 5000;
    private static final int WHITE = 0xFFFFFFFF;

    @Before
    public void setUp() {
        PenBoard.create(W, H);
        // The engine is one static record per process and keeps its settings
        // across stops: every test begins from the same ones.
        nDrawHelper.NDrawSetInputOffset(0, 0);
        nDrawHelper.NDrawSetStrokeWidth(3);
        nDrawHelper.NDrawSetPenType(0);
        nDrawHelper.NDrawSetUpdateMode(0);
    }

    @After
    public void tearDown() {
        nDrawHelper.NDrawSkia2FBUnInit();
        PenBoard.destroy();
    }

    // --- helpers -------------------------------------------------------------

    private static void waitFor(String what, BooleanSupplier cond) {
        long end = System.currentTimeMillis() + PATIENCE_MS;
        while (!cond.getAsBoolean()) {
            if (System.currentTimeMillis() > end) {
                throw new AssertionError("timed out waiting for " + what + "\n" + PenBoard.logDump());
            }
            try {
                Thread.sleep(2);
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        }
    }

    private static boolean lit(int x, int y) {
        return PenBoard.frame()[y * W + x] != 0;
    }

    /** Lit pixels of the visible page with x in [x0, x1) and y in [y0, y1). */
    private static int litIn(int x0, int y0, int x1, int y1) {
        short[] f = PenBoard.frame();
        int n = 0;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                if (f[y * W + x] != 0) {
                    n++;
                }
            }
        }
        return n;
    }

    /** Rows lit in column x. */
    private static int thickness(int x) {
        short[] f = PenBoard.frame();
        int n = 0;
        for (int y = 0; y < H; y++) {
            if (f[y * W + x] != 0) {
                n++;
            }
        }
        return n;
    }

    private static void stroke(int y, int pressure, int... xs) {
        int[] ys = new int[xs.length];
        int[] ps = new int[xs.length];
        Arrays.fill(ys, y);
        Arrays.fill(ps, pressure);
        PenBoard.penStroke(xs, ys, ps);
    }

    /** Java rectangles that rotate onto these panel rectangles (l, t, r, b). */
    private static int[] javaRegions(int[]... panel) {
        int[] out = new int[panel.length * 4];
        for (int i = 0; i < panel.length; i++) {
            int[] r = panel[i];
            out[4 * i] = H - r[3];
            out[4 * i + 1] = r[0];
            out[4 * i + 2] = H - r[1];
            out[4 * i + 3] = r[2];
        }
        return out;
    }

    private static void start(int[]... panelRegions) {
        assertEquals(0, nDrawHelper.NDrawSkia2FBInit());
        assertEquals(0, nDrawHelper.NDrawSetPaintColor(WHITE));
        assertEquals(0, nDrawHelper.NDrawSetDrawRegion(javaRegions(panelRegions)));
    }

    /**
     * A short stroke at (x0..x0+4, y) that must be drawn; once it is, every
     * event written before it has been processed.
     */
    private static void drawMarker(int x0, int y) {
        drawMarker(x0, y, 0);
    }

    /** The same with the pen offset by shift columns. */
    private static void drawMarker(int x0, int y, int shift) {
        stroke(y, 2000, x0, x0 + 4);
        waitFor("the marker stroke", () -> lit(x0 + shift + 2, y + 1));
    }

    // --- tests ---------------------------------------------------------------

    @Test
    public void strokes_reachTheFramebufferPage_insideTheActiveRegionsOnly() {
        for (String hwRotation : new String[] {"0", "90"}) {
            PenBoard.create(W, H);
            PenBoard.setProperty("ro.sf.hwrotation", hwRotation);
            assertEquals(0, nDrawHelper.NDrawSetStrokeWidth(3));
            // Left half and a band at the top right.
            start(new int[] {0, 0, 40, H}, new int[] {50, 0, 80, 20});

            // Across the gap: drawn up to the last point inside the left
            // region, not across the gap, and not where no region is.
            stroke(30, 2000, 10, 20, 30, 50, 60, 70);
            stroke(10, 2000, 55, 65, 75);
            drawMarker(5, 50);

            assertTrue(hwRotation, lit(15, 31) && lit(25, 31));
            assertTrue(hwRotation, lit(60, 11) && lit(70, 11));
            assertEquals(hwRotation, 0, litIn(40, 20, W, H));
            assertEquals(hwRotation, 0, litIn(40, 0, 50, H));
            // Width 3: rows 30..32 around the pen's row (ABS_Y lands one below).
            assertEquals(hwRotation, 3, thickness(20));
            nDrawHelper.NDrawSkia2FBUnInit();
        }
    }

    @Test
    public void pressure_setsTheWidth_linearAndCubic() {
        start(new int[] {0, 0, W, H});
        assertEquals(0, nDrawHelper.NDrawSetMaxStrokeWidthWhenUsingPressure(20));
        int half = (PenBoard.penMaxPressure() + 1) / 2;

        // The type is read when a report is drawn: each stroke is waited
        // for before the type changes.
        nDrawHelper.NDrawSetPenType(1);
        stroke(15, half, 10, 30, 50);
        drawMarker(70, 5);
        nDrawHelper.NDrawSetPenType(2);
        stroke(45, half, 10, 30, 50);
        drawMarker(70, 50);

        // Linear: 20 * 0.5 = 10 rows; cubic: 20 * 0.125 = 2.5 -> about 2.
        int linear = litIn(20, 0, 21, 30);
        int cubic = litIn(20, 30, 21, H);
        assertTrue("linear " + linear, linear >= 9 && linear <= 11);
        assertTrue("cubic " + cubic, cubic >= 2 && cubic <= 3);
    }

    @Test
    public void inAutomaticUpdateMode_strokesReachThePanelImage() {
        // A white screen before the start; deferred I/O refreshes what is
        // written from the moment the mode is on.
        PenBoard.fillFrame(0xFFFF);
        assertEquals(0, PenBoard.setAutoUpdate(true));
        start(new int[] {0, 0, W, H});
        // The page is erased black at the start; then the stroke shows white.
        stroke(20, 2000, 10, 20, 30);
        drawMarker(60, 40);
        // Drawn segments need no request of the engine: the panel follows
        // the page after the driver's deferred-I/O delay, white on black.
        waitFor("the panel to show the page", nDrawHelperTest::panelShowsThePage);
        assertTrue(panelAt(20, 21) > 200);
        assertTrue(panelAt(20, 45) < 50);
        assertEquals(0, PenBoard.journalCount("fb0", "MXCFB_SEND_UPDATE"));
    }

    /**
     * Every panel pixel is light where the page is lit and dark elsewhere,
     * but in the rows the driver's deferred I/O left out (its span of
     * written rows leaves the last one out).
     */
    private static boolean panelShowsThePage() {
        short[] page = PenBoard.frame();
        byte[] panel = PenBoard.panel();
        boolean[] leftOut = PenBoard.rowsLeftOut();
        for (int i = 0; i < W * H; i++) {
            if (leftOut[i / W]) {
                continue;
            }
            if ((page[i] != 0) != ((panel[i] & 0xFF) > 127)) {
                return false;
            }
        }
        return true;
    }

    private static int panelAt(int x, int y) {
        return PenBoard.panel()[y * W + x] & 0xFF;
    }

    @Test
    public void startResetsThePressureWidth_andAWidthSetBeforeTheStartIsKept() {
        assertEquals(0, nDrawHelper.NDrawSetMaxStrokeWidthWhenUsingPressure(20));
        assertEquals(0, nDrawHelper.NDrawSetStrokeWidth(5));
        start(new int[] {0, 0, W, H});
        nDrawHelper.NDrawSetPenType(1);
        stroke(20, 100, 10, 30, 50);  // a light touch: would be thin with pressure on
        drawMarker(70, 40);
        assertEquals(5, thickness(20));
    }

    @Test
    public void inputOffset_shiftsThePen_rotatedWithTheRegions() {
        start(new int[] {0, 0, W, H});
        assertEquals(0, nDrawHelper.NDrawSetStrokeWidth(1));
        // Rotated a quarter turn as the regions are: (x, y) -> (y, -x).
        assertEquals(0, nDrawHelper.NDrawSetInputOffset(0, 10));
        stroke(20, 2000, 10, 20, 30);
        drawMarker(50, 40, 10);
        assertTrue(lit(25, 21) && lit(35, 21));
        assertEquals(0, litIn(0, 0, 18, 30));
    }

    @Test
    public void pen_powersThePanelAndHoldsTheComposer_pauseReleasesIt() {
        start(new int[] {0, 0, W, H});
        PenBoard.takePowerText();
        stroke(20, 2000, 10, 20, 30);
        drawMarker(60, 40);
        assertTrue(PenBoard.composerHeld());
        int[] controls = PenBoard.composerControls();
        assertEquals(0, controls[0]);
        // One "1" for each time the pen came near: the stroke and the marker.
        assertEquals("1|1", PenBoard.takePowerText());

        assertEquals(0, nDrawHelper.NDrawSwitch(0));
        assertFalse(PenBoard.composerHeld());
        // Paused: the pen is still tracked but nothing is drawn. The resume
        // waits until the input thread has seen the pen lift.
        int lifts = PenBoard.logCount(PenBoard.INPUT_TAG, "] assign_is_down 0");
        stroke(50, 2000, 10, 20, 30);
        waitFor("the paused stroke", () ->
                PenBoard.logCount(PenBoard.INPUT_TAG, "] assign_is_down 0") > lifts);
        assertEquals(0, nDrawHelper.NDrawSwitch(1));
        drawMarker(60, 10);
        assertEquals(0, litIn(0, 45, 40, 55));
    }

    @Test
    public void afterTheStroke_composerReleasedIn3s_panelOffIn5s() {
        start(new int[] {0, 0, W, H});
        stroke(20, 2000, 10, 20, 30);
        drawMarker(60, 40);
        PenBoard.takePowerText();
        long t0 = System.currentTimeMillis();
        long end = t0 + 8000;
        while (!"0, 20".equals(PenBoard.powerText()) && System.currentTimeMillis() < end) {
            sleep(20);
        }
        long took = System.currentTimeMillis() - t0;
        assertFalse(PenBoard.composerHeld());
        assertTrue("power off after " + took + " ms", took >= 4000 && took < 8000);
        int[] controls = PenBoard.composerControls();
        assertEquals(1, controls[controls.length - 1]);
    }

    @Test
    public void threeInts_clearTheRegions_andNothingIsDrawn() {
        start(new int[] {0, 0, W, H});
        assertEquals(0, nDrawHelper.NDrawSetDrawRegion(new int[] {0, 0, 60}));
        int lifts = PenBoard.logCount(PenBoard.INPUT_TAG, "] assign_is_down 0");
        stroke(20, 2000, 10, 20, 30);
        waitFor("the stroke", () -> PenBoard.logCount(PenBoard.INPUT_TAG, "] assign_is_down 0") > lifts);
        assertEquals(0, litIn(0, 0, W, H));
        assertTrue(PenBoard.logCount(PenBoard.INPUT_TAG, "] not in ActiveRegion") > 0);
    }

    @Test
    public void everyMethod_answersZero_andLogsItsText() {
        assertEquals(0, nDrawHelper.NDrawSetUpdateMode(0x22));
        assertEquals(0, nDrawHelper.NDrawSkia2FBInit());
        assertEquals(0, nDrawHelper.NDrawSkia2FBInit());
        assertEquals(0, nDrawHelper.NDrawSetDrawRegion(null));
        assertEquals(1, PenBoard.logCount(PenBoard.MAIN_TAG, "] packet is null"));
        // Whole quadruples only: seven ints make one rectangle.
        assertEquals(0, nDrawHelper.NDrawSetDrawRegion(new int[] {0, 0, 60, 80, 1, 2, 3}));
        assertEquals(1, PenBoard.logCount(PenBoard.INPUT_TAG, "] i:0 rect:[0.000000 0.000000 80.000000 60.000000]"));
        assertEquals(0, PenBoard.logCount(PenBoard.INPUT_TAG, "] i:1 rect:"));
        assertEquals(0, nDrawHelper.NDrawSetInputOffsetRotation(5, 7, 1));
        assertEquals(0, nDrawHelper.NDrawSetInputRotation(3));
        assertEquals(0, nDrawHelper.NDrawScreenshot());
        assertEquals(1, PenBoard.logCount(PenBoard.MAIN_TAG, "] Screenshot"));
        nDrawHelper.NDrawDropFrames();
        assertEquals(1, PenBoard.logCount(PenBoard.MAIN_TAG,
                "[Java_qor_draw_nDrawHelper_NDrawDropFrames "));
        assertEquals(0, nDrawHelper.NDrawSetRotation());
        assertEquals(0, nDrawHelper.NDrawSaveSignature());
        assertEquals(0, nDrawHelper.NDrawSetPaintColor(WHITE));
        stroke(20, 2000, 10, 20, 30);
        waitFor("the stroke", () -> lit(20, 21));
        waitFor("the draw thread's take", () ->
                PenBoard.logCount(PenBoard.DRAW_TAG, "] draw->update_region.update_mode:22") > 0);
        assertEquals(0, nDrawHelper.NDrawSkia2FBUnInit());
        assertEquals(1, PenBoard.logCount(PenBoard.MAIN_TAG, "] draw_exit finished"));
    }

    private static void sleep(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            throw new AssertionError(e);
        }
    }
}
