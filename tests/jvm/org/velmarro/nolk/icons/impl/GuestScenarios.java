package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.expect;
import static org.velmarro.nolk.icons.impl.Checks.report;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.lang.ref.WeakReference;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.SplittableRandom;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The library as a guest in a JVM that plugins share: copies of it loaded
 * by class loaders of their own, as two plugins that each bundle it, and
 * loaders that load it, use it and are collected, as plugin hosts and
 * hot reloading do.  This class never loads the library itself: every call
 * goes through a {@link Copy}.  One scenario per run, named by the first
 * argument; it checks what it sees and reports what it measured.
 */
public final class GuestScenarios {
    static final String CLASS = "org.velmarro.nolk.icons.impl.XdgDirectory";

    private GuestScenarios() {
    }

    /**
     * The class XdgDirectory defined by a loader of its own, which gives the
     * VM `library` for it: one copy of the library for each file, and a load
     * and an unload of it for each loader.
     */
    static final class Copy {
        final ClassLoader loader;
        private final Method getGconfValue;

        Copy(Path library) throws Exception {
            loader = new Loader(library);
            Class<?> type = Class.forName(CLASS, true, loader);
            getGconfValue = type.getMethod("getGconfValue", String.class);
            type.getMethod("gConfInit").invoke(null);
        }

        String get(String key) throws Exception {
            return (String) getGconfValue.invoke(null, key);
        }
    }

    /** Defines XdgDirectory itself, from this JVM's class path, and finds the library at one path. */
    static final class Loader extends ClassLoader {
        private final Path library;

        Loader(Path library) {
            super(GuestScenarios.class.getClassLoader());
            this.library = library;
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            if (!name.equals(CLASS)) {
                return super.loadClass(name, resolve);
            }
            synchronized (getClassLoadingLock(name)) {
                Class<?> type = findLoadedClass(name);
                if (type == null) {
                    try (InputStream in = getParent().getResourceAsStream(name.replace('.', '/') + ".class")) {
                        byte[] bytes = in.readAllBytes();
                        type = defineClass(name, bytes, 0, bytes.length);
                    } catch (IOException e) {
                        throw new ClassNotFoundException(name, e);
                    }
                }
                return type;
            }
        }

        @Override
        protected String findLibrary(String name) {
            return library.toString();
        }
    }

    /**
     * A pool of daemon threads for the callers: where a check fails on the
     * main thread, the child ends at once instead of waiting for them.
     */
    static ExecutorService callers(int threads) {
        return Executors.newFixedThreadPool(threads, runnable -> {
            Thread thread = new Thread(runnable);
            thread.setDaemon(true);
            return thread;
        });
    }

    /** The library this JVM would load, from java.library.path. */
    static Path library() {
        for (String folder : System.getProperty("java.library.path").split(File.pathSeparator)) {
            Path file = Path.of(folder, System.mapLibraryName("xdgdirectory"));
            if (Files.isRegularFile(file)) {
                return file;
            }
        }
        throw new IllegalStateException("no library in " + System.getProperty("java.library.path"));
    }

    /** A copy of the library in a file of its own, as a plugin extracts the one it bundles. */
    static Path copyOf(Path library, String name) throws IOException {
        Path folder = Files.createTempDirectory("xdg-guest-" + name);
        // Deleted at exit in the reverse order of these calls: the file, then its folder.
        folder.toFile().deleteOnExit();
        Path file = folder.resolve(library.getFileName());
        file.toFile().deleteOnExit();
        Files.copy(library, file, StandardCopyOption.REPLACE_EXISTING);
        return file;
    }

    static long openDescriptors() throws IOException {
        try (var entries = Files.list(Path.of("/proc/self/fd"))) {
            return entries.count();
        }
    }

    /** Collects the garbage until `loader` is gone, by `deadline` (System.nanoTime). */
    static void awaitCollected(WeakReference<ClassLoader> loader, long deadline, String what) throws Exception {
        while (loader.get() != null) {
            check(System.nanoTime() < deadline, what + " was never collected");
            System.gc();
            Thread.sleep(10);
        }
    }

    /** The sockets this process has open. */
    static long openSockets() throws IOException {
        long sockets = 0;
        try (var entries = Files.list(Path.of("/proc/self/fd"))) {
            for (Path entry : (Iterable<Path>) entries::iterator) {
                try {
                    if (Files.readSymbolicLink(entry).toString().startsWith("socket:")) {
                        sockets++;
                    }
                } catch (IOException closed) {
                    // closed meanwhile (the listing's own, among them)
                }
            }
        }
        return sockets;
    }

    public static void main(String[] args) throws Exception {
        Checks.scenario = args[0];
        switch (args[0]) {
            case "two-copies":
                twoCopies(Boolean.parseBoolean(args[1]));
                break;
            case "host-handlers":
                hostHandlers(Integer.parseInt(args[1]));
                break;
            case "one-mapping":
                oneMapping(Integer.parseInt(args[1]));
                break;
            case "unload-rounds":
                unloadRounds(Integer.parseInt(args[1]));
                break;
            case "portal-told-after-unloads":
                portalToldAfterUnloads(Integer.parseInt(args[1]));
                break;
            case "unload-while-opening":
                unloadWhileOpening();
                break;
            case "unload-opens-nothing":
                unloadOpensNothing();
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    /**
     * Two copies of the library from two files, 8 threads each asking either
     * at random: every answer right, whether GConf answers (`gconfAnswers`)
     * or not (no bus to reach it).  GConf is not thread-safe, so the copies
     * must take turns on one lock between them, and their quieting of GConf's
     * and GIO's warnings must not trip over each other's: the child's stderr
     * stays empty.
     */
    static void twoCopies(boolean gconfAnswers) throws Exception {
        Path library = library();
        Copy[] copies = {new Copy(copyOf(library, "a")), new Copy(copyOf(library, "b"))};
        String gconf = gconfAnswers && Session.gconfInstalled() ? FaultScenarios.VALUE : null;
        String gsettings = Session.gsettingsAvailable() ? FaultScenarios.GSETTINGS_VALUE : null;
        int threads = 8;
        int lookups = 1500 / Session.slowdown();
        ExecutorService pool = callers(threads);
        CountDownLatch start = new CountDownLatch(1);
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            SplittableRandom random = new SplittableRandom(t);
            done.add(pool.submit(() -> {
                start.await();
                for (int i = 0; i < lookups; i++) {
                    Copy copy = copies[random.nextInt(2)];
                    switch (random.nextInt(3)) {
                        case 0:
                            expect("GConf's key", gconf, copy.get(FaultScenarios.KEY));
                            break;
                        case 1:
                            expect("GSettings' key", gsettings, copy.get(FaultScenarios.GSETTINGS_KEY));
                            break;
                        default:
                            expect("a key nobody has", null, copy.get("/apps/xdgdirectory-test/missing"));
                            break;
                    }
                }
                return null;
            }));
        }
        start.countDown();
        for (Future<?> thread : done) {
            thread.get(600, TimeUnit.SECONDS);
        }
        pool.shutdown();
        report(threads + " threads, " + threads * lookups + " lookups over two copies, every answer right");
    }

    /**
     * The host sets and removes GLib log handlers of its own for GConf's and
     * GIO's domains, `rounds` times at least, while 8 threads look up through two
     * copies (GConf unreachable, so that it warns at every lookup): each
     * time the host's handler is the one that gets the host's warning, and
     * its removal finds it (GLib warns on stderr where it does not).
     */
    static void hostHandlers(int rounds) throws Exception {
        Path library = library();
        Copy[] copies = {new Copy(copyOf(library, "a")), new Copy(copyOf(library, "b"))};
        String gsettings = Session.gsettingsAvailable() ? FaultScenarios.GSETTINGS_VALUE : null;
        ExecutorService pool = callers(8);
        AtomicBoolean stop = new AtomicBoolean();
        AtomicLong lookups = new AtomicLong();
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < 8; t++) {
            SplittableRandom random = new SplittableRandom(t);
            done.add(pool.submit(() -> {
                while (!stop.get()) {
                    Copy copy = copies[random.nextInt(2)];
                    expect("GConf's key", null, copy.get(FaultScenarios.KEY));
                    expect("GSettings' key", gsettings, copy.get(FaultScenarios.GSETTINGS_KEY));
                    lookups.incrementAndGet();
                }
                return null;
            }));
        }
        long seen = TestEnvironment.hostHandled();
        try {
            // The rounds start once a lookup has ended, so after the library
            // set its handlers, at its first lookup: a handler the host set
            // before that is passed over (README), and one it set in the
            // same moment can be handed the library's id by GLib.  They go
            // on until the lookups beside them are many too, while every
            // caller goes on (one that failed has ended), and for 120 s at
            // most.
            long enough = 4000 / Session.slowdown();
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(120L * Session.slowdown());
            while (lookups.get() == 0 && done.stream().noneMatch(Future::isDone) && System.nanoTime() < deadline) {
                Thread.sleep(1);
            }
            check(lookups.get() > 0 || done.stream().anyMatch(Future::isDone), "no lookup ended");
            for (int round = 0; (round < rounds || lookups.get() < enough) && done.stream().noneMatch(Future::isDone)
                    && System.nanoTime() < deadline; round++) {
                for (String domain : List.of("GConf", "GLib-GIO")) {
                    int id = TestEnvironment.addHostHandler(domain);
                    check(id != 0, "GLib gave no handler id");
                    long now = TestEnvironment.hostWarning(domain);
                    check(now == seen + 1, "the host's handler for " + domain + " did not get its warning (round "
                            + round + ")");
                    seen = now;
                    TestEnvironment.removeHostHandler(domain, id);
                }
            }
        } finally {
            stop.set(true);
        }
        for (Future<?> thread : done) {
            thread.get(600, TimeUnit.SECONDS);
        }
        pool.shutdown();
        // After the lookups too, a handler the host sets is the one that hears it.
        int id = TestEnvironment.addHostHandler("GConf");
        check(TestEnvironment.hostWarning("GConf") == seen + 1, "the host's handler did not get its warning after");
        TestEnvironment.removeHostHandler("GConf", id);
        report("the host's handlers set and removed beside " + lookups.get()
                + " lookups: each got the host's warning, and none was lost");
    }

    /**
     * Loads the library from `library` in a fresh loader, drops the loader and
     * collects it until the VM has unloaded the library: the VM refuses to
     * load a file that another live loader has loaded, so the next load
     * succeeding shows the unload.
     */
    static Copy loadAfterUnload(Path library, long deadline) throws Exception {
        for (;;) {
            try {
                return new Copy(library);
            } catch (UnsatisfiedLinkError stillLoaded) {
                check(System.nanoTime() < deadline, "the library was never unloaded: " + stillLoaded);
                System.gc();
                Thread.sleep(10);
            }
        }
    }

    /**
     * Two loaders handed one copy of the library: one loads it through a
     * hard link to its file, which the dynamic linker takes for the same
     * object, and keeps it, while a thread of its own asks it over and over;
     * `rounds` times another loader loads it by its own path, asks, and is
     * collected, so that the VM calls JNI_OnUnload on the copy the first
     * still uses.  The kept loader answers right throughout (the copy gave
     * back what the other was reading: SIGSEGV, or a use after free under
     * the sanitizer).
     */
    static void oneMapping(int rounds) throws Exception {
        Path library = library();
        Path folder = Files.createTempDirectory(library.getParent(), "xdg-guest-link");
        Path link = folder.resolve(library.getFileName());
        try {
            Files.createLink(link, library);
            Copy kept = new Copy(link);
            String gsettings = Session.gsettingsAvailable() ? FaultScenarios.GSETTINGS_VALUE : null;
            String gconf = Session.gconfInstalled() ? FaultScenarios.VALUE : null;
            AtomicBoolean asking = new AtomicBoolean(true);
            AtomicLong asked = new AtomicLong();
            ExecutorService reader = callers(1);
            Future<?> reading = reader.submit(() -> {
                while (asking.get()) {
                    expect("GSettings' key, kept", gsettings, kept.get(FaultScenarios.GSETTINGS_KEY));
                    expect("GConf's key, kept", gconf, kept.get(FaultScenarios.KEY));
                    asked.incrementAndGet();
                }
                return null;
            });
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(120L * Session.slowdown());
            for (int round = 0; round <= rounds; round++) {
                // Each load after the first waits for the last one's unload.
                Copy other = loadAfterUnload(library, deadline);
                expect("GSettings' key", gsettings, other.get(FaultScenarios.GSETTINGS_KEY));
                check(!reading.isDone(), "the kept loader stopped answering");
            }
            loadAfterUnload(library, deadline);
            asking.set(false);
            reading.get();
            reader.shutdown();
            expect("GSettings' key, kept, after", gsettings, kept.get(FaultScenarios.GSETTINGS_KEY));
            report(rounds + " unloads of the other loader; the kept one answered " + asked.get() + " times, each right");
        } finally {
            Files.deleteIfExists(link);
            Files.deleteIfExists(folder);
        }
    }

    /**
     * `rounds` times: a fresh loader loads the library, asks three sources
     * (the XSETTINGS manager over the library's X connection, GSettings,
     * GConf) and is collected, so that the VM unloads the library.  The
     * descriptors open afterwards must be those open after the first round,
     * within 3: each unload gives back the X connection, the main contexts'
     * wakeup descriptors and the bus connection, and ends the renewer.
     */
    static void unloadRounds(int rounds) throws Exception {
        Path library = library();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(120L * Session.slowdown());
        long before = 0;
        for (int round = 0; round <= rounds; round++) {
            Copy copy = loadAfterUnload(library, deadline);
            check(copy.get(XsettingsScenario.ICONS) != null, "no answer for the icon theme");
            expect("GSettings' key", Session.gsettingsAvailable() ? FaultScenarios.GSETTINGS_VALUE : null,
                    copy.get(FaultScenarios.GSETTINGS_KEY));
            expect("GConf's key", Session.gconfInstalled() ? FaultScenarios.VALUE : null,
                    copy.get(FaultScenarios.KEY));
            if (round == 0) {
                before = openDescriptors();
            }
        }
        // The last round's load is unloaded too, and the first load after it
        // shows it.
        loadAfterUnload(library, deadline);
        long after = openDescriptors();
        // (A thread ending at the last unload is given a moment to be gone.)
        Session.poll(5L * Session.slowdown(), () -> HostilePeerScenarios.libraryThreads() == 0);
        long threads = HostilePeerScenarios.libraryThreads();
        report(rounds + " unload rounds: " + before + " descriptors open after the first, " + after
                + " after the last; " + threads + " of the library's threads left");
        check(after - before <= 3, "the descriptors grew from " + before + " to " + after);
        // Each unload ends the renewer and joins it (and the X connection's
        // thread ended once connected): none is left once no copy asks.
        check(threads == 0, threads + " of the library's threads left after " + rounds + " unloads");
    }

    /**
     * Class loaders that each load the library, have the portal answer, and
     * are collected, the library unloaded with the last: the portal's
     * connection and every other one of the library's are closed (as many
     * sockets open as before the first load); the portal then signals a
     * change, which a new load answers.
     */
    static void portalToldAfterUnloads(int rounds) throws Exception {
        check(Session.inSandbox(), "not in a sandbox");
        Process portal = PortalScenario.fakePortal(2, "before the change");
        try {
            Path library = library();
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(120L * Session.slowdown());
            long socketsBefore = openSockets();
            WeakReference<ClassLoader> last = null;
            for (int round = 0; round < rounds; round++) {
                Copy copy = loadAfterUnload(library, deadline);
                expect("the portal's answer, round " + round, "before the change", copy.get(XsettingsScenario.ICONS));
                last = new WeakReference<>(copy.loader);
            }
            awaitCollected(last, deadline, "the last copy");
            // The VM unloads the library on a thread of its own, soon after
            // (seen taking more than a second on a loaded machine).
            long[] socketsAfter = {-1};
            Session.poll(30L * Session.slowdown(), () -> (socketsAfter[0] = openSockets()) == socketsBefore);
            check(socketsAfter[0] == socketsBefore, "the unloads left connections open: " + socketsBefore
                    + " sockets before the first load, " + socketsAfter[0] + " after the last unload");
            portal.getOutputStream().write("change after the unloads\n".getBytes(java.nio.charset.StandardCharsets.UTF_8));
            portal.getOutputStream().flush();
            Thread.sleep(1000);  // time for the signal to come
            Copy again = loadAfterUnload(library, deadline);
            expect("the portal's answer after the unloads", "after the unloads", again.get(XsettingsScenario.ICONS));
            report(rounds + " loads and unloads: " + socketsAfter[0] + " sockets open after them as before; then "
                    + "the portal's signal: the JVM lives, and a new load answers the change");
        } finally {
            portal.destroy();
            portal.waitFor();
        }
    }

    /**
     * A loader that loads the library and asks it nothing but gConfInit
     * (GConf not to be had), and is collected: the unload gives back what
     * the library holds, and holds nothing here, so it opens nothing either:
     * no GIO, GLib or GConf is mapped afterwards.
     */
    static void unloadOpensNothing() throws Exception {
        Path library = library();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(120L * Session.slowdown());
        new Copy(library);
        // The first loader is collected once the second can load the same file.
        Copy again = loadAfterUnload(library, deadline);
        String maps = Files.readString(Path.of("/proc/self/maps"));
        for (String opened : List.of("libgio-2.0.so", "libglib-2.0.so", "libgobject-2.0.so", "libgconf-2.so")) {
            check(!maps.contains(opened), opened + " was mapped by a load and an unload that asked nothing");
        }
        check(again.loader != null, "no second load");
        report("a load and an unload that asked nothing mapped no GIO, GLib or GConf");
    }

    /**
     * The X server stopped before the library's first connection: a lookup
     * through a loader leaves the thread that opens the connection waiting
     * in libxcb; the loader is collected and the library unloaded; then the
     * server goes on, and the thread returns into the library's code, which
     * must still be there.  The JVM lives, and a new load answers.
     */
    static void unloadWhileOpening() throws Exception {
        Path library = library();
        long server = Long.parseLong(System.getenv("XDG_DISPLAY_PID"));
        Session.signal(server, "STOP");
        try {
            Copy copy = new Copy(library);
            copy.get(XsettingsScenario.ICONS);  // waits out the bounded connect
            WeakReference<ClassLoader> gone = new WeakReference<>(copy.loader);
            copy = null;
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60L * Session.slowdown());
            awaitCollected(gone, deadline, "the copy");
            // The VM unloads the library on a thread of its own, soon after.
            System.gc();
            Thread.sleep(1000);
        } finally {
            Session.signal(server, "CONT");
        }
        Thread.sleep(1000);  // time for the connecting thread to come back
        Copy again = loadAfterUnload(library, System.nanoTime() + TimeUnit.SECONDS.toNanos(60L * Session.slowdown()));
        check(Session.poll(10, () -> again.get(XsettingsScenario.ICONS) != null) >= 0, "no answer after the reload");
        report("unloaded while the X connection was opening; the JVM lives, and a new load answers");
    }
}
