"""The Maven projects that copy a release's jars: one per release, and a reactor over them so
that one Maven run resolves several releases in parallel."""

from . import releases


def release_pom(release):
    """A project whose dependencies are everything a broker of the release and its tools load;
    copy-dependencies puts them into libs.partial beside it."""
    deps = ""
    for group, artifact, version, excluded in releases.dependencies(release):
        deps += (f"    <dependency><groupId>{group}</groupId><artifactId>{artifact}</artifactId>"
                 f"<version>{version}</version>")
        if excluded:
            deps += "<exclusions>" + "".join(
                f"<exclusion><groupId>{group}</groupId><artifactId>{x}</artifactId></exclusion>"
                for x in excluded) + "</exclusions>"
        deps += "</dependency>\n"
    return f"""<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>local.order-producer</groupId>
  <artifactId>kafka-broker-libs-{release}</artifactId>
  <version>{release}</version>
  <packaging>pom</packaging>
  <dependencies>
{deps}  </dependencies>
  <build><plugins>
    <plugin><groupId>org.apache.maven.plugins</groupId><artifactId>maven-dependency-plugin</artifactId><version>3.8.1</version>
      <configuration><outputDirectory>${{project.basedir}}/libs.partial</outputDirectory></configuration></plugin>
  </plugins></build>
</project>
"""


def reactor_pom(module_folders):
    """A project with one module per folder (paths relative to the reactor's own folder)."""
    modules = "".join(f"<module>{m}</module>" for m in module_folders)
    return f"""<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>local.order-producer</groupId>
  <artifactId>kafka-fetch</artifactId>
  <version>1</version>
  <packaging>pom</packaging>
  <modules>{modules}</modules>
</project>
"""
