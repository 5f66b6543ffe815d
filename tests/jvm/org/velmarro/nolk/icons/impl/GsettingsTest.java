package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.SplittableRandom;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * getGconfValue where GConf has no value: the GSettings key GNOME maps the
 * GConf key to, against the real dconf of the private session, the system's
 * schemas and map, and the tests' own (tests/gsettings, first in
 * XDG_DATA_DIRS).  Where GConf is not installed, GSettings answers alone.
 */
class GsettingsTest {
    static final String T = "/apps/xdgtest/";
    static final String FIXED = "org.velmarro.xdgtest.fixed";
    static final String INTERFACE = "org.gnome.desktop.interface";
    static final String UNICODE = "Gr\u00fc\u00dfe \u4e16\u754c";

    static long sigpipe;

    @BeforeAll
    static void start() {
        assumeTrue(Session.busAvailable() && Session.gsettingsAvailable(), "no bus to run dconf on, or no GIO");
        XdgDirectory.gConfInit();
        sigpipe = TestEnvironment.sigpipeHandler();
    }

    /** GIO ignores SIGPIPE when its sockets first start; the library puts the JVM's handler back. */
    @AfterAll
    static void signalDispositionsAreAsTheyWere() {
        assertEquals(sigpipe, TestEnvironment.sigpipeHandler(), "SIGPIPE's disposition was changed");
    }

    static Stream<Arguments> testMap() {
        boolean gconf = Session.gconfInstalled();
        return Stream.of(
                Arguments.of("schema default, nothing set", T + "text", "fixed-default"),
                Arguments.of("text beyond ASCII", T + "unicode", UNICODE),
                Arguments.of("empty string", T + "empty", ""),
                Arguments.of("enum key", T + "choice", "second"),
                Arguments.of("int key", T + "number", null),
                Arguments.of("bool key", T + "flag", null),
                Arguments.of("string list key", T + "names", null),
                Arguments.of("key missing from its schema", T + "missing_key", null),
                Arguments.of("schema not installed", T + "missing_schema", null),
                Arguments.of("fixed-path schema at its own path", T + "own_path", "fixed-default"),
                Arguments.of("fixed-path schema given another path", T + "other_path", null),
                Arguments.of("relocatable schema at a path", T + "relocated", "relocated-default"),
                Arguments.of("relocatable schema without a path", T + "no_path", null),
                Arguments.of("path with two slashes in a row", T + "bad_path", null),
                Arguments.of("path without slashes", T + "path_without_slashes", null),
                Arguments.of("under the remark that disables the theme keys", T + "under_the_remark", "under-the-remark"),
                Arguments.of("commented out for another reason", T + "commented_out", null),
                Arguments.of("mapped twice in one file: the first wins", T + "duplicate", UNICODE),
                Arguments.of("mapped in two files: the first file wins", T + "across_files", "second"),
                Arguments.of("mapped in the second file only", T + "only_in_b", "relocated-default"),
                Arguments.of("the first folder of XDG_DATA_DIRS wins",
                        "/desktop/gnome/interface/cursor_blink_time", "the-tests-map-first"),
                Arguments.of("GConf's string wins", GconfTest.BASE + "space", gconf ? "  a b  " : "gsettings-string"),
                Arguments.of("GConf's int: null, and GSettings is not asked", GconfTest.BASE + "int",
                        gconf ? null : "gsettings-int"),
                Arguments.of("not mapped", T + "unmapped", null),
                Arguments.of("system map, commented out for another reason", "/desktop/gnome/interface/cursor_blink",
                        null));
    }

    @ParameterizedTest(name = "[{0}]")
    @MethodSource("testMap")
    void answersFromTheTestsMap(String what, String key, String expected) {
        assertEquals(expected, XdgDirectory.getGconfValue(key), what);
    }

    /** The system's map and schemas: what the gsettings tool reads is the answer. */
    @ParameterizedTest(name = "[{0}]")
    @MethodSource("systemMap")
    void answersFromTheSystemsMap(String key, String schema, String gsettingsKey) throws Exception {
        String expected = Session.gsetting(schema, gsettingsKey);
        assertNotNull(expected);
        assertEquals(expected, XdgDirectory.getGconfValue(key));
    }

    static Stream<Arguments> systemMap() {
        return Stream.of(
                // The four keys commented out under the remark: they map all the same.
                Arguments.of("/desktop/gnome/interface/gtk_theme", INTERFACE, "gtk-theme"),
                Arguments.of("/desktop/gnome/peripherals/mouse/cursor_theme", INTERFACE, "cursor-theme"),
                Arguments.of("/desktop/gnome/interface/font_name", INTERFACE, "font-name"),
                // Lines as they stand.
                Arguments.of("/desktop/gnome/interface/gtk_key_theme", INTERFACE, "gtk-key-theme"),
                Arguments.of("/apps/metacity/general/button_layout", "org.gnome.desktop.wm.preferences",
                        "button-layout"));
    }

    /** The key this class exists to read: the default, then what the user sets. */
    @Test
    void iconThemeFollowsTheUsersSetting() throws Exception {
        String key = "/desktop/gnome/interface/icon_theme";
        assertEquals(Session.gsetting(INTERFACE, "icon-theme"), XdgDirectory.getGconfValue(key));
        Session.setGsetting(INTERFACE, "icon-theme", "Tango-set-by-test");
        assertEquals("Tango-set-by-test", Session.awaited(key, "Tango-set-by-test"));
    }

    /**
     * A change made while the JVM asks nothing is brought in by the renewer,
     * woken by dconf's own change signal, not by a lookup: the first lookup
     * after it already answers the new value (a lookup only reads what is
     * kept, and wakes the renewer only after answering).
     */
    @Test
    void aChangeMadeWhileNothingAsksIsThereAtTheNextLookup() throws Exception {
        String key = "/desktop/gnome/interface/icon_theme";
        for (String value : List.of("changed-while-quiet", "changed-again-while-quiet")) {
            XdgDirectory.getGconfValue(key);
            // The renewal that lookup may have asked for is over.
            Thread.sleep(300);
            Session.setGsetting(INTERFACE, "icon-theme", value);
            // Nothing asks meanwhile: this is the renewer's time to react,
            // far more than it needs, scaled for an emulator.
            Thread.sleep(2000L * Session.slowdown());
            assertEquals(value, XdgDirectory.getGconfValue(key));
        }
    }

    /**
     * A change made elsewhere shows, with nothing iterating a main loop, and
     * each one: a lookup answers the value before or the new one, never
     * another.
     */
    @Test
    void eachChangeMadeElsewhereShows() throws Exception {
        assertEquals("not yet set", XdgDirectory.getGconfValue(T + "changing"));
        String before = "not yet set";
        for (String value : List.of("first change", "second change", "caf\u00e9 \ud83d\ude00")) {
            Session.setGsetting(FIXED, "changing", value);
            String previous = before;
            assertTrue(Session.poll(30, () -> {
                String answer = XdgDirectory.getGconfValue(T + "changing");
                assertTrue(answer.equals(previous) || answer.equals(value), answer);
                return answer.equals(value);
            }) >= 0, value + " never showed");
            before = value;
        }
    }

    /**
     * The user database rewritten (dconf's service writes it anew and renames
     * it into place at each change) while four threads look the key up: every
     * answer is the value before or one of the values written, and the last
     * write comes to show.
     */
    @Test
    void userDatabaseRewrittenWhileLookupsRun() throws Exception {
        String key = T + "rewritten";
        Session.setGsetting(FIXED, "rewritten", "rewrite 0");
        java.util.Set<String> allowed = java.util.concurrent.ConcurrentHashMap.newKeySet();
        allowed.add("rewrite 0");
        for (int i = 1; i <= 100; i++) {
            allowed.add("rewrite " + i);
        }
        java.util.concurrent.atomic.AtomicBoolean writing = new java.util.concurrent.atomic.AtomicBoolean(true);
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            List<Future<Long>> readers = new ArrayList<>();
            for (int t = 0; t < 4; t++) {
                readers.add(pool.submit(() -> {
                    long reads = 0;
                    while (writing.get()) {
                        String answer = XdgDirectory.getGconfValue(key);
                        assertTrue(allowed.contains(answer), answer);
                        reads++;
                    }
                    return reads;
                }));
            }
            Session.changeGsettingRepeatedly(FIXED, "rewritten", "rewrite", 100);
            writing.set(false);
            long reads = 0;
            for (Future<Long> reader : readers) {
                reads += reader.get(60, TimeUnit.SECONDS);
            }
            System.out.println("gsettings: " + reads + " lookups while the database was rewritten 100 times");
        } finally {
            writing.set(false);
            pool.shutdownNow();
        }
        assertEquals("rewrite 100", Session.awaited(key, "rewrite 100"));
    }

    /**
     * The map follows its files: a folder put in front of XDG_DATA_DIRS
     * in-process shows at the next call, a map file added to it or removed
     * from it within a second.
     */
    @Test
    void mapFollowsXdgDataDirsAndItsFiles() throws Exception {
        java.nio.file.Path data = java.nio.file.Files.createTempDirectory("late-map");
        java.nio.file.Path folder = java.nio.file.Files.createDirectories(data.resolve("GConf/gsettings"));
        java.nio.file.Files.writeString(folder.resolve("late.convert"), "[" + FIXED + "]\ntext = /apps/late/first\n");
        String original = System.getenv("XDG_DATA_DIRS");
        try {
            assertEquals(null, XdgDirectory.getGconfValue("/apps/late/first"));
            TestEnvironment.set("XDG_DATA_DIRS", data + ":" + original);
            assertEquals("fixed-default", Session.awaited("/apps/late/first", "fixed-default"));
            java.nio.file.Path added = java.nio.file.Files.writeString(folder.resolve("more.convert"),
                    "[" + FIXED + "]\nunicode = /apps/late/added\n");
            assertTrue(Session.poll(3, () -> UNICODE.equals(XdgDirectory.getGconfValue("/apps/late/added"))) >= 0,
                    "an added map file did not show");
            java.nio.file.Files.delete(added);
            assertTrue(Session.poll(3, () -> XdgDirectory.getGconfValue("/apps/late/added") == null) >= 0,
                    "a removed map file still answered");
        } finally {
            TestEnvironment.set("XDG_DATA_DIRS", original);
            java.nio.file.Files.deleteIfExists(folder.resolve("late.convert"));
            java.nio.file.Files.deleteIfExists(folder.resolve("more.convert"));
            java.nio.file.Files.delete(folder);
            java.nio.file.Files.delete(folder.getParent());
            java.nio.file.Files.delete(data);
        }
        assertEquals(null, Session.awaited("/apps/late/first", null));
    }

    /** Every case that would abort or print, in a child JVM that lives on a while: stderr empty. */
    @Test
    void nothingAbortsAndNothingIsPrinted() throws Exception {
        List<String> args = new ArrayList<>(List.of("gconf"));
        testMap().forEach(arguments -> args.add((String) arguments.get()[1]));
        String stdout = ChildJvm.create().privateSession().option("-Dxdg.linger.ms=1500")
                .clean(ChildLookup.class, args.toArray(String[]::new));
        StringBuilder expected = new StringBuilder();
        testMap().forEach(arguments -> expected.append(ChildLookup.escape((String) arguments.get()[2])).append('\n'));
        assertEquals(expected.toString(), stdout);
    }

    /** 32 threads mixing GConf-, GSettings- and environment-answered lookups, every answer checked. */
    @Test
    void threadsMixingTheSources() throws Exception {
        Map<String, String> answers = new java.util.HashMap<>();
        testMap().forEach(arguments -> answers.put((String) arguments.get()[1], (String) arguments.get()[2]));
        answers.put(GconfTest.BASE + "bmp", Session.gconfInstalled() ? "Gr\u00fc\u00dfe \u4e16\u754c" : null);
        List<String> keys = new ArrayList<>(answers.keySet());
        ExecutorService pool = Executors.newFixedThreadPool(32);
        CountDownLatch go = new CountDownLatch(1);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            for (int t = 0; t < 32; t++) {
                SplittableRandom random = new SplittableRandom(t);
                results.add(pool.submit(() -> {
                    go.await();
                    for (int i = 0; i < 300; i++) {
                        if (random.nextInt(4) == 0) {
                            assertEquals("upper", XdgDirectory.getEnvironmentVariable("XDG_T_UPPER"));
                        } else {
                            String key = keys.get(random.nextInt(keys.size()));
                            assertEquals(answers.get(key), XdgDirectory.getGconfValue(key), key);
                        }
                    }
                    return 300;
                }));
            }
            go.countDown();
            int checked = 0;
            for (Future<Integer> result : results) {
                checked += result.get(120, TimeUnit.SECONDS);
            }
            System.out.println("gsettings: checked " + checked + " answers from 32 threads");
        } finally {
            pool.shutdownNow();
        }
    }
}
