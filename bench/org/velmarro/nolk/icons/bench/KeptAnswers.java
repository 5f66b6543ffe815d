package org.velmarro.nolk.icons.bench;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.velmarro.nolk.icons.impl.XdgDirectory;

/**
 * What a settings lookup costs now that the library keeps its answers, and
 * how soon a change is seen, each measured side by side in one run:
 *
 *   KeptAnswers steady SESSION KEY      in the session the script set up: the steady lookup of KEY against
 *                                       the floor (Floor.getGconfValue, the key borrowed and a kept string
 *                                       returned), 1 against 8 threads for both, and the lookup in two
 *                                       worker JVMs of 100 and of 10,000 environment variables
 *   KeptAnswers fresh KIND KEY [ARG]    how long a change of KIND (xsettings ARG: its configuration file;
 *                                       dconf ARG: schema and key; ini; portal ARG: schema and key) takes
 *                                       to show in KEY's answer, against its bound
 *   KeptAnswers worker KEY              (internal) lookups of KEY on request, as Bench's C programs
 *
 * Each round runs every variant once, in an order that turns from round to
 * round, after ten rounds of warm-up; the table gives the median of each
 * variant's rounds, and of each ratio taken within a round.
 */
public final class KeptAnswers {
    static final int WARMUP_ROUNDS = 10;
    static final int ROUNDS = 41;
    static final int CALLS = 100_000;
    static final int THREADS = 8;
    static final int CHANGES = 10;

    static volatile int sink;

    private KeptAnswers() {
    }

    public static void main(String[] args) throws Exception {
        XdgDirectory.gConfInit();
        switch (args[0]) {
            case "steady":
                steady(args[1], args[2]);
                break;
            case "fresh":
                fresh(args[1], args[2], List.of(args).subList(3, args.length));
                break;
            case "worker":
                worker(args[1]);
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    interface Batch {
        double run() throws Exception;  // nanoseconds a call
    }

    static double library(String key, int calls) {
        long start = System.nanoTime();
        int lengths = 0;
        for (int i = 0; i < calls; i++) {
            String answer = XdgDirectory.getGconfValue(key);
            lengths += answer == null ? 0 : answer.length();
        }
        double ns = (System.nanoTime() - start) / (double) calls;
        sink += lengths;  // once a batch: threads that wrote it at each call would contend for it
        return ns;
    }

    static double floor(String key, int calls) {
        long start = System.nanoTime();
        int lengths = 0;
        for (int i = 0; i < calls; i++) {
            lengths += Floor.getGconfValue(key).length();
        }
        double ns = (System.nanoTime() - start) / (double) calls;
        sink += lengths;
        return ns;
    }

    /** `calls` calls on each of THREADS threads at once: nanoseconds a call, over all of them. */
    static Batch onThreads(ExecutorService pool, Callable<Double> each) {
        return () -> {
            List<Callable<Double>> tasks = Collections.nCopies(THREADS, each);
            long start = System.nanoTime();
            for (Future<Double> done : pool.invokeAll(tasks)) {
                done.get();
            }
            return (System.nanoTime() - start) / (double) (THREADS * CALLS);
        };
    }

    /** A worker JVM of this class, its environment padded to `variables` entries. */
    static final class Worker implements AutoCloseable {
        final Process process;
        final PrintWriter to;
        final BufferedReader from;

        Worker(String key, int variables) throws IOException {
            List<String> command = new ArrayList<>();
            command.add(ProcessHandle.current().info().command().orElseThrow());
            command.addAll(ManagementFactory.getRuntimeMXBean().getInputArguments());
            command.addAll(List.of("-cp", System.getProperty("java.class.path"), KeptAnswers.class.getName(),
                    "worker", key));
            ProcessBuilder builder = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT);
            Map<String, String> environment = builder.environment();
            for (int i = 0; environment.size() < variables; i++) {
                environment.put("XDG_BENCH_PAD_" + i, "padding of the environment " + i);
            }
            process = builder.start();
            to = new PrintWriter(process.getOutputStream(), true, StandardCharsets.US_ASCII);
            from = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
        }

        Batch batch() {
            return () -> {
                to.println(CALLS);
                return Double.parseDouble(from.readLine());
            };
        }

        @Override
        public void close() throws InterruptedException {
            to.println(0);
            process.waitFor();
        }
    }

    static void worker(String key) throws IOException {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
        for (String line = in.readLine(); line != null && !line.equals("0"); line = in.readLine()) {
            System.out.println(library(key, Integer.parseInt(line)));
            System.out.flush();
        }
    }

    static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        return sorted.get(sorted.size() / 2);
    }

    static void steady(String session, String key) throws Exception {
        String answer = XdgDirectory.getGconfValue(key);
        if (answer == null) {
            throw new IllegalStateException("no answer for " + key + " in the session " + session);
        }
        Floor.keep(answer);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        String[] names = {"library, 1 thread", "floor, 1 thread", "library, 8 threads", "floor, 8 threads",
            "library, 100 variables", "library, 10,000 variables"};
        List<List<Double>> times = new ArrayList<>();
        for (int i = 0; i < names.length; i++) {
            times.add(new ArrayList<>());
        }
        List<Double> toFloor = new ArrayList<>();
        List<Double> speedUps = new ArrayList<>();
        List<Double> environments = new ArrayList<>();
        try (Worker small = new Worker(key, 100); Worker large = new Worker(key, 10_000)) {
            Batch[] batches = {() -> library(key, CALLS), () -> floor(key, CALLS),
                onThreads(pool, () -> library(key, CALLS)), onThreads(pool, () -> floor(key, CALLS)),
                small.batch(), large.batch()};
            for (int round = -WARMUP_ROUNDS; round < ROUNDS; round++) {
                double[] t = new double[batches.length];
                for (int i = 0; i < batches.length; i++) {
                    int at = Math.floorMod(i + round, batches.length);
                    t[at] = batches[at].run();
                }
                if (round < 0) {
                    continue;
                }
                for (int i = 0; i < t.length; i++) {
                    times.get(i).add(t[i]);
                }
                toFloor.add(t[0] / t[1]);
                // Each side's speed-up with 8 threads, the library's as a share of the floor's.
                speedUps.add((t[0] / t[2]) / (t[1] / t[3]));
                environments.add(t[5] / t[4]);
            }
        } finally {
            pool.shutdown();
        }
        System.out.printf("JDK %s, %s, the kept answers: %s, %d rounds after %d of warm-up, %d cores%n",
                System.getProperty("java.runtime.version"), System.getProperty("os.arch"), session, ROUNDS,
                WARMUP_ROUNDS, Runtime.getRuntime().availableProcessors());
        for (int i = 0; i < names.length; i++) {
            System.out.printf("  %-28s %9.1f ns a call%n", names[i], median(times.get(i)));
        }
        verdict("library against the floor", median(toFloor), 2.0, true);
        verdict("8 threads' speed-up, the library's share of the floor's", median(speedUps), 0.6, false);
        verdict("10,000 environment variables against 100", median(environments), 1.3, true);
        System.out.println();
    }

    static void verdict(String what, double ratio, double target, boolean atMost) {
        boolean met = atMost ? ratio <= target : ratio >= target;
        System.out.printf("  %-58s %7.3fx   %s %.1fx %s%n", what, ratio, atMost ? "<=" : ">=", target,
                met ? "met" : "MISSED");
    }

    /** A tool of the machine, run to its end; it must succeed. */
    static void run(Map<String, String> environment, String... command) throws Exception {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().putAll(environment);
        Process process = builder.start();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (process.waitFor() != 0) {
            throw new IllegalStateException(String.join(" ", command) + " failed: " + out);
        }
    }

    /** Milliseconds from `changed` (which makes the change and returns when it was made) until `key` answers `value`. */
    static double seenAfter(String key, String value, Callable<Long> changed) throws Exception {
        long made = changed.call();
        while (!value.equals(XdgDirectory.getGconfValue(key))) {
            Thread.onSpinWait();
            if (System.nanoTime() - made > 30_000_000_000L) {
                throw new IllegalStateException(value + " did not show within 30 s");
            }
        }
        return (System.nanoTime() - made) / 1e6;
    }

    static void fresh(String kind, String key, List<String> arguments) throws Exception {
        double bound;
        Process daemon = null;
        List<Double> seen = new ArrayList<>();
        try {
            switch (kind) {
                case "xsettings": {
                    bound = 250;
                    Path conf = Path.of(arguments.get(0));
                    Files.writeString(conf, "Net/IconThemeName \"fresh-start\"\n");
                    daemon = new ProcessBuilder("xsettingsd", "-c", conf.toString()).redirectErrorStream(true)
                            .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
                    seenAfter(key, "fresh-start", System::nanoTime);
                    long pid = daemon.pid();
                    for (int i = 0; i < CHANGES; i++) {
                        String value = "fresh-" + i;
                        seen.add(seenAfter(key, value, () -> {
                            Files.writeString(conf, "Net/IconThemeName \"" + value + "\"\n");
                            run(Map.of(), "kill", "-HUP", Long.toString(pid));
                            return System.nanoTime();
                        }));
                    }
                    break;
                }
                case "dconf":
                case "portal": {
                    bound = kind.equals("dconf") ? 250 : 1000;
                    // In a sandbox the tool is told to write the user's dconf, as the desktop does.
                    Map<String, String> environment = kind.equals("portal") ? Map.of("GSETTINGS_BACKEND", "dconf")
                            : Map.of();
                    for (int i = 0; i < CHANGES; i++) {
                        String value = "fresh-" + kind + "-" + i;
                        seen.add(seenAfter(key, value, () -> {
                            run(environment, "gsettings", "set", arguments.get(0), arguments.get(1), value);
                            return System.nanoTime();
                        }));
                    }
                    break;
                }
                case "ini": {
                    bound = 2500;
                    Path ini = Path.of(System.getenv("XDG_CONFIG_HOME"), "gtk-3.0", "settings.ini");
                    for (int i = 0; i < CHANGES; i++) {
                        String value = "fresh-ini-" + i;
                        seen.add(seenAfter(key, value, () -> {
                            Path next = ini.resolveSibling("settings.ini.new");
                            Files.writeString(next, "[Settings]\ngtk-theme-name=" + value + "\n");
                            Files.move(next, ini, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                            return System.nanoTime();
                        }));
                    }
                    break;
                }
                default:
                    throw new IllegalArgumentException(kind);
            }
        } finally {
            if (daemon != null) {
                daemon.destroy();
            }
        }
        double worst = Collections.max(seen);
        System.out.printf("  a change of %-9s seen after: median %7.1f ms, the slowest of %d %7.1f ms   <= %.0f ms %s%n",
                kind, median(seen), seen.size(), worst, bound, worst <= bound ? "met" : "MISSED");
    }
}
