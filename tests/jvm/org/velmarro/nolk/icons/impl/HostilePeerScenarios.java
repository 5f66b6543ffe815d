package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.awaitAnswer;
import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.expect;
import static org.velmarro.nolk.icons.impl.Checks.report;
import static org.velmarro.nolk.icons.impl.Checks.timedLookup;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Run by {@link HostilePeerTest} in a child JVM, in a private session: the
 * library facing a party that is broken or hostile (HostilePeers): an X
 * server whose setup reply or property lies, one that never answers, a slow
 * link to a real one, a session bus that never speaks, answers garbage, is
 * slow to accept or is not there at all.  One scenario per run, named by the
 * first argument; it checks what it sees and reports what it measured.
 */
public final class HostilePeerScenarios {
    static final String ICONS = XsettingsScenario.ICONS;

    private HostilePeerScenarios() {
    }

    public static void main(String[] args) throws Exception {
        Checks.scenario = args[0];
        // (The scenarios that load copies of the library never load it here.)
        if (!args[0].equals("x-hung-reloads") && !args[0].equals("bus-slow-unload")) {
            XdgDirectory.gConfInit();
        }
        switch (args[0]) {
            case "x-lies":
                xLies(args[1]);
                break;
            case "x-flood":
                xFlood();
                break;
            case "x-dribble":
                xDribble();
                break;
            case "x-hung-flips":
                xHungFlips(Integer.parseInt(args[1]));
                break;
            case "x-hung-reloads":
                xHungReloads(Integer.parseInt(args[1]));
                break;
            case "x-second-caller":
                xSecondCaller();
                break;
            case "x-slow-link":
                xSlowLink();
                break;
            case "x-fifo-xauthority":
                xFifoXauthority(args[1]);
                break;
            case "bus-mute":
                busMute(Boolean.parseBoolean(args[1]));
                break;
            case "bus-unknown":
                busUnknown(args[1]);
                break;
            case "bus-slow-gone":
                busSlowGone();
                break;
            case "bus-slow-unload":
                busSlowUnload();
                break;
            case "display-flips":
                displayFlips();
                break;
            case "display-names":
                displayNames();
                break;
            case "display-forms":
                displayForms();
                break;
            case "session-environments":
                sessionEnvironments();
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    /**
     * A fake X server whose setup reply (screen 0 claiming 255 depths of
     * 65,535 visuals, the screen asked for beyond; a vendor past the end) or
     * the manager's property (a value longer than its reply) lies: refused
     * as a server that refuses is, settings.ini answering, nothing read past
     * a buffer (the sanitizer's suites end the child where it is), and the
     * JVM lives.
     */
    static void xLies(String kind) throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        try (HostilePeers.Peer server = HostilePeers.fakeX(kind)) {
            TestEnvironment.set("DISPLAY", server.name + (kind.equals("depths-past-end") ? ".3" : ""));
            List<Long> waited = new ArrayList<>();
            for (int i = 0; i < 5; i++) {
                waited.add(timedLookup("a server whose " + kind, ICONS, "icons-in-ini"));
            }
            check(server.process.isAlive(), "the fake server ended");
            report(kind + ": settings.ini answered, lookups took (ms) " + waited);
        }
    }

    /**
     * A fake X server that sends the manager's PropertyNotify as fast as
     * they are read, from its first reply on: the manager's value comes, and
     * a thousand lookups beside the flood each answer it at once (before the
     * events read a refresh were bounded, and renewed off the callers' path,
     * a lookup took 1.9 to 3.0 s).  Half a second, scaled for emulation,
     * leaves room for the machine's own pauses.
     */
    static void xFlood() throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        try (HostilePeers.Peer server = HostilePeers.fakeX("flood")) {
            TestEnvironment.set("DISPLAY", server.name);
            awaitAnswer(ICONS, "Papi", "the flooding server's manager's value");
            long slowest = 0;
            for (int i = 0; i < 1000; i++) {
                slowest = Math.max(slowest, timedLookup("beside the flood", ICONS, "Papi"));
            }
            check(slowest < 500L * Session.slowdown(), "a lookup beside the flood took " + slowest + " ms");
            check(server.process.isAlive(), "the fake server ended");
            report("the manager's value, the slowest of 1,000 lookups beside it " + slowest + " ms");
        }
    }

    /**
     * A fake X server that writes each of its replies, the setup's too, a
     * byte at a time: the library reads each reply whole however it comes,
     * and the manager's value comes.
     */
    static void xDribble() throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        try (HostilePeers.Peer server = HostilePeers.fakeX("dribble")) {
            TestEnvironment.set("DISPLAY", server.name);
            awaitAnswer(ICONS, "Papi", "the manager's value from a server that sends a byte at a time");
            check(server.process.isAlive(), "the fake server ended");
            report("the manager's value");
        }
    }

    /** The library's own threads (it names them "xdgdir-..."), among the JVM's. */
    static long libraryThreads() throws IOException {
        try (var entries = Files.list(Path.of("/proc/self/task"))) {
            return entries.filter(task -> {
                try {
                    return Files.readString(task.resolve("comm")).startsWith("xdgdir-");
                } catch (IOException gone) {
                    return false;
                }
            }).count();
        }
    }

    /**
     * A server that accepts and never answers, and `rounds` class loaders
     * that each load the library, ask it (the connection left opening) and
     * are collected: each unload gives the opening up, so its thread ends
     * and its descriptors close; the library's threads and the process's
     * descriptors afterwards are those after the first round, within 2.  (The
     * JVM's own threads come and go meanwhile: its compilers start more as
     * the work grows.)
     */
    static void xHungReloads(int rounds) throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        try (HostilePeers.Peer server = HostilePeers.fakeX("hang")) {
            TestEnvironment.set("DISPLAY", server.name);
            Path library = GuestScenarios.library();
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(120L * Session.slowdown());
            long threadsBefore = 0;
            long descriptorsBefore = 0;
            for (int round = 0; round <= rounds; round++) {
                GuestScenarios.Copy copy = GuestScenarios.loadAfterUnload(library, deadline);
                expect("a hung server", "icons-in-ini", copy.get(ICONS));
                if (round == 0) {
                    threadsBefore = libraryThreads();
                    descriptorsBefore = GuestScenarios.openDescriptors();
                }
            }
            GuestScenarios.loadAfterUnload(library, deadline);
            // The last opening's thread ends once its unload gave it up.
            expectBackWithinTwo(rounds + " reloads with a hung server", threadsBefore, descriptorsBefore);
        }
    }

    /**
     * The library's threads and the process's descriptors back within 2 of
     * `threads` and `descriptors` (an opening given up ends its thread at
     * once, but the thread may take a moment to be gone), waited for 10 s
     * at most, scaled for an emulator.
     */
    static void expectBackWithinTwo(String what, long threads, long descriptors) throws Exception {
        long[] now = new long[2];
        Session.poll(10L * Session.slowdown(), () -> {
            now[0] = libraryThreads();
            now[1] = GuestScenarios.openDescriptors();
            return now[0] <= threads + 2 && now[1] <= descriptors + 2;
        });
        report(what + ": " + threads + " threads of the library's and " + descriptors + " descriptors after the first, "
                + now[0] + " and " + now[1] + " after the last");
        check(now[0] <= threads + 2, "the threads grew from " + threads + " to " + now[0]);
        check(now[1] <= descriptors + 2, "the descriptors grew from " + descriptors + " to " + now[1]);
    }

    /**
     * DISPLAY flipped `flips` times between two servers that accept and never
     * answer, named as "unix/:N" (the form libxcb's own connect, which had no
     * deadline, once took): each flip gives up the opening before, whose
     * thread ends at once, so that the library's threads and the process's
     * descriptors afterwards are those after the first flip, within 2.
     */
    static void xHungFlips(int flips) throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        try (HostilePeers.Peer first = HostilePeers.fakeX("hang");
                HostilePeers.Peer second = HostilePeers.fakeX("hang")) {
            long threadsBefore = 0;
            long descriptorsBefore = 0;
            for (int flip = 0; flip <= flips; flip++) {
                TestEnvironment.set("DISPLAY", "unix/" + (flip % 2 == 0 ? first : second).name);
                // Past the renewal's interval, so that this lookup has the
                // renewer see the new name.
                Thread.sleep(150);
                timedLookup("a hung server named unix/:N", ICONS, "icons-in-ini");
                if (flip == 0) {
                    threadsBefore = libraryThreads();
                    descriptorsBefore = GuestScenarios.openDescriptors();
                }
            }
            expectBackWithinTwo(flips + " flips between two hung servers", threadsBefore, descriptorsBefore);
        }
    }

    /** How long the first lookup of all waits for a display's first connection, at most. */
    private static final long FIRST_X_WAIT_MS = 500;

    /**
     * A server that never answers: the first caller waits for the
     * connection, its bound at most; a second caller that comes meanwhile
     * does not wait behind it: it ends first, within the first's bound.  The
     * second is let go once the server has the first's connection, and both
     * threads are started and waiting before, so that what the second does
     * after is its lookup alone (a new thread's start and a lambda's first
     * call took more than the first's whole bound on a loaded machine with a
     * sanitizer).
     */
    static void xSecondCaller() throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        try (HostilePeers.Peer server = HostilePeers.fakeX("hang")) {
            List<String> ended = java.util.Collections.synchronizedList(new ArrayList<>());
            String[] names = {"first", "second"};
            long[] tookMs = new long[names.length];
            CountDownLatch[] go = {new CountDownLatch(1), new CountDownLatch(1)};
            CountDownLatch ready = new CountDownLatch(names.length);
            List<Thread> callers = new ArrayList<>();
            for (int i = 0; i < names.length; i++) {
                int which = i;
                Thread caller = new Thread(() -> {
                    try {
                        ready.countDown();
                        go[which].await();
                    } catch (InterruptedException e) {
                        throw new AssertionError(e);
                    }
                    long start = System.nanoTime();
                    expect("the " + names[which] + " caller", "icons-in-ini", XdgDirectory.getGconfValue(ICONS));
                    tookMs[which] = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
                    ended.add(names[which]);
                });
                caller.setDaemon(true);  // a failed check ends the JVM without them
                caller.start();
                callers.add(caller);
            }
            ready.await();
            TestEnvironment.set("DISPLAY", server.name);
            go[0].countDown();
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30L * Session.slowdown());
            while (server.accepted() == 0) {
                check(System.nanoTime() < deadline, "the first caller's lookup never reached the server");
                Thread.sleep(1);
            }
            go[1].countDown();
            for (Thread caller : callers) {
                caller.join();
            }
            report("the callers ended in the order " + ended + ", after " + tookMs[0] + " and " + tookMs[1] + " ms");
            check(ended.equals(List.of("second", "first")), "the second caller waited behind the first: " + ended);
            // A first caller that kept the lock while it waited would still
            // end second (it takes the lock again for its key), but the
            // second would have taken the rest of its 0.5 s.
            check(tookMs[1] < FIRST_X_WAIT_MS, "the second caller took the first's wait: " + tookMs[1] + " ms");
        }
    }

    /**
     * The session's display reached over TCP through a link of 200 ms each
     * way, where the session's manager publishes the icon theme: the
     * connection and each of its requests take their round trips, and the
     * manager's value comes.
     */
    static void xSlowLink() throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        String session = System.getenv("DISPLAY");
        Process manager = XsettingsScenario.startXsettingsd(session, "icons-over-a-slow-link");
        try (HostilePeers.Peer link = HostilePeers.displayOverTcp(session, 200)) {
            check(link != null, "the session display's port is taken");
            Thread.sleep(500);  // time for xsettingsd to take the selection
            long start = System.nanoTime();
            TestEnvironment.set("DISPLAY", link.name);
            awaitAnswer(ICONS, "icons-over-a-slow-link", "over a slow link");
            report("the manager's value over a link of 200 ms each way, "
                    + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start) + " ms after DISPLAY named it");
        } finally {
            XsettingsScenario.endAll(List.of(manager));
        }
    }

    /**
     * The user's Xauthority a FIFO (XAUTHORITY names it): libXau would wait
     * in its open for ever; the library connects as with no entry, and the
     * session's manager answers.
     */
    static void xFifoXauthority(String file) throws Exception {
        check(System.getenv("XAUTHORITY").equals(file), "XAUTHORITY is not the file");
        Process manager = XsettingsScenario.startXsettingsd(System.getenv("DISPLAY"), "icons-past-a-fifo", "");
        try {
            Thread.sleep(500);
            awaitAnswer(ICONS, "icons-past-a-fifo", "with " + file + " for an Xauthority");
            report("the manager's value with " + Path.of(file).getFileName() + " for an Xauthority");
        } finally {
            XsettingsScenario.endAll(List.of(manager));
        }
    }

    /** GConf's key, and a key GConf lacks that GSettings answers (dconf reads its database without the bus). */
    static final String GCONF_KEY = FaultScenarios.KEY;

    /**
     * A session bus that accepts and never speaks (or answers garbage), with
     * GConf installed: libdbus would wait for its handshake for ever, GConf's
     * lock held; GConf is not asked.  The first lookup waits for the bus once,
     * its bound at most; the others at once.
     */
    static void busMute(boolean garbage) throws Exception {
        try (HostilePeers.MuteBus bus = new HostilePeers.MuteBus(garbage)) {
            TestEnvironment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
            List<Long> waited = new ArrayList<>();
            for (int i = 0; i < 5; i++) {
                waited.add(timedLookup("GConf's key", GCONF_KEY, null));
                waited.add(timedLookup("GSettings' key", FaultScenarios.GSETTINGS_KEY, FaultScenarios.GSETTINGS_VALUE));
            }
            report((garbage ? "garbage" : "silence") + ": lookups took (ms) " + waited);
            // The bus's own bound (1 s) once, and then no wait: scaled for emulation.
            check(waited.get(0) < (1000 + 1000) * Session.slowdown(), "the first lookup waited " + waited.get(0) + " ms");
            for (long ms : waited.subList(1, waited.size())) {
                check(ms < 500L * Session.slowdown(), "a later lookup waited " + ms + " ms: " + waited);
            }
        }
    }

    /** The processes of this session (its PID namespace) named `name`. */
    static long processesNamed(String name) throws IOException {
        try (var entries = Files.list(Path.of("/proc"))) {
            return entries.filter(p -> p.getFileName().toString().matches("[0-9]+")).filter(p -> {
                try {
                    return Files.readString(p.resolve("comm")).strip().equals(name);
                } catch (IOException gone) {
                    return false;
                }
            }).count();
        }
    }

    /**
     * Another thread of the host's unsets DISPLAY and sets it again, over
     * and over, while lookups renew what the library keeps from it: each
     * lookup answers settings.ini's value (a display with no server) or
     * GSettings' (none), and the JVM lives (the library read DISPLAY twice,
     * and used the second read unchecked: SIGSEGV within 0.3 s).
     */
    static void displayFlips() throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        TestEnvironment.set("DISPLAY", ":87");
        check(TestEnvironment.flipDisplay(false), "DISPLAY is not set");
        String gsettings = XdgDirectory.getGconfValue(ICONS);
        java.util.concurrent.atomic.AtomicBoolean flipping = new java.util.concurrent.atomic.AtomicBoolean(true);
        java.util.concurrent.atomic.AtomicLong flips = new java.util.concurrent.atomic.AtomicLong();
        Thread flipper = new Thread(() -> {
            while (flipping.get()) {
                TestEnvironment.flipDisplay(true);
                TestEnvironment.flipDisplay(false);
                flips.incrementAndGet();
            }
        });
        flipper.start();
        long lookups = 0;
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(2L * Session.slowdown());
        try {
            while (System.nanoTime() < end) {
                String answer = XdgDirectory.getGconfValue(ICONS);
                check("icons-in-ini".equals(answer) || java.util.Objects.equals(gsettings, answer),
                        "neither settings.ini's nor GSettings' answer: " + answer);
                lookups++;
            }
        } finally {
            flipping.set(false);
            flipper.join();
        }
        report(lookups + " lookups beside " + flips.get() + " flips of DISPLAY, each answered");
    }

    /**
     * Display names that reach no server, as libxcb reads them: the number
     * near the largest int (the port was a signed sum that overflowed), and
     * others with no server behind them.  settings.ini answers, at once, and
     * nothing is printed.
     */
    static void displayNames() throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        Path stdin = Path.of("/proc/self/fd/0");
        Path input = Files.readSymbolicLink(stdin);
        for (String name : List.of("127.0.0.1:2147483647", "localhost:2147483647.0", ":2147483647", "127.0.0.1:59536",
                "unix:2147483647")) {
            TestEnvironment.set("DISPLAY", name);
            // Past the kept answers' renewal, which tries the name.
            Thread.sleep(250);
            long ms = timedLookup("DISPLAY=" + name, ICONS, "icons-in-ini");
            report("DISPLAY=" + name + ": settings.ini answered in " + ms + " ms");
        }
        // Each refused connection closed its own socket, and no other
        // descriptor: the JVM's standard input is still there, as it was.
        Thread.sleep(500);
        timedLookup("the last name tried", ICONS, "icons-in-ini");
        Thread.sleep(500);
        check(Files.exists(stdin) && Files.readSymbolicLink(stdin).equals(input),
                "the JVM's standard input was closed or replaced while the names were tried");
    }

    /**
     * The session's display named in each form of a local server's name,
     * each after a name with no server behind it, so that no answer is one
     * kept from before: each reaches the manager, a socket's path too (which
     * libxcb takes only from 1.16 on, and the library as libxcb 1.16 does).
     */
    static void displayForms() throws Exception {
        XsettingsScenario.writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        String session = System.getenv("DISPLAY");
        String number = session.substring(session.indexOf(':') + 1);
        Process manager = XsettingsScenario.startXsettingsd(session, "icons-of-every-form");
        try {
            Thread.sleep(500);  // time for xsettingsd to take the selection
            List<String> forms = new ArrayList<>(List.of(":" + number, ":" + number + ".0", "unix:" + number,
                    "unix/:" + number));
            Path socket = Path.of("/tmp/.X11-unix/X" + number);
            if (Files.exists(socket)) {
                forms.add(socket.toString());
                forms.add(socket + ".0");
            }
            for (String form : forms) {
                TestEnvironment.set("DISPLAY", ":99");
                awaitAnswer(ICONS, "icons-in-ini", "with no server");
                TestEnvironment.set("DISPLAY", form);
                awaitAnswer(ICONS, "icons-of-every-form", "DISPLAY=" + form);
                report("DISPLAY=" + form + ": the manager's value");
            }
        } finally {
            XsettingsScenario.endAll(List.of(manager));
        }
    }

    /**
     * Environments that real sessions have and the other cases never make:
     * no XDG_CONFIG_HOME, so that GTK's settings.ini is found through HOME
     * (~/.config); and no DBUS_SESSION_BUS_ADDRESS, the session's bus at
     * XDG_RUNTIME_DIR's "bus" (as systemd's user sessions have it), where
     * GConf answers and dconf gives the user's value, not the schema's.
     */
    static void sessionEnvironments() throws Exception {
        // The bus: the session's socket at XDG_RUNTIME_DIR/bus, and no address.
        // (First: GLib reads the user's folders once for the process, and
        // dconf the user's database from there.)
        TestEnvironment.set("DISPLAY", (String) null);
        String address = System.getenv("DBUS_SESSION_BUS_ADDRESS");
        java.util.regex.Matcher path = java.util.regex.Pattern.compile("unix:path=([^,]+)").matcher(address);
        check(path.find(), "not a bus at a path: " + address);
        Path bus = Path.of(System.getenv("XDG_RUNTIME_DIR"), "bus");
        // A second name of the socket itself (libdbus takes no symbolic link there).
        Files.createLink(bus, Path.of(path.group(1)));
        TestEnvironment.set("DBUS_SESSION_BUS_ADDRESS", (String) null);
        expect("GConf's key", Session.gconfInstalled() ? FaultScenarios.VALUE : null,
                XdgDirectory.getGconfValue(FaultScenarios.KEY));
        expect("the user's GSettings value", Session.gsettingsAvailable() ? "seeded" : null,
                XdgDirectory.getGconfValue("/apps/xdgtest/changing"));
        report("GConf and dconf through XDG_RUNTIME_DIR/bus");
        // settings.ini: first under an XDG_CONFIG_HOME that has none, then through HOME.
        Path home = Path.of(System.getenv("HOME"));
        Files.createDirectories(home.resolve(".config/gtk-3.0"));
        Files.writeString(home.resolve(".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-icon-theme-name=icons-in-home\n");
        Path elsewhere = Files.createDirectories(home.resolve("elsewhere"));
        TestEnvironment.set("DISPLAY", ":99");
        TestEnvironment.set("XDG_CONFIG_HOME", elsewhere.toString());
        String without = XdgDirectory.getGconfValue(ICONS);
        check(!"icons-in-home".equals(without), "settings.ini read from HOME while XDG_CONFIG_HOME named another folder");
        TestEnvironment.set("XDG_CONFIG_HOME", (String) null);
        awaitAnswer(ICONS, "icons-in-home", "with no XDG_CONFIG_HOME");
        report("settings.ini through HOME once XDG_CONFIG_HOME was unset (before: " + without + ")");
        // A relative XDG_CONFIG_HOME is passed over, where GTK would read it
        // below the working folder: no user's file then (named here by a
        // path relative to the working folder, so that the file is HOME's).
        Path relative = Files.createDirectories(home.resolve("relative-config/gtk-3.0"));
        Files.writeString(relative.resolve("settings.ini"), "[Settings]\ngtk-icon-theme-name=icons-relative\n");
        Path cwd = Path.of(System.getProperty("user.dir")).toAbsolutePath();
        TestEnvironment.set("XDG_CONFIG_HOME", cwd.relativize(relative.getParent()).toString());
        String[] last = {null};
        check(Session.poll(30, () -> !"icons-in-home".equals(last[0] = XdgDirectory.getGconfValue(ICONS))) >= 0,
                "HOME's settings.ini still read with XDG_CONFIG_HOME set");
        check(!"icons-relative".equals(last[0]), "a relative XDG_CONFIG_HOME was read");
        report("a relative XDG_CONFIG_HOME passed over: " + last[0]);
    }

    /**
     * No bus address the process knows, on an X display: no
     * DBUS_SESSION_BUS_ADDRESS, and in XDG_RUNTIME_DIR no "bus" ("none") or
     * a socket of another user's there ("foreign", which GIO refuses too).
     * GConf's libdbus would start a bus of its own (dbus-launch and a
     * dbus-daemon, left running after the JVM), and so would GIO for dconf's
     * change notices at a GSettings lookup.  GConf is not asked, GSettings
     * answers as without a bus (the schemas' defaults), and no process is
     * started.
     */
    static void busUnknown(String runtimeBus) throws Exception {
        check(System.getenv("DISPLAY") != null, "no display");
        TestEnvironment.set("DBUS_SESSION_BUS_ADDRESS", (String) null);
        Path bus = Path.of(System.getenv("XDG_RUNTIME_DIR"), "bus");
        check(!Files.exists(bus), "the session's bus is at " + bus);
        if (runtimeBus.equals("foreign")) {
            XsettingsScenario.run(Session.tool("/usr/bin/python3", "-c",
                    "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", bus.toString()));
            Files.setOwner(bus, bus.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody"));
        }
        long daemons = processesNamed("dbus-daemon");
        for (int i = 0; i < 3; i++) {
            expect("GConf's key", null, XdgDirectory.getGconfValue(GCONF_KEY));
            expect("GSettings' key", Session.gsettingsAvailable() ? FaultScenarios.GSETTINGS_VALUE : null,
                    XdgDirectory.getGconfValue(FaultScenarios.GSETTINGS_KEY));
        }
        Thread.sleep(500);
        check(processesNamed("dbus-launch") == 0, "a dbus-launch was started");
        check(processesNamed("dbus-daemon") == daemons, "a dbus-daemon was started");
        report("GConf not asked; no dbus-launch, " + daemons + " dbus-daemon (the session's) before and after");
    }

    /**
     * A bus that takes 1.5 s to accept each connection: the first lookup's
     * wait gives up before GIO's shared connection comes; the bus is killed
     * at 4 s, and the next lookup, at 6 s, runs both the connection's coming
     * and GDBus's "closed" on the library's context.  The JVM lives (GDBus
     * would raise SIGTERM where exit-on-close were still set).
     */
    static void busSlowGone() throws Exception {
        Path socket = Path.of(System.getenv("XDG_RUNTIME_DIR"), "slow-bus");
        try (HostilePeers.Peer slow = HostilePeers.slowBus(socket, 1500)) {
            long bus = Session.busPid();
            TestEnvironment.set("DBUS_SESSION_BUS_ADDRESS", slow.name);
            long start = System.nanoTime();
            expect("GSettings' key", FaultScenarios.GSETTINGS_VALUE, XdgDirectory.getGconfValue(FaultScenarios.GSETTINGS_KEY));
            Thread.sleep(Math.max(0, 4000 - TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start)));
            Session.signal(bus, "KILL");
            check(Session.awaitExit(bus, 10), "the bus outlived SIGKILL");
            Thread.sleep(Math.max(0, 6000 - TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start)));
            expect("GSettings' key", FaultScenarios.GSETTINGS_VALUE, XdgDirectory.getGconfValue(FaultScenarios.GSETTINGS_KEY));
            Thread.sleep(1000);  // time for anything queued to strike
            report("the JVM lived through a slow bus's connection and its end");
        }
    }

    /**
     * The same slow bus, with the library unloaded while GIO's shared
     * connection is still on its way: the library's context is never run
     * again, so no "closed" handler of that connection runs; the bus killed,
     * the JVM lives, and a new load answers.
     */
    static void busSlowUnload() throws Exception {
        Path socket = Path.of(System.getenv("XDG_RUNTIME_DIR"), "slow-bus");
        try (HostilePeers.Peer slow = HostilePeers.slowBus(socket, 1500)) {
            long bus = Session.busPid();
            TestEnvironment.set("DBUS_SESSION_BUS_ADDRESS", slow.name);
            Path library = GuestScenarios.library();
            GuestScenarios.Copy copy = new GuestScenarios.Copy(library);
            expect("GSettings' key", FaultScenarios.GSETTINGS_VALUE, copy.get(FaultScenarios.GSETTINGS_KEY));
            WeakReference<ClassLoader> gone = new WeakReference<>(copy.loader);
            copy = null;
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60L * Session.slowdown());
            while (gone.get() != null) {
                check(System.nanoTime() < deadline, "the copy was never collected");
                System.gc();
                Thread.sleep(10);
            }
            Thread.sleep(3000);  // the connection comes meanwhile
            Session.signal(bus, "KILL");
            check(Session.awaitExit(bus, 10), "the bus outlived SIGKILL");
            Thread.sleep(1000);
            GuestScenarios.Copy again = GuestScenarios.loadAfterUnload(library, deadline);
            expect("GSettings' key after the reload", FaultScenarios.GSETTINGS_VALUE,
                    again.get(FaultScenarios.GSETTINGS_KEY));
            Thread.sleep(1000);
            report("unloaded while the bus connection came; the bus killed, the JVM lives, a new load answers");
        }
    }
}
