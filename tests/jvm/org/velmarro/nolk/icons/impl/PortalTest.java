package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * getGconfValue inside a Flatpak sandbox (tests/scripts/flatpak-sandbox.sh),
 * where the Settings portal answers for the user's desktop settings: Debian's
 * real xdg-desktop-portal and xdg-desktop-portal-gtk (under Xvfb), started by
 * a private session bus, the user's values set in dconf with gsettings.  Each
 * case runs {@link PortalScenario} in a child JVM, which checks what it sees;
 * here its exit, its streams and its measurements are checked.
 */
class PortalTest {
    static final String APP = "org.velmarro.PortalTest";

    @BeforeAll
    static void portalCanRun() {
        assumeTrue(Session.busAvailable() && Session.gsettingsAvailable() && Session.portalAvailable(),
                "no portal, its backend, Xvfb or root here, or an emulated JVM");
    }

    /**
     * A child JVM in a private session with the portal ready (its own schema
     * for the button layout, an int there) and the user's two values set.
     */
    static ChildJvm portalSession(String... sessionOptions) {
        return ChildJvm.create().privateSession().timeoutSeconds(300)
                .gsetting(PortalScenario.INTERFACE, "icon-theme", PortalScenario.USER_ICONS)
                .gsetting(PortalScenario.WM, "button-layout", PortalScenario.USER_BUTTONS)
                .sessionOption("--portal", "--portal-data", System.getProperty("xdg.portal.data"))
                .sessionOption(sessionOptions);
    }

    static String run(ChildJvm child, String... scenario) throws Exception {
        return child.scenario(PortalScenario.class, scenario);
    }

    @Test
    void portalAnswersAndChangesShowAtTheNextCall() throws Exception {
        run(portalSession().sandboxed(APP), "answers");
    }

    /** A host's own SIGPIPE handler, watched while the portal is first asked, is never seen changed. */
    @Test
    void theHostsSigpipeHandlerIsNeverSeenChangedByThePortal() throws Exception {
        run(portalSession().sandboxed(APP).allowSignalReport(), "host-sigpipe");
    }

    @Test
    void anOlderPortalThatTakesTheNameIsAskedItsOwnWay() throws Exception {
        run(portalSession().sandboxed(APP), "replaced-by-older");
    }

    /**
     * Loads and unloads with the portal answering close its connection at
     * each unload (GConf hidden, whose libdbus connection lives as long as
     * the process); a change the portal signals after them is answered by
     * the next load.  Not in a 32-bit JVM, where one socket of GIO's, its
     * peer gone, stays open after the unloads, GDBus's worker still running:
     * not explained yet.
     */
    @Test
    void unloadsCloseThePortalsConnection(@TempDir Path scratch) throws Exception {
        assumeTrue(!"32".equals(System.getProperty("sun.arch.data.model")),
                "a 32-bit JVM keeps one of GIO's sockets after the unloads (not explained yet)");
        Files.createFile(scratch.resolve("libgconf-2.so.4"));
        portalSession().sandboxed(APP).wrapper(List.of("env", "LD_LIBRARY_PATH=" + scratch))
                .scenario(GuestScenarios.class, "portal-told-after-unloads", "20");
    }

    @Test
    void aKeptAnswerIsAskedAgainOnlyAsItAges() throws Exception {
        run(portalSession().sandboxed(APP), "asked-again");
    }

    @Test
    void aChangeThePortalSignalsIsAskedForWithNoLookupBetween() throws Exception {
        run(portalSession().sandboxed(APP), "told");
    }

    @Test
    void aKeysFirstLookupWaitsForOneKeptKeyAtMostBesideASlowPortal() throws Exception {
        run(portalSession().sandboxed(APP), "slow");
    }

    @Test
    void stoppedPortalHoldsEachCallerForOneTimeoutAtMost() throws Exception {
        run(portalSession().sandboxed(APP), "stopped", "4");
    }

    static Stream<Arguments> withoutAPortal() {
        return Stream.of(
                Arguments.of("portal not installed", List.of("--portal-exec", ""), List.of()),
                Arguments.of("portal failing to start", List.of("--portal-exec", "/bin/false"), List.of()),
                Arguments.of("no session bus", List.of(),
                        List.of("env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/xdgtest-bus")));
    }

    @ParameterizedTest(name = "[{0}]")
    @MethodSource("withoutAPortal")
    void withoutAPortalTheLocalAnswersComeAtOnce(String what, List<String> sessionOptions, List<String> wrapper)
            throws Exception {
        run(portalSession(sessionOptions.toArray(String[]::new)).sandboxed(APP).wrapper(wrapper), "local");
    }

    /**
     * The session bus stopped before the first lookup, GConf hidden (a stub
     * that lacks its functions) so that libdbus's own 25 s wait for GConf's
     * daemon is not what is measured: getting the bus holds no caller past
     * the bound, and the portal answers once the bus goes on.
     */
    @Test
    void stoppedBusHoldsNoCallerPastTheBound() throws Exception {
        Path stub = Files.createTempDirectory("portal-gconf-stub");
        try {
            Files.copy(TestEnvironment.nativeHelper("libxdgtestgconfstub.so"), stub.resolve("libgconf-2.so.4"));
            run(portalSession().sandboxed(APP).wrapper(List.of("env", "LD_LIBRARY_PATH=" + stub)), "bus-stopped", "4");
        } finally {
            Files.deleteIfExists(stub.resolve("libgconf-2.so.4"));
            Files.deleteIfExists(stub);
        }
    }

    @Test
    void busBackTheLibraryConnectsAnewAndAnswersWithinTheBound() throws Exception {
        run(portalSession().sandboxed(APP), "bus-back");
    }

    @Test
    void outsideTheSandboxThePortalIsNeverStarted() throws Exception {
        run(portalSession(), "outside");
    }

    @Test
    void busGoneTheJvmLivesOnWithLocalAnswers() throws Exception {
        run(portalSession().sandboxed(APP), "gone");
    }

    /**
     * One leaked GVariant or GError a lookup would add at least 3,000 x 48 B = 140 KiB a batch.
     * Tagged "leaks": the suites run it in a JVM of its own, beside the other cases.
     * The child compiles with C1 alone: C2's compiler keeps its arenas in a pool
     * that the JVM empties every 5 s, longer than a batch, so malloc's holdings
     * swung by up to 1.6 MiB from batch to batch on a busy 2-core machine, and
     * the slope went past the limit with nothing leaked (Debian 13, JDK 21 and
     * 25: +98 and +101 KiB a batch; 16 batches showed no growth).  With C1
     * alone the swings are under 200 KiB.
     */
    @Test
    @Tag("leaks")
    void portalLookupsLeakNothing() throws Exception {
        // A sanitizer's quarantine holds freed memory, so sizes tell nothing there.
        assumeTrue(System.getenv("LD_PRELOAD") == null, "a sanitizer runtime is preloaded");
        int batches = 7;
        String stdout = run(portalSession().sandboxed(APP).option("-Xms64m").option("-Xmx64m")
                        .option("-XX:TieredStopAtLevel=1"),
                "leak", Integer.toString(batches), "1000");
        double[] slopes = LeakTest.slopes(stdout, batches);
        System.out.printf("portal leaks: RSS %+.0f KiB and malloc %+.0f KiB a batch%n", slopes[0], slopes[1]);
        assertTrue(slopes[1] < 64, "malloc's holdings grew:\n" + stdout);
    }
}
