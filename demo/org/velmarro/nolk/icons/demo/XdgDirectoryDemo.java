package org.velmarro.nolk.icons.demo;

import java.util.ArrayList;
import java.util.List;
import org.velmarro.nolk.icons.impl.XdgDirectory;

/**
 * Reads environment variables and GConf keys through XdgDirectory and prints
 * what came back.  Arguments starting with '/' are GConf keys, the others
 * variable names; without arguments it reads the settings an icon lookup needs.
 */
public final class XdgDirectoryDemo {
    private static final List<String> DEFAULTS = List.of(
            "HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "/desktop/gnome/interface/icon_theme");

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
            rows.add(new String[] {gconf ? "gconf" : "environment", name, describe(value, gconf)});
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
            return gconf ? "null (no string at this key)" : "null (unset or empty)";
        }
        return "\"" + value + "\"";
    }
}
