package org.velmarro.nolk.icons.impl;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The hostile peers the scenarios face, each on loopback or a socket of this
 * machine: the tests' native {@code hostile_peer} (a fake X server of one
 * kind, and a forwarder that can delay, as a slow link or a slow bus does),
 * and a session bus that accepts and never speaks, or answers garbage.
 */
final class HostilePeers {
    private HostilePeers() {
    }

    static Path program() {
        return TestEnvironment.nativeHelper("hostile_peer");
    }

    /** Whether the native peers can run here: built, and this JVM not another architecture's. */
    static boolean available() {
        return Files.isExecutable(program()) && !Session.emulated();
    }

    /** A running hostile_peer, ended when closed; it counts the connections it accepted. */
    static final class Peer implements AutoCloseable {
        final Process process;
        final String name;
        private final AtomicInteger accepted = new AtomicInteger();

        private Peer(Process process, String name) {
            this.process = process;
            this.name = name;
        }

        int accepted() {
            return accepted.get();
        }

        @Override
        public void close() {
            process.destroy();
            try {
                if (!process.waitFor(10, TimeUnit.SECONDS)) {
                    process.destroyForcibly();
                }
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }

    /**
     * hostile_peer with `arguments`, once it listens; null where what it
     * listens on is taken (exit 3).
     */
    private static Peer start(String name, String... arguments) throws Exception {
        List<String> command = new ArrayList<>(List.of(program().toString()));
        command.addAll(List.of(arguments));
        Process process = Session.tool(command.toArray(String[]::new)).redirectError(ProcessBuilder.Redirect.DISCARD)
                .start();
        BufferedReader lines = new BufferedReader(new InputStreamReader(process.getInputStream(),
                StandardCharsets.US_ASCII));
        String first = lines.readLine();
        if (!"ready".equals(first)) {
            Checks.check(process.waitFor(10, TimeUnit.SECONDS), "hostile_peer did not start or end: " + command);
            Checks.check(process.exitValue() == 3, "hostile_peer failed (" + process.exitValue() + "): " + command);
            return null;
        }
        Peer peer = new Peer(process, name);
        Thread counter = new Thread(() -> {
            try {
                for (String line; (line = lines.readLine()) != null;) {
                    if (line.equals("accepted")) {
                        peer.accepted.incrementAndGet();
                    }
                }
            } catch (IOException ended) {
                // the peer ended
            }
        });
        counter.setDaemon(true);
        counter.start();
        return peer;
    }

    /** A fake X server of `kind` (hostile_peer.c) on a display number of its own; its name is ":N". */
    static Peer fakeX(String kind) throws Exception {
        for (int attempt = 0; attempt < 20; attempt++) {
            String display = XsettingsScenario.freeDisplay();
            Peer peer = start(display, "x11", kind, display.substring(1));
            if (peer != null) {
                return peer;
            }
        }
        throw new AssertionError("no display number was free for a fake X server");
    }

    /**
     * The TCP port on loopback of `display` (":N": 6000 plus N), forwarding
     * each connection to the display's local socket, each way `delayMs`
     * later, as ssh forwards a display over a link that slow: the server is
     * reached over TCP and listens on no network itself.  Its name is
     * "127.0.0.1:N" (a root made by debootstrap has no /etc/hosts to
     * resolve "localhost" by); null where the port is taken.
     */
    static Peer displayOverTcp(String display, int delayMs) throws Exception {
        String number = display.substring(1);
        return start("127.0.0.1:" + number, "forward", "tcp:" + (6000 + Integer.parseInt(number)),
                "unix:/tmp/.X11-unix/X" + number, Integer.toString(delayMs));
    }

    /**
     * A socket at `path` in front of the session bus's, which connects to the
     * bus `acceptDelayMs` after each connection comes, as a bus slow to
     * accept; its name is its bus address.
     */
    static Peer slowBus(Path path, int acceptDelayMs) throws Exception {
        String address = System.getenv("DBUS_SESSION_BUS_ADDRESS");
        Checks.check(address.startsWith("unix:path="), "not a socket's address: " + address);
        String bus = address.substring("unix:path=".length()).replaceFirst(",.*", "");
        Peer peer = start("unix:path=" + path, "forward", "unix:" + path, "unix:" + bus, "0",
                Integer.toString(acceptDelayMs));
        Checks.check(peer != null, "the slow bus's socket is taken: " + path);
        return peer;
    }

    /**
     * A session bus on loopback that accepts each connection and never says
     * a word, or, with `garbage`, answers each one's first bytes with
     * garbage; its address is {@link #address()}.
     */
    static final class MuteBus implements AutoCloseable {
        private final ServerSocket listener;
        private final List<Socket> open = new ArrayList<>();

        MuteBus(boolean garbage) throws IOException {
            listener = new ServerSocket(0, 16, InetAddress.getLoopbackAddress());
            Thread acceptor = new Thread(() -> {
                for (;;) {
                    try {
                        Socket client = listener.accept();
                        synchronized (open) {
                            open.add(client);
                        }
                        if (garbage) {
                            client.getInputStream().read(new byte[256]);
                            OutputStream out = client.getOutputStream();
                            byte[] noise = new byte[64];
                            new java.util.SplittableRandom(5).nextBytes(noise);
                            out.write(noise);
                            out.flush();
                        }
                    } catch (IOException closed) {
                        return;
                    }
                }
            });
            acceptor.setDaemon(true);
            acceptor.start();
        }

        String address() {
            return "tcp:host=127.0.0.1,port=" + listener.getLocalPort();
        }

        @Override
        public void close() throws IOException {
            listener.close();
            synchronized (open) {
                for (Socket socket : open) {
                    socket.close();
                }
            }
        }
    }
}
