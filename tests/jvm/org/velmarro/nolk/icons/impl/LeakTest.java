package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * Batches of a million lookups of each kind (GConf lookups that reach the
 * daemon take 0.3 ms each, so fewer of those, and of GSettings-answered ones,
 * which ask GConf first, with changes made elsewhere between batches) in a JVM
 * with a fixed heap:
 * neither the resident size nor malloc's holdings grow from batch to batch.
 * The JVM's own use of malloc wanders by a few hundred KiB, so the test fits a
 * line through the batches after the first, and bounds its slope.
 */
class LeakTest {
    static final int BATCHES = 7;
    static final int LOOKUPS = 1_000_000;
    static final int GCONF_LOOKUPS = 4_000;
    static final int GSETTINGS_LOOKUPS = 4_000;
    /** One leaked block per GConf lookup that finds a string adds at least 12,000 x 32 B = 375 KiB a batch. */
    static final double MALLOC_SLOPE_LIMIT_KIB = 128;
    /** One leaked block per environment lookup adds at least 62 MiB a batch. */
    static final double RSS_SLOPE_LIMIT_KIB = 2048;

    private static final Pattern BATCH = Pattern.compile("batch (\\d+) rss_kib=(\\d+) malloc_kib=(\\d+)");

    @Test
    void residentSizeDoesNotGrowFromBatchToBatch() throws Exception {
        ChildJvm.Result result = ChildJvm.create().option("-Xms64m").option("-Xmx64m").timeoutSeconds(600)
                .main(LeakScenario.class, Integer.toString(BATCHES), Integer.toString(LOOKUPS),
                        Integer.toString(GCONF_LOOKUPS), Integer.toString(GSETTINGS_LOOKUPS));
        System.out.println(result.stdout());
        assertEquals(0, result.exitCode(), result.output());
        assertEquals("", result.stderr());
        List<double[]> batches = new ArrayList<>();
        Matcher matcher = BATCH.matcher(result.stdout());
        while (matcher.find()) {
            batches.add(new double[] {Double.parseDouble(matcher.group(2)), Double.parseDouble(matcher.group(3))});
        }
        assertEquals(BATCHES, batches.size(), result.stdout());
        // The first batch warms up the JIT and GConf; the others must stay level.
        List<double[]> level = batches.subList(1, BATCHES);
        double rssSlope = slope(level, 0);
        double mallocSlope = slope(level, 1);
        System.out.printf("leaks: RSS %+.0f KiB and malloc %+.0f KiB a batch (fitted over batches 2 to %d)%n",
                rssSlope, mallocSlope, BATCHES);
        assertTrue(mallocSlope < MALLOC_SLOPE_LIMIT_KIB, "malloc's holdings grew:\n" + result.stdout());
        assertTrue(rssSlope < RSS_SLOPE_LIMIT_KIB, "the resident size grew:\n" + result.stdout());
    }

    /** The least-squares slope of column {@code column} against the batch number. */
    private static double slope(List<double[]> rows, int column) {
        double meanX = (rows.size() - 1) / 2.0;
        double meanY = rows.stream().mapToDouble(r -> r[column]).average().orElseThrow();
        double covariance = 0;
        double variance = 0;
        for (int i = 0; i < rows.size(); i++) {
            covariance += (i - meanX) * (rows.get(i)[column] - meanY);
            variance += (i - meanX) * (i - meanX);
        }
        return covariance / variance;
    }
}
