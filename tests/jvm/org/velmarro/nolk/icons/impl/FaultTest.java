package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/** What the machine can do to the library: each fault in a child JVM, which must live and answer. */
class FaultTest {
    private static ChildJvm.Result scenario(ChildJvm child, String name) throws Exception {
        ChildJvm.Result result = child.main(FaultScenarios.class, name);
        System.out.println(name + ":\n" + result.stdout());
        assertEquals(0, result.exitCode(), result.output());
        assertEquals("", result.stderr(), "the library or GConf wrote to stderr");
        return result;
    }

    @Test
    void noSessionBusAtAll() throws Exception {
        scenario(ChildJvm.create()
                .environment("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/xdgdirectory-test/bus")
                .environment("DISPLAY", null), "no-bus");
    }

    @Test
    void daemonKilledBetweenTwoLookups() throws Exception {
        ChildJvm.Result result = scenario(ChildJvm.create().privateSession(), "daemon-killed");
        assertTrue(result.stdout().contains("new_daemon=true"), result.stdout());
    }

    @Test
    void sessionBusGoesAwayMidRun() throws Exception {
        scenario(ChildJvm.create().privateSession(), "bus-gone");
    }

    /** libdbus waits about 25 s for the stopped daemon: a slow test. */
    @Test
    @Tag("slow")
    void daemonStoppedDuringALookup() throws Exception {
        ChildJvm.Result result = scenario(ChildJvm.create().privateSession().timeoutSeconds(120), "daemon-stopped");
        assertTrue(result.stdout().contains("answers_after_continue=true"), result.stdout());
    }
}
