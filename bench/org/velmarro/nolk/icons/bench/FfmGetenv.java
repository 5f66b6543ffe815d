package org.velmarro.nolk.icons.bench;

import static java.lang.foreign.ValueLayout.ADDRESS;

import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.foreign.MemorySegment;
import java.lang.invoke.MethodHandle;
import java.util.function.UnaryOperator;

/** getenv through the FFM API (JDK 22 and later), as a user might call it instead. */
public final class FfmGetenv {
    private static final MethodHandle GETENV = Linker.nativeLinker().downcallHandle(
            Linker.nativeLinker().defaultLookup().find("getenv").orElseThrow(),
            FunctionDescriptor.of(ADDRESS, ADDRESS));

    /** Read by {@link Bench} through reflection, since it is compiled for JDK 17. */
    public static final UnaryOperator<String> GET = FfmGetenv::getenv;

    private FfmGetenv() {
    }

    static String getenv(String name) {
        try (Arena arena = Arena.ofConfined()) {
            MemorySegment value = (MemorySegment) GETENV.invokeExact(arena.allocateFrom(name));
            if (value.equals(MemorySegment.NULL)) {
                return null;
            }
            String text = value.reinterpret(Long.MAX_VALUE).getString(0);
            return text.isEmpty() ? null : text;
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
    }
}
