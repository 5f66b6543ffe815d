package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** getEnvironmentVariable in a real JVM, on variables the launcher set as raw bytes. */
class EnvironmentTest {
    /** Name asked for; expected answer; whether it must equal Java's own UTF-8 decoding. */
    static Stream<Arguments> launcherVariables() {
        return Stream.of(
                Arguments.of("XDG_T_UNSET", null, false),
                Arguments.of("XDG_T_EMPTY", null, false),
                Arguments.of("", null, false),
                Arguments.of("XDG_T_SPACE", " ", true),
                Arguments.of("XDG_T_EQUALS", "a=b=c", true),
                Arguments.of("XDG_T_EQUALS=a", null, false),
                Arguments.of("XDG_T_UPPER", "upper", true),
                Arguments.of("xdg_t_upper", null, false),
                Arguments.of("XDG_T_BMP", "Gr\u00fc\u00dfe \u4e16\u754c", true),
                Arguments.of("XDG_T_SUPPLEMENTARY", "a\ud83d\ude00b\ud834\udd1e", true),
                Arguments.of("XDG_T_LATIN1", "caf\ufffd", true),
                Arguments.of("XDG_T_TRUNCATED", "ab\ufffd", true),
                Arguments.of("XDG_T_INVALID_MIX", "\ufffd\ufffdx\ud83d\ude00\ufffd", true),
                // Valid modified UTF-8 passes unchanged, where Java's UTF-8 decoder would not.
                Arguments.of("XDG_T_SURROGATE_FORMS", "\ud83d\ude00", false),
                Arguments.of("XDG_T_MODIFIED_NUL", "a\u0000b", false));
    }

    @ParameterizedTest(name = "[{0}]")
    @MethodSource("launcherVariables")
    void answersAsExpected(String name, String expected, boolean sameAsUtf8Decoding) throws IOException {
        String answer = XdgDirectory.getEnvironmentVariable(name);
        assertEquals(expected, answer);
        if (sameAsUtf8Decoding) {
            byte[] raw = rawEnvironment().get(name);
            assertEquals(new String(raw, StandardCharsets.UTF_8), answer);
        }
    }

    @Test
    void changeMadeInProcessShowsInTheNextCall() {
        TestEnvironment.set("XDG_T_CHANGING", "first");
        assertEquals("first", XdgDirectory.getEnvironmentVariable("XDG_T_CHANGING"));
        TestEnvironment.set("XDG_T_CHANGING", new byte[] {'b', (byte) 0xf0, (byte) 0x9f, (byte) 0x98, (byte) 0x80});
        assertEquals("b\ud83d\ude00", XdgDirectory.getEnvironmentVariable("XDG_T_CHANGING"));
        TestEnvironment.set("XDG_T_CHANGING", (byte[]) null);
        assertNull(XdgDirectory.getEnvironmentVariable("XDG_T_CHANGING"));
    }

    @Test
    void nullNameIsNullInAChildJvm() throws Exception {
        assertEquals("null\n\"upper\"\n", ChildJvm.lookups("env", "--null", "XDG_T_UPPER"));
    }

    /** The environment this process was started with, as raw bytes. */
    private static Map<String, byte[]> rawEnvironment() throws IOException {
        byte[] all = Files.readAllBytes(Path.of("/proc/self/environ"));
        Map<String, byte[]> entries = new HashMap<>();
        int start = 0;
        for (int i = 0; i < all.length; i++) {
            if (all[i] != 0) {
                continue;
            }
            int equals = start;
            while (equals < i && all[equals] != '=') {
                equals++;
            }
            String name = new String(all, start, equals - start, StandardCharsets.ISO_8859_1);
            byte[] value = new byte[Math.max(0, i - equals - 1)];
            System.arraycopy(all, Math.min(equals + 1, i), value, 0, value.length);
            entries.put(name, value);
            start = i + 1;
        }
        return entries;
    }
}
