package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * What the library does to the JVM that hosts it when plugins share the
 * JVM: two copies at once, and loads and unloads of it.  Each case runs
 * {@link GuestScenarios} in a child JVM, which must exit 0 with nothing on
 * stderr.
 */
class GuestTest {
    static String run(ChildJvm child, String... scenario) throws Exception {
        return child.timeoutSeconds(600L * Session.slowdown()).scenario(GuestScenarios.class, scenario);
    }

    @ParameterizedTest(name = "[GConf answers: {0}]")
    @ValueSource(booleans = {true, false})
    void twoCopiesUnderEightThreadsAnswerRightAndPrintNothing(boolean gconfAnswers) throws Exception {
        // Without a bus, GConf cannot answer, and warns of it on every lookup.
        ChildJvm child = gconfAnswers ? ChildJvm.create().privateSession()
                : ChildJvm.create().environment("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/xdgtest-bus")
                        .environment("DISPLAY", null);
        run(child, "two-copies", Boolean.toString(gconfAnswers));
    }

    @Test
    void theHostsOwnLogHandlersStayTheHosts() throws Exception {
        assumeTrue(Session.gsettingsAvailable(), "no GLib for this JVM's architecture");
        run(ChildJvm.create().environment("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/xdgtest-bus")
                .environment("DISPLAY", null), "host-handlers", "300");
    }

    /**
     * A host's SIGPIPE disposition, read over and over by a thread of its own
     * while GConf and GSettings answer, is never seen changed: a handler of
     * its own, SIG_IGN, SIG_DFL or the JVM's (whose check, -Xcheck:jni's,
     * must report nothing either: a host that sets its own is reported).
     */
    @ParameterizedTest(name = "[disposition {0}]")
    @ValueSource(ints = {0, 1, 2, 3})
    void theHostsSigpipeDispositionIsNeverSeenChanged(int kind) throws Exception {
        ChildJvm child = ChildJvm.create().privateSession().timeoutSeconds(120L * Session.slowdown());
        if (kind != 3) {
            child.allowSignalReport();
        }
        child.scenario(HostSigpipe.class, "host-sigpipe", Integer.toString(kind));
    }

    @Test
    void twoLoadersOfOneCopyEachKeepWhatTheyUse() throws Exception {
        run(ChildJvm.create().privateSession(), "one-mapping", "30");
    }

    @Test
    void twoHundredUnloadsGiveBackTheirDescriptors() throws Exception {
        assumeTrue(Session.displayAvailable(), "no Xvfb here");
        run(ChildJvm.create().privateSession().sessionOption("--display"), "unload-rounds", "200");
    }

    /** GConf hidden (an empty file of its name found first), so that gConfInit opens nothing. */
    @Test
    void anUnloadThatHoldsNothingOpensNothing(@TempDir Path scratch) throws Exception {
        Files.createFile(scratch.resolve("libgconf-2.so.4"));
        run(ChildJvm.create().wrapper(List.of("env", "LD_LIBRARY_PATH=" + scratch)), "unload-opens-nothing");
    }

    @Test
    void unloadedWhileTheXConnectionOpensTheJvmLives() throws Exception {
        assumeTrue(Session.displayAvailable(), "no Xvfb here");
        run(ChildJvm.create().privateSession().sessionOption("--display"), "unload-while-opening");
    }
}
