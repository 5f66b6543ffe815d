package org.velmarro.nolk.icons.impl;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Calls the three methods on an instance and writes the answers, one a line,
 * to the file the launcher names (-Dxdg.answers), else to stdout: on stdout
 * they could meet what -Xcheck:jni prints there meanwhile.
 */
public final class InstanceCaller {
    private InstanceCaller() {
    }

    public static void main(String[] args) throws IOException {
        XdgDirectory directory = new XdgDirectory();
        directory.gConfInit();
        String answers = directory.getEnvironmentVariable(args[0]) + "\n" + directory.getGconfValue(args[1]) + "\n"
                + directory.getGconfValue(null) + "\n";
        String answersFile = System.getProperty("xdg.answers");
        if (answersFile != null) {
            Files.writeString(Path.of(answersFile), answers);
        } else {
            System.out.print(answers);
        }
    }
}
