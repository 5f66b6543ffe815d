package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.expect;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLongArray;
import java.util.concurrent.atomic.AtomicReferenceArray;

/**
 * What the fault tests run in a child JVM, each in a session of its own (or
 * none): one scenario per run, named by the first argument.  A scenario that
 * goes wrong fails a check ({@link Checks}), so the child exits non-zero; what
 * it measured goes to stdout as "name=value" lines.
 */
public final class FaultScenarios {
    static final String KEY = "/apps/xdgdirectory-test/string";
    static final String VALUE = "Tango";
    /** A key GConf holds that the tests' GSettings map has too, and the GSettings answer for it. */
    static final String MAPPED_KEY = GconfTest.BASE + "space";
    static final String MAPPED_FALLBACK = "gsettings-string";

    private FaultScenarios() {
    }

    public static void main(String[] args) throws Exception {
        XdgDirectory.gConfInit();
        switch (args[0]) {
            case "no-bus":
                noBus();
                break;
            case "daemon-killed":
                daemonKilled();
                break;
            case "daemon-stopped":
                daemonStopped();
                break;
            case "bus-gone":
                busGone();
                break;
            case "bus-gone-gsettings":
                busGoneGsettings();
                break;
            case "bus-back-gsettings":
                busBackGsettings();
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    /**
     * No bus to reach: every GConf lookup is null, at once, but where GSettings
     * answers (dconf reads its database without the bus); the environment still
     * answers.
     */
    static void noBus() {
        long slowest = 0;
        for (int i = 0; i < 20; i++) {
            long start = System.nanoTime();
            expect("GConf's key", null, XdgDirectory.getGconfValue(KEY));
            expect("the mapped key", MAPPED_FALLBACK, XdgDirectory.getGconfValue(MAPPED_KEY));
            slowest = Math.max(slowest, System.nanoTime() - start);
            expect("the environment", "upper", XdgDirectory.getEnvironmentVariable("XDG_T_UPPER"));
        }
        // At once: far below libdbus's 25 s, also under an emulator.
        check(slowest <= TimeUnit.SECONDS.toNanos(Session.slowdown()),
                "a lookup took " + slowest / 1_000_000 + " ms");
        System.out.println("slowest_lookup_ms=" + slowest / 1_000_000.0);
    }

    /** The daemon dies between two lookups: the bus starts it anew and lookups answer again. */
    static void daemonKilled() throws Exception {
        expect("GConf's key", VALUE, XdgDirectory.getGconfValue(KEY));
        // The seeded value must be on disk before the daemon dies unsynced.
        Path stored = Path.of(System.getenv("HOME"), ".gconf/apps/xdgdirectory-test/%gconf.xml");
        check(Session.poll(30, () -> Files.exists(stored)) >= 0, stored + " was never written");
        long daemon = Session.daemonPid();
        Session.signal(daemon, "KILL");
        check(Session.awaitExit(daemon, 10), "the daemon outlived SIGKILL");
        long start = System.nanoTime();
        int nulls = Session.poll(20, () -> VALUE.equals(XdgDirectory.getGconfValue(KEY)));
        check(nulls >= 0, "no answer 20 s after the daemon died");
        for (int i = 0; i < 10; i++) {
            expect("GConf's key", VALUE, XdgDirectory.getGconfValue(KEY));
        }
        System.out.println("nulls_before_recovery=" + nulls);
        System.out.println("recovery_ms=" + (System.nanoTime() - start) / 1_000_000);
        System.out.println("new_daemon=" + (Session.daemonPid() != daemon));
    }

    /** GConf's value at MAPPED_KEY, in the seeded database. */
    static final String MAPPED_VALUE = "  a b  ";

    /**
     * The daemon stops answering while eight callers, 0.1 s apart, ask for
     * keys.  Those of a key answered before get its kept answer at once:
     * GConf's value, or, once a renewal has waited out the bus's timeout, the
     * answer of the sources after GConf (null for this key).  Those of a key
     * not asked before wait at most one timeout, and those waiting behind the
     * one that waits go on at once as if GConf had no value (the GSettings
     * answer).  Other threads' environment lookups go on meanwhile.  After
     * SIGCONT, GConf's values are back for both keys.
     */
    static void daemonStopped() throws Exception {
        expect("GConf's key", VALUE, XdgDirectory.getGconfValue(KEY));
        long daemon = Session.daemonPid();
        Session.signal(daemon, "STOP");
        int callers = 8;
        String[] keys = {KEY, MAPPED_KEY};
        AtomicReferenceArray<String> answers = new AtomicReferenceArray<>(callers);
        AtomicLongArray waits = new AtomicLongArray(callers);
        List<Thread> threads = new ArrayList<>();
        try {
            for (int i = 0; i < callers; i++) {
                int caller = i;
                Thread thread = new Thread(() -> {
                    long start = System.nanoTime();
                    answers.set(caller, XdgDirectory.getGconfValue(keys[caller % 2]));
                    waits.set(caller, System.nanoTime() - start);
                });
                // A daemon thread, so that the child can end while one is still held.
                thread.setDaemon(true);
                thread.start();
                threads.add(thread);
                Thread.sleep(100);
            }
            long slowest = 0;
            long count = 0;
            // The named bound: libdbus's 25 s timeout and a second, scaled for
            // emulation, from the last caller's start; past it a caller still
            // held fails the scenario then.
            long boundNs = TimeUnit.SECONDS.toNanos(26L * Session.slowdown());
            long deadline = System.nanoTime() + boundNs;
            while (threads.stream().anyMatch(Thread::isAlive)) {
                check(System.nanoTime() < deadline,
                        "a caller waited past its bound of " + TimeUnit.NANOSECONDS.toSeconds(boundNs) + " s");
                long start = System.nanoTime();
                expect("the environment", "upper", XdgDirectory.getEnvironmentVariable("XDG_T_UPPER"));
                slowest = Math.max(slowest, System.nanoTime() - start);
                if (++count % 1000 == 0) {
                    threads.get(0).join(1);
                }
            }
            System.out.println("environment_lookups_meanwhile=" + count);
            System.out.println("slowest_environment_lookup_ms=" + slowest / 1_000_000.0);
            check(slowest <= TimeUnit.MILLISECONDS.toNanos(500),
                    "an environment lookup waited " + slowest / 1_000_000 + " ms");
        } finally {
            Session.signal(daemon, "CONT");
        }
        StringBuilder seconds = new StringBuilder();
        // A kept answer waits for nothing: this bound is the machine's own
        // pauses (a loaded core, an emulator), far below the bus's timeout.
        long keptBoundNs = TimeUnit.SECONDS.toNanos(2L * Session.slowdown());
        for (int i = 0; i < callers; i++) {
            threads.get(i).join();
            seconds.append(i == 0 ? "" : ",").append(String.format("%.2f", waits.get(i) / 1e9));
            if (i % 2 == 0) {
                String answer = answers.get(i);
                check(answer == null || VALUE.equals(answer), "caller " + i + " had " + answer);
                check(waits.get(i) <= keptBoundNs, "caller " + i + " of a kept key waited " + waits.get(i) / 1e9 + " s");
            } else {
                expect("caller " + i, MAPPED_FALLBACK, answers.get(i));
                check(waits.get(i) <= TimeUnit.SECONDS.toNanos(26L * Session.slowdown()),
                        "caller " + i + " waited " + waits.get(i) / 1e9 + " s");
            }
        }
        System.out.println("stalled_callers_s=" + seconds);
        check(Session.poll(40, () -> VALUE.equals(XdgDirectory.getGconfValue(KEY))
                        && MAPPED_VALUE.equals(XdgDirectory.getGconfValue(MAPPED_KEY))) >= 0,
                "GConf's values were not back 40 s after the daemon went on");
        System.out.println("answers_after_continue=true");
    }

    /** The session bus goes away in the middle of the run: nulls from then on, no crash. */
    static void busGone() throws Exception {
        expect("GConf's key", VALUE, XdgDirectory.getGconfValue(KEY));
        long daemon = Session.daemonPid();
        long bus = Session.busPid();
        long answered = 0;
        long nulls = 0;
        long start = System.nanoTime();
        boolean killed = false;
        while (System.nanoTime() - start < TimeUnit.SECONDS.toNanos(3)) {
            if (!killed && System.nanoTime() - start > TimeUnit.SECONDS.toNanos(1)) {
                Session.signal(bus, "KILL");
                Session.awaitExit(bus, 10);
                killed = true;
            }
            String answer = XdgDirectory.getGconfValue(KEY);
            if (answer == null) {
                nulls++;
            } else {
                expect("an answer", VALUE, answer);
                answered++;
            }
            expect("the environment", "upper", XdgDirectory.getEnvironmentVariable("XDG_T_UPPER"));
        }
        expect("GConf's key", null, XdgDirectory.getGconfValue(KEY));
        // The daemon is this run's own: it must not outlive its bus.
        if (!Session.awaitExit(daemon, 10)) {
            Session.signal(daemon, "KILL");
        }
        System.out.println("answered_before=" + answered);
        System.out.println("nulls_after=" + nulls);
    }

    /** A key GConf lacks that the tests' map sends to GSettings, and GSettings' answer for it. */
    static final String GSETTINGS_KEY = "/apps/xdgtest/text";
    static final String GSETTINGS_VALUE = "fixed-default";

    /**
     * The session bus goes away while GSettings answers, a lookup every 50 ms:
     * GIO's shared connection, which dconf takes for its change notices, must
     * not end the process (GDBus raises SIGTERM on a closed connection that
     * has exit-on-close set).  Every answer stays GSettings' (dconf reads its
     * database without the bus), and the JVM lives on to exit 0.
     */
    static void busGoneGsettings() throws Exception {
        expect("GSettings' key", GSETTINGS_VALUE, XdgDirectory.getGconfValue(GSETTINGS_KEY));
        long bus = Session.busPid();
        long start = System.nanoTime();
        long lookups = 0;
        boolean killed = false;
        while (System.nanoTime() - start < TimeUnit.MILLISECONDS.toNanos(4000)) {
            if (!killed && System.nanoTime() - start > TimeUnit.MILLISECONDS.toNanos(1000)) {
                Session.signal(bus, "KILL");
                check(Session.awaitExit(bus, 10), "the bus outlived SIGKILL");
                killed = true;
            }
            expect("GSettings' key", GSETTINGS_VALUE, XdgDirectory.getGconfValue(GSETTINGS_KEY));
            lookups++;
            Thread.sleep(50);
        }
        System.out.println("lookups=" + lookups);
    }

    /** Whether this process has a connection to the session bus, by the bus's own list of its clients. */
    static boolean connectedToBus() throws Exception {
        String address = "--bus=" + XdgDirectory.getEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        String names = askBus(address, "org.freedesktop.DBus.ListNames");
        java.util.regex.Matcher unique = java.util.regex.Pattern.compile("string \"(:[0-9.]+)\"").matcher(names);
        while (unique.find()) {
            String pid = askBus(address, "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + unique.group(1));
            if (pid.contains("uint32 " + ProcessHandle.current().pid() + "\n")) {
                return true;
            }
        }
        return false;
    }

    static String askBus(String address, String method, String... arguments) throws Exception {
        List<String> command = new ArrayList<>(List.of("dbus-send", address, "--print-reply",
                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", method));
        command.addAll(List.of(arguments));
        Process ask = Session.tool(command.toArray(String[]::new)).redirectErrorStream(true).start();
        String reply = new String(ask.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
        ask.waitFor();
        return reply + "\n";
    }

    /** GSettings' key asked every 50 ms for `millis`, each answer checked. */
    static long gsettingsFor(long millis) throws Exception {
        long lookups = 0;
        for (long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(millis); System.nanoTime() < end; ) {
            expect("GSettings' key", GSETTINGS_VALUE, XdgDirectory.getGconfValue(GSETTINGS_KEY));
            lookups++;
            Thread.sleep(50);
        }
        return lookups;
    }

    /**
     * The session bus killed, a new one started on the same address, and that
     * one killed too, while GSettings answers: whatever shared connection GIO
     * hands out once the bus is back (the closed one while dconf holds it, a
     * new one after), none ends the process.
     */
    static void busBackGsettings() throws Exception {
        // The bus's address without its guid, as a session bus's own socket is
        // named ($XDG_RUNTIME_DIR/bus): a new bus there has another guid.
        String address = System.getenv("DBUS_SESSION_BUS_ADDRESS");
        check(address.startsWith("unix:path="), "not a socket's address: " + address);
        Path socket = Path.of(address.substring("unix:path=".length()).replaceFirst(",.*", ""));
        TestEnvironment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        expect("GSettings' key", GSETTINGS_VALUE, XdgDirectory.getGconfValue(GSETTINGS_KEY));
        long bus = Session.busPid();
        Session.signal(bus, "KILL");
        check(Session.awaitExit(bus, 10), "the bus outlived SIGKILL");
        long lookups = gsettingsFor(1500);
        Files.deleteIfExists(socket);
        Process again = Session.tool("dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket)
                .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        try {
            check(Session.poll(10, () -> Files.exists(socket)) >= 0, "the new bus did not listen");
            // Past the library's retry: it asks GIO for the bus again.
            lookups += gsettingsFor(3000);
            System.out.println("connected_to_new_bus=" + connectedToBus());
            Session.signal(again.pid(), "KILL");
            check(again.waitFor(10, TimeUnit.SECONDS), "the new bus outlived SIGKILL");
            lookups += gsettingsFor(1500);
        } finally {
            again.destroyForcibly();
        }
        System.out.println("lookups=" + lookups);
    }
}
