package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.report;
import static org.velmarro.nolk.icons.impl.Checks.timedLookup;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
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
         * Whether started() had the library answer the key already, so that
         * it is kept: then no lookup of it waits for the stopped peer at all.
         */
        default boolean keptWhenStopped() {
            return false;
        }

        /** Ends what ready() started. */
        void close() throws Exception;
    }

    /**
     * The peer stopped (SIGSTOP): `callers` threads asking at once, and a
     * later caller, are each answered within the bound, not one after
     * another: with the peer's last answer, which the library keeps, or
     * with the next source's once the library found the peer not answering;
     * that comes while the peer is still stopped; once the peer runs again,
     * its answer comes back.  The bound is named, twice the library's
     * timeout and half a second, scaled for emulation: a caller that waits
     * past it fails the scenario then, whatever the library does (the
     * callers are daemon threads, so the child can end while one is still
     * held).
     */
    static void stopped(Peer peer, int callers) throws Exception {
        peer.started();
        long boundMs = (2 * peer.timeoutMs() + 500) * Session.slowdown();
        try {
            String fallback = peer.fallback();
            java.util.Set<String> either = java.util.Set.of(peer.answer(), fallback);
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
                        return timedLookupOf("a caller while the peer is stopped", peer.key(), either);
                    }));
                }
                go.countDown();
                long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(boundMs);
                List<Long> waited = new ArrayList<>();
                for (Future<Long> wait : waits) {
                    waited.add(within(wait, deadline, "a caller", boundMs));
                }
                long later = within(pool.submit(() -> timedLookupOf("a later caller", peer.key(), either)),
                        System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(boundMs), "a later caller", boundMs);
                // Each lookup until the next source's answer comes, within the bound too.
                long[] slowest = {0};
                int until = Session.poll(30L * Session.slowdown(), () -> {
                    long start = System.nanoTime();
                    String answer = within(pool.submit(() -> XdgDirectory.getGconfValue(peer.key())),
                            start + TimeUnit.MILLISECONDS.toNanos(boundMs), "a caller", boundMs);
                    slowest[0] = Math.max(slowest[0], (System.nanoTime() - start) / 1_000_000);
                    check(either.contains(answer), "a caller until the peer is left: got " + ChildLookup.escape(answer));
                    return fallback.equals(answer);
                });
                check(until >= 0, "the library kept answering the stopped peer's answer");
                pool.shutdown();
                if (peer.keptWhenStopped()) {
                    // A kept key's lookup only reads: none waits for the peer
                    // (half its timeout leaves room for the machine's pauses).
                    long longest = Math.max(later, slowest[0]);
                    for (long wait : waited) {
                        longest = Math.max(longest, wait);
                    }
                    check(longest < peer.timeoutMs() / 2 * Session.slowdown(),
                            "a lookup of a kept key waited " + longest + " ms for the stopped peer");
                }
                report(callers + " callers at once waited (ms) " + waited + ", a later one " + later
                        + ", the slowest of " + (until + 1) + " until the next source answered " + slowest[0]
                        + " (bound " + boundMs + " ms)");
            } finally {
                Session.signal(process, "CONT");
            }
            check(Session.poll(30, () -> peer.answer().equals(XdgDirectory.getGconfValue(peer.key()))) >= 0,
                    "the peer's answer did not come back once it ran again");
        } finally {
            peer.close();
        }
    }

    /** Looks {@code key} up, checks the answer is one of {@code allowed}, and returns the milliseconds it took. */
    static long timedLookupOf(String what, String key, java.util.Set<String> allowed) {
        long start = System.nanoTime();
        String answer = XdgDirectory.getGconfValue(key);
        check(allowed.contains(answer), what + ": got " + ChildLookup.escape(answer) + ", not one of " + allowed);
        return (System.nanoTime() - start) / 1_000_000;
    }

    /**
     * A caller's result, or a failure at `deadline`: the caller waited past
     * its bound.  The failure says how long the caller took in the end (a
     * slow answer or a held one), waiting up to half a minute more for it.
     */
    static <T> T within(Future<T> wait, long deadline, String who, long boundMs) throws Exception {
        try {
            return wait.get(Math.max(0, deadline - System.nanoTime()), TimeUnit.NANOSECONDS);
        } catch (TimeoutException e) {
            long start = deadline - TimeUnit.MILLISECONDS.toNanos(boundMs);
            String end;
            try {
                wait.get(30, TimeUnit.SECONDS);
                end = "it was answered";
            } catch (TimeoutException stillHeld) {
                end = "it was still held";
            } catch (ExecutionException failed) {
                end = "it failed (" + failed.getCause() + ")";
            }
            throw new AssertionError(who + " waited past its bound of " + boundMs + " ms; " + end + " after "
                    + (System.nanoTime() - start) / 1_000_000 + " ms");
        }
    }

    /**
     * The peer's way gone (SIGKILL) after it answered: the next source
     * answers once the library has seen it go, each lookup within a
     * timeout, and the JVM lives on.
     */
    static void gone(Peer peer) throws Exception {
        peer.ready();
        try {
            String fallback = peer.fallback();
            long process = peer.killable();
            Session.signal(process, "KILL");
            check(Session.awaitExit(process, 10), "the killed process did not end");
            Checks.awaitAnswer(peer.key(), fallback, "with the peer gone");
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
