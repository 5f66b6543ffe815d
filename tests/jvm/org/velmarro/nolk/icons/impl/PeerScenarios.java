package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.report;
import static org.velmarro.nolk.icons.impl.Checks.timedLookup;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The scenarios that the sources asked of another process share, written
 * once with the source as a parameter ({@link Peer}): the Settings portal,
 * over the bus ({@link PortalScenario}), and the XSETTINGS manager, over the
 * X server ({@link XsettingsScenario}).  Each runs in a child JVM, checks
 * what it sees and prints what it measured, its lines named after it.
 */
final class PeerScenarios {
    private PeerScenarios() {
    }

    /** A source that asks another process, as the shared scenarios need it. */
    interface Peer {
        /** The GConf key the peer answers. */
        String key();

        /** The peer's own answer for it. */
        String answer();

        /** What the library answers where the peer cannot: the next source's. */
        String fallback() throws Exception;

        /** Starts what the peer needs, and waits until the library gives the peer's answer. */
        void ready() throws Exception;

        /**
         * Starts what the peer needs, for "stopped": as ready(), or without
         * asking the library (the X server, which must be stopped before the
         * library's first connection, so that the bounded connect is what is
         * tried).
         */
        void started() throws Exception;

        /** The process that "stopped" stops: the portal, the X server. */
        long stoppable() throws Exception;

        /** The process that "gone" kills: the session bus, the X server. */
        long killable() throws Exception;

        /** The library's wait for the peer, in milliseconds. */
        long timeoutMs();

        /**
         * Whether a caller that comes after the callers a stopped peer held
         * asks again and waits a timeout of its own (the portal), or is
         * answered at once until the library tries the peer again (the X
         * connection, no sooner than 5 s later).
         */
        boolean laterCallerAsksAgain();

        /** Ends what ready() started. */
        void close() throws Exception;
    }

    /**
     * The peer stopped (SIGSTOP): `callers` threads asking at once are each
     * answered from the next source within the bound, not one after
     * another; a later caller waits as the peer's rule says; once the peer
     * runs again, its answer comes back.  The bound is named, twice the
     * library's timeout and half a second, scaled for emulation: a caller
     * that waits past it fails the scenario then, whatever the library does
     * (the callers are daemon threads, so the child can end while one is
     * still held).
     */
    static void stopped(Peer peer, int callers) throws Exception {
        peer.started();
        long boundMs = (2 * peer.timeoutMs() + 500) * Session.slowdown();
        try {
            String fallback = peer.fallback();
            long process = peer.stoppable();
            check(process > 0, "no process to stop");
            Session.signal(process, "STOP");
            try {
                ExecutorService pool = Executors.newFixedThreadPool(callers + 1, runnable -> {
                    Thread thread = new Thread(runnable);
                    thread.setDaemon(true);
                    return thread;
                });
                CountDownLatch go = new CountDownLatch(1);
                List<Future<Long>> waits = new ArrayList<>();
                for (int i = 0; i < callers; i++) {
                    waits.add(pool.submit(() -> {
                        go.await();
                        return timedLookup("a caller while the peer is stopped", peer.key(), fallback);
                    }));
                }
                go.countDown();
                long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(boundMs);
                List<Long> waited = new ArrayList<>();
                for (Future<Long> wait : waits) {
                    waited.add(within(wait, deadline, "a caller", boundMs));
                }
                long later = within(pool.submit(() -> timedLookup("a later caller", peer.key(), fallback)),
                        System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(boundMs), "a later caller", boundMs);
                pool.shutdown();
                report(callers + " callers at once waited (ms) " + waited + ", a later one " + later
                        + " (bound " + boundMs + " ms)");
                if (peer.laterCallerAsksAgain()) {
                    check(later >= peer.timeoutMs() - 100, "a later caller did not wait out its own call: " + later + " ms");
                } else {
                    check(later < peer.timeoutMs(), "a later caller waited " + later + " ms");
                }
            } finally {
                Session.signal(process, "CONT");
            }
            check(Session.poll(30, () -> peer.answer().equals(XdgDirectory.getGconfValue(peer.key()))) >= 0,
                    "the peer's answer did not come back once it ran again");
        } finally {
            peer.close();
        }
    }

    /** A caller's wait, or a failure at `deadline`: the caller waited past its bound. */
    static long within(Future<Long> wait, long deadline, String who, long boundMs) throws Exception {
        try {
            return wait.get(Math.max(0, deadline - System.nanoTime()), TimeUnit.NANOSECONDS);
        } catch (TimeoutException e) {
            throw new AssertionError(who + " waited past its bound of " + boundMs + " ms");
        }
    }

    /**
     * The peer's way gone (SIGKILL) after it answered: the next source
     * answers, each lookup within a timeout, and the JVM lives on.
     */
    static void gone(Peer peer) throws Exception {
        peer.ready();
        try {
            String fallback = peer.fallback();
            long process = peer.killable();
            Session.signal(process, "KILL");
            check(Session.awaitExit(process, 10), "the killed process did not end");
            List<Long> waited = new ArrayList<>();
            for (int i = 0; i < 5; i++) {
                waited.add(timedLookup("with the peer gone", peer.key(), fallback));
            }
            report("lookups took (ms) " + waited);
            for (long ms : waited) {
                check(ms < peer.timeoutMs() + 500, "a lookup waited " + ms + " ms: " + waited);
            }
            Thread.sleep(500);  // time for anything queued on losing the peer to strike
        } finally {
            peer.close();
        }
    }

    /** What a leak batch does besides looking the peer's key up: changes, and the other outcomes. */
    interface Batch {
        /** Before the batch's lookups: changes made while they run, say. */
        void begin(int batch) throws Exception;

        /** Lookup `i` of the batch, checked. */
        void lookUp(int batch, int i) throws Exception;

        /** After them. */
        void end() throws Exception;
    }

    /** Batches of lookups the peer answers, each followed by the line LeakTest#slopes reads. */
    static void leak(Peer peer, int batches, int lookups, Batch work) throws Exception {
        peer.ready();
        try {
            for (int batch = 1; batch <= batches; batch++) {
                work.begin(batch);
                for (int i = 0; i < lookups; i++) {
                    work.lookUp(batch, i);
                }
                work.end();
                LeakScenario.printBatch(batch);
            }
        } finally {
            peer.close();
        }
    }
}
