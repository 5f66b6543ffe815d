package org.velmarro.nolk.icons.impl;

/**
 * The checks the scenarios that child JVMs run ({@link PortalScenario},
 * {@link XsettingsScenario}) make: each throws on the first difference, which
 * the test then reads from the child's exit and stderr.
 */
final class Checks {
    private Checks() {
    }

    /** Looks {@code key} up, checks the answer, and returns the milliseconds it took. */
    static long timedLookup(String what, String key, String expected) {
        long start = System.nanoTime();
        expect(what, expected, XdgDirectory.getGconfValue(key));
        return (System.nanoTime() - start) / 1_000_000;
    }

    static void expect(String what, String expected, String actual) {
        check(expected == null ? actual == null : expected.equals(actual),
                what + ": expected " + ChildLookup.escape(expected) + ", got " + ChildLookup.escape(actual));
    }

    static void check(boolean condition, String failure) {
        if (!condition) {
            throw new AssertionError(failure);
        }
    }
}
