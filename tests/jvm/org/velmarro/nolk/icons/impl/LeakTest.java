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
 * which ask GConf first, with changes made elsewhere meanwhile) in a JVM
 * with a fixed heap:
 * neither the resident size nor malloc's holdings grow from batch to batch.
 * The JVM's own use of malloc wanders by a few hundred KiB, and now and then
 * jumps by megabytes in one batch (measured in the 32-bit JVM), so the test
 * takes the Theil-Sen slope over the batches after the first (the median of
 * the slopes between every two batches, which one outlier does not move), and
 * bounds it.
 */
class LeakTest {
    static final int BATCHES = 7;
    /**
     * Under an emulator the batches are smaller: a twentieth of the lookups the
     * JVM's own code dominates, three fifths of those that reach a daemon;
     * still, one leaked block per lookup that finds a string shows (below).
     */
    static final int LOOKUPS = Session.emulated() ? 50_000 : 1_000_000;
    static final int GCONF_LOOKUPS = Session.emulated() ? 1_500 : 2_500;
    static final int GSETTINGS_LOOKUPS = Session.emulated() ? 1_500 : 2_500;
    /**
     * Lookups of the two keys that GSettings gives nothing for (an unusable
     * target, a key not in the map).  Emulated, as many as the others would add
     * 1,500 x 2 x 32 B = 94 KiB a batch with one leaked block each, under the
     * limit all the same, and take a third of the batch's time: a tenth of
     * them run.
     */
    static final int UNUSABLE_LOOKUPS = Session.emulated() ? 150 : 2_500;
    /**
     * One leaked block per GConf lookup that finds a string adds at least
     * 7,500 x 32 B = 234 KiB a batch (emulated: 4,500, 140 KiB), as does one
     * per GSettings-answered lookup that finds a string (emulated: the same),
     * or one per lookup of both keys GSettings gives nothing for (2 x 2,500 x
     * 32 B = 156 KiB; emulated, not shown).
     */
    static final double MALLOC_SLOPE_LIMIT_KIB = 128;
    /** One leaked block per environment lookup adds at least 62 MiB a batch (emulated: 3.1 MiB). */
    static final double RSS_SLOPE_LIMIT_KIB = 2048;

    private static final Pattern BATCH = Pattern.compile("batch (\\d+) rss_kib=(\\d+) malloc_kib=(\\d+)");

    @Test
    void residentSizeDoesNotGrowFromBatchToBatch() throws Exception {
        String stdout = ChildJvm.create().option("-Xms64m").option("-Xmx64m").timeoutSeconds(600)
                .clean(LeakScenario.class, Integer.toString(BATCHES), Integer.toString(LOOKUPS),
                        Integer.toString(GCONF_LOOKUPS), Integer.toString(GSETTINGS_LOOKUPS),
                        Integer.toString(UNUSABLE_LOOKUPS));
        System.out.println(stdout);
        double[] slopes = slopes(stdout, BATCHES);
        double rssSlope = slopes[0];
        double mallocSlope = slopes[1];
        System.out.printf("leaks: RSS %+.0f KiB and malloc %+.0f KiB a batch (Theil-Sen slope over batches 2 to %d)%n",
                rssSlope, mallocSlope, BATCHES);
        assertTrue(mallocSlope < MALLOC_SLOPE_LIMIT_KIB, "malloc's holdings grew:\n" + stdout);
        assertTrue(rssSlope < RSS_SLOPE_LIMIT_KIB, "the resident size grew:\n" + stdout);
    }

    /**
     * The slopes of the resident size and of malloc's holdings (KiB a batch)
     * over the batches a scenario printed ("batch N rss_kib=R malloc_kib=M"),
     * after the first, which warms up the JIT and the sources.
     */
    static double[] slopes(String stdout, int expectedBatches) {
        List<double[]> batches = new ArrayList<>();
        Matcher matcher = BATCH.matcher(stdout);
        while (matcher.find()) {
            batches.add(new double[] {Double.parseDouble(matcher.group(2)), Double.parseDouble(matcher.group(3))});
        }
        assertEquals(expectedBatches, batches.size(), stdout);
        List<double[]> level = batches.subList(1, expectedBatches);
        return new double[] {slope(level, 0), slope(level, 1)};
    }

    /** The Theil-Sen slope of column {@code column} against the batch number. */
    private static double slope(List<double[]> rows, int column) {
        List<Double> slopes = new ArrayList<>();
        for (int i = 0; i < rows.size(); i++) {
            for (int j = i + 1; j < rows.size(); j++) {
                slopes.add((rows.get(j)[column] - rows.get(i)[column]) / (j - i));
            }
        }
        slopes.sort(null);
        int n = slopes.size();
        return n % 2 == 1 ? slopes.get(n / 2) : (slopes.get(n / 2 - 1) + slopes.get(n / 2)) / 2;
    }
}
