package org.velmarro.nolk.icons.impl;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Run by {@link LeakTest} in a child JVM with a fixed heap: batches of lookups
 * of every kind (GSettings-answered ones too, with changes made elsewhere
 * during each batch), printing after each batch the resident size and the bytes
 * that malloc holds, as "batch N rss_kib=R malloc_kib=M".
 */
public final class LeakScenario {
    static volatile int sink;

    private LeakScenario() {
    }

    public static void main(String[] args) throws Exception {
        int batches = Integer.parseInt(args[0]);
        int lookups = Integer.parseInt(args[1]);
        int gconfLookups = Integer.parseInt(args[2]);
        int gsettingsLookups = Integer.parseInt(args[3]);
        int unusableLookups = Integer.parseInt(args[4]);
        XdgDirectory.gConfInit();
        TestEnvironment.set("XDG_T_LEAK_LONG", ("x".repeat(2000) + "\ud83d\ude00").getBytes("UTF-8"));
        for (int batch = 1; batch <= batches; batch++) {
            // Changes made elsewhere queue notices for the kept objects: 500 a
            // batch, so that notices never run off show (measured: +0.4 KiB
            // each).  They are made while the batch's lookups run.
            Session.Background changes =
                    Session.startChangingGsetting("org.velmarro.xdgtest.fixed", "changing", "batch " + batch, 500);
            for (int i = 0; i < lookups; i++) {
                sink += length(XdgDirectory.getEnvironmentVariable("XDG_T_UPPER"));          // as it is
                sink += length(XdgDirectory.getEnvironmentVariable("XDG_T_SUPPLEMENTARY"));  // decoded
                sink += length(XdgDirectory.getEnvironmentVariable("XDG_T_UNSET"));          // null
                sink += length(XdgDirectory.getGconfValue("no key"));                        // refused key
            }
            for (int i = 0; i < lookups / 100; i++) {
                sink += length(XdgDirectory.getEnvironmentVariable("XDG_T_LEAK_LONG"));      // heap buffer
            }
            for (int i = 0; i < gconfLookups; i++) {
                sink += length(XdgDirectory.getGconfValue(GconfTest.BASE + "string"));
                sink += length(XdgDirectory.getGconfValue(GconfTest.BASE + "bmp"));
                sink += length(XdgDirectory.getGconfValue(GconfTest.BASE + "supplementary"));  // decoded
                if (i % 10 == 0) {
                    sink += length(XdgDirectory.getGconfValue(GconfTest.BASE + "int"));
                    sink += length(XdgDirectory.getGconfValue(GconfTest.BASE + "missing"));
                }
            }
            for (int i = 0; i < gsettingsLookups; i++) {
                sink += length(XdgDirectory.getGconfValue("/apps/xdgtest/text"));                 // kept object
                sink += length(XdgDirectory.getGconfValue("/apps/xdgtest/changing"));             // changed between batches
                sink += length(XdgDirectory.getGconfValue("/apps/xdgtest/unicode"));              // decoded
            }
            for (int i = 0; i < unusableLookups; i++) {
                sink += length(XdgDirectory.getGconfValue("/apps/xdgtest/missing_schema"));       // unusable target
                sink += length(XdgDirectory.getGconfValue("/apps/xdgtest/unmapped"));             // not in the map
            }
            changes.finish();
            printBatch(batch);
        }
    }

    /** Collects the garbage, then prints the batch's line that {@link LeakTest#slopes} reads. */
    static void printBatch(int batch) throws IOException {
        System.gc();
        Checks.report(String.format("batch %d rss_kib=%d malloc_kib=%d", batch, residentKib(),
                TestEnvironment.mallocInUse() / 1024));
    }

    private static int length(String s) {
        return s == null ? 0 : s.length();
    }

    private static long residentKib() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IllegalStateException("no VmRSS");
    }
}
