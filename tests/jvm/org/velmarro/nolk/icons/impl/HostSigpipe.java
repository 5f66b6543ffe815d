package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.expect;
import static org.velmarro.nolk.icons.impl.Checks.report;

/**
 * A host that owns SIGPIPE's disposition and watches it from a thread of its
 * own while the library answers: the program a child JVM runs,
 * {@code host-sigpipe KIND} (0 a handler of the host's own, 1 ignored, 2 the
 * default, 3 the JVM's), and the watch the portal's scenario uses too.  Not
 * one read of the watching thread may find the disposition changed, however
 * briefly.
 */
public final class HostSigpipe {
    /** The lookups a watch runs around. */
    interface Lookups {
        void run() throws Exception;
    }

    private HostSigpipe() {
    }

    public static void main(String[] args) throws Exception {
        Checks.scenario = args[0];
        watched(Integer.parseInt(args[1]), () -> {
            XdgDirectory.gConfInit();
            // GConf's string, where its daemon answers; then GSettings',
            // whose first lookup starts GIO's sockets.
            expect("GConf's key", Session.gconfInstalled() && Session.busAvailable() ? "Tango" : null,
                    XdgDirectory.getGconfValue("/apps/xdgdirectory-test/string"));
            expect("a GSettings key", Session.gsettingsAvailable() ? "fixed-default" : null,
                    XdgDirectory.getGconfValue("/apps/xdgtest/text"));
            expect("GConf's key again", Session.gconfInstalled() && Session.busAvailable() ? "Tango" : null,
                    XdgDirectory.getGconfValue("/apps/xdgdirectory-test/string"));
        });
    }

    /**
     * Sets SIGPIPE's disposition as {@code kind} says (TestEnvironment#setSigpipe),
     * runs {@code lookups} while the host's thread reads it over and over, and
     * checks that no read found another one, and that it is the host's at the
     * end.
     */
    static void watched(int kind, Lookups lookups) throws Exception {
        long host = TestEnvironment.setSigpipe(kind);
        check(TestEnvironment.startSigpipeSampler(), "the watching thread did not start");
        long[] counts;
        try {
            // It reads before the first lookup and after the last: counted, not timed.
            awaitSamples(1);
            lookups.run();
        } finally {
            awaitSamples(TestEnvironment.sigpipeSamples() + 1);
            counts = TestEnvironment.stopSigpipeSampler();
        }
        check(counts[1] == 0, counts[1] + " of the host's " + counts[0]
                + " reads of SIGPIPE's disposition found another handler than the host's");
        check(TestEnvironment.sigpipeHandler() == host, "SIGPIPE's disposition is not the host's at the end");
        report(counts[0] + " reads of SIGPIPE's disposition during the lookups, every one the host's");
    }

    private static void awaitSamples(long count) {
        while (TestEnvironment.sigpipeSamples() < count) {
            Thread.onSpinWait();
        }
    }
}
