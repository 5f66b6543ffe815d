package org.velmarro.nolk.icons.bench;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.lang.management.ManagementFactory;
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
 *   Bench gconf GCONF_LOOKUP_PROGRAM GCONF_KEY GSETTINGS_ANSWERED_KEY UNSET_KEY
 *   Bench environment
 *   Bench no-gconf GSETTINGS_LOOKUP_PROGRAM SCHEMA GSETTINGS_KEY GSETTINGS_ANSWERED_KEY
 *   Bench portal PORTAL_LOOKUP_PROGRAM SCHEMA GSETTINGS_KEY PORTAL_ANSWERED_KEY EXPECTED_VALUE
 *
 * The first measures the environment lookups and, where GConf is installed,
 * the GConf and GSettings-answered lookups; the second the environment
 * lookups alone (where no C program of GConf can be built, as for i386); the
 * third, run where GConf cannot be opened, the GSettings-answered lookups
 * against the same calls made from C and against the gsettings tool; the
 * fourth, run in a sandbox where GConf cannot be opened, the portal-answered
 * lookups against the same D-Bus calls made from C and against gdbus.
 *
 * The environment lookups are measured in FORKS fresh JVMs, one after the
 * other, and their rounds pooled: the medians of one JVM differ from the next
 * JVM's by up to 0.05 of a ratio, as much as the middle half of the rounds
 * within one JVM spread.  Each fork runs this class in the internal mode
 * "environment-fork", which prints its rounds as they are.
 */
public final class Bench {
    static final String ASCII = "XDG_BENCH_ASCII";
    static final String MULTILINGUAL = "XDG_BENCH_MULTILINGUAL";
    /** Text beyond ASCII, all of it in the Basic Multilingual Plane. */
    static final String BMP = "XDG_BENCH_BMP";
    /** The same text as MULTILINGUAL, already in modified UTF-8: only the VM's share of the cost. */
    static final String PRE_ENCODED = "XDG_BENCH_PRE_ENCODED";
    static final String UNSET = "XDG_BENCH_UNSET";

    static final int WARMUP_ROUNDS = 10;
    static final int ROUNDS = 41;
    static final int ENV_CALLS = 20_000;
    static final int GCONF_CALLS = 200;
    static final int GSETTINGS_CALLS = 5_000;
    static final int GCONFTOOL_CALLS = 2;
    static final int PORTAL_CALLS = 200;
    static final int FORKS = 5;

    static volatile int sink;

    /** One thing measured: runs its batch and returns nanoseconds per call. */
    interface Variant {
        double run() throws Exception;
    }

    /** Takes a measured round of a pair: the per-call times of its two sides. */
    interface Rounds {
        void add(String[] pair, double subject, double baseline);
    }

    private Bench() {
    }

    public static void main(String[] args) throws Exception {
        XdgDirectory.gConfInit();
        String mode = args[0];
        Map<String, Variant> variants = new LinkedHashMap<>();
        List<String[]> environmentPairs = new ArrayList<>();
        if (!lookupsAlone(mode)) {
            checkEnvironment();
            addEnvironment(variants, environmentPairs);
        }
        if (mode.equals("environment-fork")) {
            measure(variants, environmentPairs, (pair, subject, baseline) ->
                    System.out.println(pair[0] + "\t" + pair[1] + "\t" + subject + "\t" + baseline));
            return;
        }
        Map<String, List<Double>> nanos = new LinkedHashMap<>();
        Map<String, List<Double>> ratios = new LinkedHashMap<>();
        Rounds results = (pair, subject, baseline) -> {
            nanos.computeIfAbsent(pair[0], k -> new ArrayList<>()).add(subject);
            nanos.computeIfAbsent(pair[1], k -> new ArrayList<>()).add(baseline);
            ratios.computeIfAbsent(pair[0] + "|" + pair[1], k -> new ArrayList<>()).add(subject / baseline);
        };
        if (!environmentPairs.isEmpty()) {
            fork(results);
        }

        List<String[]> pairs = new ArrayList<>();
        Process program = null;
        PrintWriter toProgram = null;
        BufferedReader fromProgram = null;
        if (!mode.equals("environment") && !mode.equals("display")) {
            program = new ProcessBuilder(List.of(args).subList(1, mode.equals("gconf") ? 3 : 4))
                    .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            toProgram = new PrintWriter(program.getOutputStream(), true, StandardCharsets.US_ASCII);
            fromProgram = new BufferedReader(new InputStreamReader(program.getInputStream(), StandardCharsets.US_ASCII));
        }
        if (mode.equals("gconf")) {
            String key = args[2];
            String gsettingsAnswered = args[3];
            String unset = args[4];
            checkGconf(key, gsettingsAnswered, unset);
            variants.put("library, GConf lookup", gconf(key, GCONF_CALLS));
            variants.put("C program, GConf lookup", program(toProgram, fromProgram, GCONF_CALLS));
            variants.put("gconftool-2 --get process", process(GCONFTOOL_CALLS, "gconftool-2", "--get", key));
            variants.put("library, GSettings after GConf", gconf(gsettingsAnswered, GCONF_CALLS));
            variants.put("library, GConf-only unset key", gconf(unset, GCONF_CALLS));
            pairs.addAll(List.of(
                    new String[] {"library, GConf lookup", "C program, GConf lookup"},
                    new String[] {"gconftool-2 --get process", "library, GConf lookup"},
                    new String[] {"library, GSettings after GConf", "library, GConf-only unset key"}));
        } else if (mode.equals("portal")) {
            String schema = args[2];
            String gsettingsKey = args[3];
            String key = args[4];
            // The portal's first call starts it, which may take past a lookup's bound on a busy
            // machine: the library asks it again, within a second.
            long deadline = System.nanoTime() + 30_000_000_000L;
            while (!args[5].equals(XdgDirectory.getGconfValue(key))) {
                if (System.nanoTime() > deadline) {
                    throw new IllegalStateException("the portal does not answer " + key);
                }
                Thread.sleep(20);
            }
            variants.put("library, portal lookup", gconf(key, PORTAL_CALLS));
            variants.put("C program, portal lookup", program(toProgram, fromProgram, PORTAL_CALLS));
            variants.put("gdbus call process", process(GCONFTOOL_CALLS, "gdbus", "call", "--session",
                    "--dest", "org.freedesktop.portal.Desktop", "--object-path", "/org/freedesktop/portal/desktop",
                    "--method", "org.freedesktop.portal.Settings.Read", schema, gsettingsKey));
            pairs.addAll(List.of(
                    new String[] {"library, portal lookup", "C program, portal lookup"},
                    new String[] {"gdbus call process", "library, portal lookup"}));
        } else if (mode.equals("display")) {
            // On X11: the icon theme from the XSETTINGS manager, the GTK theme
            // from settings.ini, the monospace font (no GTK setting) from GSettings.
            String published = args[1];
            String inIni = args[2];
            String[] keys = {args[3], args[4], args[5]};
            if (!published.equals(XdgDirectory.getGconfValue(keys[0])) || !inIni.equals(XdgDirectory.getGconfValue(keys[1]))
                    || XdgDirectory.getGconfValue(keys[2]) == null) {
                throw new IllegalStateException("the display's sources do not answer as set up");
            }
            variants.put("library, XSETTINGS lookup", gconf(keys[0], GSETTINGS_CALLS));
            variants.put("library, settings.ini lookup", gconf(keys[1], GSETTINGS_CALLS));
            variants.put("library, GSettings lookup on X11", gconf(keys[2], GSETTINGS_CALLS));
            pairs.addAll(List.of(
                    new String[] {"library, XSETTINGS lookup", "library, GSettings lookup on X11"},
                    new String[] {"library, settings.ini lookup", "library, GSettings lookup on X11"}));
        } else if (mode.equals("no-gconf")) {
            String schema = args[2];
            String gsettingsKey = args[3];
            String key = args[4];
            if (XdgDirectory.getGconfValue(key) == null) {
                throw new IllegalStateException("no GSettings answer for " + key);
            }
            variants.put("library, GSettings lookup", gconf(key, GSETTINGS_CALLS));
            variants.put("C program, GSettings lookup", program(toProgram, fromProgram, GSETTINGS_CALLS));
            variants.put("gsettings get process", process(GCONFTOOL_CALLS, "gsettings", "get", schema, gsettingsKey));
            pairs.addAll(List.of(
                    new String[] {"library, GSettings lookup", "C program, GSettings lookup"},
                    new String[] {"gsettings get process", "library, GSettings lookup"}));
        }
        measure(variants, pairs, results);
        if (program != null) {
            toProgram.println(0);
            program.waitFor();
        }
        List<String[]> all = new ArrayList<>(environmentPairs);
        all.addAll(pairs);
        print(mode, all, nanos, ratios);
    }

    private static void addEnvironment(Map<String, Variant> variants, List<String[]> pairs) {
        // The variables looked up, each under the words its rows carry.
        Map<String, String> values = new LinkedHashMap<>();
        values.put("ASCII value", ASCII);
        values.put("beyond-BMP value", MULTILINGUAL);
        values.put("BMP value", BMP);
        values.put("unset", UNSET);
        // The copying floor makes the JNI steps the library makes, with
        // nothing of its own: what the VM and getenv alone cost that way, and
        // so how far below the floor a lookup can go and what the library's
        // own code adds to them.
        values.forEach((words, variable) -> {
            variants.put("library, " + words, library(variable));
            variants.put("floor, " + words, floor(variable));
            variants.put("copying floor, " + words, copyingFloor(variable));
        });
        variants.put("library, same text pre-encoded", library(PRE_ENCODED));
        variants.put("System.getenv, ASCII value", systemGetenv(ASCII));
        for (String words : values.keySet()) {
            pairs.add(new String[] {"library, " + words, "floor, " + words});
            if (words.equals("beyond-BMP value")) {
                pairs.add(new String[] {"library, beyond-BMP value", "library, same text pre-encoded"});
            }
        }
        for (String words : values.keySet()) {
            pairs.add(new String[] {"copying floor, " + words, "floor, " + words});
        }
        for (String words : values.keySet()) {
            pairs.add(new String[] {"library, " + words, "copying floor, " + words});
        }
        pairs.add(new String[] {"System.getenv, ASCII value", "library, ASCII value"});
        UnaryOperator<String> ffm = ffmGetenv();
        if (ffm != null) {
            variants.put("FFM getenv, ASCII value", ffm(ffm, ASCII));
            pairs.add(new String[] {"FFM getenv, ASCII value", "library, ASCII value"});
        }
    }

    // Each comparison is measured as a pair, its two sides run back to back in
    // every round (which goes first alternates), so that the ratio of a round
    // sees one state of the machine; the table gives medians over rounds.
    private static void measure(Map<String, Variant> variants, List<String[]> pairs, Rounds rounds) throws Exception {
        for (int round = -WARMUP_ROUNDS; round < ROUNDS; round++) {
            for (int i = 0; i < pairs.size(); i++) {
                String[] pair = pairs.get(Math.floorMod(i + round, pairs.size()));
                boolean subjectFirst = Math.floorMod(round, 2) == 0;
                double first = variants.get(pair[subjectFirst ? 0 : 1]).run();
                double second = variants.get(pair[subjectFirst ? 1 : 0]).run();
                if (round >= 0) {
                    rounds.add(pair, subjectFirst ? first : second, subjectFirst ? second : first);
                }
            }
        }
    }

    /** The environment pairs' rounds, measured in FORKS JVMs started as this one was. */
    private static void fork(Rounds rounds) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(ProcessHandle.current().info().command().orElseThrow());
        command.addAll(ManagementFactory.getRuntimeMXBean().getInputArguments());
        command.addAll(List.of("-cp", System.getProperty("java.class.path"), Bench.class.getName(), "environment-fork"));
        for (int fork = 0; fork < FORKS; fork++) {
            Process child = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            try (BufferedReader lines = new BufferedReader(
                    new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line = lines.readLine(); line != null; line = lines.readLine()) {
                    String[] fields = line.split("\t");
                    rounds.add(new String[] {fields[0], fields[1]}, Double.parseDouble(fields[2]),
                            Double.parseDouble(fields[3]));
                }
            }
            if (child.waitFor() != 0) {
                throw new IllegalStateException("a fork of the environment rounds failed: " + command);
            }
        }
    }

    private static double median(List<Double> values) {
        double[] sorted = values.stream().mapToDouble(Double::doubleValue).sorted().toArray();
        return sorted[sorted.length / 2];
    }

    // One loop for each function measured, each calling it directly: the call
    // is then made from a site that sees one target, as a caller's own code
    // would make it, not through an interface whose targets a shared loop mixes.
    private static Variant gconf(String key, int calls) {
        return () -> {
            long start = System.nanoTime();
            for (int i = 0; i < calls; i++) {
                consume(XdgDirectory.getGconfValue(key));
            }
            return perCall(start, calls);
        };
    }

    private static Variant library(String name) {
        return () -> {
            long start = System.nanoTime();
            for (int i = 0; i < ENV_CALLS; i++) {
                consume(XdgDirectory.getEnvironmentVariable(name));
            }
            return perCall(start, ENV_CALLS);
        };
    }

    private static Variant floor(String name) {
        return () -> {
            long start = System.nanoTime();
            for (int i = 0; i < ENV_CALLS; i++) {
                consume(Floor.getEnvironmentVariable(name));
            }
            return perCall(start, ENV_CALLS);
        };
    }

    private static Variant copyingFloor(String name) {
        return () -> {
            long start = System.nanoTime();
            for (int i = 0; i < ENV_CALLS; i++) {
                consume(Floor.getEnvironmentVariableCopyingName(name));
            }
            return perCall(start, ENV_CALLS);
        };
    }

    private static Variant systemGetenv(String name) {
        return () -> {
            long start = System.nanoTime();
            for (int i = 0; i < ENV_CALLS; i++) {
                consume(System.getenv(name));
            }
            return perCall(start, ENV_CALLS);
        };
    }

    /** The FFM lookup, which this class reaches through an interface: the only one called there. */
    private static Variant ffm(UnaryOperator<String> getenv, String name) {
        return () -> {
            long start = System.nanoTime();
            for (int i = 0; i < ENV_CALLS; i++) {
                consume(getenv.apply(name));
            }
            return perCall(start, ENV_CALLS);
        };
    }

    private static void consume(String value) {
        sink += value == null ? 0 : value.length();
    }

    /** Whether the mode measures the settings lookups alone, without the environment's. */
    private static boolean lookupsAlone(String mode) {
        return mode.equals("no-gconf") || mode.equals("portal") || mode.equals("display");
    }

    private static double perCall(long start, int calls) {
        return (System.nanoTime() - start) / (double) calls;
    }

    /** A program that stays up, makes the lookups it is told, and says what one took. */
    private static Variant program(PrintWriter to, BufferedReader from, int calls) {
        return () -> {
            to.println(calls);
            return Double.parseDouble(from.readLine());
        };
    }

    private static Variant process(int calls, String... command) {
        return () -> {
            long start = System.nanoTime();
            for (int i = 0; i < calls; i++) {
                sink += output(command).length();
            }
            return (System.nanoTime() - start) / (double) calls;
        };
    }

    private static void print(String mode, List<String[]> pairs, Map<String, List<Double>> nanos,
            Map<String, List<Double>> ratios) {
        // A target below 1 is a bound from above; "at least" ones are marked by a minus sign.
        Map<String, Double> targets = Map.of(
                "library, ASCII value|floor, ASCII value", 0.90,
                "library, beyond-BMP value|floor, beyond-BMP value", 0.90,
                "library, BMP value|floor, BMP value", 0.90,
                "library, unset|floor, unset", 0.85,
                "library, GConf lookup|C program, GConf lookup", 1.05,
                "library, GSettings after GConf|library, GConf-only unset key", 1.15,
                "library, GSettings lookup|C program, GSettings lookup", 1.25,
                "library, portal lookup|C program, portal lookup", 1.25,
                "gsettings get process|library, GSettings lookup", -50.0);
        System.out.printf("JDK %s (%s, %s), %s, %d rounds after %d of warm-up%s%n",
                System.getProperty("java.runtime.version"), System.getProperty("java.vm.name"),
                System.getProperty("os.arch"), mode.equals("gconf") ? "GConf installed"
                        : mode.equals("environment") ? "environment alone"
                        : mode.equals("portal") ? "in a sandbox, the portal answering, GConf not to be had"
                        : mode.equals("display") ? "on X11: xsettingsd, settings.ini, GSettings; GConf not to be had"
                        : "GConf not to be had",
                ROUNDS, WARMUP_ROUNDS, lookupsAlone(mode) ? ""
                        : String.format(" (the environment's in each of %d JVMs)", FORKS));
        System.out.printf("%-31s %11s   %-31s %11s   %-9s %s%n",
                "variant", "per call", "measured against", "per call", "ratio", "target");
        for (String[] pair : pairs) {
            String key = pair[0] + "|" + pair[1];
            Double target = targets.get(key);
            double ratio = median(ratios.get(key));
            String verdict = target == null ? ""
                    : target < 0 ? String.format(">= %.0fx %s", -target, ratio >= -target ? "met" : "MISSED")
                    : String.format("<= %.2fx %s", target, ratio <= target ? "met" : "MISSED");
            System.out.printf("%-31s %11s   %-31s %11s   %8.3fx %s%n", pair[0], duration(median(nanos.get(pair[0]))),
                    pair[1], duration(median(nanos.get(pair[1]))), ratio, verdict);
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

    private static void checkEnvironment() {
        String multilingual = XdgDirectory.getEnvironmentVariable(MULTILINGUAL);
        String bmp = XdgDirectory.getEnvironmentVariable(BMP);
        if (XdgDirectory.getEnvironmentVariable(ASCII) == null || multilingual == null
                || !multilingual.equals(XdgDirectory.getEnvironmentVariable(PRE_ENCODED))
                || multilingual.codePoints().noneMatch(Character::isSupplementaryCodePoint)
                || bmp == null || bmp.chars().allMatch(c -> c < 0x80) || bmp.codePoints().anyMatch(c -> c > 0xFFFF)
                || XdgDirectory.getEnvironmentVariable(UNSET) != null) {
            throw new IllegalStateException("the benchmark's variables are not set up");
        }
    }

    private static void checkGconf(String key, String gsettingsAnswered, String unset) {
        if (XdgDirectory.getGconfValue(key) == null || XdgDirectory.getGconfValue(gsettingsAnswered) == null
                || XdgDirectory.getGconfValue(unset) != null) {
            throw new IllegalStateException("the benchmark's keys are not set up");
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
