package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.SplittableRandom;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * GSettings-answered lookups under hostile settings, each in a child JVM with
 * a private session (bus, dconf) of its own: a broken or missing backend, a
 * dconf database that is garbage, a hostile XDG_DATA_DIRS, hostile map files.
 * Every answer is the right one or null, the JVM lives, stderr stays empty.
 */
class HostileSettingsTest {
    static final String T = "/apps/xdgtest/";
    static final String FIXED = "org.velmarro.xdgtest.fixed";
    static final List<String> KEYS = List.of(T + "text", T + "changing", T + "relocated", T + "number");

    static Path scratch;
    static String testData;

    @BeforeAll
    static void start() throws IOException {
        assumeTrue(Session.busAvailable() && Session.gsettingsAvailable(), "no bus to run dconf on, or no GIO");
        scratch = Files.createTempDirectory("hostile-settings");
        testData = System.getenv("XDG_DATA_DIRS").split(":")[0];
    }

    @AfterAll
    static void removeScratch() throws IOException {
        if (scratch == null) {
            return;
        }
        try (Stream<Path> paths = Files.walk(scratch)) {
            paths.sorted((a, b) -> b.compareTo(a)).forEach(path -> path.toFile().delete());
        }
    }

    /** The child's answers for KEYS (and any more keys), one line each; stderr empty. */
    private static List<String> lookUp(ChildJvm child, String... more) throws Exception {
        return lookUpAllowing(child, "", more);
    }

    /**
     * The child's answers; every line on stderr must start with {@code stderrLines}
     * (where empty, stderr must be empty).
     */
    private static List<String> lookUpAllowing(ChildJvm child, String stderrLines, String... more) throws Exception {
        List<String> args = new ArrayList<>(List.of("gconf"));
        args.addAll(KEYS);
        args.addAll(List.of(more));
        long start = System.nanoTime();
        if (!stderrLines.isEmpty()) {
            child.allowStderrLines(stderrLines);
        }
        String stdout = child.privateSession().gsetting(FIXED, "changing", "seeded")
                .clean(ChildLookup.class, args.toArray(String[]::new));
        System.out.printf("%.2f s%n", (System.nanoTime() - start) / 1e9);
        return stdout.lines().collect(java.util.stream.Collectors.toList());
    }

    private static final List<String> RIGHT = List.of("\"fixed-default\"", "\"seeded\"", "\"relocated-default\"", "null");
    private static final List<String> DEFAULTS =
            List.of("\"fixed-default\"", "\"not yet set\"", "\"relocated-default\"", "null");

    @Test
    void asTheSessionHasIt() throws Exception {
        assertEquals(RIGHT, lookUp(ChildJvm.create()));
    }

    /** No GIO module at all: GLib falls back to its memory backend, and the defaults answer. */
    @Test
    void noDconfBackend() throws Exception {
        Path empty = Files.createDirectories(scratch.resolve("no-modules"));
        assertEquals(DEFAULTS, lookUp(ChildJvm.create().wrapper(List.of("env", "GIO_MODULE_DIR=" + empty))));
    }

    /** A backend that does not exist: GLib says so (quietly, here) and uses another. */
    @Test
    void backendThatDoesNotExist() throws Exception {
        List<String> answers = lookUp(ChildJvm.create().wrapper(List.of("env", "GSETTINGS_BACKEND=no-such-backend")));
        assertTrue(answers.equals(RIGHT) || answers.equals(DEFAULTS), answers.toString());
    }

    /** The user database replaced before the JVM starts: read as empty, so the defaults answer. */
    @Test
    void userDatabaseGarbageEmptyOrTruncated() throws Exception {
        byte[] garbage = new byte[8192];
        new SplittableRandom(7).nextBytes(garbage);
        Path garbageFile = Files.write(scratch.resolve("garbage"), garbage);
        for (String replace : List.of("cp " + garbageFile + " \"$db\"", ": > \"$db\"", "truncate -s 64 \"$db\"")) {
            String script = "db=$XDG_CONFIG_HOME/dconf/user; " + replace + " && exec \"$@\"";
            assertEquals(DEFAULTS, lookUp(ChildJvm.create().wrapper(List.of("sh", "-c", script, "sh"))), replace);
        }
    }

    /**
     * GSETTINGS_SCHEMA_DIR as GLib reads it, each entry: empty (no entry at
     * all), and a FIFO as the schemas file of an empty entry (the working
     * folder's), a relative one, one past the 1,024th and one over 3,072
     * bytes.  Where a FIFO is, GSettings is not asked, and the lookups answer
     * at once; the JVM was killed by the empty value, and held for ever by
     * each of the others.
     */
    static Stream<Arguments> schemaDirs() {
        List<String> nulls = List.of("null", "null", "null", "null");
        String padded = "fifo-schemas" + "/.".repeat(1600);
        return Stream.of(
                Arguments.of("empty", "", RIGHT),
                Arguments.of("an empty entry", "/nonexistent/xdgtest::/nonexistent/xdgtest", nulls),
                Arguments.of("relative", "fifo-schemas", nulls),
                Arguments.of("past the 1,024th", "/nonexistent/xdgtest:".repeat(1100) + "fifo-schemas", nulls),
                Arguments.of("over 3,072 bytes", padded, nulls));
    }

    @ParameterizedTest(name = "[{0}]")
    @MethodSource("schemaDirs")
    void schemaDirsAsGlibReadsThem(String what, String schemaDirs, List<String> expected) throws Exception {
        // The child works in a folder holding a FIFO named as a schemas file,
        // and a folder holding another.
        Path folder = Files.createDirectories(scratch.resolve("schema-dirs"));
        Path nested = Files.createDirectories(folder.resolve("fifo-schemas"));
        for (Path fifo : List.of(folder.resolve("gschemas.compiled"), nested.resolve("gschemas.compiled"))) {
            if (!Files.exists(fifo)) {
                XsettingsScenario.run(Session.tool("mkfifo", fifo.toString()));
            }
        }
        String script = "cd \"$1\" && shift && exec \"$@\"";
        // (Named for the JVM alone: the session's own gsettings would meet it too.)
        assertEquals(expected, lookUp(ChildJvm.create().wrapper(List.of("sh", "-c", script, "sh", folder.toString(),
                "env", "GSETTINGS_SCHEMA_DIR=" + schemaDirs))), what);
    }

    /**
     * dconf's profile read as dconf reads it, every line: a system-db: and a
     * service-db: line whose database is a FIFO (reached through "..", as
     * dconf joins the name to its folder), a file-db: line ending in a form
     * feed (white space to dconf), a FIFO named after 64 KiB of comments, and a
     * line longer than 64 KiB.  The schemas' defaults answer, at once; each
     * but the last held the lookup for ever.
     */
    static Stream<Arguments> profiles() {
        String up = "../".repeat(24);
        return Stream.of(
                Arguments.of("system-db:", "system-db:" + up + "%s\n"),
                Arguments.of("service-db:", "user-db:user\nservice-db:" + up + "%s\n"),
                Arguments.of("a form feed at the end", "user-db:user\nfile-db:/%s \u000c\n"),
                Arguments.of("after 64 KiB", "user-db:user\n" + "# a comment\n".repeat(7000) + "file-db:/%s\n"),
                Arguments.of("a line over 64 KiB", "user-db:user\n#" + "x".repeat(70_000) + "\n"));
    }

    @ParameterizedTest(name = "[{0}]")
    @MethodSource("profiles")
    void everyLineOfDconfsProfile(String what, String lines) throws Exception {
        Path fifo = scratch.resolve("profile-database-fifo");
        if (!Files.exists(fifo)) {
            XsettingsScenario.run(Session.tool("mkfifo", fifo.toString()));
        }
        // (Named without its leading '/': after the folder and the "..", or after file-db:'s own.)
        Path profile = Files.writeString(scratch.resolve("profile-" + what.replaceAll("[^a-z0-9]", "")),
                String.format(lines, fifo.toString().substring(1)));
        // Named for the JVM alone (the session's own gsettings would meet it
        // too), with the dconf service's folder there for ".." to climb from.
        String script = "mkdir -p \"$XDG_RUNTIME_DIR/dconf-service\" && exec \"$@\"";
        assertEquals(DEFAULTS, lookUp(ChildJvm.create().wrapper(List.of("sh", "-c", script, "sh", "env",
                "DCONF_PROFILE=" + profile))), what);
    }

    /**
     * DCONF_PROFILE naming a profile that is not there (empty, a name no
     * folder holds, a path to nothing): dconf would print "unable to open
     * named profile" and answer from no database at all.  The schemas'
     * defaults answer, and nothing is printed (the child's stderr is held
     * empty).
     */
    @ParameterizedTest(name = "[{0}]")
    @ValueSource(strings = {"", "no-such-profile", "/nonexistent/xdgtest/profile"})
    void aProfileThatIsNotThereAnswersTheDefaultsSilently(String named) throws Exception {
        assertEquals(DEFAULTS, lookUp(ChildJvm.create().wrapper(List.of("env", "DCONF_PROFILE=" + named))));
    }

    /**
     * The tests' compiled schemas damaged in one byte, the first whose damage
     * makes GLib's own gsettings crash on the relocatable schema's key:
     * looked up, nothing is printed and the JVM lives (GLib's own checks
     * printed four criticals).  Where the damage was found: with the host's
     * gsettings, on the host's architecture (s390x's GLib, reading the same
     * bytes another way, crashes inside its own code).
     */
    @Test
    void damagedSchemasPrintNothing() throws Exception {
        assumeTrue(!Session.emulated(), "the damage is found with the host's gsettings, of another architecture");
        Path data = scratch.resolve("damaged-data");
        Path schemas = Files.createDirectories(data.resolve("glib-2.0/schemas")).resolve("gschemas.compiled");
        Files.createDirectories(data.resolve("GConf/gsettings"));
        try (Stream<Path> maps = Files.list(Path.of(testData, "GConf/gsettings"))) {
            for (Path map : maps.collect(java.util.stream.Collectors.toList())) {
                Files.copy(map, data.resolve("GConf/gsettings").resolve(map.getFileName()));
            }
        }
        byte[] bytes = Files.readAllBytes(Path.of(testData, "glib-2.0/schemas/gschemas.compiled"));
        int damagedAt = -1;
        for (int at = 0; at < bytes.length && damagedAt < 0; at++) {
            byte[] damaged = bytes.clone();
            damaged[at] ^= 0x40;
            Files.write(schemas, damaged);
            ProcessBuilder gsettings = Session.tool("gsettings", "get",
                    "org.velmarro.xdgtest.relocatable:/org/velmarro/xdgtest/place/", "name");
            gsettings.environment().put("XDG_DATA_DIRS", data.toString());
            gsettings.environment().put("GSETTINGS_BACKEND", "memory");
            Process process = gsettings.redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
            if (process.waitFor() >= 128) {
                damagedAt = at;
            }
        }
        assertTrue(damagedAt >= 0, "no damage of one byte makes GLib's gsettings crash");
        List<String> answers = lookUp(ChildJvm.create().wrapper(List.of("env",
                "XDG_DATA_DIRS=" + data + ":" + System.getenv("XDG_DATA_DIRS"))));
        System.out.println("byte " + damagedAt + " damaged: " + answers);
        assertEquals(KEYS.size(), answers.size());
    }

    /**
     * A FIFO where GLib or dconf opens a file, blocking: the user's database
     * (what the user set cannot be read: the schemas' defaults answer, as
     * where it is missing), dconf's profile (likewise), and the compiled
     * schemas of the first data folder (GSettings is not asked: null).  Each
     * lookup would wait in its open for ever.
     */
    @Test
    void fifosWhereGlibAndDconfOpenFiles() throws Exception {
        String database = "db=$XDG_CONFIG_HOME/dconf/user; rm -f \"$db\" && mkfifo \"$db\" && exec \"$@\"";
        assertEquals(DEFAULTS, lookUp(ChildJvm.create().wrapper(List.of("sh", "-c", database, "sh"))), "the database");
        // Named for the JVM alone (the session's own gsettings would meet them too).
        Path profile = scratch.resolve("profile-fifo");
        XsettingsScenario.run(Session.tool("mkfifo", profile.toString()));
        assertEquals(DEFAULTS, lookUp(ChildJvm.create().wrapper(List.of("env", "DCONF_PROFILE=" + profile))),
                "the profile");
        Path schemas = Files.createDirectories(scratch.resolve("fifo-data/glib-2.0/schemas"));
        XsettingsScenario.run(Session.tool("mkfifo", schemas.resolve("gschemas.compiled").toString()));
        assertEquals(List.of("null", "null", "null", "null"), lookUp(ChildJvm.create().wrapper(List.of("env",
                "XDG_DATA_DIRS=" + scratch.resolve("fifo-data") + ":" + System.getenv("XDG_DATA_DIRS")))), "the schemas");
    }

    /** 10,000 folders that do not exist, after the tests' own, and the tests' own 10,000 times. */
    @Test
    void tenThousandFolders() throws Exception {
        for (String dirs : List.of("ten-thousand-missing-folders", "ten-thousand-times-the-first")) {
            assertEquals(RIGHT, lookUp(ChildJvm.create().option("-Dxdg.data.dirs=" + dirs)), dirs);
        }
    }

    /** A relative folder is passed over, though its map would come first. */
    @Test
    void relativeFolderIsPassedOver() throws Exception {
        Path folder = Files.createDirectories(scratch.resolve("relative/GConf/gsettings"));
        Files.writeString(folder.resolve("a.convert"), "[org.velmarro.xdgtest.missing]\ntext = /apps/xdgtest/text\n");
        String relative = Path.of("").toAbsolutePath().relativize(scratch.resolve("relative")).toString();
        assertEquals(RIGHT, lookUp(ChildJvm.create().environment("XDG_DATA_DIRS",
                relative + ":" + System.getenv("XDG_DATA_DIRS"))));
    }

    /**
     * A folder 1 MiB long in front, set in-process (exec takes no such value).
     * dconf itself looks for its profile there, and warns through GLib's
     * structured logging, which the library leaves to the host.
     */
    @Test
    void mebibyteFolder() throws Exception {
        assertEquals(RIGHT, lookUpAllowing(ChildJvm.create().option("-Dxdg.data.dirs=mebibyte-folder-first"), "(process:"));
    }

    /**
     * Map files in a folder ahead of all others: malformed, binary, as large as
     * a map file may be (just under 4 MiB, 116,000 keys: a parse that costs the
     * square of the keys took 61 s there, past the child's time limit),
     * unreadable (which root reads all the same), and ones that map the tests'
     * keys to a schema or key that does not exist, a relocatable schema without
     * a path, or a path that is not valid.  Where they map a key first, their
     * mapping wins, and finds nothing.
     */
    @Test
    void hostileMapFiles() throws Exception {
        Path folder = Files.createDirectories(scratch.resolve("hostile/GConf/gsettings"));
        Files.writeString(folder.resolve("a-malformed.convert"), "[org.velmarro.xdgtest.fixed\nno equals sign\n");
        byte[] binary = new byte[65536];
        new SplittableRandom(11).nextBytes(binary);
        Files.write(folder.resolve("b-binary.convert"), binary);
        StringBuilder large = new StringBuilder("[org.velmarro.xdgtest.fixed]\n");
        for (int i = 0; large.length() < (4 << 20) - 64; i++) {
            large.append("key-").append(i).append(" = /apps/hostile/key_").append(i).append('\n');
        }
        Files.writeString(folder.resolve("c-large.convert"), large);
        Files.writeString(folder.resolve("d-conflicts.convert"), String.join("\n",
                "[org.velmarro.xdgtest.missing]", "text = /apps/xdgtest/text",
                "[org.velmarro.xdgtest.fixed]", "no-such-key = /apps/xdgtest/changing",
                "[org.velmarro.xdgtest.relocatable]", "name = /apps/xdgtest/relocated",
                "[org.velmarro.xdgtest.relocatable:/not//valid/]", "name = /apps/hostile/invalid_path", ""),
                StandardCharsets.UTF_8);
        Path unreadable = Files.writeString(folder.resolve("e-unreadable.convert"),
                "[org.velmarro.xdgtest.fixed]\nunicode = /apps/hostile/unreadable\n");
        unreadable.toFile().setReadable(false, false);
        List<String> answers = lookUp(ChildJvm.create().environment("XDG_DATA_DIRS",
                scratch.resolve("hostile") + ":" + System.getenv("XDG_DATA_DIRS")),
                "/apps/hostile/key_5", "/apps/hostile/invalid_path", T + "unicode");
        assertEquals(List.of("null", "null", "null", "null", "null", "null",
                "\"Gr\\u00fc\\u00dfe \\u4e16\\u754c\""), answers);
    }

    /** A map file just under 4 MiB: its group, then `keys`-many lines that map keys of the tests' schema. */
    private static StringBuilder largeMap(String head) {
        StringBuilder large = new StringBuilder("[org.velmarro.xdgtest.fixed]\n").append(head);
        for (int i = 0; large.length() < (4 << 20) - 64; i++) {
            large.append("key-").append(i).append(" = /apps/hostile/key_").append(i).append('\n');
        }
        return large;
    }

    /**
     * The remark once, above the first of 116,000 keys: its mapping is read,
     * and the first lookup costs the file's size, not its square (every
     * key's comment was asked: 41 to 68 s, past the child's time limit here).
     */
    @Test
    void aRemarkOverAHugeMapCostsItsSize() throws Exception {
        Path folder = Files.createDirectories(scratch.resolve("remarked/GConf/gsettings"));
        Files.writeString(folder.resolve("large.convert"), largeMap("# " + "Disabled as we want users to use the new "
                + "theme by default\n#text = /apps/hostile/remarked\n"));
        List<String> answers = lookUp(ChildJvm.create().timeoutSeconds(30).environment("XDG_DATA_DIRS",
                scratch.resolve("remarked") + ":" + System.getenv("XDG_DATA_DIRS")), "/apps/hostile/remarked");
        assertEquals("\"fixed-default\"", answers.get(answers.size() - 1));
    }

    /**
     * Five folders ahead of the others, each with a map of 3.9 MiB, the last
     * of them mapping a key no other does: the map is read up to 16 MiB in
     * all, so that key is not mapped, and the tests' own map, after them, is
     * not read either (a hundred such folders took 23 s and 1.8 GB).
     */
    @Test
    void mapsPastTheirBoundAreNotRead() throws Exception {
        List<String> folders = new ArrayList<>();
        for (int i = 0; i < 5; i++) {
            Path folder = Files.createDirectories(scratch.resolve("bounded-" + i + "/GConf/gsettings"));
            Files.writeString(folder.resolve("large.convert"), largeMap(i == 4 ? "text = /apps/hostile/fifth\n" : ""));
            folders.add(scratch.resolve("bounded-" + i).toString());
        }
        List<String> answers = lookUp(ChildJvm.create().environment("XDG_DATA_DIRS",
                String.join(":", folders) + ":" + System.getenv("XDG_DATA_DIRS")), "/apps/hostile/fifth");
        assertEquals(List.of("null", "null", "null", "null", "null"), answers);
    }
}
