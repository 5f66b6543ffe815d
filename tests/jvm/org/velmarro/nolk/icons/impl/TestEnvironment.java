package org.velmarro.nolk.icons.impl;

import java.nio.charset.StandardCharsets;

/** Changes this process's environment in place (setenv), which Java cannot. */
final class TestEnvironment {
    static {
        System.loadLibrary("xdgtesthelper");
    }

    private TestEnvironment() {
    }

    /** Sets {@code name} to the raw {@code value}, or unsets it where value is null. */
    static native void set(byte[] name, byte[] value);

    /** The bytes that malloc holds for the process (glibc's mallinfo2). */
    static native long mallocInUse();

    static void set(String name, byte[] value) {
        set(name.getBytes(StandardCharsets.US_ASCII), value);
    }

    static void set(String name, String value) {
        set(name, value == null ? null : value.getBytes(StandardCharsets.UTF_8));
    }
}
