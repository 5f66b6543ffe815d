package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** What the machine can do to the library: each fault in a child JVM, which must live and answer. */
class FaultTest {
    private static String scenario(ChildJvm child, String name) throws Exception {
        String stdout = child.clean(FaultScenarios.class, name);
        System.out.println(name + ":\n" + stdout);
        return stdout;
    }

    @Test
    void noSessionBusAtAll() throws Exception {
        scenario(ChildJvm.create()
                .environment("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/xdgdirectory-test/bus")
                .environment("DISPLAY", null), "no-bus");
    }

    @Test
    void daemonKilledBetweenTwoLookups() throws Exception {
        String stdout = scenario(ChildJvm.create().privateSession(), "daemon-killed");
        assertTrue(stdout.contains("new_daemon=true"), stdout);
    }

    @Test
    void sessionBusGoesAwayMidRun() throws Exception {
        scenario(ChildJvm.create().privateSession(), "bus-gone");
    }

    /**
     * The bus killed while GSettings answers, with no display and on an X
     * display (a key GTK does not read, so GSettings answers there too): the
     * JVM lives on and answers.
     */
    @ParameterizedTest(name = "[{0}]")
    @ValueSource(strings = {"no display", "X display"})
    void sessionBusGoesAwayWhileGsettingsAnswers(String where) throws Exception {
        assumeTrue(Session.gsettingsAvailable(), "no GIO for this JVM");
        ChildJvm child = ChildJvm.create().privateSession();
        if (where.equals("X display")) {
            assumeTrue(Session.displayAvailable(), "no Xvfb here");
            child.sessionOption("--display");
        }
        scenario(child, "bus-gone-gsettings");
    }

    /** The bus killed, a new one on its address, that one killed too: the JVM lives through both. */
    @Test
    void sessionBusComesBackAndGoesAgain() throws Exception {
        assumeTrue(Session.gsettingsAvailable() && Session.busAvailable(), "no GIO or no bus for this JVM");
        scenario(ChildJvm.create().privateSession(), "bus-back-gsettings");
    }

    /** libdbus waits about 25 s for the stopped daemon: a slow test. */
    @Test
    @Tag("slow")
    void daemonStoppedDuringALookup() throws Exception {
        String stdout = scenario(ChildJvm.create().privateSession().timeoutSeconds(120), "daemon-stopped");
        assertTrue(stdout.contains("answers_after_continue=true"), stdout);
    }
}
