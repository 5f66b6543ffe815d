package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.SplittableRandom;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * 64 threads calling all three methods for seconds on end, one of them calling
 * gConfInit now and then: environment lookups, GConf-answered lookups and
 * GSettings-answered ones (where GIO is installed), every answer checked.
 */
class LoadTest {
    static final int THREADS = 64;
    static final long SECONDS = 5;

    /** What one thread made of each kind of call. */
    static final class Counts {
        final long environment;
        final long gconf;
        final long gsettings;
        final long inits;

        Counts(long environment, long gconf, long gsettings, long inits) {
            this.environment = environment;
            this.gconf = gconf;
            this.gsettings = gsettings;
            this.inits = inits;
        }
    }

    @Test
    void everyAnswerIsRightUnderLoad() throws Exception {
        XdgDirectory.gConfInit();
        // Where GConf is not installed, its keys answer null.
        String tango = Session.gconfInstalled() ? "Tango" : null;
        // Keys only GNOME's map and the tests' answer for, from GSettings.
        String fixedDefault = Session.gsettingsAvailable() ? "fixed-default" : null;
        String relocated = Session.gsettingsAvailable() ? "relocated-default" : null;
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        CountDownLatch start = new CountDownLatch(1);
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SECONDS) + TimeUnit.MILLISECONDS.toNanos(100);
        try {
            List<Future<Counts>> results = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                boolean initialiser = t == 0;
                SplittableRandom random = new SplittableRandom(t);
                results.add(pool.submit(() -> {
                    long environment = 0;
                    long gconf = 0;
                    long gsettings = 0;
                    long inits = 0;
                    start.await();
                    while (System.nanoTime() < deadline) {
                        // Its first call, so that even an emulated run, which makes
                        // few calls in its seconds, calls it among the lookups.
                        if (initialiser && (inits == 0 || random.nextInt(50) == 0)) {
                            XdgDirectory.gConfInit();
                            inits++;
                        }
                        // GConf lookups queue on the library's lock, so most calls are
                        // environment lookups, which must not wait for them.
                        switch (random.nextInt(18)) {
                            case 0:
                                assertEquals(tango, XdgDirectory.getGconfValue(GconfTest.BASE + "string"));
                                gconf++;
                                break;
                            case 1:
                                assertEquals(null, XdgDirectory.getGconfValue("no key"));
                                gconf++;
                                break;
                            case 16:
                                assertEquals(fixedDefault, XdgDirectory.getGconfValue("/apps/xdgtest/text"));
                                gsettings++;
                                break;
                            case 17:
                                assertEquals(relocated, XdgDirectory.getGconfValue("/apps/xdgtest/relocated"));
                                gsettings++;
                                break;
                            case 2:
                            case 3:
                            case 4:
                            case 5:
                            case 6:
                            case 7:
                                assertEquals("a\ud83d\ude00b\ud834\udd1e", XdgDirectory.getEnvironmentVariable(
                                        "XDG_T_SUPPLEMENTARY"));
                                environment++;
                                break;
                            default:
                                assertEquals("caf\ufffd", XdgDirectory.getEnvironmentVariable("XDG_T_LATIN1"));
                                environment++;
                                break;
                        }
                    }
                    return new Counts(environment, gconf, gsettings, inits);
                }));
            }
            long started = System.nanoTime();
            start.countDown();
            long environment = 0;
            long gconf = 0;
            long gsettings = 0;
            long inits = 0;
            for (Future<Counts> result : results) {
                Counts counts = result.get(SECONDS + 120, TimeUnit.SECONDS);
                environment += counts.environment;
                gconf += counts.gconf;
                gsettings += counts.gsettings;
                inits += counts.inits;
            }
            double seconds = (System.nanoTime() - started) / 1e9;
            System.out.printf("load: %d threads, %.1f s: %d environment lookups (%.0f/s), %d GConf lookups"
                    + " (%.0f/s), %d GSettings-answered lookups (%.0f/s), %d gConfInit calls%n", THREADS, seconds,
                    environment, environment / seconds, gconf, gconf / seconds, gsettings, gsettings / seconds, inits);
            assertTrue(inits > 0 && gconf > 0 && gsettings > 0 && environment > 0);
        } finally {
            pool.shutdownNow();
        }
    }
}
