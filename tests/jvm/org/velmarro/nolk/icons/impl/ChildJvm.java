package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertFalse;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * Runs a program of the tests in a JVM of its own, started like this one, so
 * that a call that kills the process fails one case and not the suite.
 */
final class ChildJvm {
    /** A child's exit code, and what it wrote to stdout and stderr. */
    static final class Result {
        private final int exitCode;
        private final String stdout;
        private final String stderr;

        Result(int exitCode, String stdout, String stderr) {
            this.exitCode = exitCode;
            this.stdout = stdout;
            this.stderr = stderr;
        }

        int exitCode() {
            return exitCode;
        }

        String stdout() {
            return stdout;
        }

        String stderr() {
            return stderr;
        }

        String output() {
            return stdout + stderr;
        }
    }

    private static final java.util.regex.Pattern SIGNAL_REPORT = java.util.regex.Pattern.compile(
            "Warning: SIG[A-Z0-9]+ handler|Consider using jsig|non-interactive shell|Signal Handlers:"
                    + "|\\bSIG[A-Z0-9]+: |chained to: |mask=[01]+|flags=|\\*\\*\\* (Handler was modified|Expected: )");

    private final List<String> jvmOptions = new ArrayList<>();
    private final List<String> wrapper = new ArrayList<>();
    private final List<String> sessionOptions = new ArrayList<>();
    private final Map<String, String> environment = new HashMap<>();
    private String libraryPathAfter = "";
    private boolean privateSession;
    private String classpath = System.getProperty("java.class.path");
    private long timeoutSeconds = 60;
    private String stderrAllowed;
    private boolean signalReportAllowed;

    static ChildJvm create() {
        return new ChildJvm();
    }

    /**
     * Runs {@link ChildLookup} with the given arguments and the defaults, as
     * {@link #clean} checks it: its stdout, one answer a line.
     */
    static String lookups(String... args) throws IOException, InterruptedException {
        return create().clean(ChildLookup.class, args);
    }

    ChildJvm option(String option) {
        jvmOptions.add(option);
        return this;
    }

    /** Sets a variable of the child's environment, or removes it where value is null. */
    ChildJvm environment(String name, String value) {
        environment.put(name, value);
        return this;
    }

    /**
     * Runs the child in a private session of its own, seeded like the suite's,
     * where there is a bus to run.
     */
    ChildJvm privateSession() {
        privateSession = true;
        return this;
    }

    /** Sets a key of the private session's GSettings before the child starts. */
    ChildJvm gsetting(String schema, String key, String value) {
        return sessionOption("--gsettings", schema, key, value);
    }

    /** Gives the private session's script these options (--portal, say). */
    ChildJvm sessionOption(String... options) {
        sessionOptions.addAll(List.of(options));
        return this;
    }

    /**
     * Runs the child as the Flatpak application {@code appId} sees the
     * machine (tests/scripts/flatpak-sandbox.sh), inside the private session.
     */
    ChildJvm sandboxed(String appId) {
        return wrapper(List.of(System.getProperty("xdg.sandbox.script"), appId));
    }

    /**
     * Starts the JVM through this command (inside the private session, where
     * there is one), which ends by running the rest of its arguments.
     */
    ChildJvm wrapper(List<String> command) {
        wrapper.addAll(command);
        return this;
    }

    /** Has the child look for native libraries in `folder` too, after this JVM's java.library.path. */
    ChildJvm libraryPathAfter(String folder) {
        libraryPathAfter += java.io.File.pathSeparator + folder;
        return this;
    }

    /** Runs the child with another class path than this JVM's. */
    ChildJvm classpath(String path) {
        classpath = path;
        return this;
    }

    /**
     * Lets {@link #clean} accept lines on stderr that start with `prefix`
     * (what dconf itself prints in a case that must make it complain).
     */
    ChildJvm allowStderrLines(String prefix) {
        stderrAllowed = prefix;
        return this;
    }

    /**
     * Lets the child's JVM report a signal handler changed (-Xcheck:jni's
     * warning and table of handlers), for a child whose host changes one
     * itself (a toolkit, or a host that sets its own SIGPIPE handler): the
     * library never changes one, so in every other child the report fails.
     */
    ChildJvm allowSignalReport() {
        signalReportAllowed = true;
        return this;
    }

    ChildJvm timeoutSeconds(long seconds) {
        timeoutSeconds = seconds;
        return this;
    }

    Result main(Class<?> mainClass, String... args) throws IOException, InterruptedException {
        return main(mainClass.getName(), args);
    }

    /**
     * Runs the child and checks what every child must do: exit 0 (a check
     * that failed in it throws, and so exits 1) with nothing on stderr, and
     * no JNI complaint (which {@link #main} checks of every child).  Its
     * stdout.
     */
    String clean(Class<?> mainClass, String... args) throws IOException, InterruptedException {
        return clean(mainClass.getName(), args);
    }

    String clean(String mainClass, String... args) throws IOException, InterruptedException {
        Result result = main(mainClass, args);
        org.junit.jupiter.api.Assertions.assertEquals(0, result.exitCode(), result.output());
        if (stderrAllowed == null) {
            org.junit.jupiter.api.Assertions.assertEquals("", result.stderr(), "something was printed on stderr");
        } else {
            org.junit.jupiter.api.Assertions.assertTrue(result.stderr().lines()
                    .allMatch(line -> line.isEmpty() || line.startsWith(stderrAllowed)),
                    result.stderr().substring(0, Math.min(2000, result.stderr().length())));
        }
        return result.stdout();
    }

    /**
     * Runs a scenario's main class, which checks what it sees itself, as
     * {@link #clean} checks it; every line it prints must be one it reported
     * (Checks#report), named after the scenario, its first argument.  Its
     * stdout, which is also printed.
     */
    String scenario(Class<?> mainClass, String... args) throws IOException, InterruptedException {
        String stdout = clean(mainClass, args);
        System.out.println(stdout);
        String name = args[0].replace('-', ' ') + ": ";
        for (String line : stdout.split("\n", -1)) {
            org.junit.jupiter.api.Assertions.assertTrue(line.isEmpty() || line.startsWith(name),
                    "printed on stdout: " + line);
        }
        return stdout;
    }

    Result main(String mainClass, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        if (privateSession && Session.busAvailable()) {
            command.addAll(List.of(System.getProperty("xdg.session.script"), "--load",
                    System.getProperty("xdg.gconf.seed")));
            command.addAll(sessionOptions);
            command.add("--");
        }
        command.addAll(wrapper);
        // Another architecture's JVM runs through its emulator, which this JVM
        // cannot leave out when it starts one.
        String emulator = System.getProperty("xdg.jvm.emulator", "");
        if (!emulator.isEmpty()) {
            command.addAll(List.of(emulator.split(" ")));
        }
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        // The same JNI checks, native-access flags, compiler and collector
        // options, launch mechanism, folder for temporary files and test
        // settings as this JVM.
        for (String option : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            if (option.startsWith("-Xcheck") || option.startsWith("--enable-native-access") || option.startsWith("-XX:")
                    || option.startsWith("-Dxdg.") || option.startsWith("-Djdk.lang.Process.launchMechanism")
                    || option.startsWith("-Djava.io.tmpdir")) {
                command.add(option);
            }
        }
        command.addAll(jvmOptions);
        command.add("-Djava.library.path=" + System.getProperty("java.library.path") + libraryPathAfter);
        Path answers = Files.createTempFile("child-jvm", ".answers");
        command.add("-Dxdg.answers=" + answers);
        command.add("-cp");
        command.add(classpath);
        command.add(mainClass);
        command.addAll(List.of(args));

        Path out = Files.createTempFile("child-jvm", ".out");
        Path err = Files.createTempFile("child-jvm", ".err");
        try {
            ProcessBuilder builder = new ProcessBuilder(command).redirectOutput(out.toFile()).redirectError(err.toFile());
            environment.forEach((name, value) -> {
                if (value == null) {
                    builder.environment().remove(name);
                } else {
                    builder.environment().put(name, value);
                }
            });
            Process process = builder.start();
            long started = System.nanoTime();
            if (!finishesInTime(process)) {
                end(process);
                throw new AssertionError("child JVM did not finish within " + timeoutSeconds + " s of its time ("
                        + TimeUnit.NANOSECONDS.toSeconds(System.nanoTime() - started) + " s passed, slowdown "
                        + Session.slowdown() + "): " + List.of(args) + "\n" + Files.readString(out)
                        + Files.readString(err));
            }
            // What the child wrote to its answers file (ChildLookup does), then its stdout.
            String stdout = Files.readString(out, StandardCharsets.UTF_8);
            if (!signalReportAllowed) {
                assertNoSignalReport(stdout);
            }
            Result result = new Result(process.exitValue(), Files.readString(answers, StandardCharsets.UTF_8)
                    + withoutSignalReport(stdout), Files.readString(err, StandardCharsets.UTF_8));
            assertNoJniComplaint(result.output());
            return result;
        } finally {
            Files.deleteIfExists(out);
            Files.deleteIfExists(err);
            Files.deleteIfExists(answers);
        }
    }

    /**
     * Waits for the child while it has time left.  The limit is a safety net
     * for a hung child, not a measurement: it counts the time the child could
     * have run, so a second on a machine whose load exceeds its cores counts
     * for less, and it is longer by the emulator's slowdown.
     */
    private boolean finishesInTime(Process process) throws InterruptedException {
        java.lang.management.OperatingSystemMXBean system = ManagementFactory.getOperatingSystemMXBean();
        double cores = Runtime.getRuntime().availableProcessors();
        double budget = (double) timeoutSeconds * Session.slowdown();
        for (double used = 0; used <= budget; ) {
            if (process.waitFor(1, TimeUnit.SECONDS)) {
                return true;
            }
            used += 1 / Math.max(1, system.getSystemLoadAverage() / cores);
        }
        return false;
    }

    /**
     * Ends a child that ran out of time, and everything it started: its JVM
     * and the session's other processes at once, then the session's script
     * with SIGTERM, on which it stops the bus and the daemons the bus started
     * (they are not its descendants; as root, the session's PID namespace
     * ends with them all anyway).
     */
    private static void end(Process process) throws InterruptedException {
        process.descendants().forEach(ProcessHandle::destroyForcibly);
        process.destroy();
        if (!process.waitFor(30, TimeUnit.SECONDS)) {
            process.destroyForcibly().waitFor();
        }
    }

    /**
     * stdout without the report that -Xcheck:jni prints when it samples a
     * signal handler other than the JVM's, where the child allows it
     * ({@link #allowSignalReport}): it comes a line at a time, between the
     * child's own lines.
     */
    static String withoutSignalReport(String stdout) {
        // Its lines, as HotSpot writes them: the warning, its advice, and the
        // table of handlers (a line a signal, and the handlers they chain to).
        StringBuilder kept = new StringBuilder();
        for (String line : stdout.split("\n", -1)) {
            if (SIGNAL_REPORT.matcher(line).find()) {
                continue;
            }
            kept.append(line).append('\n');
        }
        return kept.substring(0, kept.length() - 1);
    }

    /**
     * The JVM's warning that it found the handler of a signal of its own
     * changed, in JDK 11's form ("expected ... found") and JDK 17's
     * ("modified!").  (SIGINT, SIGTERM, SIGHUP and SIGQUIT are left out: a JVM
     * started with them ignored, as a harness may start it, reports them.)
     */
    static final java.util.regex.Pattern SIGNAL_CHANGED =
            java.util.regex.Pattern.compile("Warning: SIG(PIPE|SEGV|BUS|FPE|ILL|XFSZ|USR2|TRAP) handler");

    /** The JVM never saw one of its signal handlers changed, not even for an instant. */
    static void assertNoSignalReport(String stdout) {
        assertFalse(SIGNAL_CHANGED.matcher(stdout).find(), "the JVM saw one of its signal handlers changed:\n" + stdout);
    }

    static void assertNoJniComplaint(String output) {
        assertFalse(output.contains("WARNING in native method"), "JNI warning:\n" + output);
        assertFalse(output.contains("FATAL ERROR"), "JNI fatal error:\n" + output);

    }
}
