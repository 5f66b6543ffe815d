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
 *                                       dconf ARG: schema and key; ini; portal ARG: schema and key; gconf) takes
 *                                       to show in KEY's answer, against its bound
 *   KeptAnswers idle SECONDS KEY        what the library's own threads cost while the JVM asks nothing for
 *                                       SECONDS: their processor ticks and context switches
 *   KeptAnswers stopped KEY             the slowest lookup of KEY, kept, while the X server (XDG_DISPLAY_PID)
 *                                       is stopped, and while it is slowed (stopped and let go by turns)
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
            case "idle":
                idle(Integer.parseInt(args[1]), args[2]);
                break;
            case "stopped":
                stopped(args[1]);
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
        percentiles(key);
        manyThreads(key);
        System.out.println();
    }

    /** Calls timed one by one, the library's and the floor's in alternate blocks. */
    static final int TIMED_CALLS = 400_000;

    static long[] sorted(long[] values) {
        long[] copy = values.clone();
        java.util.Arrays.sort(copy);
        return copy;
    }

    static long at(long[] sorted, double share) {
        return sorted[Math.min(sorted.length - 1, (int) (share * sorted.length))];
    }

    /**
     * Each call timed on its own (System.nanoTime on both sides, the same
     * for the library and the floor): the median, p99, p99.9 and slowest.
     * The timer's own cost, timed the same way around nothing in blocks
     * between theirs, is taken from both medians before they are compared:
     * it is no part of either call, and left in it would bring every ratio
     * nearer to 1.
     */
    static void percentiles(String key) {
        long[] library = new long[TIMED_CALLS];
        long[] floor = new long[TIMED_CALLS];
        long[] timer = new long[TIMED_CALLS];
        int lengths = 0;
        for (int pass = 0; pass < 2; pass++) {  // the first warms up
            for (int block = 0; block < TIMED_CALLS; block += 1000) {
                for (int i = block; i < block + 1000; i++) {
                    long start = System.nanoTime();
                    String answer = XdgDirectory.getGconfValue(key);
                    library[i] = System.nanoTime() - start;
                    lengths += answer == null ? 0 : answer.length();
                }
                for (int i = block; i < block + 1000; i++) {
                    long start = System.nanoTime();
                    lengths += Floor.getGconfValue(key).length();
                    floor[i] = System.nanoTime() - start;
                }
                for (int i = block; i < block + 1000; i++) {
                    long start = System.nanoTime();
                    timer[i] = System.nanoTime() - start;
                }
            }
        }
        sink += lengths;
        long[] l = sorted(library);
        long[] f = sorted(floor);
        long nothing = at(sorted(timer), 0.5);
        System.out.printf("  each call timed (%d each), ns: library p50 %d, p99 %d, p99.9 %d, max %d;"
                + " floor p50 %d, p99 %d, p99.9 %d, max %d; the timer alone p50 %d%n", TIMED_CALLS, at(l, 0.5),
                at(l, 0.99), at(l, 0.999), l[l.length - 1], at(f, 0.5), at(f, 0.99), at(f, 0.999), f[f.length - 1],
                nothing);
        verdict("the median call against the floor's, the timer's cost off", (double) (at(l, 0.5) - nothing)
                / (at(f, 0.5) - nothing), 0.6, true);
        verdict("p99.9 against the floor's", (double) at(l, 0.999) / at(f, 0.999), 2.0, true);
    }

    /** Calls on 1, 8, 64 and 512 threads at once: the library's time a call over all, against the floor's. */
    static void manyThreads(String key) throws Exception {
        StringBuilder line = new StringBuilder("  over all threads, library against the floor:");
        for (int threads : new int[] {1, 8, 64, 512}) {
            ExecutorService pool = Executors.newFixedThreadPool(threads);
            try {
                int calls = Math.max(2_000, CALLS * 8 / threads);
                List<Double> ratios = new ArrayList<>();
                for (int round = 0; round < 7; round++) {
                    double library = timedOn(pool, threads, calls, () -> library(key, calls));
                    double floor = timedOn(pool, threads, calls, () -> floor(key, calls));
                    ratios.add(library / floor);
                }
                line.append(String.format(" %d threads %.3fx;", threads, median(ratios)));
            } finally {
                pool.shutdown();
            }
        }
        System.out.println(line);
    }

    static double timedOn(ExecutorService pool, int threads, int calls, Callable<Double> each) throws Exception {
        List<Callable<Double>> tasks = Collections.nCopies(threads, each);
        long start = System.nanoTime();
        for (Future<Double> done : pool.invokeAll(tasks)) {
            done.get();
        }
        return (System.nanoTime() - start) / (double) ((long) threads * calls);
    }

    /** The library's own threads' processor ticks and context switches so far. */
    static long[] libraryThreadsCost() throws IOException {
        long ticks = 0;
        long switches = 0;
        try (var tasks = Files.list(Path.of("/proc/self/task"))) {
            for (Path task : (Iterable<Path>) tasks::iterator) {
                try {
                    if (!Files.readString(task.resolve("comm")).startsWith("xdgdir-")) {
                        continue;
                    }
                    String stat = Files.readString(task.resolve("stat"));
                    String[] fields = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
                    ticks += Long.parseLong(fields[11]) + Long.parseLong(fields[12]);  // utime, stime
                    for (String status : Files.readAllLines(task.resolve("status"))) {
                        if (status.contains("ctxt_switches:")) {
                            switches += Long.parseLong(status.substring(status.indexOf(':') + 1).trim());
                        }
                    }
                } catch (IOException gone) {
                    // a thread that ended meanwhile
                }
            }
        }
        return new long[] {ticks, switches};
    }

    static void idle(int seconds, String key) throws Exception {
        if (XdgDirectory.getGconfValue(key) == null) {
            throw new IllegalStateException("no answer for " + key);
        }
        Thread.sleep(1000);  // past the renewal the lookup asked for
        long[] before = libraryThreadsCost();
        Thread.sleep(seconds * 1000L);
        long[] after = libraryThreadsCost();
        long switches = after[1] - before[1];
        System.out.printf("  idle %d s: the library's threads used %d processor ticks and switched %d times%n",
                seconds, after[0] - before[0], switches);
        verdict("the library's threads' switches a second, idle", switches / (double) seconds, 1.0, true, "/s");
    }

    static void signal(long pid, String signal) throws Exception {
        run(Map.of(), "kill", "-" + signal, Long.toString(pid));
    }

    /** The slowest of `key`'s lookups for `millis`, each timed. */
    static long slowestFor(String key, long millis) {
        long slowest = 0;
        long end = System.nanoTime() + millis * 1_000_000;
        while (System.nanoTime() < end) {
            long start = System.nanoTime();
            XdgDirectory.getGconfValue(key);
            slowest = Math.max(slowest, System.nanoTime() - start);
        }
        return slowest;
    }

    static void stopped(String key) throws Exception {
        long server = Long.parseLong(System.getenv("XDG_DISPLAY_PID"));
        if (XdgDirectory.getGconfValue(key) == null) {
            throw new IllegalStateException("no answer for " + key);
        }
        long healthy = slowestFor(key, 3000);
        signal(server, "STOP");
        long whileStopped;
        try {
            whileStopped = slowestFor(key, 3000);
        } finally {
            signal(server, "CONT");
        }
        // Slowed: stopped 50 ms, let go 50 ms, by turns, on a thread of its own.
        Thread slower = new Thread(() -> {
            try {
                for (int i = 0; i < 30; i++) {
                    signal(server, "STOP");
                    Thread.sleep(50);
                    signal(server, "CONT");
                    Thread.sleep(50);
                }
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        });
        slower.start();
        long whileSlowed = slowestFor(key, 3000);
        slower.join();
        signal(server, "CONT");
        System.out.printf("  the slowest lookup of a kept key over 3 s: X server healthy %.1f ms, stopped %.1f ms,"
                + " slowed %.1f ms%n", healthy / 1e6, whileStopped / 1e6, whileSlowed / 1e6);
        verdict("the slowest lookup of a kept key, the server stopped or slowed", Math.max(whileStopped,
                whileSlowed) / 1e6, 50, true, " ms");
    }

    static void verdict(String what, double ratio, double target, boolean atMost) {
        verdict(what, ratio, target, atMost, "x");
    }

    static void verdict(String what, double value, double target, boolean atMost, String unit) {
        boolean met = atMost ? value <= target : value >= target;
        System.out.printf("  %-58s %7.3f%s   %s %.1f%s %s%n", what, value, unit, atMost ? "<=" : ">=", target, unit,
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
                    bound = 100;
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
                    bound = 100;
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
                case "gconf": {
                    bound = 100;
                    for (int i = 0; i < CHANGES; i++) {
                        String value = "fresh-gconf-" + i;
                        seen.add(seenAfter(key, value, () -> {
                            run(Map.of(), "gconftool-2", "--type", "string", "--set", key, value);
                            return System.nanoTime();
                        }));
                    }
                    break;
                }
                case "ini": {
                    bound = 250;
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
