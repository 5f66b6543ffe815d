package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Hosts that run GTK 3 in the JVM beside the library, on X11 with an
 * XSETTINGS manager: Debian's JavaFX (openjfx), Swing with its GTK look and
 * feel, and SWT (libswt-gtk-4-java).  Each runs {@link ToolkitScenario} in a
 * child JVM, which must exit 0 with nothing on stderr.
 */
class ToolkitTest {
    static final Path JAVAFX = Path.of("/usr/share/openjfx/lib");
    static final Path SWT = Path.of("/usr/share/java/swt4.jar");


    @BeforeAll
    static void displayCanRun() {
        assumeTrue(Session.displayAvailable() && XsettingsTest.installed("xsettingsd"),
                "no Xvfb, libxcb, GTK 3 for python3, xsettingsd or session bus here, or an emulated JVM");
    }

    /**
     * A child in a session with a display of its own.  GTK's accessibility
     * bridge, which would complain of the missing accessibility bus, is
     * left out: that complaint is GTK's, not the library's.
     */
    /** Each toolkit changes SIGPIPE's handler itself, which -Xcheck:jni reports. */
    static ChildJvm toolkitSession() {
        return ChildJvm.create().privateSession().sessionOption("--display").timeoutSeconds(300).allowSignalReport()
                .environment("NO_AT_BRIDGE", "1").environment("GDK_BACKEND", "x11");
    }

    static void run(ChildJvm child, String toolkit) throws Exception {
        child.scenario(ToolkitScenario.class, toolkit);
    }

    /** SWT's main native library, where Debian's libswt-gtk-4-jni puts it (its name carries SWT's version). */
    static Path swtNatives() throws IOException {
        Path folder = Path.of("/usr/lib/jni");
        if (!Files.isDirectory(folder)) {
            return folder;
        }
        try (var files = Files.list(folder)) {
            return files.filter(file -> file.getFileName().toString().matches("libswt-gtk-[0-9].*\\.so")).findFirst()
                    .orElse(folder);
        }
    }

    /** Whether a native library is of this JVM's architecture: its ELF class and machine, as libjava's. */
    static boolean ofThisJvm(Path library) throws IOException {
        if (!Files.isRegularFile(library)) {
            return false;
        }
        byte[] theirs = Files.readAllBytes(library);
        byte[] ours = Files.readAllBytes(Path.of(System.getProperty("java.home"), "lib", "libjava.so"));
        return theirs.length > 20 && theirs[4] == ours[4] && theirs[18] == ours[18] && theirs[19] == ours[19];
    }

    @Test
    void javafx() throws Exception {
        assumeTrue(Files.isDirectory(JAVAFX) && ofThisJvm(Path.of("/usr/lib/" + System.getProperty("xdg.triplet")
                + "/jni/libglass.so")), "no openjfx of this JVM's architecture here");
        // Debian's JavaFX keeps its natives in the architecture's JNI folder;
        // from JDK 22 on, its module asks for native access as the class path does.
        ChildJvm child = toolkitSession().option("--module-path=" + JAVAFX).option("--add-modules=javafx.graphics")
                .libraryPathAfter("/usr/lib/" + System.getProperty("xdg.triplet") + "/jni");
        if (Runtime.version().feature() >= 22) {
            child.option("--enable-native-access=javafx.graphics");
        }
        run(child, "javafx");
    }

    @Test
    void swingWithGtksLookAndFeel() throws Exception {
        assumeTrue(Files.exists(Path.of(System.getProperty("java.home"), "lib", "libawt_xawt.so")),
                "this JVM has no AWT for X11 (a headless JRE)");
        run(toolkitSession(), "swing");
    }

    @Test
    void swt() throws Exception {
        assumeTrue(Files.exists(SWT) && ofThisJvm(swtNatives()), "no SWT of this JVM's architecture here");
        run(toolkitSession().classpath(System.getProperty("java.class.path") + ":" + SWT)
                .option("-Dswt.library.path=/usr/lib/jni"), "swt");
    }
}
