package qor.epd;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import org.junit.After;
import org.junit.Before;
import org.junit.Test;
import qor.bridgestest.BridgesBoard;

public class WindowManagerServiceExTest {
    @Before
    public void setUp() {
        BridgesBoard.open();
    }

    @After
    public void tearDown() {
        BridgesBoard.close();
    }

    @Test
    public void methods_reachTheComposerWithTheirArguments_andLogTheirTexts() {
        WindowManagerServiceEx.forceApplyEinkUpdateMode(34);
        WindowManagerServiceEx.nativeQuickRefresh(34);
        WindowManagerServiceEx.setIAFWhiteScreen(-1);
        assertArrayEquals(new String[] {
            "forceApplyEinkUpdateMode 34", "forceApplyEinkUpdateMode 34", "setIAF_WhiteScreen -1"},
            BridgesBoard.composerCalls());
        assertArrayEquals(new String[] {
            BridgesBoard.LOG_ERROR + " WMSEx-JNI: Java_qor_epd_WindowManagerServiceEx_forceApplyEinkUpdateMode",
            BridgesBoard.LOG_DEBUG + " WMSEx-JNI: Java_qor_epd_WindowManagerServiceEx_QuickRefresh",
            BridgesBoard.LOG_ERROR + " WMSEx-JNI: Java_qor_epd_WindowManagerServiceEx_setIAF_WhiteScreen"},
            BridgesBoard.logLines());
        assertEquals(0, BridgesBoard.composerCallerRefs());
    }

    @Test
    public void isDoneUpdateDirtyArea_returnsTheComposerAnswerUnchanged() {
        for (int answer : new int[] {0, 1, -3}) {
            BridgesBoard.setDoneUpdateDirtyArea(answer);
            assertEquals(answer, WindowManagerServiceEx.isDoneUpdateDirtyArea());
        }
    }

    @Test
    public void withoutComposer_isDoneAnswersZeroAndNothingIsSent() {
        BridgesBoard.setComposerMissing(true);
        WindowManagerServiceEx.nativeQuickRefresh(2);
        assertEquals(0, WindowManagerServiceEx.isDoneUpdateDirtyArea());
        assertEquals(0, BridgesBoard.composerCalls().length);
    }
}
