package org.velmarro.nolk.icons.impl;

import java.nio.charset.StandardCharsets;
import java.nio.file.Path;

/** Changes this process's environment in place (setenv), which Java cannot. */
final class TestEnvironment {
    static {
        System.load(nativeHelper("libxdgtesthelper.so").toString());
    }

    private TestEnvironment() {
    }

    /** Sets {@code name} to the raw {@code value}, or unsets it where value is null. */
    static native void set(byte[] name, byte[] value);

    /** The bytes that malloc holds for the process (glibc's mallinfo2). */
    static native long mallocInUse();

    /** The handler of SIGPIPE, as a number, to compare before and after. */
    static native long sigpipeHandler();

    /**
     * Makes DISPLAY (":87") seen or not, as another thread's unsetenv and
     * setenv would, with the environment's entry swapped in place (setenv's
     * growing of the environment is a race inside the C library itself).
     * False where DISPLAY was not set to begin with.
     */
    static native boolean flipDisplay(boolean there);

    /**
     * Sets SIGPIPE's disposition as a host would: 0 a handler of the host's
     * own, 1 ignored, 2 the default; any other leaves the JVM's.  The handler
     * it leaves, as {@link #sigpipeHandler} gives it.
     */
    static native long setSigpipe(int kind);

    /**
     * Starts a thread of the host's that reads SIGPIPE's disposition over and
     * over, counting the reads that find a handler other than the present one.
     */
    static native boolean startSigpipeSampler();

    /** How many reads the sampler has made so far. */
    static native long sigpipeSamples();

    /** Ends the sampler: its reads, and those that found the handler changed. */
    static native long[] stopSigpipeSampler();

    /**
     * Sets a GLib log handler for the warnings of {@code domain}, as a host
     * would: its id.  The handler counts the host's own warnings alone.
     */
    static native int addHostHandler(String domain);

    static native void removeHostHandler(String domain, int id);

    /** Logs the host's own warning in {@code domain}: how many of them the host's handlers have seen. */
    static native long hostWarning(String domain);

    /** How many of the host's own warnings its handlers have seen. */
    static native long hostHandled();

    /** A native helper of the tests, from the folder the launcher names. */
    static Path nativeHelper(String file) {
        return Path.of(System.getProperty("xdg.test.natives"), file);
    }

    static void set(String name, byte[] value) {
        set(name.getBytes(StandardCharsets.US_ASCII), value);
    }

    static void set(String name, String value) {
        set(name, value == null ? null : value.getBytes(StandardCharsets.UTF_8));
    }
}
