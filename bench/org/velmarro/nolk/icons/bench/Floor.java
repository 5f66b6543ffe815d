package org.velmarro.nolk.icons.bench;

/**
 * The floors: getenv through JNI with nothing checked or converted, the name
 * borrowed from the VM (the plain steps) or copied into a buffer on the stack
 * (the steps the library makes); and a settings lookup's, the key borrowed
 * and given back and a kept string returned.
 */
final class Floor {
    static {
        System.loadLibrary("xdgdirectoryfloor");
    }

    private Floor() {
    }

    static native String getEnvironmentVariable(String name);

    static native String getEnvironmentVariableCopyingName(String name);

    /** Keeps `value`, which getGconfValue returns from then on. */
    static native void keep(String value);

    static native String getGconfValue(String key);
}
