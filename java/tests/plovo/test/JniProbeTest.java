package plovo.test;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

public class JniProbeTest {
    @Test
    public void nativeMethodAnswersAfterOnLoad() {
        assertEquals(0x00010006, JniProbe.onLoadVersion());
        assertEquals(42, JniProbe.add(40, 2));
        assertEquals(Integer.MIN_VALUE, JniProbe.add(Integer.MAX_VALUE, 1));
    }
}
