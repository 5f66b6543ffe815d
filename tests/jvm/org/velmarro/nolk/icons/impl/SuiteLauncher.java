package org.velmarro.nolk.icons.impl;

import static org.junit.platform.engine.discovery.DiscoverySelectors.selectClass;
import static org.junit.platform.engine.discovery.DiscoverySelectors.selectMethod;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import org.junit.platform.engine.TestExecutionResult;
import org.junit.platform.launcher.LauncherDiscoveryRequest;
import org.junit.platform.launcher.TagFilter;
import org.junit.platform.launcher.TestExecutionListener;
import org.junit.platform.launcher.TestIdentifier;
import org.junit.platform.launcher.TestPlan;
import org.junit.platform.launcher.core.LauncherDiscoveryRequestBuilder;
import org.junit.platform.launcher.core.LauncherFactory;
import org.junit.platform.launcher.listeners.SummaryGeneratingListener;
import org.junit.platform.launcher.listeners.TestExecutionSummary;

/**
 * Runs the JUnit test classes it is given, through the JUnit Platform's
 * launcher itself, and prints a line per test with its time, each failure
 * whole and the summary ("[ N tests successful ]"...).  It exits with 0 only
 * where tests were found and none failed.
 *
 *   SuiteLauncher CLASS|CLASS#METHOD[(TYPES)]... [--include-tag=TAG] [--exclude-tag=TAG]
 *
 * It stands in for JUnit's console launcher, whose own start (its command
 * line parser among it) is slow in an emulated JVM: 10.7 s there to start it
 * and run nothing; an emulated suite starts 1 to 3 s sooner through this one.
 */
public final class SuiteLauncher {
    private SuiteLauncher() {
    }

    public static void main(String[] args) {
        LauncherDiscoveryRequestBuilder request = LauncherDiscoveryRequestBuilder.request();
        for (String arg : args) {
            if (arg.startsWith("--include-tag=")) {
                request.filters(TagFilter.includeTags(arg.substring("--include-tag=".length())));
            } else if (arg.startsWith("--exclude-tag=")) {
                request.filters(TagFilter.excludeTags(arg.substring("--exclude-tag=".length())));
            } else if (arg.startsWith("--")) {
                System.err.println("SuiteLauncher: unknown option " + arg);
                System.exit(2);
            } else if (arg.contains("#")) {
                // One case: CLASS#METHOD, or CLASS#METHOD(PARAMETER TYPES).
                request.selectors(selectMethod(arg));
            } else {
                request.selectors(selectClass(arg));
            }
        }
        LauncherDiscoveryRequest discovery = request.build();
        SummaryGeneratingListener summary = new SummaryGeneratingListener();
        LauncherFactory.create().execute(discovery, summary, new Lines());
        PrintWriter out = new PrintWriter(System.out, true);
        TestExecutionSummary result = summary.getSummary();
        result.printFailuresTo(out, 25);
        result.printTo(out);
        out.flush();
        if (result.getTestsFoundCount() == 0) {
            System.err.println("SuiteLauncher: no tests found");
        }
        System.exit(result.getTestsFoundCount() > 0 && result.getTotalFailureCount() == 0 ? 0 : 1);
    }

    /** A line for each test as it ends, and for each class or container that failed. */
    private static final class Lines implements TestExecutionListener {
        private TestPlan plan;
        private final Map<String, Long> started = new HashMap<>();

        @Override
        public void testPlanExecutionStarted(TestPlan testPlan) {
            plan = testPlan;
        }

        @Override
        public void executionStarted(TestIdentifier test) {
            started.put(test.getUniqueId(), System.nanoTime());
        }

        @Override
        public void executionSkipped(TestIdentifier test, String reason) {
            print("skipped", test, reason);
        }

        @Override
        public void executionFinished(TestIdentifier test, TestExecutionResult result) {
            if (!test.isTest() && result.getStatus() == TestExecutionResult.Status.SUCCESSFUL) {
                return;
            }
            Optional<Throwable> thrown = result.getThrowable();
            switch (result.getStatus()) {
                case SUCCESSFUL:
                    print("ok", test, null);
                    break;
                case ABORTED:
                    print("aborted", test, thrown.map(Throwable::getMessage).orElse(null));
                    break;
                default:
                    print("FAILED", test, thrown.map(Throwable::toString).orElse(null));
                    break;
            }
        }

        private void print(String status, TestIdentifier test, String why) {
            List<String> names = new ArrayList<>();
            for (Optional<TestIdentifier> at = Optional.of(test); at.isPresent(); at = plan.getParent(at.get())) {
                if (at.get().getParentId().isPresent()) {  // the engine's own name is left out
                    names.add(0, at.get().getDisplayName());
                }
            }
            Long start = started.remove(test.getUniqueId());
            String time = start == null ? "" : String.format(" (%.2f s)", (System.nanoTime() - start) / 1e9);
            System.out.println(status + " " + String.join(" > ", names) + time + (why == null ? "" : ": " + why));
        }
    }
}
