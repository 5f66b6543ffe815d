package org.velmarro.nolk.icons.bench;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.UnaryOperator;
import org.velmarro.nolk.icons.impl.XdgDirectory;

/**
 * The cost of each native method against its floor and its alternatives,
 * measured side by side: every round runs every variant once, in an order that
 * turns from round to round, and the table gives each variant's median round.
 *
 *   Bench GCONF_LOOKUP_PROGRAM GCONF_KEY
 */
public final class Bench {
    static final String ASCII = "XDG_BENCH_ASCII";
    static final String MULTILINGUAL = "XDG_BENCH_MULTILINGUAL";
    /** The same text as MULTILINGUAL, already in modified UTF-8: only the VM's share of the cost. */
    static final String PRE_ENCODED = "XDG_BENCH_PRE_ENCODED";
    static final String UNSET = "XDG_BENCH_UNSET";

    static final int WARMUP_ROUNDS = 10;
    static final int ROUNDS = 41;
    static final int ENV_CALLS = 20_000;
    static final int GCONF_CALLS = 200;
    static final int GCONFTOOL_CALLS = 2;

    static volatile int sink;

    /** One thing measured: runs its batch and returns nanoseconds per call. */
    interface Variant {
        double run() throws Exception;
    }

    private Bench() {
    }

    public static void main(String[] args) throws Exception {
        String lookupProgram = args[0];
        String key = args[1];
        XdgDirectory.gConfInit();
        check(key);

        Map<String, Variant> variants = new LinkedHashMap<>();
        variants.put("library, ASCII value", env(XdgDirectory::getEnvironmentVariable, ASCII));
        variants.put("floor, ASCII value", env(Floor::getEnvironmentVariable, ASCII));
        variants.put("library, multilingual value", env(XdgDirectory::getEnvironmentVariable, MULTILINGUAL));
        variants.put("floor, multilingual value", env(Floor::getEnvironmentVariable, MULTILINGUAL));
        variants.put("library, same text pre-encoded", env(XdgDirectory::getEnvironmentVariable, PRE_ENCODED));
        variants.put("library, unset", env(XdgDirectory::getEnvironmentVariable, UNSET));
        variants.put("floor, unset", env(Floor::getEnvironmentVariable, UNSET));
        variants.put("System.getenv, ASCII value", env(System::getenv, ASCII));
        UnaryOperator<String> ffm = ffmGetenv();
        if (ffm != null) {
            variants.put("FFM getenv, ASCII value", env(ffm, ASCII));
        }
        variants.put("library, GConf lookup", () -> {
            long start = System.nanoTime();
            for (int i = 0; i < GCONF_CALLS; i++) {
                sink += XdgDirectory.getGconfValue(key).length();
            }
            return (System.nanoTime() - start) / (double) GCONF_CALLS;
        });
        Process lookups = new ProcessBuilder(lookupProgram, key).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        PrintWriter toLookups = new PrintWriter(lookups.getOutputStream(), true, StandardCharsets.US_ASCII);
        BufferedReader fromLookups = new BufferedReader(
                new InputStreamReader(lookups.getInputStream(), StandardCharsets.US_ASCII));
        variants.put("C program, GConf lookup", () -> {
            toLookups.println(GCONF_CALLS);
            return Double.parseDouble(fromLookups.readLine());
        });
        variants.put("gconftool-2 --get process", () -> {
            long start = System.nanoTime();
            for (int i = 0; i < GCONFTOOL_CALLS; i++) {
                sink += output("gconftool-2", "--get", key).length();
            }
            return (System.nanoTime() - start) / (double) GCONFTOOL_CALLS;
        });

        // Each comparison is measured as a pair, its two sides run back to back in
        // every round (which goes first alternates), so that the ratio of a round
        // sees one state of the machine; the table gives medians over rounds.
        List<String[]> pairs = new ArrayList<>(List.of(
                new String[] {"library, ASCII value", "floor, ASCII value"},
                new String[] {"library, multilingual value", "floor, multilingual value"},
                new String[] {"library, multilingual value", "library, same text pre-encoded"},
                new String[] {"library, unset", "floor, unset"},
                new String[] {"System.getenv, ASCII value", "library, ASCII value"},
                new String[] {"library, GConf lookup", "C program, GConf lookup"},
                new String[] {"gconftool-2 --get process", "library, GConf lookup"}));
        if (ffm != null) {
            pairs.add(4, new String[] {"FFM getenv, ASCII value", "library, ASCII value"});
        }
        Map<String, List<Double>> nanos = new LinkedHashMap<>();
        Map<String, List<Double>> ratios = new LinkedHashMap<>();
        for (int round = -WARMUP_ROUNDS; round < ROUNDS; round++) {
            for (int i = 0; i < pairs.size(); i++) {
                String[] pair = pairs.get(Math.floorMod(i + round, pairs.size()));
                boolean subjectFirst = Math.floorMod(round, 2) == 0;
                double first = variants.get(pair[subjectFirst ? 0 : 1]).run();
                double second = variants.get(pair[subjectFirst ? 1 : 0]).run();
                double subject = subjectFirst ? first : second;
                double baseline = subjectFirst ? second : first;
                if (round >= 0) {
                    nanos.computeIfAbsent(pair[0], k -> new ArrayList<>()).add(subject);
                    nanos.computeIfAbsent(pair[1], k -> new ArrayList<>()).add(baseline);
                    ratios.computeIfAbsent(pair[0] + "|" + pair[1], k -> new ArrayList<>()).add(subject / baseline);
                }
            }
        }
        toLookups.println(0);
        lookups.waitFor();
        print(pairs, nanos, ratios);
    }

    private static double median(List<Double> values) {
        double[] sorted = values.stream().mapToDouble(Double::doubleValue).sorted().toArray();
        return sorted[sorted.length / 2];
    }

    private static Variant env(UnaryOperator<String> lookup, String name) {
        return () -> {
            long start = System.nanoTime();
            for (int i = 0; i < ENV_CALLS; i++) {
                String value = lookup.apply(name);
                sink += value == null ? 0 : value.length();
            }
            return (System.nanoTime() - start) / (double) ENV_CALLS;
        };
    }

    private static void print(List<String[]> pairs, Map<String, List<Double>> nanos,
            Map<String, List<Double>> ratios) {
        Map<String, Double> targets = Map.of(
                "library, ASCII value|floor, ASCII value", 1.05,
                "library, multilingual value|floor, multilingual value", 1.25,
                "library, unset|floor, unset", 1.05,
                "library, GConf lookup|C program, GConf lookup", 1.05);
        System.out.printf("JDK %s (%s), %d rounds after %d of warm-up%n",
                System.getProperty("java.runtime.version"), System.getProperty("java.vm.name"), ROUNDS,
                WARMUP_ROUNDS);
        System.out.printf("%-28s %11s   %-26s %11s   %-7s %s%n",
                "variant", "per call", "measured against", "per call", "ratio", "target");
        for (String[] pair : pairs) {
            String key = pair[0] + "|" + pair[1];
            Double target = targets.get(key);
            double ratio = median(ratios.get(key));
            System.out.printf("%-28s %11s   %-26s %11s   %6.3fx %s%n", pair[0], duration(median(nanos.get(pair[0]))),
                    pair[1], duration(median(nanos.get(pair[1]))), ratio,
                    target == null ? "" : String.format("%.2fx %s", target, ratio <= target ? "met" : "MISSED"));
        }
        System.out.println();
    }

    private static String duration(double nanos) {
        if (nanos >= 1_000_000) {
            return String.format("%.2f ms", nanos / 1e6);
        }
        if (nanos >= 10_000) {
            return String.format("%.1f us", nanos / 1e3);
        }
        return String.format("%.1f ns", nanos);
    }

    private static void check(String key) throws IOException, InterruptedException {
        String multilingual = XdgDirectory.getEnvironmentVariable(MULTILINGUAL);
        if (XdgDirectory.getEnvironmentVariable(ASCII) == null || multilingual == null
                || !multilingual.equals(XdgDirectory.getEnvironmentVariable(PRE_ENCODED))
                || multilingual.codePoints().noneMatch(Character::isSupplementaryCodePoint)
                || XdgDirectory.getEnvironmentVariable(UNSET) != null || XdgDirectory.getGconfValue(key) == null) {
            throw new IllegalStateException("the benchmark's variables or GConf key are not set up");
        }
    }

    private static String output(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (process.waitFor() != 0) {
            throw new IllegalStateException(String.join(" ", command) + " failed: " + out);
        }
        return out;
    }

    @SuppressWarnings("unchecked")
    private static UnaryOperator<String> ffmGetenv() {
        if (Runtime.version().feature() < 22) {
            return null;
        }
        try {
            return (UnaryOperator<String>) Class.forName("org.velmarro.nolk.icons.bench.FfmGetenv")
                    .getField("GET").get(null);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException("FFM variant missing on JDK " + Runtime.version(), e);
        }
    }
}
