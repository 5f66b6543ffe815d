package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.SplittableRandom;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Large and hostile input: every answer correct or null, in bounded time.
 * Where GConf is not installed, every GConf answer is null.
 */
class HostileInputTest {
    static final int MIB = 1 << 20;
    static final Duration BOUND = Duration.ofSeconds(10L * Session.slowdown());

    @BeforeAll
    static void start() {
        XdgDirectory.gConfInit();
    }

    @Test
    void mebibyteNamesAndKeysAreNull() {
        String huge = "X".repeat(MIB);
        assertTimeoutPreemptively(BOUND, () -> assertNull(XdgDirectory.getEnvironmentVariable(huge)));
        assertTimeoutPreemptively(BOUND, () -> assertNull(XdgDirectory.getGconfValue("/" + huge)));
        String components = "/a".repeat(MIB / 2);
        assertTimeoutPreemptively(BOUND, () -> assertNull(XdgDirectory.getGconfValue(components)));
    }

    @Test
    void mebibyteValuesComeBackWhole() {
        byte[] ascii = "v".repeat(MIB).getBytes(StandardCharsets.US_ASCII);
        byte[] supplementary = "\ud83d\ude00".repeat(MIB / 4).getBytes(StandardCharsets.UTF_8);
        byte[] latin1 = "\u00e9".repeat(MIB).getBytes(StandardCharsets.ISO_8859_1);
        for (byte[] value : List.of(ascii, supplementary, latin1)) {
            TestEnvironment.set("XDG_T_HUGE", value);
            String expected = new String(value, StandardCharsets.UTF_8);
            assertTimeoutPreemptively(BOUND,
                    () -> assertEquals(expected, XdgDirectory.getEnvironmentVariable("XDG_T_HUGE")));
        }
        TestEnvironment.set("XDG_T_HUGE", (byte[]) null);
    }

    @Test
    void sixtyFourKibGconfValuesComeBackWhole() throws Exception {
        assumeTrue(Session.gconfInstalled(), "GConf is not installed here");
        // The first value is the key's first lookup; the second shows once the
        // kept answer is renewed.
        for (String value : List.of("g".repeat(64 * 1024), "\u4e16\ud834\udd1e".repeat(64 * 1024 / 7))) {
            Session.setString(GconfTest.BASE + "large", value);
            String key = GconfTest.BASE + "large";
            assertTimeoutPreemptively(BOUND.multipliedBy(2), () -> assertTrue(
                    Session.poll(BOUND.toSeconds(), () -> value.equals(XdgDirectory.getGconfValue(key))) >= 0,
                    "the value set never showed"));
        }
    }

    /** Random bytes that are mostly not UTF-8: the answer is Java's own decoding of them. */
    @Test
    void bytesThatAreNotUtf8DecodeAsJavaDecodesThem() {
        SplittableRandom random = new SplittableRandom(42);
        List<byte[]> values = new ArrayList<>();
        byte[] everyByte = new byte[255];
        for (int i = 0; i < everyByte.length; i++) {
            everyByte[i] = (byte) (i + 1);
        }
        values.add(everyByte);
        for (int i = 0; i < 3000; i++) {
            byte[] value = new byte[1 + random.nextInt(64)];
            for (int j = 0; j < value.length; j++) {
                // C0 80 and three-byte surrogate forms are kept as modified
                // UTF-8, where Java's decoder would replace them: leave out
                // their lead bytes, C0 and ED, and NUL, which ends a C string.
                int b;
                do {
                    b = random.nextInt(256);
                } while (b == 0 || b == 0xC0 || b == 0xED);
                value[j] = (byte) b;
            }
            values.add(value);
        }
        assertTimeoutPreemptively(BOUND, () -> {
            for (byte[] value : values) {
                TestEnvironment.set("XDG_T_RANDOM", value);
                assertEquals(new String(value, StandardCharsets.UTF_8),
                        XdgDirectory.getEnvironmentVariable("XDG_T_RANDOM"), () -> hex(value));
            }
        });
        TestEnvironment.set("XDG_T_RANDOM", (byte[]) null);
    }

    /** Every class of key that GConf refuses, and odd keys it accepts, all in one child JVM. */
    @Test
    void everyInvalidKeyClassIsNull() throws Exception {
        List<String> keys = new ArrayList<>(List.of(
                "", "nokey", "bad key",                   // no leading slash
                "/apps//xdgdirectory-test",               // two slashes in a row
                "/apps/xdgdirectory-test/",               // a trailing slash
                "/apps/.hidden", "/apps/..",              // a period after a slash
                "/apps/caf\u00e9", "/apps/\ud83d\ude00",  // not ASCII
                "--escaped=/apps/a\\u0000b"));            // U+0000, C0 80 in modified UTF-8
        for (char c : " \t\r\n\"$&<>,+=#!()'|{}[]?~`;%\\".toCharArray()) {
            keys.add("/apps/a" + c + "b");                // each character GConf refuses
        }
        keys.addAll(List.of("/", "/apps/a\u0001b", "/apps/a*b@c:d")); // accepted by GConf, hold nothing
        List<String> args = new ArrayList<>(List.of("gconf"));
        args.addAll(keys);
        args.add(GconfTest.BASE + "string");
        String stdout = ChildJvm.lookups(args.toArray(String[]::new));
        String last = Session.gconfInstalled() ? "\"Tango\"\n" : "null\n";
        assertEquals("null\n".repeat(keys.size()) + last, stdout);
        System.out.println("invalid and odd keys tried: " + keys.size());
    }

    private static String hex(byte[] bytes) {
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) {
            out.append(String.format("%02x", b & 0xff));
        }
        return out.toString();
    }
}
