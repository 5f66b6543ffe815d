package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** gConfInit and getGconfValue in a real JVM, against the private GConf database. */
class GconfTest {
    static final String BASE = "/apps/xdgdirectory-test/";

    /** Longer than any stack buffer, with every width of character. */
    static final String LONG_VALUE = "x\u00e9\u4e16\ud83d\ude00".repeat(5000);

    @BeforeAll
    static void start() throws Exception {
        XdgDirectory.gConfInit();
        Session.setString(BASE + "long", LONG_VALUE);
    }

    static Stream<Arguments> seededKeys() {
        return Stream.of(
                Arguments.of("string", "Tango"),
                Arguments.of("empty", ""),
                // Blanks are never trimmed (all blanks, GConf's own files keep not).
                Arguments.of("space", "  a b  "),
                Arguments.of("bmp", "Gr\u00fc\u00dfe \u4e16\u754c"),
                Arguments.of("supplementary", "a\ud83d\ude00b\ud834\udd1e"),
                Arguments.of("int", null),
                Arguments.of("bool", null),
                Arguments.of("float", null),
                Arguments.of("list", null),
                Arguments.of("missing", null),
                Arguments.of("dir", null));
    }

    @ParameterizedTest(name = "[{0}]")
    @MethodSource("seededKeys")
    void answersAsExpected(String key, String expected) {
        assertEquals(expected, XdgDirectory.getGconfValue(BASE + key));
    }

    @Test
    void longValueComesBackWhole() {
        assertEquals(LONG_VALUE, XdgDirectory.getGconfValue(BASE + "long"));
    }

    @Test
    void initTwiceThenLookupsStillAnswer() {
        XdgDirectory.gConfInit();
        XdgDirectory.gConfInit();
        assertEquals("Tango", XdgDirectory.getGconfValue(BASE + "string"));
    }

    /** Keys that GConf would abort the process on; each could kill its JVM. */
    @ParameterizedTest(name = "[{0}]")
    @ValueSource(strings = {"", "bad key", "nokey", "/apps//xdgdirectory-test", BASE, "/apps/with space",
            "--null", "--too-long"})
    void invalidKeyIsNullInAChildJvm(String key) throws Exception {
        String argument = key.equals("--too-long") ? "/" + "k".repeat(4096) : key;
        assertEquals("null\n\"Tango\"\n", ChildJvm.lookups("gconf", argument, BASE + "string"));
    }

    /** GConf reports type mismatches and missing keys to no stream of the host's. */
    @Test
    void nothingReachesStderr() throws Exception {
        List<String> keys = List.of("int", "bool", "list", "missing", "dir", "string");
        String[] args = Stream.concat(Stream.of("gconf"), keys.stream().map(k -> BASE + k)).toArray(String[]::new);
        assertEquals("null\nnull\nnull\nnull\nnull\n\"Tango\"\n", ChildJvm.lookups(args));
    }

    @Test
    void nullKeyIsNull() {
        assertNull(XdgDirectory.getGconfValue(null));
    }
}
