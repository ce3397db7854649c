"""The Apache Kafka release lines the launcher runs, and what each release needs: its jars, its
logging, its command-line classes, the options kcat needs to talk to it.

Lines before 3.3 run in ZooKeeper mode (a ZooKeeper beside the brokers), from 3.3 on in KRaft
mode (every node a combined broker + controller).
"""

import collections

from .errors import LauncherError

Line = collections.namedtuple("Line", "name release scala")

# line name, release, Scala build of its broker artifact
LINES = [Line(*row.split()) for row in (
    "0.8.2 0.8.2.2 2.11", "0.9.0 0.9.0.1 2.11", "0.10.2 0.10.2.2 2.11", "0.11.0 0.11.0.3 2.11",
    "1.1 1.1.1 2.12", "2.0 2.0.1 2.12", "2.4 2.4.1 2.12", "2.8 2.8.2 2.13", "3.0 3.0.2 2.13",
    "3.3 3.3.2 2.13", "3.6 3.6.2 2.13", "3.9 3.9.2 2.13",
    "4.0 4.0.1 2.13", "4.1 4.1.2 2.13", "4.2 4.2.2 2.13", "4.3 4.3.1 2.13",
)]

# Short names for the newest line of a major version.
ALIASES = {"3": "3.9", "4": "4.3", "4.x": "4.3"}


def numbers(release):
    return tuple(int(x) for x in release.split("."))


def at_least(release, minimum):
    """Whether the dotted release is `minimum` or later (0.10 is later than 0.9)."""
    return numbers(release) >= numbers(minimum)


def resolve(want):
    """The line named by its name (0.9.0, 3.9), its release (0.9.0.1), the first two numbers of
    its name (0.9, 0.10), or an alias (3, 4, 4.x)."""
    name = ALIASES.get(want, want)
    for line in LINES:
        if name in (line.name, line.release, ".".join(line.name.split(".")[:2])):
            return line
    raise LauncherError(f"unknown Kafka line '{want}' (scripts/kafka lines lists them)")


def by_release(release):
    return next(line for line in LINES if line.release == release)


def zookeeper_mode(release):
    return not at_least(release, "3.3")


def mode(release):
    return "zookeeper" if zookeeper_mode(release) else "kraft"


def log4j2(release):
    """Up to 3.9 the brokers log through log4j 1, from 4.0 on through log4j 2."""
    return at_least(release, "4.0")


def dependencies(release):
    """(group, artifact, version, excluded artifacts of that group) of what a release loads: its
    broker artifact; the tools artifact where the topic tool moved into it (3.9 on); one logging
    binding (the broker's POM names none, or only for its own tests); the XML binding API that
    the 0.x brokers still load on Java 17; for 2.0 the last ZooKeeper whose client reaches a
    server on Java 17."""
    line = by_release(release)
    deps = [("org.apache.kafka", f"kafka_{line.scala}", release, ())]
    if release.startswith("4.0."):
        # Kafka Connect 4.0 does not resolve; the topic tool does not need it.
        deps.append(("org.apache.kafka", "kafka-tools", release,
                     ("connect-runtime", "connect-api", "connect-json", "connect-transforms")))
    elif at_least(release, "3.9"):
        deps.append(("org.apache.kafka", "kafka-tools", release, ()))
    if at_least(release, "4.0"):
        deps += [("org.slf4j", "slf4j-api", "1.7.36", ()),
                 ("org.apache.logging.log4j", "log4j-slf4j-impl", "2.25.4", ()),
                 ("org.apache.logging.log4j", "log4j-api", "2.25.4", ()),
                 ("org.apache.logging.log4j", "log4j-core", "2.25.4", ())]
    elif at_least(release, "3.3"):
        deps += [("org.slf4j", "slf4j-api", "1.7.36", ()),
                 ("org.slf4j", "slf4j-reload4j", "1.7.36", ()),
                 ("ch.qos.reload4j", "reload4j", "1.2.25", ())]
    elif at_least(release, "1.0"):
        deps += [("org.slf4j", "slf4j-log4j12", "1.7.25", ()), ("log4j", "log4j", "1.2.17", ())]
    else:
        deps.append(("javax.xml.bind", "jaxb-api", "2.3.1", ()))
    if release.startswith("2.0."):
        deps.append(("org.apache.zookeeper", "zookeeper", "3.4.10", ()))
    return deps


def broker_jar(release):
    """The file name of the release's broker artifact, which a finished fetch must hold."""
    return f"kafka_{by_release(release).scala}-{release}.jar"


# The command-line classes of each line, as (role, first, last, class): the class is in the jars
# fetched for every release from `first` to `last` (a dotted prefix; "*" for no bound).
TOOLS = [tuple(row.split()) for row in (
    "topics 0.8.2 3.6 kafka.admin.TopicCommand",
    "topics 3.9 * org.apache.kafka.tools.TopicCommand",
    "console-consumer 0.8.2 3.6 kafka.tools.ConsoleConsumer",
    "console-consumer 3.9 * org.apache.kafka.tools.consumer.ConsoleConsumer",
    "console-producer 0.8.2 3.9 kafka.tools.ConsoleProducer",
    "console-producer 4.0 * org.apache.kafka.tools.ConsoleProducer",
    "consumer-groups 0.9 3.6 kafka.admin.ConsumerGroupCommand",
    "consumer-groups 3.9 * org.apache.kafka.tools.consumer.group.ConsumerGroupCommand",
    "configs 0.9 * kafka.admin.ConfigCommand",
    "api-versions 0.10.2 3.9 kafka.admin.BrokerApiVersionsCommand",
    "api-versions 4.0 * org.apache.kafka.tools.BrokerApiVersionsCommand",
    "offsets 0.8.2 3.6 kafka.tools.GetOffsetShell",
    "offsets 3.9 * org.apache.kafka.tools.GetOffsetShell",
    "dump-log 0.8.2 4.2 kafka.tools.DumpLogSegments",
    "dump-log 4.3 * org.apache.kafka.tools.DumpLogSegments",
    "zookeeper-shell 0.8.2 3.0 org.apache.zookeeper.ZooKeeperMain",
    "storage 3.3 * kafka.tools.StorageTool",
    "metadata-quorum 3.3 3.3 kafka.admin.MetadataQuorumCommand",
    "metadata-quorum 3.9 * org.apache.kafka.tools.MetadataQuorumCommand",
)]


def in_range(release, first, last):
    """Whether the release lies in [first, last], `last` a dotted prefix (3.6 covers 3.6.2) or
    "*" for no upper bound."""
    if not at_least(release, first):
        return False
    if last == "*" or release == last or release.startswith(last + "."):
        return True
    return not at_least(release, last)


def tools_of(release):
    """[(role, class)] of every command-line class of the release."""
    return [(role, cls) for role, first, last, cls in TOOLS if in_range(release, first, last)]


def tool_class(release, role):
    return next(cls for r, cls in tools_of(release) if r == role)


def kcat_options(release):
    """What kcat (librdkafka) needs to talk to a broker older than 0.10, which does not answer
    the ApiVersions request that it sends first."""
    if at_least(release, "0.10"):
        return []
    return ["-X", "api.version.request=false", "-X", f"broker.version.fallback={release}"]
