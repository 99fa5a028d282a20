package plovo.board;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Paths;

import org.junit.Test;

public class VirtualBoardTest {
    private static final int PEN_MAX_X = 20967;  // the default profile's digitizer range
    private static final int PEN_MAX_Y = 15725;

    @Test
    public void strokeWrittenInTheJvmIsReadThroughTheSeam() throws Exception {
        String root;
        try (VirtualBoard board = new VirtualBoard(64, 48)) {
            root = board.root();
            board.add("input");
            assertTrue(new File(root, "dev/input/event1").exists());

            int fd = board.openDevice("/dev/input/event1", true);
            assertTrue("descriptor " + fd, fd >= 0);
            assertEquals(1, board.journalCount("event1", "open"));
            assertEquals(0, board.readEvents(fd, 64).length);

            board.penStroke(false, new int[] {10, 12}, new int[] {20, 20},
                    new int[] {1000, 1000}, new long[] {1000, 2000});
            int[] ev = board.readEvents(fd, 64);
            // down: tool, x, y, pressure, touch, report
            assertEquals(0, ev.length % 3);
            assertArrayEquals(new int[] {VirtualBoard.EV_KEY, VirtualBoard.BTN_TOOL_PEN, 1},
                    new int[] {ev[0], ev[1], ev[2]});
            assertEquals(VirtualBoard.ABS_X, ev[4]);
            assertEquals(10, ev[5] * 64 / PEN_MAX_X);
            assertEquals(VirtualBoard.ABS_Y, ev[7]);
            assertEquals(20, ev[8] * 48 / PEN_MAX_Y);
            // the move changes x only
            assertEquals(VirtualBoard.ABS_X, ev[19]);
            assertEquals(12, ev[20] * 64 / PEN_MAX_X);
            int[] last = {ev[ev.length - 3], ev[ev.length - 2], ev[ev.length - 1]};
            assertArrayEquals(new int[] {VirtualBoard.EV_SYN, VirtualBoard.SYN_REPORT, 0}, last);

            board.plug("event1", false);
            assertFalse(new File(root, "dev/input/event1").exists());
            board.closeDevice(fd);

            String[] journal = board.journal();
            assertEquals("event1 open " + fd, journal[journal.length - 1]);
            assertEquals(4, board.journalData(journal.length - 1).length);
        }
        assertFalse("the tree is removed", new File(root).exists());
    }

    @Test
    public void ionAccountingAndPanelAreVisible() throws Exception {
        try (VirtualBoard board = new VirtualBoard(8, 4)) {
            board.add("ion");
            assertEquals(0, board.ionLiveBytes());
            String debug = new String(Files.readAllBytes(
                    Paths.get(board.root(), "sys/kernel/debug/ion/heaps/cma")), "UTF-8");
            assertTrue(debug, debug.matches("(?s).*\\n\\s+total\\s+0\\n.*"));
            assertEquals(255, board.panelPixel(7, 3));
            File png = new File(board.root(), "panel.png");
            assertTrue(board.writePanelPng(png.getPath()));
            assertTrue(png.length() > 8);
            board.writeFile("/sys/class/leds/x/brightness", "7\n");
            assertEquals("7\n", new String(Files.readAllBytes(
                    Paths.get(board.root(), "sys/class/leds/x/brightness")), "UTF-8"));
        }
        // A second board after the first is closed works.
        try (VirtualBoard again = new VirtualBoard(0, 0)) {
            again.add("disp");
            assertTrue(new File(again.root(), "dev/disp").exists());
        }
    }
}
