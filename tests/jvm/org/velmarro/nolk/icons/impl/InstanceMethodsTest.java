package org.velmarro.nolk.icons.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;
import org.junit.jupiter.api.Test;

/**
 * The same library serves a class that declares the three methods as instance
 * methods: a JVM of its own loads that variant of the class, which the build
 * compiles beside the test classes, in a folder named like theirs plus "-instance".
 */
class InstanceMethodsTest {
    @Test
    void instanceMethodsAnswerAsStaticOnesDo() throws Exception {
        String testClasses = System.getProperty("java.class.path").split(":")[0];
        String instanceClasses = Path.of(testClasses + "-instance").toString();
        assertEquals("upper\nTango\nnull\n", ChildJvm.create().classpath(instanceClasses)
                .clean("org.velmarro.nolk.icons.impl.InstanceCaller", "XDG_T_UPPER", GconfTest.BASE + "string"));
    }
}
