package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.awaitAnswer;
import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.expect;
import static org.velmarro.nolk.icons.impl.Checks.report;
import static org.velmarro.nolk.icons.impl.Checks.timedLookup;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * Run by {@link XsettingsTest} in a child JVM, in a private session with an
 * Xvfb display (DISPLAY) and a fresh home, where the user set
 * {@link #GSETTINGS_ICONS} in dconf.  Each scenario starts the desktop's own
 * settings daemon (or none), asks the library, and asks GTK 3 itself in the
 * same session ({@code tests/scripts/gtk-settings.py}, the oracle of what GTK
 * applications show); it throws on the first difference and prints what it
 * measured.
 */
public final class XsettingsScenario {
    static final String ICONS = "/desktop/gnome/interface/icon_theme";
    static final String THEME = "/desktop/gnome/interface/gtk_theme";
    static final String CURSOR = "/desktop/gnome/peripherals/mouse/cursor_theme";
    static final String FONT = "/desktop/gnome/interface/font_name";
    static final String KEY_THEME = "/desktop/gnome/interface/gtk_key_theme";
    static final String IM_MODULE = "/desktop/gnome/interface/gtk-im-module";
    static final String MENU_BAR_ACCEL = "/desktop/gnome/interface/menubar_accel";
    static final String SOUND_THEME = "/desktop/gnome/sound/theme_name";
    static final String BUTTON_LAYOUT = "/apps/metacity/general/button_layout";
    /** The GTK property each GConf key above shows as: every setting GTK reads itself. */
    static final Map<String, String> PROPERTY = new LinkedHashMap<>();

    static {
        PROPERTY.put(ICONS, "gtk-icon-theme-name");
        PROPERTY.put(THEME, "gtk-theme-name");
        PROPERTY.put(CURSOR, "gtk-cursor-theme-name");
        PROPERTY.put(FONT, "gtk-font-name");
        PROPERTY.put(KEY_THEME, "gtk-key-theme-name");
        PROPERTY.put(IM_MODULE, "gtk-im-module");
        PROPERTY.put(MENU_BAR_ACCEL, "gtk-menu-bar-accel");
        PROPERTY.put(SOUND_THEME, "gtk-sound-theme-name");
        PROPERTY.put(BUTTON_LAYOUT, "gtk-decoration-layout");
    }

    /** A settings.ini that holds every setting GTK reads itself. */
    static final String EVERY_ROW_INI = "[Settings]\ngtk-icon-theme-name=icons-in-ini\ngtk-theme-name=theme-in-ini\n"
            + "gtk-cursor-theme-name=cursor-in-ini\ngtk-font-name=Ini Font 13\ngtk-key-theme-name=keys-in-ini\n"
            + "gtk-im-module=im-in-ini\ngtk-menu-bar-accel=F8\ngtk-sound-theme-name=sounds-in-ini\n"
            + "gtk-decoration-layout=close,minimize:menu\n";

    static final String INTERFACE = "org.gnome.desktop.interface";
    static final String GSETTINGS_ICONS = "icons-in-gsettings";
    /** The library's wait for the X server. */
    static final long TIMEOUT_MS = 500;

    private XsettingsScenario() {
    }

    /**
     * The manager as the shared scenarios' peer: xsettingsd publishing the
     * icon theme over the user's settings.ini, which is the next source;
     * "stopped" stops the X server before the library's first connection,
     * "gone" kills it.
     */
    static final PeerScenarios.Peer MANAGER_PEER = new PeerScenarios.Peer() {
        @Override
        public String key() {
            return ICONS;
        }

        @Override
        public String answer() {
            return "icons-published";
        }

        @Override
        public String fallback() {
            return "icons-in-ini";
        }

        @Override
        public void ready() throws Exception {
            started();
            awaitAnswer(ICONS, "icons-published", "the manager's value");
        }

        @Override
        public void started() throws Exception {
            writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\ngtk-theme-name=theme-in-ini\n"
                    + "gtk-cursor-theme-name=cursor-in-ini\n");
            Desktop.XSETTINGSD.store("icons-published");
            daemon = startDaemon(Desktop.XSETTINGSD.command);
            Thread.sleep(500);  // time for xsettingsd to take the selection
        }

        @Override
        public long stoppable() {
            return Long.parseLong(System.getenv("XDG_DISPLAY_PID"));
        }

        @Override
        public long killable() {
            return stoppable();
        }

        @Override
        public long timeoutMs() {
            return TIMEOUT_MS;
        }

        @Override
        public void close() {
            daemon.destroy();
        }
    };

    /** A leak batch: the manager publishes 10 changes during it, and settings.ini answers another key. */
    static final class LeakBatch implements PeerScenarios.Batch {
        private int lookups;

        LeakBatch(int lookups) {
            this.lookups = lookups;
        }

        @Override
        public void begin(int batch) {
        }

        @Override
        public void lookUp(int batch, int i) throws Exception {
            if (i % (lookups / 10) == 0) {
                Desktop.XSETTINGSD.store("icons-published " + batch + " " + i);
            }
            String answer = XdgDirectory.getGconfValue(ICONS);
            check(answer != null && answer.startsWith("icons-published"), "not the manager's: " + answer);
            expect("settings.ini", "theme-in-ini", XdgDirectory.getGconfValue(THEME));
        }

        @Override
        public void end() {
        }
    }

    public static void main(String[] args) throws Exception {
        Checks.scenario = args[0];
        XdgDirectory.gConfInit();
        long sigpipe = TestEnvironment.sigpipeHandler();
        switch (args[0]) {
            case "desktop":
                desktop(Desktop.valueOf(args[1]));
                break;
            case "ini":
                settingsIniAlone();
                break;
            case "precedence":
                precedence();
                break;
            case "wayland":
                wayland();
                break;
            case "stopped":
                PeerScenarios.stopped(MANAGER_PEER, Integer.parseInt(args[1]));
                break;
            case "no-server":
                noServer();
                break;
            case "renewer":
                renewer();
                break;
            case "gone":
                PeerScenarios.gone(MANAGER_PEER);
                break;
            case "hostile":
                hostile(args[1]);
                break;
            case "sandbox":
                sandbox();
                break;
            case "no-gio":
                withoutGio();
                break;
            case "life":
                connectionsWholeLife();
                break;
            case "refused":
                refusedDisplay();
                break;
            case "leak":
                PeerScenarios.leak(MANAGER_PEER, Integer.parseInt(args[1]), Integer.parseInt(args[2]),
                        new LeakBatch(Integer.parseInt(args[2])));
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        check(TestEnvironment.sigpipeHandler() == sigpipe, "SIGPIPE's disposition was changed");
    }

    /** Each desktop's settings daemon, and how the user's choice of icon theme is stored there. */
    enum Desktop {
        GNOME("/usr/libexec/gsd-xsettings"),
        XFCE("xfsettingsd", "--disable-wm-check"),
        MATE("MATE_SETTINGS_DAEMON"),
        CINNAMON("CSD_XSETTINGS"),
        XSETTINGSD("xsettingsd", "-c", "XSETTINGSD_CONF");

        final String[] command;

        Desktop(String... command) {
            this.command = command;
        }

        void store(String icons) throws Exception {
            switch (this) {
                case GNOME:
                    Session.setGsetting(INTERFACE, "icon-theme", icons);
                    break;
                case XFCE:
                    run(Session.tool("xfconf-query", "-c", "xsettings", "-p", "/Net/IconThemeName", "-n", "-t",
                            "string", "-s", icons));
                    break;
                case MATE:
                    Session.setGsetting("org.mate.interface", "icon-theme", icons);
                    break;
                case CINNAMON:
                    Session.setGsetting("org.cinnamon.desktop.interface", "icon-theme", icons);
                    break;
                case XSETTINGSD:
                    Files.writeString(xsettingsdConf(), "Net/IconThemeName \"" + icons + "\"\n"
                            + "Gtk/CursorThemeName \"\"\n");
                    if (daemon != null && daemon.isAlive()) {
                        Session.signal(daemon.pid(), "HUP");
                    }
                    break;
                default:
                    throw new IllegalStateException();
            }
        }
    }

    static Process daemon;

    static Path xsettingsdConf() {
        return Path.of(System.getenv("HOME"), "xsettingsd.conf");
    }

    static Process startDaemon(String... command) throws IOException {
        List<String> words = new ArrayList<>();
        for (String word : command) {
            words.add(word.equals("XSETTINGSD_CONF") ? xsettingsdConf().toString()
                    : word.equals("CSD_XSETTINGS") ? XsettingsTest.csdXsettings()
                    : word.equals("MATE_SETTINGS_DAEMON") ? XsettingsTest.mateSettingsDaemon() : word);
        }
        // The daemons' complaints about the desktop they miss are theirs.
        return Session.tool(words.toArray(String[]::new)).redirectErrorStream(true)
                .redirectOutput(Path.of(System.getenv("HOME"), "daemon.log").toFile()).start();
    }

    /** Ends the daemon: SIGTERM, and SIGKILL where it stays (Debian 11's xsettingsd does). */
    static void stopDaemon() throws Exception {
        daemon.destroy();
        if (!daemon.waitFor(5, TimeUnit.SECONDS)) {
            daemon.destroyForcibly();
        }
        check(daemon.waitFor(30, TimeUnit.SECONDS), "the daemon did not end");
    }

    /**
     * The desktop's choice, as its GTK applications show it: at the first
     * lookup, after a change, after the daemon restarts (its values kept while
     * none runs, as GTK keeps them), with the GSettings value of GNOME's key
     * never shown where the manager publishes one.
     */
    static void desktop(Desktop desktop) throws Exception {
        String name = desktop.name().toLowerCase();
        desktop.store("first-" + name);
        daemon = startDaemon(desktop.command);
        try {
            awaitAnswer(ICONS, "first-" + name, "the daemon's first value");
            Map<String, String> gtk = agreesWithGtk("at the start");
            desktop.store("changed-" + name);
            awaitAnswer(ICONS, "changed-" + name, "a change");
            agreesWithGtk("after a change");
            stopDaemon();
            expect("while no manager runs", "changed-" + name, XdgDirectory.getGconfValue(ICONS));
            desktop.store("restarted-" + name);
            daemon = startDaemon(desktop.command);
            awaitAnswer(ICONS, "restarted-" + name, "the restarted daemon's value");
            agreesWithGtk("after a restart");
            report(name + ": the library answered as GTK 3 showed " + gtk);
        } finally {
            daemon.destroy();
        }
    }

    /** The resident memory of process `pid`, in KiB. */
    static long residentKib(long pid) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc", Long.toString(pid), "status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IOException("no VmRSS for " + pid);
    }

    /**
     * A manager that publishes its property again as fast as it can while
     * the JVM asks nothing for 6 s: the events reach the library all the
     * same, so the X server keeps none queued for it (before, the server
     * grew by 3 to 40 MB a second), and the lookup after the idle answers
     * the manager's value, not another source's (before, the reply deadline
     * ran out while nothing read the replies).
     */
    static void chatty(Process manager) throws Exception {
        awaitAnswer(ICONS, "icons-from-the-manager", "the manager's value");
        long server = Long.parseLong(System.getenv("XDG_DISPLAY_PID"));
        long before = residentKib(server);
        Session.signal(manager.pid(), "USR1");
        Thread.sleep(6000);
        long grown = residentKib(server) - before;
        Session.signal(manager.pid(), "USR1");
        // (Before the renewer read the events as they came: 18,860 KiB here.)
        check(grown < 4 * 1024, "the X server grew by " + grown + " KiB while the manager chattered");
        expect("after 6 s of chatter", "icons-from-the-manager", XdgDirectory.getGconfValue(ICONS));
        report("the X server grew by " + grown + " KiB in 6 s of chatter; the manager's value after it");
    }

    /** The switches of the task `task` of this process so far: voluntary and not. */
    static long switches(Path task) throws IOException {
        long total = 0;
        for (String line : Files.readAllLines(task.resolve("status"))) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
                total += Long.parseLong(line.substring(line.indexOf(':') + 1).trim());
            }
        }
        return total;
    }

    /**
     * The library's renewer, one thread: idle (no lookup, a quiet manager)
     * it never wakes; the manager's change alone wakes it, and once it has
     * gone back to sleep, the first lookup after the change already has the
     * new value, without any lookup having renewed anything.
     */
    static void renewer() throws Exception {
        Desktop.XSETTINGSD.store("icons-before");
        daemon = startDaemon(Desktop.XSETTINGSD.command);
        try {
            awaitAnswer(ICONS, "icons-before", "the manager's first value");
            List<Path> renewers = new ArrayList<>();
            try (var tasks = Files.list(Path.of("/proc/self/task"))) {
                for (Path task : (Iterable<Path>) tasks::iterator) {
                    if (Files.readString(task.resolve("comm")).trim().equals("xdgdir-renew")) {
                        renewers.add(task);
                    }
                }
            }
            check(renewers.size() == 1, "renewer threads: " + renewers.size());
            Path renewer = renewers.get(0);
            // Past any renewal the lookups above asked for.
            long settled = settle(renewer);
            Thread.sleep(2000);
            long idle = switches(renewer) - settled;
            check(idle == 0, "the renewer woke " + idle + " times in 2 s with nothing to renew");
            Desktop.XSETTINGSD.store("icons-after");
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30L * Session.slowdown());
            while (switches(renewer) == settled) {
                check(System.nanoTime() < deadline, "the manager's change did not wake the renewer");
                Thread.sleep(10);
            }
            settle(renewer);
            expect("the first lookup after the change", "icons-after", XdgDirectory.getGconfValue(ICONS));
            report("no wakeup in 2 s idle; woken by the manager's change alone, which the next lookup had");
        } finally {
            daemon.destroy();
        }
    }

    /** Waits until `task` has not switched for half a second; returns its switches then. */
    static long settle(Path task) throws Exception {
        long seen = switches(task);
        for (;;) {
            Thread.sleep(500L * Session.slowdown());
            long now = switches(task);
            if (now == seen) {
                return now;
            }
            seen = now;
        }
    }

    /** A window manager alone: GTK's settings.ini, layered as GTK layers it, read again when it changes. */
    static void settingsIniAlone() throws Exception {
        writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-user-ini\n");
        expect("the user's settings.ini", "icons-in-user-ini", XdgDirectory.getGconfValue(ICONS));
        Map<String, String> gtk = agreesWithGtk("settings.ini alone");
        check("theme-in-second-dir".equals(gtk.get(THEME)), "the fixture's layering: GTK showed " + gtk);
        writeUserIni("[Settings]\ngtk-icon-theme-name=icons-changed-in-ini\ngtk-theme-name=theme-in-user-ini\n");
        awaitAnswer(ICONS, "icons-changed-in-ini", "a change of settings.ini");
        agreesWithGtk("after the change");
        writeUserIni(EVERY_ROW_INI);
        awaitAnswer(ICONS, "icons-in-ini", "every setting in settings.ini");
        check(agreesWithGtk("every setting in settings.ini").values().stream().allMatch(
                v -> v != null && (v.contains("in-ini") || v.contains("Ini") || v.equals("F8") || v.startsWith("close,"))),
                "GTK did not show every setting of settings.ini");
        // A file GLib's parser refuses adds nothing; the system's files still do.
        writeUserIni("[Settings]\nno key-value pair here\ngtk-icon-theme-name=never\n");
        awaitAnswer(THEME, "theme-in-second-dir", "settings.ini made unreadable");
        agreesWithGtk("a file the parser refuses");
        // Hostile files in the user's place, each after a good one: each adds
        // nothing, and the system's files answer.
        Path ini = Path.of(System.getenv("XDG_CONFIG_HOME"), "gtk-3.0", "settings.ini");
        byte[] noise = new byte[64 << 10];
        new java.util.Random(24).nextBytes(noise);
        String[] hostile = {"a FIFO", "a folder", "random bytes", "over a mebibyte", "not UTF-8"};
        for (int n = 0; n < hostile.length; n++) {
            writeUserIni("[Settings]\ngtk-theme-name=theme-before-" + n + "\n");
            awaitAnswer(THEME, "theme-before-" + n, "a good file before " + hostile[n]);
            Files.delete(ini);
            switch (hostile[n]) {
                case "a FIFO":
                    run(Session.tool("mkfifo", ini.toString()));
                    break;
                case "a folder":
                    Files.createDirectory(ini);
                    break;
                case "random bytes":
                    Files.write(ini, noise);
                    break;
                case "over a mebibyte":
                    Files.writeString(ini, "[Settings]\ngtk-theme-name=too-long\n" + "#\n".repeat(600_000));
                    break;
                default:
                    Files.write(ini, "[Settings]\ngtk-theme-name=caf\u00e9\n".getBytes(StandardCharsets.ISO_8859_1));
                    break;
            }
            awaitAnswer(THEME, "theme-in-second-dir", "settings.ini as " + hostile[n]);
            if (Files.isDirectory(ini)) {
                Files.delete(ini);
            }
        }
        report("the library answered as GTK 3 showed " + gtk + "; hostile files added nothing");
    }

    /** The manager's value over settings.ini's, settings.ini's where the manager has none, an empty string published. */
    static void precedence() throws Exception {
        MANAGER_PEER.ready();
        try {
            expect("an empty string published", "", XdgDirectory.getGconfValue(CURSOR));
            expect("settings.ini where the manager has none", "theme-in-ini", XdgDirectory.getGconfValue(THEME));
            report(agreesWithGtk("manager, settings.ini and GSettings").toString());
        } finally {
            MANAGER_PEER.close();
        }
    }

    /**
     * GIO that cannot be loaded (an empty file of its name found first): the
     * manager, settings.ini and GTK's default still answer, as they need GLib
     * and libxcb alone.
     */
    static void withoutGio() throws Exception {
        MANAGER_PEER.ready();
        try {
            expect("settings.ini without GIO", "theme-in-ini", XdgDirectory.getGconfValue(THEME));
            expect("GTK's default without GIO", "Sans 10", XdgDirectory.getGconfValue(FONT));
            String maps = Files.readString(Path.of("/proc/self/maps"));
            check(!maps.contains("libgio-2.0"), "GIO was loaded after all");
            report("the manager, settings.ini and GTK's default answered");
        } finally {
            MANAGER_PEER.close();
        }
    }

    /**
     * The X connection's whole life, each step's value checked: a server of
     * the scenario's own goes away (settings.ini answers), lookups go on past
     * the library's retry, a new server comes up on the same DISPLAY with a
     * manager of its own (its value comes), DISPLAY changes to the session's
     * server (its manager's value) and back.  The scenario's display has a
     * number no other session's Xvfb picks (they take the lowest free one),
     * so that no other can take it while it has no server.  In the sanitize
     * build a use of freed memory anywhere on the way ends the child.
     */
    static void connectionsWholeLife() throws Exception {
        writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        String session = System.getenv("DISPLAY");
        List<Process> started = new ArrayList<>();
        String own = null;
        try {
            Process server = null;
            // Xvfb takes a display's lock atomically: where another took the
            // number first, another number is tried.
            for (int attempt = 0; server == null && attempt < 20; attempt++) {
                own = freeDisplay();
                server = startXvfb(own);
            }
            check(server != null, "no Xvfb of the scenario's own started");
            started.add(server);
            started.add(startXsettingsd(own, "icons-own-server"));
            started.add(startXsettingsd(session, "icons-session-server"));
            TestEnvironment.set("DISPLAY", own);
            awaitAnswer(ICONS, "icons-own-server", "the scenario's server's manager");
            stopServer(server, own);
            awaitAnswer(ICONS, "icons-in-ini", "the server gone");
            // Past the retry: the library tries the display again, and finds no server.
            Thread.sleep(XSETTINGS_RETRY_MS + 500);
            for (int i = 0; i < 5; i++) {
                expect("past the retry, no server", "icons-in-ini", XdgDirectory.getGconfValue(ICONS));
            }
            Process again = startXvfb(own);
            check(again != null, "Xvfb did not start again on " + own);
            started.add(again);
            started.add(startXsettingsd(own, "icons-new-server"));
            awaitAnswer(ICONS, "icons-new-server", "a new server on the same display");
            TestEnvironment.set("DISPLAY", session);
            awaitAnswer(ICONS, "icons-session-server", "DISPLAY changed to another server");
            TestEnvironment.set("DISPLAY", own);
            awaitAnswer(ICONS, "icons-new-server", "DISPLAY changed back");
            report("a server's value, settings.ini's once it went and past the retry, a new server's on the "
                    + "same display, another display's and back");
        } finally {
            TestEnvironment.set("DISPLAY", session);
            endAll(started);
        }
    }

    /** Ends the scenario's own processes: SIGTERM to all, then SIGKILL to any still there 10 s later. */
    static void endAll(List<Process> started) throws InterruptedException {
        for (Process p : started) {
            p.destroy();
        }
        for (Process p : started) {
            if (!p.waitFor(10, TimeUnit.SECONDS)) {
                p.destroyForcibly();
            }
        }
    }

    /** The library's wait before it tries a display again. */
    static final long XSETTINGS_RETRY_MS = 5000;

    /**
     * A display number from 500 on that no server holds, picked at random:
     * the sessions' own Xvfbs take the lowest free numbers, and the
     * scenario's in another session's JVM picks another at random.
     */
    static String freeDisplay() {
        for (long n = 500 + java.util.concurrent.ThreadLocalRandom.current().nextInt(500); ; n = n + 1 > 999 ? 500 : n + 1) {
            if (!Files.exists(Path.of("/tmp/.X" + n + "-lock")) && !Files.exists(Path.of("/tmp/.X11-unix/X" + n))) {
                return ":" + n;
            }
        }
    }

    /** An Xvfb of the scenario's own on `display`, once it takes clients (it prints its number then); null where it could not start. */
    static Process startXvfb(String display, String... options) throws Exception {
        List<String> command = new ArrayList<>(List.of("Xvfb", display, "-displayfd", "1", "-nolisten", "tcp",
                "-screen", "0", "640x480x24"));
        command.addAll(List.of(options));
        Process xvfb = Session.tool(command.toArray(String[]::new)).redirectError(ProcessBuilder.Redirect.DISCARD)
                .start();
        String ready = new java.io.BufferedReader(new java.io.InputStreamReader(xvfb.getInputStream(),
                StandardCharsets.US_ASCII)).readLine();
        if (display.equals(":" + ready)) {
            return xvfb;
        }
        xvfb.destroyForcibly().waitFor();
        return null;
    }

    /** Ends the scenario's server, which removes its lock as it goes (and the scenario, where it did not). */
    static void stopServer(Process server, String display) throws Exception {
        server.destroy();
        if (!server.waitFor(10, TimeUnit.SECONDS)) {
            server.destroyForcibly();
        }
        check(server.waitFor(10, TimeUnit.SECONDS), "the server did not end");
        Files.deleteIfExists(Path.of("/tmp/.X" + display.substring(1) + "-lock"));
    }

    /** xsettingsd on `display`, publishing `icons` as the icon theme, from a configuration of its own. */
    static Process startXsettingsd(String display, String icons) throws Exception {
        return startXsettingsd(display, icons, System.getenv("XAUTHORITY"));
    }

    /** xsettingsd on `display`, with the Xauthority file `authority` (null: this process's; "": none). */
    static Process startXsettingsd(String display, String icons, String authority) throws Exception {
        Path conf = Path.of(System.getenv("HOME"), "xsettingsd-" + icons + ".conf");
        Files.writeString(conf, "Net/IconThemeName \"" + icons + "\"\n");
        ProcessBuilder builder = Session.tool("xsettingsd", "-c", conf.toString()).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD);
        builder.environment().put("DISPLAY", display);
        if (authority != null && authority.isEmpty()) {
            builder.environment().remove("XAUTHORITY");
        } else if (authority != null) {
            builder.environment().put("XAUTHORITY", authority);
        }
        return builder.start();
    }

    /**
     * A server of the scenario's own that takes only clients with its
     * cookie, and a process without it (an Xauthority it does not have, as
     * under sudo, in a container or over ssh): libxcb would print the
     * server's reason on stderr at each try; the library prints nothing and
     * settings.ini answers, past the retry too.  Then with the user's
     * cookie the library connects (the cookie it sends is the one libxcb
     * would) and the server's manager answers.  The same again over TCP
     * (`127.0.0.1:N`), through a forwarder on loopback as ssh forwards a
     * display: there the entry is found by this host's name.
     */
    static void refusedDisplay() throws Exception {
        writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        String session = System.getenv("DISPLAY");
        String sessionAuthority = System.getenv("XAUTHORITY");
        Path cookies = Path.of(System.getenv("HOME"), "server-cookies");
        Path none = Path.of(System.getenv("HOME"), "no-cookies");
        Files.write(none, new byte[0]);
        StringBuilder cookie = new StringBuilder();
        java.util.concurrent.ThreadLocalRandom.current().ints(16, 0, 256)
                .forEach(b -> cookie.append(String.format("%02x", b)));
        List<Process> started = new ArrayList<>();
        HostilePeers.Peer forward = null;
        try {
            Process server = null;
            String own = null;
            for (int attempt = 0; server == null && attempt < 20; attempt++) {
                own = freeDisplay();
                if ((forward = HostilePeers.displayOverTcp(own, 0)) == null) {
                    continue;  // its port is taken
                }
                Process add = Session.tool("xauth", "-f", cookies.toString(), "add", own, ".", cookie.toString())
                        .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
                check(add.waitFor() == 0, "xauth could not add the cookie");
                server = startXvfb(own, "-auth", cookies.toString());
                if (server == null && forward != null) {
                    forward.close();
                    forward = null;
                }
            }
            check(server != null, "no Xvfb of the scenario's own started");
            started.add(server);
            started.add(startXsettingsd(own, "icons-own-server", cookies.toString()));
            TestEnvironment.set("XAUTHORITY", none.toString());
            TestEnvironment.set("DISPLAY", own);
            awaitAnswer(ICONS, "icons-in-ini", "refused");
            Thread.sleep(XSETTINGS_RETRY_MS + 500);
            expect("refused again, past the retry", "icons-in-ini", XdgDirectory.getGconfValue(ICONS));
            TestEnvironment.set("XAUTHORITY", cookies.toString());
            awaitAnswer(ICONS, "icons-own-server", "with the user's cookie");
            TestEnvironment.set("XAUTHORITY", none.toString());
            TestEnvironment.set("DISPLAY", forward.name);
            awaitAnswer(ICONS, "icons-in-ini", "refused over TCP");
            TestEnvironment.set("XAUTHORITY", cookies.toString());
            awaitAnswer(ICONS, "icons-own-server", "over TCP with the user's cookie");
            check(forward.accepted() >= 2, "the library did not connect over TCP");
            report("refused twice with nothing printed and settings.ini answering; with the cookie, the server's "
                    + "manager; the same over TCP");
        } finally {
            TestEnvironment.set("DISPLAY", session);
            TestEnvironment.set("XAUTHORITY", sessionAuthority);
            if (forward != null) {
                forward.close();
            }
            endAll(started);
        }
    }

    /** On Wayland, GSettings as before, where GTK on Wayland takes it over settings.ini and XSETTINGS. */
    static void wayland() throws Exception {
        startWeston();
        writeUserIni(EVERY_ROW_INI);
        Desktop.XSETTINGSD.store("icons-published");
        daemon = startDaemon(Desktop.XSETTINGSD.command);
        try {
            expect("on Wayland", GSETTINGS_ICONS, XdgDirectory.getGconfValue(ICONS));
            report(agreesWithGtk("on Wayland").toString());
        } finally {
            daemon.destroy();
            weston.destroy();
        }
    }

    static Process weston;
    /** The Wayland display the process has, once weston runs (Java's own view of the environment is fixed). */
    static String waylandDisplay;

    /** weston's headless compositor, on a socket in XDG_RUNTIME_DIR, named in this process's WAYLAND_DISPLAY. */
    static void startWeston() throws Exception {
        String socket = "xdgtest-wayland";
        weston = startDaemon("weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0");
        Path path = Path.of(System.getenv("XDG_RUNTIME_DIR"), socket);
        check(Session.poll(30, () -> Files.exists(path)) >= 0, "weston did not start");
        TestEnvironment.set("WAYLAND_DISPLAY", socket);
        waylandDisplay = socket;
    }

    /** A DISPLAY that names no server: at once, from the other sources, and not tried at each call. */
    static void noServer() throws Exception {
        check(System.getenv("DISPLAY").equals(":97"), "the display is not the fixture's");
        List<Long> waited = new ArrayList<>();
        for (int i = 0; i < 5; i++) {
            waited.add(timedLookup("with no server", ICONS, GSETTINGS_ICONS));
        }
        report("lookups took (ms) " + waited);
        for (long ms : waited.subList(1, waited.size())) {
            check(ms < TIMEOUT_MS, "a lookup waited " + ms + " ms: " + waited);
        }
    }


    /**
     * What GTK 3 shows for the icon theme, by how the manager published it
     * (xsettings_property.h): the integer 42 as "42", a string cut at its
     * NUL, null for a colour; a name GTK knows given twice refuses the
     * property whole, so settings.ini's value shows.
     */
    static final Map<String, String> AS_GTK = Map.of("integer-icons", "42", "nul-in-string", "Ab",
            "colour-icons", "\0null", "duplicate-known-name", "icons-in-ini");

    /**
     * A manager of the tests' own publishes `kind` of property: a hostile
     * one is refused whole (settings.ini answers), a good one in either byte
     * order gives its value, and one GTK reads its own way (AS_GTK) answers
     * what GTK 3 itself shows in the same session.
     */
    static void hostile(String kind) throws Exception {
        writeUserIni("[Settings]\ngtk-icon-theme-name=icons-in-ini\n");
        Path property = Path.of(System.getenv("HOME"), "property");
        Files.writeString(property, kind);
        Process manager = new ProcessBuilder(System.getProperty("xdg.test.natives") + "/xsettings_manager",
                property.toString()).redirectErrorStream(true).start();
        try {
            String ready = new String(manager.getInputStream().readNBytes(6), StandardCharsets.US_ASCII);
            check(ready.equals("ready\n"), "the test manager did not start: " + ready);
            String good = "icons-from-the-manager";
            if (kind.equals("every-row")) {
                awaitAnswer(ICONS, "published Net/IconThemeName", "every setting published");
                Map<String, String> gtk = agreesWithGtk("every setting published");
                // GTK reads the menu bar's key from no manager: it shows its default.
                check(gtk.entrySet().stream().allMatch(e -> e.getKey().equals(MENU_BAR_ACCEL)
                        ? "F10".equals(e.getValue()) : e.getValue() != null && e.getValue().startsWith("published ")),
                        "GTK did not show every setting the manager published: " + gtk);
                report(kind + ": the library answered as GTK 3 showed " + gtk);
                return;
            }
            if (AS_GTK.containsKey(kind)) {
                String shown = AS_GTK.get(kind).equals("\0null") ? null : AS_GTK.get(kind);
                awaitAnswer(ICONS, shown, "a property " + kind);
                Map<String, String> gtk = agreesWithGtk("a property " + kind);
                check(java.util.Objects.equals(shown, gtk.get(ICONS)), "GTK showed " + gtk.get(ICONS) + " for " + kind);
                report(kind + ": the library answered as GTK 3 showed, " + ChildLookup.escape(shown));
                return;
            }
            if (kind.equals("chatty")) {
                chatty(manager);
                return;
            }
            if (kind.endsWith("-endian")) {
                awaitAnswer(ICONS, good, "a property " + kind);
                report(kind + ": the manager's value");
                return;
            }
            // (Where the first lookup's connection were slow, it would answer settings.ini's too.)
            expect("a property " + kind, "icons-in-ini", XdgDirectory.getGconfValue(ICONS));
            // Published anew, a good property gives its value; the hostile
            // one again after it leaves that value, as GTK keeps it.
            Files.writeString(property, "little-endian");
            Session.signal(manager.pid(), "HUP");
            awaitAnswer(ICONS, good, "a good property after " + kind);
            Files.writeString(property, kind);
            Session.signal(manager.pid(), "HUP");
            Thread.sleep(500);
            for (int i = 0; i < 20; i++) {
                expect("the property " + kind + " after a good one", good, XdgDirectory.getGconfValue(ICONS));
            }
            report(kind + ": refused, settings.ini answered; a good one's value kept");
        } finally {
            manager.destroy();
        }
    }

    /** In a sandbox on X11, GTK reads XSETTINGS rather than the portal, and so does the library. */
    static void sandbox() throws Exception {
        check(Session.inSandbox(), "not in a sandbox");
        Desktop.XSETTINGSD.store("icons-published");
        daemon = startDaemon(Desktop.XSETTINGSD.command);
        try {
            awaitAnswer(ICONS, "icons-published", "the manager's value in the sandbox");
            report(agreesWithGtk("in the sandbox").toString());
        } finally {
            daemon.destroy();
        }
    }


    static void writeUserIni(String text) throws IOException {
        Path ini = Path.of(System.getenv("XDG_CONFIG_HOME"), "gtk-3.0", "settings.ini");
        Files.createDirectories(ini.getParent());
        // Written beside and moved, as editors do, so a reader never sees half of it.
        Path next = ini.resolveSibling("settings.ini.new");
        Files.writeString(next, text);
        Files.move(next, ini, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                java.nio.file.StandardCopyOption.ATOMIC_MOVE);
    }

    /** What GTK 3 shows for each key, checked against the library's answers. */
    static Map<String, String> agreesWithGtk(String when) throws Exception {
        List<String> command = new ArrayList<>(List.of("/usr/bin/python3", System.getProperty("xdg.gtk.oracle")));
        command.addAll(PROPERTY.values());
        ProcessBuilder gtkItself = Session.tool(command.toArray(String[]::new))
                .redirectError(ProcessBuilder.Redirect.DISCARD);
        if (waylandDisplay != null) {
            gtkItself.environment().put("WAYLAND_DISPLAY", waylandDisplay);
        }
        Process oracle = gtkItself.start();
        String out = new String(oracle.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        check(oracle.waitFor(60, TimeUnit.SECONDS) && oracle.exitValue() == 0, "GTK could not be asked: " + out);
        Map<String, String> shown = new LinkedHashMap<>();
        String[] lines = out.split("\n");
        int i = 0;
        for (Map.Entry<String, String> entry : PROPERTY.entrySet()) {
            String line = lines[i++];
            check(line.startsWith(entry.getValue()), "GTK's answers: " + out);
            String value = line.equals(entry.getValue()) ? null : line.substring(entry.getValue().length() + 1);
            shown.put(entry.getKey(), value);
        }
        for (Map.Entry<String, String> entry : shown.entrySet()) {
            expect(when + ": " + entry.getKey() + " as GTK shows it", entry.getValue(),
                    XdgDirectory.getGconfValue(entry.getKey()));
        }
        return shown;
    }

    static void run(ProcessBuilder tool) throws Exception {
        Process process = tool.redirectErrorStream(true).start();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        check(process.waitFor(60, TimeUnit.SECONDS) && process.exitValue() == 0, tool.command() + ": " + out);
    }
}
