"""Python infrastructure shared by the suites, benchmarks and scripts: the Kafka launcher
(harness.kafka), the test broker program as a subprocess (harness.test_broker) and the pass/fail
tally of a suite (harness.tally). Standard library only; Debian's python3 and a newer one on
PATH both run it."""
