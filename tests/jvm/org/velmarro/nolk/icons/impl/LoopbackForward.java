package org.velmarro.nolk.icons.impl;

import java.io.Closeable;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.BindException;
import java.net.InetAddress;
import java.net.ProtocolFamily;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketAddress;
import java.net.StandardProtocolFamily;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A TCP port on loopback, 6000 plus a display's number, that forwards each
 * connection to the display's local socket, as ssh forwards a display: the
 * server is reached over TCP and listens on no network itself.  Unix-domain
 * channels came with JDK 16 and the suites are compiled for 11, so they are
 * reached by reflection; {@link #possible()} tells whether this JDK has them.
 */
final class LoopbackForward implements AutoCloseable {
    private final ServerSocket listener;
    private final SocketAddress target;
    private final AtomicInteger accepted = new AtomicInteger();
    private final List<Closeable> open = new ArrayList<>();

    private LoopbackForward(ServerSocket listener, SocketAddress target) {
        this.listener = listener;
        this.target = target;
    }

    static boolean possible() {
        try {
            Class.forName("java.net.UnixDomainSocketAddress");
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }

    /** The forward of display {@code number}, or null where its port is taken. */
    static LoopbackForward start(int number) throws Exception {
        SocketAddress target = (SocketAddress) Class.forName("java.net.UnixDomainSocketAddress")
                .getMethod("of", String.class).invoke(null, "/tmp/.X11-unix/X" + number);
        ServerSocket listener;
        try {
            listener = new ServerSocket(6000 + number, 8, InetAddress.getLoopbackAddress());
        } catch (BindException taken) {
            return null;
        }
        LoopbackForward forward = new LoopbackForward(listener, target);
        daemon("loopback-forward", forward::acceptAll);
        return forward;
    }

    /** The connections accepted so far. */
    int accepted() {
        return accepted.get();
    }

    private void acceptAll() {
        for (;;) {
            Socket client;
            try {
                client = listener.accept();
            } catch (IOException closed) {
                return;
            }
            accepted.incrementAndGet();
            try {
                SocketChannel server = (SocketChannel) SocketChannel.class.getMethod("open", ProtocolFamily.class)
                        .invoke(null, StandardProtocolFamily.valueOf("UNIX"));
                synchronized (open) {
                    open.add(client);
                    open.add(server);
                }
                server.connect(target);
                InputStream fromClient = client.getInputStream();
                OutputStream toClient = client.getOutputStream();
                daemon("to-server", () -> {
                    byte[] bytes = new byte[8192];
                    for (int n; (n = fromClient.read(bytes)) > 0;) {
                        ByteBuffer buffer = ByteBuffer.wrap(bytes, 0, n);
                        while (buffer.hasRemaining()) {
                            server.write(buffer);
                        }
                    }
                    server.shutdownOutput();
                });
                daemon("to-client", () -> {
                    ByteBuffer buffer = ByteBuffer.allocate(8192);
                    while (server.read(buffer) > 0) {
                        toClient.write(buffer.array(), 0, buffer.position());
                        buffer.clear();
                    }
                    client.shutdownOutput();
                });
            } catch (Exception e) {
                closeQuietly(client);
            }
        }
    }

    interface Pump {
        void run() throws Exception;
    }

    private static void daemon(String name, Pump pump) {
        Thread thread = new Thread(() -> {
            try {
                pump.run();
            } catch (Exception ended) {
                // the other side went away: the connection ends with it
            }
        }, name);
        thread.setDaemon(true);
        thread.start();
    }

    private static void closeQuietly(Closeable closeable) {
        try {
            closeable.close();
        } catch (IOException ignored) {
            // already closed
        }
    }

    @Override
    public void close() {
        closeQuietly(listener);
        synchronized (open) {
            open.forEach(LoopbackForward::closeQuietly);
            open.clear();
        }
    }
}
