package org.velmarro.nolk.icons.impl;

import static org.velmarro.nolk.icons.impl.Checks.check;
import static org.velmarro.nolk.icons.impl.Checks.report;

import java.awt.Toolkit;
import java.lang.reflect.Array;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import javax.swing.SwingUtilities;
import javax.swing.UIManager;

/**
 * The library in a JVM that runs a GTK toolkit of its own, on X11 with an
 * XSETTINGS manager (xsettingsd): JavaFX, Swing with its GTK look and feel,
 * SWT.  The toolkit's own thread looks the icon theme up at each of its
 * ticks, four other threads at once; the manager publishes a change midway,
 * which every caller must see, and the toolkit must have gone on ticking
 * (its events are its own: the library has its own X connection).  JavaFX
 * and SWT are reached by reflection, so that the tests compile without
 * them.  One toolkit per run, named by the first argument.
 */
public final class ToolkitScenario {
    static final String BEFORE = "icons-before";
    static final String AFTER = "icons-after";
    static final long SECONDS = 5;

    private ToolkitScenario() {
    }

    /** What the callers saw: how many lookups, and whether each saw the change. */
    static final class Callers {
        final AtomicLong toolkitLookups = new AtomicLong();
        final AtomicLong otherLookups = new AtomicLong();
        final AtomicReference<String> wrong = new AtomicReference<>();
        volatile boolean changed;
        volatile boolean toolkitSawChange;
        final AtomicLong othersSawChange = new AtomicLong();

        /** One lookup on the toolkit's thread. */
        void onToolkit() {
            String answer = XdgDirectory.getGconfValue(XsettingsScenario.ICONS);
            toolkitLookups.incrementAndGet();
            note(answer);
            if (AFTER.equals(answer)) {
                toolkitSawChange = true;
            }
        }

        void note(String answer) {
            // Before the change only BEFORE; once it is published, either until it shows.
            if (!BEFORE.equals(answer) && !(changed && AFTER.equals(answer))) {
                wrong.compareAndSet(null, answer);
            }
        }
    }

    public static void main(String[] args) throws Exception {
        Checks.scenario = args[0];
        XdgDirectory.gConfInit();
        XsettingsScenario.Desktop.XSETTINGSD.store(BEFORE);
        XsettingsScenario.daemon = XsettingsScenario.startDaemon(XsettingsScenario.Desktop.XSETTINGSD.command);
        try {
            Checks.awaitAnswer(XsettingsScenario.ICONS, BEFORE, "the manager's value");
            Callers callers = new Callers();
            switch (args[0]) {
                case "javafx":
                    javafx(callers);
                    break;
                case "swing":
                    swing(callers);
                    break;
                case "swt":
                    swt(callers);
                    break;
                default:
                    throw new IllegalArgumentException(args[0]);
            }
            check(callers.wrong.get() == null, "a caller was answered " + callers.wrong.get());
            check(callers.toolkitSawChange, "the toolkit's thread never saw the change");
            check(callers.othersSawChange.get() == 4, "only " + callers.othersSawChange.get() + " of 4 threads saw it");
            report(callers.toolkitLookups.get() + " lookups on the toolkit's thread and " + callers.otherLookups.get()
                    + " on 4 others; all saw the change");
        } finally {
            XsettingsScenario.stopDaemon();
        }
    }

    /**
     * Runs the four other callers and the change while `ticks` counts the
     * toolkit's own ticks: SECONDS in all, the change published halfway.
     */
    static void whileToolkitRuns(Callers callers, AtomicLong ticks, String toolkitName) throws Exception {
        AtomicBoolean stop = new AtomicBoolean();
        List<Thread> others = new ArrayList<>();
        for (int i = 0; i < 4; i++) {
            Thread thread = new Thread(() -> {
                boolean saw = false;
                while (!stop.get()) {
                    String answer = XdgDirectory.getGconfValue(XsettingsScenario.ICONS);
                    callers.otherLookups.incrementAndGet();
                    callers.note(answer);
                    saw |= AFTER.equals(answer);
                }
                if (saw) {
                    callers.othersSawChange.incrementAndGet();
                }
            });
            thread.start();
            others.add(thread);
        }
        Thread.sleep(TimeUnit.SECONDS.toMillis(SECONDS) / 2);
        long ticksBefore = ticks.get();
        callers.changed = true;
        XsettingsScenario.Desktop.XSETTINGSD.store(AFTER);
        Thread.sleep(TimeUnit.SECONDS.toMillis(SECONDS) / 2);
        stop.set(true);
        for (Thread thread : others) {
            thread.join();
        }
        check(ticks.get() > ticksBefore + 10, toolkitName + " stopped ticking: " + ticksBefore + " then " + ticks.get());
    }

    /** JavaFX: a Timeline's frames on the FX application thread. */
    static void javafx(Callers callers) throws Exception {
        Class<?> platform = Class.forName("javafx.application.Platform");
        CountDownLatch started = new CountDownLatch(1);
        platform.getMethod("startup", Runnable.class).invoke(null, (Runnable) started::countDown);
        check(started.await(60, TimeUnit.SECONDS), "JavaFX did not start");
        AtomicLong ticks = new AtomicLong();
        Class<?> handlerType = Class.forName("javafx.event.EventHandler");
        Object handler = Proxy.newProxyInstance(handlerType.getClassLoader(), new Class<?>[] {handlerType},
                (proxy, method, arguments) -> {
                    if (method.getName().equals("handle")) {
                        ticks.incrementAndGet();
                        callers.onToolkit();
                    }
                    return null;
                });
        Class<?> duration = Class.forName("javafx.util.Duration");
        Class<?> keyFrame = Class.forName("javafx.animation.KeyFrame");
        Class<?> keyValue = Class.forName("javafx.animation.KeyValue");
        Object frame = keyFrame.getConstructor(duration, handlerType, Array.newInstance(keyValue, 0).getClass())
                .newInstance(duration.getMethod("millis", double.class).invoke(null, 16.0), handler,
                        Array.newInstance(keyValue, 0));
        Class<?> timelineType = Class.forName("javafx.animation.Timeline");
        Object frames = Array.newInstance(keyFrame, 1);
        Array.set(frames, 0, frame);
        Object timeline = timelineType.getConstructor(frames.getClass()).newInstance(frames);
        Class<?> animation = Class.forName("javafx.animation.Animation");
        animation.getMethod("setCycleCount", int.class).invoke(timeline, animation.getField("INDEFINITE").getInt(null));
        Method play = animation.getMethod("play");
        Method halt = animation.getMethod("stop");
        Method runLater = platform.getMethod("runLater", Runnable.class);
        runLater.invoke(null, (Runnable) () -> invoke(play, timeline));
        whileToolkitRuns(callers, ticks, "JavaFX");
        CountDownLatch stopped = new CountDownLatch(1);
        runLater.invoke(null, (Runnable) () -> {
            invoke(halt, timeline);
            stopped.countDown();
        });
        check(stopped.await(30, TimeUnit.SECONDS), "JavaFX did not stop its timeline");
        platform.getMethod("exit").invoke(null);
    }

    /**
     * Swing with its GTK look and feel: a timer's ticks on the event thread.
     * The JDK's own toolkit reads the manager too, and must see the change
     * as well.
     */
    static void swing(Callers callers) throws Exception {
        UIManager.setLookAndFeel("com.sun.java.swing.plaf.gtk.GTKLookAndFeel");
        check(UIManager.getLookAndFeel().getID().equals("GTK"), "not GTK's look and feel");
        AtomicLong ticks = new AtomicLong();
        AtomicReference<javax.swing.Timer> timer = new AtomicReference<>();
        SwingUtilities.invokeAndWait(() -> {
            javax.swing.Timer tick = new javax.swing.Timer(16, event -> {
                ticks.incrementAndGet();
                callers.onToolkit();
            });
            tick.start();
            timer.set(tick);
        });
        whileToolkitRuns(callers, ticks, "Swing");
        SwingUtilities.invokeAndWait(() -> timer.get().stop());
        String jdks = String.valueOf(Toolkit.getDefaultToolkit().getDesktopProperty("gnome.Net/IconThemeName"));
        check(Session.poll(10, () -> AFTER.equals(String.valueOf(
                Toolkit.getDefaultToolkit().getDesktopProperty("gnome.Net/IconThemeName")))) >= 0,
                "the JDK's toolkit shows " + jdks);
    }

    /** SWT: timerExec's ticks on the display's thread, which runs its event loop. */
    static void swt(Callers callers) throws Exception {
        Class<?> displayType = Class.forName("org.eclipse.swt.widgets.Display");
        Object display = displayType.getConstructor().newInstance();
        Method readAndDispatch = displayType.getMethod("readAndDispatch");
        Method sleep = displayType.getMethod("sleep");
        Method wake = displayType.getMethod("wake");
        Method timerExec = displayType.getMethod("timerExec", int.class, Runnable.class);
        AtomicLong ticks = new AtomicLong();
        AtomicBoolean done = new AtomicBoolean();
        Runnable[] tick = new Runnable[1];
        tick[0] = () -> {
            ticks.incrementAndGet();
            callers.onToolkit();
            if (!done.get()) {
                invoke(timerExec, display, 16, tick[0]);
            }
        };
        timerExec.invoke(display, 16, tick[0]);
        AtomicReference<Throwable> failed = new AtomicReference<>();
        Thread driver = new Thread(() -> {
            try {
                whileToolkitRuns(callers, ticks, "SWT");
            } catch (Throwable e) {
                failed.set(e);
            } finally {
                done.set(true);
                invoke(wake, display);
            }
        });
        driver.start();
        while (!done.get()) {
            if (!(Boolean) readAndDispatch.invoke(display)) {
                sleep.invoke(display);
            }
        }
        driver.join();
        displayType.getMethod("dispose").invoke(display);
        if (failed.get() != null) {
            throw new AssertionError(failed.get());
        }
    }

    static void invoke(Method method, Object target, Object... arguments) {
        try {
            method.invoke(target, arguments);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }
}
