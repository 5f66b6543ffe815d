package org.velmarro.nolk.icons.bench;

/** The floor: getenv through JNI with nothing checked or converted. */
final class Floor {
    static {
        System.loadLibrary("xdgdirectoryfloor");
    }

    private Floor() {
    }

    static native String getEnvironmentVariable(String name);
}
