package org.velmarro.nolk.icons.impl;

/**
 * The one assertion style of the programs that child JVMs run (the
 * scenarios): each check throws on the first difference, so the child exits
 * non-zero, which {@link ChildJvm#clean} reads from its exit and stderr.
 * The tests themselves use JUnit's.
 */
final class Checks {
    /** The scenario the child runs, its first argument: each line it reports is named after it. */
    static String scenario;

    private Checks() {
    }

    /**
     * Prints a line of what the scenario measured, named after it
     * ("stopped: ..."): ChildJvm#scenario takes any other line on stdout
     * for one that came from elsewhere.
     */
    static void report(String text) {
        System.out.println(scenario == null ? text : scenario.replace('-', ' ') + ": " + text);
    }

    /** Looks {@code key} up, checks the answer, and returns the milliseconds it took. */
    static long timedLookup(String what, String key, String expected) {
        long start = System.nanoTime();
        expect(what, expected, XdgDirectory.getGconfValue(key));
        return (System.nanoTime() - start) / 1_000_000;
    }

    /**
     * Asks until the library answers {@code expected} for {@code key}
     * (Session#awaited): a change shows at the library's next renewal of its
     * kept answers.
     */
    static void awaitAnswer(String key, String expected, String what) throws Exception {
        String last = Session.awaited(key, expected);
        check(java.util.Objects.equals(expected, last), what + ": expected " + ChildLookup.escape(expected)
                + ", the library kept answering " + ChildLookup.escape(last));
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
