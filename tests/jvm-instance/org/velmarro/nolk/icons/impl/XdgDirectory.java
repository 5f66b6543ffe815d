package org.velmarro.nolk.icons.impl;

/** The class as a caller may declare it with instance methods instead of static ones. */
public final class XdgDirectory {
    static {
        System.loadLibrary("xdgdirectory");
    }

    public native String getEnvironmentVariable(String name);

    public native void gConfInit();

    public native String getGconfValue(String key);
}
