package org.velmarro.nolk.icons.impl;

/** Calls the three methods on an instance and prints the answers, one a line. */
public final class InstanceCaller {
    private InstanceCaller() {
    }

    public static void main(String[] args) {
        XdgDirectory directory = new XdgDirectory();
        directory.gConfInit();
        System.out.println(directory.getEnvironmentVariable(args[0]));
        System.out.println(directory.getGconfValue(args[1]));
        System.out.println(directory.getGconfValue(null));
    }
}
