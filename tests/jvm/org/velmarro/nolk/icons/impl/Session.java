package org.velmarro.nolk.icons.impl;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.concurrent.Callable;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** The processes of the private session this JVM runs in, found by their ids. */
final class Session {
    private static final Pattern UINT32 = Pattern.compile("uint32 (\\d+)");
    /**
     * How long a session tool may take: a safety net against a hung tool, not a
     * measurement, so it is far above what a tool takes on a busy 2-core machine.
     */
    private static final long TOOL_SECONDS = 300;

    private Session() {
    }

    /**
     * Whether GConf is installed, so that this JVM runs in a private session
     * with a GConf daemon (Debian 13 has no GConf at all).
     */
    static boolean gconfInstalled() {
        return Boolean.getBoolean("xdg.gconf.available");
    }

    /** Whether GIO is installed for this JVM's architecture, so that GSettings answers. */
    static boolean gsettingsAvailable() {
        return Boolean.getBoolean("xdg.gsettings.available");
    }

    /** Whether a private session can give a child an Xvfb display of its own (--display). */
    static boolean displayAvailable() {
        return Boolean.getBoolean("xdg.xsettings.available");
    }

    /** Whether this JVM runs in a private session with a bus (and so dconf). */
    static boolean busAvailable() {
        return Boolean.getBoolean("xdg.bus.available");
    }

    /** Whether this JVM is another architecture's, run under qemu-user. */
    static boolean emulated() {
        return !System.getProperty("xdg.jvm.emulator", "").isEmpty();
    }

    /**
     * How many times longer than natively the same work may take here: under
     * qemu-user a JVM runs several times slower (the legs' LeakTest did not
     * finish within 600 s on a busy machine, where natively it takes 120 s).
     */
    static int slowdown() {
        return emulated() ? 10 : 1;
    }

    /**
     * Where this machine's programs find a file this JVM loads from
     * {@code path}: a JVM of another architecture under qemu-user opens its
     * own root's files (the last word of its emulator command) in place of the
     * machine's, though qemu asks the machine's own path where Java checks a
     * file's existence or attributes.
     */
    static Path hostPath(Path path) {
        String emulator = System.getProperty("xdg.jvm.emulator", "");
        if (!emulator.isEmpty()) {
            Path inRoot = Path.of(emulator.substring(emulator.lastIndexOf(' ') + 1), path.toString());
            if (java.nio.file.Files.exists(inRoot)) {
                return inRoot;
            }
        }
        return path;
    }

    /**
     * Whether the Settings portal can run here for a sandboxed child JVM: the
     * portal, its GTK backend and Xvfb are installed, the suite runs as root
     * (the sandbox is a mount namespace) and not under an emulator.
     */
    static boolean portalAvailable() {
        return Boolean.getBoolean("xdg.portal.available");
    }

    /** Whether this JVM runs in a (test's) Flatpak sandbox. */
    static boolean inSandbox() {
        return java.nio.file.Files.exists(Path.of("/.flatpak-info"));
    }

    /** What the gsettings tool reads at a key with GLib's own choice of backend (in a sandbox, the keyfile). */
    static String localGsetting(String schema, String key) throws IOException, InterruptedException {
        ProcessBuilder builder = tool("gsettings", "get", schema, key);
        builder.environment().remove("GSETTINGS_BACKEND");
        return output(builder, "gsettings " + schema + " " + key);
    }

    /** Sets a key of the session's GSettings (dconf) with the gsettings tool. */
    static void setGsetting(String schema, String key, String value) throws IOException, InterruptedException {
        run(tool("gsettings", "set", schema, key, value));
    }

    /** Sets a key of the session's GSettings `times` times over, from one shell. */
    static void changeGsettingRepeatedly(String schema, String key, String prefix, int times)
            throws IOException, InterruptedException {
        startChangingGsetting(schema, key, prefix, times).finish();
    }

    /** A tool started in the background; {@link #finish} waits for it, and it must have succeeded. */
    static final class Background {
        private final ProcessBuilder builder;
        private final Process process;

        private Background(ProcessBuilder builder) throws IOException {
            this.builder = builder;
            this.process = builder.inheritIO().start();
        }

        void finish() throws InterruptedException {
            if (!process.waitFor(TOOL_SECONDS, TimeUnit.SECONDS) || process.exitValue() != 0) {
                process.destroyForcibly();
                throw new IllegalStateException(String.join(" ", builder.command()) + " failed");
            }
        }
    }

    /**
     * Starts setting a key of the session's GSettings `times` times over, from
     * one shell, while the caller goes on: most of that time is spent starting
     * the tool, which a test need not wait out before its next step.
     */
    static Background startChangingGsetting(String schema, String key, String prefix, int times) throws IOException {
        return new Background(tool("sh", "-c",
                "for i in $(seq " + times + "); do gsettings set \"$0\" \"$1\" \"$2 $i\" || exit 1; done",
                schema, key, prefix));
    }

    /** What the gsettings tool reads at a key, its quotes taken off. */
    static String gsetting(String schema, String key) throws IOException, InterruptedException {
        return output(tool("gsettings", "get", schema, key), "gsettings " + schema + " " + key);
    }

    /** What a tool prints, stripped, a value's quotes taken off; it must succeed. */
    static String output(ProcessBuilder tool, String what) throws IOException, InterruptedException {
        Process get = tool.start();
        String out = new String(get.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip();
        if (!get.waitFor(TOOL_SECONDS, TimeUnit.SECONDS) || get.exitValue() != 0) {
            throw new IllegalStateException("could not read " + what);
        }
        return out.replaceAll("^'(.*)'$", "$1");
    }

    private static void run(ProcessBuilder builder) throws IOException, InterruptedException {
        new Background(builder).finish();
    }

    /**
     * A tool of the session (dbus-send, gconftool-2, kill), started without the
     * sanitizer runtime that a sanitizer run preloads into the JVMs alone.  In
     * a sandbox, gsettings writes the user's dconf database all the same, as
     * the user does outside it.
     */
    static ProcessBuilder tool(String... command) {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().remove("LD_PRELOAD");
        if (inSandbox()) {
            builder.environment().put("GSETTINGS_BACKEND", "dconf");
        }
        return builder;
    }

    /** Sets a string in the session's GConf database with gconftool-2. */
    static void setString(String key, String value) throws IOException, InterruptedException {
        Process set = tool("gconftool-2", "--type", "string", "--set", key, value).inheritIO().start();
        if (!set.waitFor(TOOL_SECONDS, TimeUnit.SECONDS) || set.exitValue() != 0) {
            throw new IllegalStateException("gconftool-2 could not set " + key);
        }
    }

    /** The GConf daemon's process id, asked of the session bus; -1 where none runs. */
    static long daemonPid() throws IOException, InterruptedException {
        return ownerPid("org.gnome.GConf");
    }

    /** The process id of the bus client that owns {@code name}, asked of the session bus; -1 where none does. */
    static long ownerPid(String name) throws IOException, InterruptedException {
        Process ask = tool("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                "string:" + name).redirectErrorStream(true).start();
        String reply = new String(ask.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        ask.waitFor();
        Matcher matcher = UINT32.matcher(reply);
        return matcher.find() ? Long.parseLong(matcher.group(1)) : -1;
    }

    /** The session bus's process id, which the session script exports. */
    static long busPid() {
        return Long.parseLong(System.getenv("DBUS_SESSION_BUS_PID"));
    }

    /** Sends a signal (STOP, CONT, KILL, TERM) to one process, by its id. */
    static void signal(long pid, String signal) throws IOException, InterruptedException {
        Process kill = tool("kill", "-" + signal, Long.toString(pid)).inheritIO().start();
        if (kill.waitFor() != 0) {
            throw new IllegalStateException("kill -" + signal + " " + pid + " failed");
        }
    }

    /** Waits until the process has exited, at most the given time. */
    static boolean awaitExit(long pid, long seconds) throws Exception {
        return poll(seconds, () -> !ProcessHandle.of(pid).map(ProcessHandle::isAlive).orElse(false)) >= 0;
    }

    /**
     * The library's answer for {@code key}, asked until it is {@code expected}
     * (for at most 30 s, longer under an emulator): the library keeps its
     * answers and renews them at most every tenth of a second, so a change
     * made elsewhere (gsettings set, the manager, the environment) shows
     * within that, and a file's within a second.  The last answer where it
     * never came.
     */
    static String awaited(String key, String expected) throws Exception {
        String[] last = new String[1];
        poll(30L * slowdown(), () -> java.util.Objects.equals(expected, last[0] = XdgDirectory.getGconfValue(key)));
        return last[0];
    }

    /**
     * Asks {@code done} until it says yes, at most the given time: the number of
     * times it said no, or -1 where time ran out first.
     */
    static int poll(long seconds, Callable<Boolean> done) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        for (int no = 0; ; no++) {
            if (done.call()) {
                return no;
            }
            if (System.nanoTime() > deadline) {
                return -1;
            }
            Thread.sleep(20);
        }
    }
}
