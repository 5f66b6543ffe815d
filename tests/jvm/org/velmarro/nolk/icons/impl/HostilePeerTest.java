package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The library facing broken and hostile parties (HostilePeers): X servers
 * that lie or never answer, a slow link, session buses that never speak, are
 * not there, or are slow and then gone; and the user's Xauthority a FIFO.
 * Each case runs {@link HostilePeerScenarios} in a child JVM of its own,
 * which must exit 0 with nothing on stderr: a crash, a read past a buffer
 * (in the sanitizer's suites), a signal or a wait without end fails it.
 */
class HostilePeerTest {
    static String run(ChildJvm child, String... scenario) throws Exception {
        return child.timeoutSeconds(120).scenario(HostilePeerScenarios.class, scenario);
    }

    /** The fake X server can run, in a private session (its settings.ini answers where the server does not). */
    static void fakeXCanRun() {
        assumeTrue(HostilePeers.available(), "no hostile_peer for this JVM");
        assumeTrue(Session.busAvailable(), "no private session here (its settings.ini)");
    }

    @ParameterizedTest
    @ValueSource(strings = {"depths-past-end", "vendor-past-end", "property-past-end", "huge-property"})
    void anXServerThatLiesIsRefusedAndNothingIsReadPastIt(String kind) throws Exception {
        fakeXCanRun();
        run(ChildJvm.create().privateSession(), "x-lies", kind);
    }

    @Test
    void anXServerThatSendsAByteAtATimeIsReadWhole() throws Exception {
        fakeXCanRun();
        run(ChildJvm.create().privateSession(), "x-dribble");
    }

    @Test
    void anXServerThatFloodsEventsHoldsNoLookup() throws Exception {
        fakeXCanRun();
        run(ChildJvm.create().privateSession(), "x-flood");
    }

    @Test
    void displayFlippedBetweenTwoHungServersLeavesNoThreadOrDescriptorBehind() throws Exception {
        fakeXCanRun();
        run(ChildJvm.create().privateSession(), "x-hung-flips", "20");
    }

    @Test
    void reloadsWithAHungXServerLeaveNoThreadOrDescriptorBehind() throws Exception {
        fakeXCanRun();
        run(ChildJvm.create().privateSession(), "x-hung-reloads", "8");
    }

    @Test
    void aSecondCallerDoesNotWaitBehindTheFirstsXWait() throws Exception {
        fakeXCanRun();
        run(ChildJvm.create().privateSession(), "x-second-caller");
    }

    @Test
    void aSlowLinkGetsTheManagersValues() throws Exception {
        assumeTrue(HostilePeers.available() && Session.displayAvailable(), "no hostile_peer or Xvfb here");
        assumeTrue(XsettingsTest.installed("xsettingsd"), "xsettingsd is not installed");
        run(ChildJvm.create().privateSession().sessionOption("--display"), "x-slow-link");
    }

    @Test
    void aFifoForTheXauthorityHoldsNothing(@TempDir Path dir) throws Exception {
        assumeTrue(Session.displayAvailable() && XsettingsTest.installed("xsettingsd"), "no Xvfb or xsettingsd here");
        String fifo = dir.resolve("fifo").toString();
        XsettingsScenario.run(Session.tool("mkfifo", fifo));
        run(ChildJvm.create().privateSession().sessionOption("--display").environment("XAUTHORITY", fifo),
                "x-fifo-xauthority", fifo);
    }

    /**
     * A sparse Xauthority of 4 GiB: read as none, where libXau read it
     * whole (the opening thread still reading at 26 s, the manager's value
     * never there).
     */
    @Test
    void aHugeXauthorityIsReadAsNone(@TempDir Path dir) throws Exception {
        assumeTrue(Session.displayAvailable() && XsettingsTest.installed("xsettingsd"), "no Xvfb or xsettingsd here");
        String huge = dir.resolve("sparse-4-GiB").toString();
        XsettingsScenario.run(Session.tool("truncate", "-s", "4G", huge));
        run(ChildJvm.create().privateSession().sessionOption("--display").environment("XAUTHORITY", huge),
                "x-fifo-xauthority", huge);
    }

    @Test
    void anotherThreadFlippingDisplayCrashesNothing() throws Exception {
        assumeTrue(Session.busAvailable(), "no private session here (its settings.ini)");
        run(ChildJvm.create().privateSession(), "display-flips");
    }

    @Test
    void everyFormOfALocalDisplaysNameReachesTheManager() throws Exception {
        assumeTrue(Session.displayAvailable() && XsettingsTest.installed("xsettingsd"), "no Xvfb or xsettingsd here");
        run(ChildJvm.create().privateSession().sessionOption("--display"), "display-forms");
    }

    @Test
    void settingsIniThroughHomeAndTheBusThroughTheRuntimeFolder() throws Exception {
        assumeTrue(Session.busAvailable(), "no private session here");
        run(ChildJvm.create().privateSession().gsetting("org.velmarro.xdgtest.fixed", "changing", "seeded"),
                "session-environments");
    }

    @Test
    void displayNamesWithNoServerAnswerFromSettingsIni() throws Exception {
        assumeTrue(Session.busAvailable(), "no private session here (its settings.ini)");
        run(ChildJvm.create().privateSession(), "display-names");
    }

    @ParameterizedTest(name = "[garbage: {0}]")
    @ValueSource(booleans = {false, true})
    void aBusThatNeverSpeaksHoldsALookupForItsBoundOnce(boolean garbage) throws Exception {
        assumeTrue(Session.gconfInstalled(), "GConf is not installed");
        run(ChildJvm.create().privateSession(), "bus-mute", Boolean.toString(garbage));
    }

    @ParameterizedTest(name = "[runtime bus: {0}]")
    @ValueSource(strings = {"none", "foreign"})
    void noBusAddressStartsNoBus(String runtimeBus) throws Exception {
        assumeTrue(Session.displayAvailable(), "no Xvfb here");
        assumeTrue(XsettingsTest.installed("dbus-launch"), "dbus-launch is not installed: no bus could start anyway");
        run(ChildJvm.create().privateSession().sessionOption("--display"), "bus-unknown", runtimeBus);
    }

    @Test
    void aSlowBusThenGoneLeavesTheJvmRunning() throws Exception {
        assumeTrue(HostilePeers.available() && Session.gsettingsAvailable(), "no hostile_peer or GIO here");
        run(ChildJvm.create().privateSession(), "bus-slow-gone");
    }

    @Test
    void unloadedWhileTheBusConnectionComesTheJvmLives() throws Exception {
        assumeTrue(HostilePeers.available() && Session.gsettingsAvailable(), "no hostile_peer or GIO here");
        run(ChildJvm.create().privateSession(), "bus-slow-unload");
    }
}
