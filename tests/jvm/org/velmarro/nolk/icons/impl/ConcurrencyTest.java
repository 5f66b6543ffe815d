package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.SplittableRandom;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Many Java threads calling all three methods at once, every answer checked. */
class ConcurrencyTest {
    static final int THREADS = 32;
    static final int CALLS_PER_THREAD = 400;

    static final Map<String, String> GCONF = Map.of(
            GconfTest.BASE + "string", "Tango",
            GconfTest.BASE + "supplementary", "a\ud83d\ude00b\ud834\udd1e",
            GconfTest.BASE + "empty", "",
            GconfTest.BASE + "missing", "\0null",
            GconfTest.BASE + "int", "\0null",
            "bad key", "\0null");

    static final Map<String, String> ENVIRONMENT = Map.of(
            "XDG_T_BMP", "Gr\u00fc\u00dfe \u4e16\u754c",
            "XDG_T_SUPPLEMENTARY", "a\ud83d\ude00b\ud834\udd1e",
            "XDG_T_LATIN1", "caf\ufffd",
            "XDG_T_UNSET", "\0null");

    @BeforeAll
    static void start() {
        XdgDirectory.gConfInit();
    }

    @Test
    void everyAnswerIsRight() throws Exception {
        List<String> gconfKeys = new ArrayList<>(GCONF.keySet());
        List<String> names = new ArrayList<>(ENVIRONMENT.keySet());
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            CountDownLatch start = new CountDownLatch(1);
            for (int t = 0; t < THREADS; t++) {
                SplittableRandom random = new SplittableRandom(t);
                Callable<Integer> worker = () -> {
                    int checked = 0;
                    start.await();
                    for (int i = 0; i < CALLS_PER_THREAD; i++) {
                        int pick = random.nextInt(20);
                        if (pick == 0) {
                            XdgDirectory.gConfInit();
                            continue;
                        }
                        if (pick < 14) {
                            String key = gconfKeys.get(random.nextInt(gconfKeys.size()));
                            assertEquals(answer(GCONF.get(key)), XdgDirectory.getGconfValue(key), key);
                        } else {
                            String name = names.get(random.nextInt(names.size()));
                            assertEquals(answer(ENVIRONMENT.get(name)), XdgDirectory.getEnvironmentVariable(name),
                                    name);
                        }
                        checked++;
                    }
                    return checked;
                };
                results.add(pool.submit(worker));
            }
            start.countDown();
            int checked = 0;
            for (Future<Integer> result : results) {
                checked += result.get(120, TimeUnit.SECONDS);
            }
            System.out.println("checked " + checked + " answers from " + THREADS + " threads");
        } finally {
            pool.shutdownNow();
        }
    }

    private static String answer(String expected) {
        return "\0null".equals(expected) ? null : expected;
    }
}
