package qor.pstate;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import org.junit.After;
import org.junit.Before;
import org.junit.Test;
import qor.bridgestest.BridgesBoard;

public class PowerStateTest {
    private static final String GOVERNOR = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";

    @Before
    public void setUp() {
        BridgesBoard.open();
    }

    @After
    public void tearDown() {
        BridgesBoard.close();
    }

    @Test
    public void boost_writesTheGovernorName() {
        String[][] cases = {{"0", "interactive"}, {"1", "performance"}, {"2", ""}};
        for (String[] c : cases) {
            BridgesBoard.writeFile(GOVERNOR, "");
            assertEquals(0, PowerState.nativeSetCpuBoostEx(Integer.parseInt(c[0])));
            assertEquals("boost " + c[0], c[1], BridgesBoard.readFile(GOVERNOR));
        }
    }

    @Test
    public void unwritableGovernor_isLoggedAndStillReturnsZero() {
        BridgesBoard.makeDirs(GOVERNOR);
        assertEquals(0, PowerState.nativeSetCpuBoostEx(1));
        assertArrayEquals(new String[] {
            BridgesBoard.LOG_ERROR + " PowerManagerEx-JNI: nativeSetCpuBoostEx is 1 \n",
            BridgesBoard.LOG_ERROR + " PowerManagerEx-JNI: Failed open CPU_GOVERNOR_PATH: errno=21\n"},
            BridgesBoard.logLines());
    }
}
