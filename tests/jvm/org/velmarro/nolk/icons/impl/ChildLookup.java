package org.velmarro.nolk.icons.impl;

/**
 * The program a child JVM runs: {@code gconf KEY...}, {@code env NAME...} or
 * {@code mixed gconf:KEY|env:NAME...}, where {@code --null} stands for a null
 * argument and {@code --escaped=TEXT} for TEXT with its backslash-u escapes
 * read (a NUL cannot pass on a command line).  Prints one line per answer,
 * escaped to ASCII, or {@code null}.
 */
public final class ChildLookup {
    private ChildLookup() {
    }

    public static void main(String[] args) {
        // XDG_DATA_DIRS made hostile in-process, with values too long for exec.
        String dataDirs = System.getenv("XDG_DATA_DIRS");
        switch (System.getProperty("xdg.data.dirs", "")) {
            case "mebibyte-folder-first":
                TestEnvironment.set("XDG_DATA_DIRS", "/" + "x".repeat(1 << 20) + ":" + dataDirs);
                break;
            case "ten-thousand-missing-folders":
                TestEnvironment.set("XDG_DATA_DIRS",
                        dataDirs.replaceFirst(":", ":/nonexistent/xdgtest".repeat(10_000) + ":"));
                break;
            case "ten-thousand-times-the-first":
                TestEnvironment.set("XDG_DATA_DIRS", (dataDirs.split(":")[0] + ":").repeat(10_000) + dataDirs);
                break;
            default:
                break;
        }
        long sigpipe = TestEnvironment.sigpipeHandler();
        StringBuilder answers = new StringBuilder();
        boolean mixed = args[0].equals("mixed");
        if (mixed || args[0].equals("gconf")) {
            XdgDirectory.gConfInit();
        }
        for (int i = 1; i < args.length; i++) {
            String word = args[i];
            boolean gconf = args[0].equals("gconf");
            if (mixed) {
                gconf = word.startsWith("gconf:");
                word = word.substring(word.indexOf(':') + 1);
            }
            String argument = word.equals("--null") ? null
                    : word.startsWith("--escaped=") ? unescape(word.substring("--escaped=".length()))
                    : word;
            String answer = gconf ? XdgDirectory.getGconfValue(argument)
                    : XdgDirectory.getEnvironmentVariable(argument);
            answers.append(escape(answer)).append('\n');
        }
        // Where the launcher names a file, the answers go there: on stdout they
        // could meet what -Xcheck:jni prints there, a line at a time, meanwhile.
        String answersFile = System.getProperty("xdg.answers");
        if (answersFile != null) {
            try {
                java.nio.file.Files.writeString(java.nio.file.Path.of(answersFile), answers);
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        } else {
            System.out.print(answers);
            System.out.flush();
        }
        // A while alive after the lookups, for the JVM's own checks (of its
        // signal handlers, with -Xcheck:jni) to run.
        long linger = Long.getLong("xdg.linger.ms", 0);
        if (linger > 0) {
            try {
                Thread.sleep(linger);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        // The library leaves the process's signal dispositions as it found them.
        if (TestEnvironment.sigpipeHandler() != sigpipe) {
            System.err.println("SIGPIPE's disposition was changed");
        }
    }

    static String unescape(String s) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            if (s.startsWith("\\u", i)) {
                out.append((char) Integer.parseInt(s.substring(i + 2, i + 6), 16));
                i += 5;
            } else {
                out.append(s.charAt(i));
            }
        }
        return out.toString();
    }

    static String escape(String s) {
        if (s == null) {
            return "null";
        }
        StringBuilder out = new StringBuilder("\"");
        for (char c : s.toCharArray()) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                out.append(c);
            } else {
                out.append(String.format("\\u%04x", (int) c));
            }
        }
        return out.append('"').toString();
    }
}
