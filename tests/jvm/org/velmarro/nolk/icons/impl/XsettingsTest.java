package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * getGconfValue for the settings GTK reads itself, on X11 (an Xvfb display)
 * and on Wayland (weston's headless compositor), each session with a private
 * bus and a fresh home: the desktops' own settings daemons (GNOME's, XFCE's,
 * MATE's, Cinnamon's, xsettingsd), GTK's settings.ini alone, and a manager of
 * the tests' own for hostile properties, with GTK 3 itself (python3-gi) as
 * the oracle in the same session.  Each case runs {@link XsettingsScenario}
 * in a child JVM; here its exit and its streams are checked.
 */
class XsettingsTest {
    static final String APP = "org.velmarro.XsettingsTest";

    @BeforeAll
    static void displayCanRun() {
        assumeTrue(Boolean.getBoolean("xdg.xsettings.available"),
                "no Xvfb, libxcb, GTK 3 for python3 or session bus here, or an emulated JVM");
    }

    /** A child JVM in a private session with its own display, the user's icon theme set in GSettings. */
    static ChildJvm displaySession() {
        return ChildJvm.create().privateSession().timeoutSeconds(300)
                .gsetting(XsettingsScenario.INTERFACE, "icon-theme", XsettingsScenario.GSETTINGS_ICONS)
                .sessionOption("--display");
    }

    static String run(ChildJvm child, String... scenario) throws Exception {
        return child.scenario(XsettingsScenario.class, scenario);
    }

    static boolean installed(String program) {
        if (program.startsWith("/")) {
            return Files.isExecutable(Path.of(program));
        }
        return Stream.of(System.getenv("PATH").split(":")).anyMatch(dir -> Files.isExecutable(Path.of(dir, program)));
    }

    /** Cinnamon's XSETTINGS daemon, in its architecture's library folder; "" where it is not installed. */
    static String csdXsettings() {
        try (Stream<Path> dirs = Files.list(Path.of("/usr/lib"))) {
            return dirs.map(dir -> dir.resolve("cinnamon-settings-daemon/csd-xsettings")).filter(Files::isExecutable)
                    .map(Path::toString).findFirst().orElse("");
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** MATE's daemon: on the PATH (Debian 11 and 12) or in /usr/libexec (Debian 13). */
    static String mateSettingsDaemon() {
        Path libexec = Path.of("/usr/libexec/mate-settings-daemon");
        return Files.isExecutable(libexec) ? libexec.toString() : "mate-settings-daemon";
    }

    @ParameterizedTest
    @EnumSource(XsettingsScenario.Desktop.class)
    void eachDesktopsDaemonAnswersAsGtkShows(XsettingsScenario.Desktop desktop) throws Exception {
        String program = desktop == XsettingsScenario.Desktop.CINNAMON ? csdXsettings()
                : desktop == XsettingsScenario.Desktop.MATE ? mateSettingsDaemon() : desktop.command[0];
        assumeTrue(!program.isEmpty() && installed(program), desktop + "'s daemon is not installed");
        run(displaySession(), "desktop", desktop.name());
    }

    /** Two system folders of settings.ini under the user's, GTK layering them: the later folder wins. */
    @Test
    void settingsIniAloneAsGtkLayersIt(@TempDir Path dirs) throws Exception {
        Path first = dirs.resolve("first/gtk-3.0");
        Path second = dirs.resolve("second/gtk-3.0");
        Files.createDirectories(first);
        Files.createDirectories(second);
        Files.writeString(first.resolve("settings.ini"),
                "[Settings]\ngtk-theme-name=theme-in-first-dir\ngtk-cursor-theme-name=cursor-in-first-dir\n");
        Files.writeString(second.resolve("settings.ini"), "[Settings]\ngtk-theme-name=theme-in-second-dir\n");
        run(displaySession().environment("XDG_CONFIG_DIRS", dirs.resolve("first") + ":" + dirs.resolve("second")),
                "ini");
    }

    @Test
    void managerOverSettingsIniOverGsettings() throws Exception {
        assumeTrue(installed("xsettingsd"), "xsettingsd is not installed");
        run(displaySession(), "precedence");
    }

    /** The X11 sources need GLib and libxcb alone: where GIO cannot be loaded, they answer all the same. */
    @Test
    void withoutGioTheX11SourcesStillAnswer(@TempDir Path dir) throws Exception {
        assumeTrue(installed("xsettingsd"), "xsettingsd is not installed");
        Files.createFile(dir.resolve("libgio-2.0.so.0"));
        run(displaySession().wrapper(List.of("env", "LD_LIBRARY_PATH=" + dir)), "no-gio");
    }

    @Test
    void onWaylandGsettingsAsBefore() throws Exception {
        assumeTrue(installed("xsettingsd") && installed("weston"), "xsettingsd or weston is not installed");
        run(displaySession(), "wayland");
    }

    @Test
    void theRenewerSleepsWhileIdleAndWakesForTheManagersChange() throws Exception {
        assumeTrue(installed("xsettingsd"), "xsettingsd is not installed");
        run(displaySession(), "renewer");
    }

    @Test
    void stoppedServerHoldsCallersForOneTimeoutAtMost() throws Exception {
        assumeTrue(installed("xsettingsd"), "xsettingsd is not installed");
        run(displaySession(), "stopped", "4");
    }

    @Test
    void displayWithNoServerFallsThroughAtOnce() throws Exception {
        run(ChildJvm.create().privateSession().timeoutSeconds(300)
                .gsetting(XsettingsScenario.INTERFACE, "icon-theme", XsettingsScenario.GSETTINGS_ICONS)
                .wrapper(List.of("env", "DISPLAY=:97")), "no-server");
    }

    /** The X connection's life: a server gone, past the retry, a new one on the same display, another and back. */
    @Test
    void xConnectionsWholeLife() throws Exception {
        assumeTrue(installed("xsettingsd"), "xsettingsd is not installed");
        run(displaySession(), "life");
    }

    /** A server that refuses the process's authorisation: nothing on stderr, the next source answers. */
    @Test
    void refusingServerPrintsNothing() throws Exception {
        assumeTrue(installed("xsettingsd") && installed("xauth"), "xsettingsd or xauth is not installed");
        run(displaySession(), "refused");
    }

    @Test
    void serverGoneTheJvmLivesOn() throws Exception {
        assumeTrue(installed("xsettingsd"), "xsettingsd is not installed");
        run(displaySession(), "gone");
    }

    @ParameterizedTest
    @ValueSource(strings = {"little-endian", "big-endian", "truncated", "string-past-end", "name-past-end",
        "huge-count", "byte-order", "unknown-type", "not-utf8", "duplicate", "empty", "every-row", "integer-icons",
        "nul-in-string", "duplicate-known-name", "colour-icons", "chatty"})
    void hostileManagersPropertyIsReadSafely(String kind) throws Exception {
        assumeTrue(Files.isExecutable(Path.of(System.getProperty("xdg.test.natives"), "xsettings_manager")),
                "the tests' manager was not built (no libxcb development files)");
        run(displaySession(), "hostile", kind);
    }

    @Test
    void inASandboxOnX11TheManagerOverThePortal() throws Exception {
        assumeTrue(installed("xsettingsd") && Session.portalAvailable(), "xsettingsd or the portal is missing");
        run(displaySession().sessionOption("--portal").sandboxed(APP), "sandbox");
    }

    /**
     * Each batch makes 20,000 lookups the manager answers and 20,000 that
     * settings.ini answers, so that one leaked block a lookup in either
     * source alone adds at least 20,000 x 32 B = 625 KiB a batch, against a
     * limit of 512 KiB: the JVM's own malloc holdings move by some 500 KiB
     * from batch to batch.  Tagged "leaks": the suites run it in a JVM of its
     * own.  The child compiles with C1 alone, whose arenas do not swing as
     * C2's do (see PortalTest's leak case).  GConf cannot be opened there:
     * where it is installed every lookup would ask its daemon first, and the
     * 280,000 round trips, not the sources here, would be the test's time
     * (45 s on 2 cores, 154 to 199 s on 15, past its limit in CI); GConf's
     * own lookups are LeakTest's.
     */
    @Test
    @Tag("leaks")
    void xsettingsLookupsLeakNothing(@TempDir Path dir) throws Exception {
        assumeTrue(installed("xsettingsd"), "xsettingsd is not installed");
        assumeTrue(System.getenv("LD_PRELOAD") == null, "a sanitizer runtime is preloaded");
        Files.createFile(dir.resolve("libgconf-2.so.4"));
        int batches = 7;
        String stdout = run(displaySession().option("-Xms64m").option("-Xmx64m").option("-XX:TieredStopAtLevel=1")
                        .wrapper(List.of("env", "LD_LIBRARY_PATH=" + dir)),
                "leak", Integer.toString(batches), "20000");
        double[] slopes = LeakTest.slopes(stdout, batches);
        System.out.printf("xsettings leaks: RSS %+.0f KiB and malloc %+.0f KiB a batch%n", slopes[0], slopes[1]);
        assertTrue(slopes[1] < 512, "malloc's holdings grew:\n" + stdout);
    }
}
