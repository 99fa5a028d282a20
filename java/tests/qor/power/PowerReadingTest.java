package qor.power;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import org.junit.After;
import org.junit.Before;
import org.junit.Test;
import qor.bridgestest.BridgesBoard;

public class PowerReadingTest {
    private static final String IDLE = "/sys/power/state-idle";

    @Before
    public void setUp() {
        BridgesBoard.open();
    }

    @After
    public void tearDown() {
        BridgesBoard.close();
    }

    @Test
    public void idle_writesItsDigitEveryTime() {
        String[][] cases = {{"1", "1"}, {"1", "1"}, {"0", "0"}, {"5", ""}};
        for (String[] c : cases) {
            BridgesBoard.writeFile(IDLE, "");
            assertEquals(0, PowerReading.nativeSetPowerStateIdle(Integer.parseInt(c[0])));
            assertEquals("state " + c[0], c[1], BridgesBoard.readFile(IDLE));
        }
    }

    @Test
    public void missingIdleFile_isLoggedAndStillReturnsZero() {
        assertEquals(0, PowerReading.nativeSetPowerStateIdle(0));
        assertArrayEquals(new String[] {
            BridgesBoard.LOG_ERROR + " PowerManagerEx-JNI: nativeSetPowerStateIdle is 0 \n",
            BridgesBoard.LOG_ERROR + " PowerManagerEx-JNI: Failed open POWER_STATE_IDLE_DEV: errno=2\n"},
            BridgesBoard.logLines());
    }
}
