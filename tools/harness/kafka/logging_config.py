"""log4j 1 (lines up to 3.9) and log4j 2 (4.0 on) configurations for the nodes and the tools."""

from . import releases

TOOLS_LOG4J = """log4j.rootLogger=WARN, stderr
log4j.appender.stderr=org.apache.log4j.ConsoleAppender
log4j.appender.stderr.Target=System.err
log4j.appender.stderr.layout=org.apache.log4j.PatternLayout
log4j.appender.stderr.layout.ConversionPattern=[%d] %p %m (%c)%n
"""
TOOLS_LOG4J2 = """status = warn
appender.err.type = Console
appender.err.name = STDERR
appender.err.target = SYSTEM_ERR
appender.err.layout.type = PatternLayout
appender.err.layout.pattern = [%d] %p %m (%c)%n
rootLogger.level = WARN
rootLogger.appenderRef.err.ref = STDERR
"""


def file_log4j(log_file):
    """INFO and above to `log_file` only (log4j 1)."""
    return f"""log4j.rootLogger=INFO, file
log4j.appender.file=org.apache.log4j.FileAppender
log4j.appender.file.File={log_file}
log4j.appender.file.Append=true
log4j.appender.file.layout=org.apache.log4j.PatternLayout
log4j.appender.file.layout.ConversionPattern=[%d] %p %m (%c)%n
log4j.logger.kafka.request.logger=WARN
"""


def file_log4j2(log_file):
    """INFO and above to `log_file` only (log4j 2)."""
    return f"""status = warn
appender.file.type = File
appender.file.name = FILE
appender.file.fileName = {log_file}
appender.file.append = true
appender.file.layout.type = PatternLayout
appender.file.layout.pattern = [%d] %p %m (%c)%n
rootLogger.level = INFO
rootLogger.appenderRef.file.ref = FILE
logger.request.name = kafka.request.logger
logger.request.level = WARN
"""


def write(folder, prefix, log4j, log4j2):
    """FOLDER/PREFIXlog4j.properties and FOLDER/PREFIXlog4j2.properties."""
    for name, text in ((f"{prefix}log4j.properties", log4j),
                       (f"{prefix}log4j2.properties", log4j2)):
        with open(f"{folder}/{name}", "w") as f:
            f.write(text)


def option(release, prefix):
    """The JVM option that points the release's logging at PREFIXlog4j.properties or
    PREFIXlog4j2.properties."""
    if releases.log4j2(release):
        return f"-Dlog4j2.configurationFile={prefix}log4j2.properties"
    return f"-Dlog4j.configuration=file:{prefix}log4j.properties"
