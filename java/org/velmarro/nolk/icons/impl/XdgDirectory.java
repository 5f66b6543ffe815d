package org.velmarro.nolk.icons.impl;

/**
 * Read-only access to the process environment and to the user's desktop
 * settings (GConf, and where GConf has none, what the desktop's GTK
 * applications show), through the native library {@code libxdgdirectory.so}.
 */
public final class XdgDirectory {
    static {
        System.loadLibrary("xdgdirectory");
    }

    private XdgDirectory() {
    }

    /** The variable's current value; null where it is unset or empty, or {@code name} is null. */
    public static native String getEnvironmentVariable(String name);

    /** Starts the GLib type system; call once before the first {@link #getGconfValue}. */
    public static native void gConfInit();

    /**
     * The string at {@code key} in GConf or, where GConf has no value there (or
     * is not installed), the desktop's value of the setting that GNOME maps the
     * GConf key to: on X11, for the settings GTK reads itself, the XSETTINGS
     * manager's, else GTK's settings.ini's, else GTK's own default; else the
     * GSettings key's (in a Flatpak sandbox, the Settings portal's first).
     * Null where none has a string, the key is invalid, or null.
     */
    public static native String getGconfValue(String key);
}
