package qor.power;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import org.junit.After;
import org.junit.Before;
import org.junit.Test;
import qor.bridgestest.BridgesBoard;

public class PowerManagerExTest {
    private static final String EXTENDED = "/sys/power/state-extended";
    private static final String SCAN_FREQ = "/sys/devices/virtual/input/input1/scanningFreq";
    private static final String HOME_PAD = "/sys/class/i2c-dev/i2c-2/device/2-0043/homepad_enable";
    private static final String TAG = " PowerManagerEx-JNI: ";
    private static final int TOUCH_STATUS = 401;
    private static final int EIO = 5;

    @Before
    public void setUp() {
        BridgesBoard.open();
        // The extended-power flag lives as long as the library: bring it back
        // to "not extended" whatever an earlier test left.
        BridgesBoard.writeFile(EXTENDED, "");
        PowerManagerEx.nativeSetPowerStateEx(0);
        BridgesBoard.writeFile(EXTENDED, "");
        BridgesBoard.clearLog();
    }

    @After
    public void tearDown() {
        BridgesBoard.close();
    }

    private static String setExtended(int state) {
        BridgesBoard.writeFile(EXTENDED, "");
        assertEquals(0, PowerManagerEx.nativeSetPowerStateEx(state));
        return BridgesBoard.readFile(EXTENDED);
    }

    @Test
    public void extendedState_isWrittenOnlyWhenItChanges() {
        assertEquals("", setExtended(0));
        assertEquals("1", setExtended(1));
        assertEquals("", setExtended(1));
        assertEquals("0", setExtended(0));
        String line1 = BridgesBoard.LOG_ERROR + TAG + "nativeSetPowerStateEx is 1 \n";
        String line0 = BridgesBoard.LOG_ERROR + TAG + "nativeSetPowerStateEx is 0 \n";
        // The method logs every request; the library logs each change it made.
        assertArrayEquals(new String[] {line0, line1, line1, line1, line0, line0},
            BridgesBoard.logLines());
    }

    @Test
    public void status_isReadFromTheDeviceControlNode() {
        BridgesBoard.setStatus(3, 9);
        assertEquals(3, PowerManagerEx.nativeGetKeyStatus());
        assertEquals(9, PowerManagerEx.nativeGetTouchStatus());
        BridgesBoard.failRequest(TOUCH_STATUS, -1, EIO);
        assertEquals(-1, PowerManagerEx.nativeGetTouchStatus());
        assertEquals(3, PowerManagerEx.nativeGetKeyStatus());
        BridgesBoard.unplugQorIo();
        assertEquals(-1, PowerManagerEx.nativeGetKeyStatus());
        assertArrayEquals(new String[] {
            BridgesBoard.LOG_ERROR + TAG + "nativeGetKeyStatus is 3 \n",
            BridgesBoard.LOG_ERROR + TAG + "nativeGetTouchStatus is 9 \n",
            BridgesBoard.LOG_ERROR + TAG + "Failed operate QOR_DEV: errno=5\n",
            BridgesBoard.LOG_ERROR + TAG + "nativeGetTouchStatus is -1 \n",
            BridgesBoard.LOG_ERROR + TAG + "nativeGetKeyStatus is 3 \n",
            BridgesBoard.LOG_ERROR + TAG + "Failed open QOR_DEV: errno=2\n",
            BridgesBoard.LOG_ERROR + TAG + "nativeGetKeyStatus is -1 \n"},
            BridgesBoard.logLines());
    }

    @Test
    public void touchSampleRate_isWrittenAsFullDecimalText_andNeverReadBack() {
        int[] rates = {120, -5, Integer.MIN_VALUE};
        for (int rate : rates) {
            BridgesBoard.writeFile(SCAN_FREQ, "");
            assertEquals(0, PowerManagerEx.nativeSetTouchSampleRate(rate));
            assertEquals(Integer.toString(rate), BridgesBoard.readFile(SCAN_FREQ));
        }
        BridgesBoard.clearLog();
        assertEquals(0, PowerManagerEx.nativeGetTouchSampleRate());
        assertEquals(0, BridgesBoard.logLines().length);
    }

    @Test
    public void homePad_writesItsDigit_andReturnsZeroWithoutTheAttribute() {
        assertEquals(0, PowerManagerEx.nativesetHomeKeyState(1));
        assertArrayEquals(new String[] {
            BridgesBoard.LOG_ERROR + " HomeKey-JNI: nativesetHomeKeyState is 1 \n",
            BridgesBoard.LOG_ERROR + " HomeKey-JNI: Failed setting last user activity: errno=2\n"},
            BridgesBoard.logLines());
        BridgesBoard.writeFile(HOME_PAD, "");
        assertEquals(0, PowerManagerEx.nativesetHomeKeyState(2));
        assertEquals("2", BridgesBoard.readFile(HOME_PAD));
    }
}
