package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A JVM in which libgconf-2.so.4 cannot be opened loads the library all the
 * same: environment lookups answer, gConfInit does no harm, GConf keys are
 * null but where GSettings answers for them, and nothing is printed.  Each case runs in a child JVM inside a
 * private session whose daemon holds the key, so a GConf that was used after
 * all would answer it.
 */
class GconfMissingTest {
    /** A GConf key that GNOME's map lacks, one GConf refuses, and one the tests' map has. */
    static final List<String> LOOKUPS = List.of("env:XDG_T_UPPER", "gconf:" + GconfTest.BASE + "bmp",
            "gconf:bad key", "gconf:" + GconfTest.BASE + "space", "env:XDG_T_BMP");
    /** The mapped key answers from GSettings, where GIO is installed. */
    static final String ANSWERS = "\"upper\"\nnull\nnull\n"
            + (Session.gsettingsAvailable() ? "\"gsettings-string\"\n" : "null\n")
            + "\"Gr\\u00fc\\u00dfe \\u4e16\\u754c\"\n";

    static Path scratch;

    @BeforeAll
    static void makeFixtures() throws IOException {
        scratch = Files.createTempDirectory("gconf-missing");
        Files.createDirectories(scratch.resolve("empty"));
        Files.createFile(scratch.resolve("empty/libgconf-2.so.4"));
        Files.createDirectories(scratch.resolve("text"));
        Files.writeString(scratch.resolve("text/libgconf-2.so.4"), "not a shared object\n".repeat(100));
        Files.createDirectories(scratch.resolve("stub"));
        Files.copy(TestEnvironment.nativeHelper("libxdgtestgconfstub.so"), scratch.resolve("stub/libgconf-2.so.4"));
        // GIO broken: GConf, which needs it, cannot be opened either.
        Files.createDirectories(scratch.resolve("gio"));
        Files.createFile(scratch.resolve("gio/libgio-2.0.so.0"));
    }

    @AfterAll
    static void removeFixtures() throws IOException {
        try (Stream<Path> paths = Files.walk(scratch)) {
            paths.sorted((a, b) -> b.compareTo(a)).forEach(path -> path.toFile().delete());
        }
    }

    private static void expectNoGconf(ChildJvm child) throws Exception {
        expectAnswers(child, ANSWERS);
    }

    private static void expectAnswers(ChildJvm child, String answers) throws Exception {
        assertEquals(answers, child.privateSession().clean(ChildLookup.class,
                Stream.concat(Stream.of("mixed"), LOOKUPS.stream()).toArray(String[]::new)));
    }

    /** GIO cannot be opened: neither GConf nor GSettings answers; the environment does. */
    @Test
    void gioMissing() throws Exception {
        expectAnswers(ChildJvm.create().wrapper(List.of("env", "LD_LIBRARY_PATH=" + scratch.resolve("gio"))),
                "\"upper\"\nnull\nnull\nnull\n\"Gr\\u00fc\\u00dfe \\u4e16\\u754c\"\n");
    }

    /**
     * GConf's own library of this JVM's architecture (whose library folder
     * the launcher names), where it is installed, as this machine's programs
     * (and file checks) find it.
     */
    private static Path installedGconf() {
        return Session.hostPath(Path.of("/usr/lib", System.getProperty("xdg.triplet"), "libgconf-2.so.4"));
    }

    /**
     * The installed library replaced by an empty file, in a mount namespace of
     * the child's own; where GConf is not installed at all, the child as it is.
     */
    @Test
    void installedLibraryEmptiedOrNotInstalled() throws Exception {
        Path installed = installedGconf();
        if (!Files.exists(installed)) {
            System.out.println("GConf is not installed here: the child runs as it is");
            expectNoGconf(ChildJvm.create());
            return;
        }
        List<String> namespace = ProcessHandle.current().info().user().orElse("").equals("root")
                ? List.of("unshare", "--mount", "--propagation", "private")
                : List.of("unshare", "--user", "--map-root-user", "--mount", "--propagation", "private");
        List<String> wrapper = new ArrayList<>(namespace);
        wrapper.addAll(List.of("sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh",
                scratch.resolve("empty/libgconf-2.so.4").toString(), installed.toRealPath().toString()));
        expectNoGconf(ChildJvm.create().wrapper(wrapper));
    }

    /** A file of GConf's name found first on the loader's path. */
    @ParameterizedTest(name = "[{0}]")
    @MethodSource("brokenFiles")
    void brokenFileFoundFirst(String fixture) throws Exception {
        expectNoGconf(ChildJvm.create().wrapper(
                List.of("env", "LD_LIBRARY_PATH=" + scratch.resolve(fixture))));
    }

    static Stream<String> brokenFiles() {
        return Stream.of("empty", "text", "stub");
    }
}
