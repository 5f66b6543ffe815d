package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.awaitAnswer;
import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.expect;
import static org.velmarro.nolk.icons.impl.Checks.report;
import static org.velmarro.nolk.icons.impl.Checks.timedLookup;

import java.util.ArrayList;
import java.util.List;

/**
 * Run by {@link PortalTest} in a child JVM, in a private session whose bus
 * can start the Settings portal, and (but for "outside") in a test's Flatpak
 * sandbox.  Each scenario checks what it sees and throws on the first
 * difference; it prints what it measured.  The session's user has set
 * {@link #USER_ICONS} and {@link #USER_BUTTONS} in dconf.
 */
public final class PortalScenario {
    static final String INTERFACE = "org.gnome.desktop.interface";
    static final String WM = "org.gnome.desktop.wm.preferences";
    static final String ICONS = "/desktop/gnome/interface/icon_theme";
    /** An int on the portal's side (its schema is the tests' own), a string on the sandbox's. */
    static final String BUTTONS = "/apps/metacity/general/button_layout";
    /** A key of the tests' own schema, which the portal does not have. */
    static final String OWN = "/apps/xdgtest/text";
    static final String RELOCATED = "/apps/xdgtest/relocated";
    static final String USER_ICONS = "Papirus-set-by-the-user";
    static final String USER_BUTTONS = "menu:set-by-the-user";
    static final String PORTAL = "org.freedesktop.portal.Desktop";
    /** The library's wait for one lookup's portal calls. */
    static final long TIMEOUT_MS = 1000;

    private PortalScenario() {
    }

    /**
     * The portal as the shared scenarios' peer: its answer is the user's icon
     * theme, the sandbox's own GSettings the next source; "gone" kills the
     * bus.  What "stopped" stops is the portal, or, for BUS_PEER, the session
     * bus before the library's first lookup, so that getting the bus
     * (connecting and its hello) is what must be bounded, not only the
     * portal's calls.
     */
    static final class PortalPeer implements PeerScenarios.Peer {
        private final boolean stopsBus;

        PortalPeer(boolean stopsBus) {
            this.stopsBus = stopsBus;
        }

        @Override
        public String key() {
            return ICONS;
        }

        @Override
        public String answer() {
            return USER_ICONS;
        }

        @Override
        public String fallback() throws Exception {
            return Session.localGsetting(INTERFACE, "icon-theme");
        }

        @Override
        public void ready() throws Exception {
            firstPortalAnswer();
        }

        @Override
        public void started() throws Exception {
            if (!stopsBus) {
                firstPortalAnswer();
            }
        }

        @Override
        public long stoppable() throws Exception {
            return stopsBus ? Session.busPid() : Session.ownerPid(PORTAL);
        }

        @Override
        public long killable() {
            return Session.busPid();
        }

        @Override
        public long timeoutMs() {
            return TIMEOUT_MS;
        }

        @Override
        public boolean keptWhenStopped() {
            return !stopsBus;
        }

        @Override
        public void close() {
        }
    }

    static final PeerScenarios.Peer PORTAL_PEER = new PortalPeer(false);
    static final PeerScenarios.Peer BUS_PEER = new PortalPeer(true);

    /** A leak batch: the user's changes made while it runs, and a NotFound and another type's answer besides. */
    static final class LeakBatch implements PeerScenarios.Batch {
        private String localButtons;
        private Session.Background changes;

        @Override
        public void begin(int batch) throws Exception {
            if (localButtons == null) {
                localButtons = Session.localGsetting(WM, "button-layout");
            }
            changes = Session.startChangingGsetting(INTERFACE, "icon-theme", "Papirus batch " + batch, 50);
        }

        @Override
        public void lookUp(int batch, int i) {
            String answer = XdgDirectory.getGconfValue(ICONS);  // the portal's string
            check(answer != null && answer.startsWith("Papirus"), "not the portal's answer: " + answer);
            expect("NotFound", "fixed-default", XdgDirectory.getGconfValue(OWN));
            expect("another type", localButtons, XdgDirectory.getGconfValue(BUTTONS));
        }

        @Override
        public void end() throws Exception {
            changes.finish();
        }
    }

    public static void main(String[] args) throws Exception {
        XdgDirectory.gConfInit();
        long sigpipe = TestEnvironment.sigpipeHandler();
        Checks.scenario = args[0];
        switch (args[0]) {
            case "answers":
                answers();
                break;
            case "replaced-by-older":
                replacedByOlder();
                break;
            case "slow":
                slowPortal();
                break;
            case "asked-again":
                askedAgain();
                break;
            case "told":
                toldOfChanges();
                break;
            case "host-sigpipe":
                HostSigpipe.watched(0, PortalScenario::firstPortalAnswer);
                break;
            case "stopped":
                PeerScenarios.stopped(PORTAL_PEER, Integer.parseInt(args[1]));
                break;
            case "local":
                localAndQuick();
                break;
            case "outside":
                outside();
                break;
            case "gone":
                PeerScenarios.gone(PORTAL_PEER);
                break;
            case "bus-stopped":
                PeerScenarios.stopped(BUS_PEER, Integer.parseInt(args[1]));
                break;
            case "bus-back":
                busBack();
                break;
            case "leak":
                PeerScenarios.leak(PORTAL_PEER, Integer.parseInt(args[1]), Integer.parseInt(args[2]), new LeakBatch());
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        check(args[0].equals("host-sigpipe") || TestEnvironment.sigpipeHandler() == sigpipe,
                "SIGPIPE's disposition was changed");
    }

    /** The portal's answer, each change seen, and the keys it does not answer. */
    static void answers() throws Exception {
        firstPortalAnswer();
        for (String value : List.of("changed once", "caf\u00e9 \ud83d\ude00", USER_ICONS)) {
            Session.setGsetting(INTERFACE, "icon-theme", value);
            awaitAnswer(ICONS, value, "after a change");
        }
        // Not the portal's: its NotFound, a value of another type, a relocatable schema.
        expect("a key the portal does not know", "fixed-default", XdgDirectory.getGconfValue(OWN));
        String localButtons = Session.localGsetting(WM, "button-layout");
        check(!localButtons.equals(USER_BUTTONS), "the sandbox's own GSettings has the user's value");
        expect("a value of another type", localButtons, XdgDirectory.getGconfValue(BUTTONS));
        expect("a relocatable schema", "relocated-default", XdgDirectory.getGconfValue(RELOCATED));
        report("the portal's, the user's change, and the local ones where it has none, from " + portalVersion());
    }

    /**
     * No portal, a portal that fails to start, or no bus: the local answers,
     * each without a timeout's wait.  Every lookup asks the portal anew, so a
     * library that waited out a timeout would wait in each of them; the first
     * lookup, which also starts GIO and reads dconf, is checked for its
     * answer alone, since that start can take a second on a loaded machine.
     */
    static void localAndQuick() throws Exception {
        expect("the first lookup", Session.localGsetting(INTERFACE, "icon-theme"), XdgDirectory.getGconfValue(ICONS));
        String[][] cases = {
            {BUTTONS, Session.localGsetting(WM, "button-layout")},
            {OWN, "fixed-default"},
            {ICONS, Session.localGsetting(INTERFACE, "icon-theme")},
        };
        List<Long> waited = new ArrayList<>();
        for (String[] c : cases) {
            waited.add(timedLookup(c[0], c[0], c[1]));
        }
        report("lookups took (ms) " + waited);
        for (long ms : waited) {
            check(ms < TIMEOUT_MS, "a lookup waited " + ms + " ms: " + waited);
        }
    }

    /** Outside a sandbox: the user's dconf answers, and no lookup starts the portal. */
    static void outside() throws Exception {
        check(!Session.inSandbox(), "in a sandbox");
        for (int i = 0; i < 3; i++) {
            expect("outside the sandbox", USER_ICONS, XdgDirectory.getGconfValue(ICONS));
            expect("outside the sandbox", USER_BUTTONS, XdgDirectory.getGconfValue(BUTTONS));
        }
        check(Session.ownerPid(PORTAL) == -1, "a lookup outside the sandbox started the portal");
        report("dconf answered; the portal was not started");
    }

    /**
     * Asks until the portal's answer comes: the first call starts the portal
     * (and its backend), which a loaded machine may not do within one
     * lookup's timeout; those lookups answer locally meanwhile.
     */
    /**
     * The session bus killed after the portal answered, then a new bus on
     * the same address: the local answers while there is none, and once the
     * new bus is there, a new connection of the library's to it (the
     * portal's process does not come back on the new bus here: the
     * session's other services stay tied to the old one).
     */
    static void busBack() throws Exception {
        // The bus's address without its guid, as a session bus's own socket is
        // named ($XDG_RUNTIME_DIR/bus): a new bus there has another guid.
        String address = System.getenv("DBUS_SESSION_BUS_ADDRESS");
        check(address.startsWith("unix:path="), "not a socket's address: " + address);
        java.nio.file.Path socket = java.nio.file.Path.of(address.substring("unix:path=".length()).replaceFirst(",.*", ""));
        TestEnvironment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        firstPortalAnswer();
        String fallback = PORTAL_PEER.fallback();
        java.nio.file.Path session = socket.getParent();
        long bus = Session.busPid();
        Session.signal(bus, "KILL");
        check(Session.awaitExit(bus, 10), "the bus outlived SIGKILL");
        awaitAnswer(ICONS, fallback, "with no bus");
        for (int i = 0; i < 5; i++) {
            expect("with no bus", fallback, XdgDirectory.getGconfValue(ICONS));
        }
        java.nio.file.Files.deleteIfExists(socket);
        Process again = Session.tool("dbus-daemon", "--config-file=" + session.resolve("bus.conf"), "--nofork",
                "--address=unix:path=" + socket).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        try {
            check(Session.poll(10, () -> java.nio.file.Files.exists(socket)) >= 0, "the new bus did not listen");
            // Past the library's retry, the renewal a lookup asks for connects
            // to the new bus; its portal is still being started there, so the
            // local answer comes meanwhile, and no lookup waits for it.
            Thread.sleep(1500);
            List<Long> waited = new ArrayList<>();
            for (int i = 0; i < 3; i++) {
                waited.add(Checks.timedLookup("with the bus back", ICONS, fallback));
            }
            check(Session.poll(5L * Session.slowdown(), () -> {
                waited.add(PeerScenarios.timedLookupOf("with the bus back", ICONS,
                        java.util.Set.of(fallback, USER_ICONS)));
                return FaultScenarios.connectedToBus();
            }) >= 0, "the library did not connect to the new bus");
            for (long ms : waited) {
                check(ms < TIMEOUT_MS + 500, "a lookup waited " + ms + " ms: " + waited);
            }
            report("with the bus back, the library connected to it anew; lookups took (ms) " + waited);
        } finally {
            again.destroy();
            if (!again.waitFor(10, java.util.concurrent.TimeUnit.SECONDS)) {
                again.destroyForcibly();
            }
        }
    }

    static void firstPortalAnswer() throws Exception {
        check(Session.inSandbox(), "not in a sandbox");
        long start = System.nanoTime();
        int local = Session.poll(30, () -> USER_ICONS.equals(XdgDirectory.getGconfValue(ICONS)));
        check(local >= 0, "the portal never answered; the last lookup gave " + XdgDirectory.getGconfValue(ICONS));
        report(String.format("first portal answer after %d ms (%d local answers before it)",
                (System.nanoTime() - start) / 1_000_000, local));
    }

    /**
     * A portal of version 2 (asked with ReadOne) replaced on the bus by one of
     * version 1, which knows Read alone (tests/scripts/fake-portal.py, each
     * with answers of its own): the library finds ReadOne unknown, reads the
     * version anew, and shows the older portal's answers (it kept asking
     * ReadOne, and answered the local value for the rest of the run).
     */
    static void replacedByOlder() throws Exception {
        check(Session.inSandbox(), "not in a sandbox");
        Process newer = fakePortal(2, "icons-of-a-newer-portal");
        Process older = null;
        try {
            awaitAnswer(ICONS, "icons-of-a-newer-portal", "with the newer portal");
            older = fakePortal(1, "icons-of-an-older-portal");
            newer.destroy();
            newer.waitFor();
            awaitAnswer(ICONS, "icons-of-an-older-portal", "with the older portal");
            report("the newer portal's answers, then the older one's once it had the name");
        } finally {
            newer.destroy();
            if (older != null) {
                older.destroy();
                older.waitFor();
            }
        }
    }

    /** A portal of the tests' own, once it has asked for the name (queued behind an owner). */
    /** Keys of fixed-path string keys that GNOME maps, which the portal is asked for in a sandbox. */
    static final String[] PORTAL_KEYS = {ICONS, "/desktop/gnome/interface/gtk_theme",
        "/desktop/gnome/peripherals/mouse/cursor_theme", "/desktop/gnome/interface/font_name",
        "/desktop/gnome/interface/gtk_key_theme", "/desktop/gnome/interface/gtk-im-module",
        "/desktop/gnome/interface/document_font_name", "/desktop/gnome/interface/monospace_font_name",
        "/desktop/gnome/interface/menubar_accel", "/desktop/gnome/gtk-color-palette",
        "/desktop/gnome/interface/gtk-im-preedit-style", "/desktop/gnome/interface/gtk-im-status-style"};

    /**
     * A portal that answers each call 300 ms after the one before, eight
     * keys kept, so that the renewer, asking them again one at a time as
     * their answers age, is always renewing while lookups come: each other
     * key's first lookup is let in between two of the renewer's keys, and
     * waits for one kept key's call and its own, not for the whole renewal
     * (2.4 s).  Three times the delay leaves room for the machine's pauses.
     */
    static void slowPortal() throws Exception {
        check(Session.inSandbox(), "not in a sandbox");
        int delay = 300;
        Process portal = fakePortal(2, "slowly-answered", delay);
        try {
            awaitAnswer(ICONS, "slowly-answered", "the slow portal's answer");
            for (int i = 1; i < 8; i++) {
                expect("a kept key", "slowly-answered", XdgDirectory.getGconfValue(PORTAL_KEYS[i]));
            }
            List<Long> firsts = new ArrayList<>();
            for (int i = 8; i < PORTAL_KEYS.length; i++) {
                // Lookups of kept keys, which wake the renewer, and never wait.
                for (int j = 0; j < 20; j++) {
                    expect("a kept key", "slowly-answered", XdgDirectory.getGconfValue(ICONS));
                    Thread.sleep(50);
                }
                firsts.add(timedLookup("a key's first lookup beside the renewer", PORTAL_KEYS[i], "slowly-answered"));
            }
            long slowest = java.util.Collections.max(firsts);
            check(slowest < 3L * delay * Session.slowdown(),
                    "a key's first lookup waited " + slowest + " ms beside the renewer: " + firsts);
            report("first lookups beside a renewal of eight keys, each call 300 ms: " + firsts + " ms");
        } finally {
            portal.destroy();
            portal.waitFor();
        }
    }

    static Process fakePortal(int version, String value) throws Exception {
        return fakePortal(version, value, 0);
    }

    /**
     * One key asked a hundred times a second for 3 s: the portal is asked
     * again for it as its kept answer ages (every 0.7 s, and once a renewal
     * finds it so), not at each renewal (every 0.1 s) nor at each lookup.
     */
    static void askedAgain() throws Exception {
        check(Session.inSandbox(), "not in a sandbox");
        Process portal = fakePortal(2, "counted");
        java.util.concurrent.atomic.AtomicInteger calls = new java.util.concurrent.atomic.AtomicInteger();
        countCalls(portal, calls::incrementAndGet);
        try {
            awaitAnswer(ICONS, "counted", "the portal's answer");
            Thread.sleep(200);
            int before = calls.get();
            long end = System.nanoTime() + java.util.concurrent.TimeUnit.SECONDS.toNanos(3);
            int lookups = 0;
            while (System.nanoTime() < end) {
                expect("the kept answer", "counted", XdgDirectory.getGconfValue(ICONS));
                lookups++;
                Thread.sleep(10);
            }
            int asked = calls.get() - before;
            check(asked >= 1 && asked <= 8, "the portal was asked " + asked + " times in 3 s for one key");
            report(lookups + " lookups in 3 s, the portal asked " + asked + " times");
        } finally {
            portal.destroy();
            portal.waitFor();
        }
    }

    /**
     * A change the portal signals (SettingChanged) has the portal asked again
     * with no lookup meanwhile: a lookup only reads what is kept, so nothing
     * but the signal can have the library ask, while the kept answer is
     * young.  A lookup soon after that call answers the new value.
     */
    static void toldOfChanges() throws Exception {
        check(Session.inSandbox(), "not in a sandbox");
        Process portal = fakePortal(2, "before the change");
        java.util.concurrent.Semaphore calls = new java.util.concurrent.Semaphore(0);
        countCalls(portal, calls::release);
        try {
            awaitAnswer(ICONS, "before the change", "the portal's answer");
            // Well within the kept answer's age (0.7 s), so that the signal
            // alone has it asked again, not its age.
            Thread.sleep(50);
            calls.drainPermits();
            portal.getOutputStream().write("change after the change\n".getBytes(java.nio.charset.StandardCharsets.UTF_8));
            portal.getOutputStream().flush();
            check(calls.tryAcquire(30, java.util.concurrent.TimeUnit.SECONDS),
                    "the portal was not asked again after its SettingChanged signal");
            // The renewal publishes once the portal's reply is in.
            int lookups = Session.poll(30, () -> "after the change".equals(XdgDirectory.getGconfValue(ICONS)));
            check(lookups >= 0, "the change never showed: " + XdgDirectory.getGconfValue(ICONS));
            report("the portal asked again on its signal, no lookup between; the change shown after "
                    + lookups + " lookups that answered the older value");
        } finally {
            portal.destroy();
            portal.waitFor();
        }
    }

    /** Runs `onCall` at each call the fake portal says it had, on a thread of its own, until it ends. */
    static void countCalls(Process portal, Runnable onCall) {
        Thread counter = new Thread(() -> {
            try (var lines = new java.io.BufferedReader(new java.io.InputStreamReader(portal.getInputStream(),
                    java.nio.charset.StandardCharsets.UTF_8))) {
                for (String line = lines.readLine(); line != null; line = lines.readLine()) {
                    if (line.equals("call")) {
                        onCall.run();
                    }
                }
            } catch (java.io.IOException ended) {
                // the portal ended
            }
        });
        counter.setDaemon(true);
        counter.start();
    }

    /** A portal of the tests' own that answers each call `delayMs` after the one before. */
    static Process fakePortal(int version, String value, int delayMs) throws Exception {
        String script = java.nio.file.Path.of(System.getProperty("xdg.sandbox.script"))
                .resolveSibling("fake-portal.py").toString();
        // (The system's Python, which has GLib's bindings; another may come first on the path.)
        Process portal = Session.tool("/usr/bin/python3", script, Integer.toString(version), value,
                Integer.toString(delayMs)).start();
        String asked = new java.io.BufferedReader(new java.io.InputStreamReader(portal.getInputStream(),
                java.nio.charset.StandardCharsets.UTF_8)).readLine();
        check("asked".equals(asked), "the portal of version " + version + " did not ask for the name: " + asked);
        return portal;
    }

    /** The portal's Settings version as gdbus prints it (version 1: Read alone; 2 and later: ReadOne). */
    static String portalVersion() throws Exception {
        return "the portal's Settings version " + Session.output(Session.tool("gdbus", "call", "--session", "--dest",
                PORTAL, "--object-path", "/org/freedesktop/portal/desktop", "--method",
                "org.freedesktop.DBus.Properties.Get", "org.freedesktop.portal.Settings", "version"), "the version");
    }
}
