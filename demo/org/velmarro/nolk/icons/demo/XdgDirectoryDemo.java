package org.velmarro.nolk.icons.demo;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.velmarro.nolk.icons.impl.XdgDirectory;

/**
 * Reads environment variables and GConf keys through XdgDirectory and prints
 * what came back, and from where.  Arguments starting with '/' are GConf keys,
 * the others variable names; without arguments it reads the settings an icon
 * lookup needs.  The library answers a GConf key from the desktop's settings
 * where GConf has no value; the demo tells the two apart by asking gconftool-2
 * itself.
 */
public final class XdgDirectoryDemo {
    private static final List<String> DEFAULTS = List.of(
            "HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "/desktop/gnome/interface/icon_theme",
            "/desktop/gnome/interface/gtk_theme");

    private XdgDirectoryDemo() {
    }

    public static void main(String[] args) {
        List<String> asked = args.length > 0 ? List.of(args) : DEFAULTS;
        XdgDirectory.gConfInit();
        List<String[]> rows = new ArrayList<>();
        rows.add(new String[] {"source", "name", "value"});
        for (String name : asked) {
            boolean gconf = name.startsWith("/");
            String value = gconf ? XdgDirectory.getGconfValue(name) : XdgDirectory.getEnvironmentVariable(name);
            rows.add(new String[] {gconf ? source(name, value) : "environment", name, describe(value, gconf)});
        }
        int[] widths = new int[2];
        for (String[] row : rows) {
            for (int i = 0; i < widths.length; i++) {
                widths[i] = Math.max(widths[i], row[i].length());
            }
        }
        for (String[] row : rows) {
            System.out.printf("%-" + widths[0] + "s  %-" + widths[1] + "s  %s%n", row[0], row[1], row[2]);
        }
    }

    private static String describe(String value, boolean gconf) {
        if (value == null) {
            return gconf ? "null (no string in GConf, nor in GSettings)" : "null (unset or empty)";
        }
        return "\"" + value + "\"";
    }

    /**
     * Where a GConf key's answer came from: GConf itself, or else GSettings;
     * on X11, "desktop", since the settings GTK reads itself come from the
     * XSETTINGS manager or GTK's settings.ini there, before GSettings.
     */
    private static String source(String key, String value) {
        if (value == null) {
            return "gconf key";
        }
        if (value.equals(gconftool(key))) {
            return "GConf";
        }
        return set("DISPLAY") && !set("WAYLAND_DISPLAY") ? "desktop" : "GSettings";
    }

    private static boolean set(String variable) {
        String value = XdgDirectory.getEnvironmentVariable(variable);
        return value != null && !value.isEmpty();
    }

    /** What gconftool-2 reads at the key; null where it reads nothing or is not installed. */
    private static String gconftool(String key) {
        try {
            Process get = new ProcessBuilder("gconftool-2", "--get", key).redirectError(ProcessBuilder.Redirect.DISCARD)
                    .start();
            String out = new String(get.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            return get.waitFor() == 0 && !out.isEmpty() ? out.substring(0, out.length() - 1) : null;
        } catch (IOException e) {
            return null;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return null;
        }
    }
}
