# The order-producer image (works as a Dockerfile too):
#   podman build -t order-producer .      docker build -f Containerfile -t order-producer .
# (.dockerignore is .containerignore under the name docker reads)
# A Debian 12 stage compiles the Release programs; the runtime stage starts from scratch and
# holds only what they need: the stripped programs, the C library, libm and the loader, the
# time-zone data, a static tini as the init, a non-root user and the example vocabulary as
# /etc/order-producer/config.toml, the working directory; for TLS and SCRAM, which load it at
# run time, Debian's OpenSSL 3 (libssl.so.3, libcrypto.so.3) and Debian's CA bundle at
# OpenSSL's default paths (/usr/lib/ssl/cert.pem and /usr/lib/ssl/certs, as on Debian). A base
# unpacked without maintainer scripts (scripts/image) has the CA files but not the bundle that
# update-ca-certificates makes of them: the bundle is then their concatenation, as it makes it.
#
# Build arguments:
#   BUILD_BASE      the build stage's Debian 12 image; scripts/image passes one made offline
#   BUILD_PACKAGES  what apt-get installs into the build stage; empty for a base that has them
#   JOBS            parallel compile jobs (default: the processors available)
#   CMAKE_ARGS      extra arguments to the CMake configure step
ARG BUILD_BASE=debian:12-slim

FROM ${BUILD_BASE} AS build
ARG BUILD_PACKAGES="g++ cmake ninja-build zlib1g-dev libssl-dev ca-certificates binutils tini tzdata"
ARG JOBS=
ARG CMAKE_ARGS=
# Empty BUILD_PACKAGES: the base has them all already (scripts/image makes such a base, which
# has no package index to install from).
RUN if [ -n "$BUILD_PACKAGES" ]; then \
      apt-get update && \
      DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $BUILD_PACKAGES && \
      rm -rf /var/lib/apt/lists/*; \
    fi

WORKDIR /src
COPY . .
# Every program with an install rule lands, stripped, in /stage/usr/bin. The build folder is
# removed in the same step, so the layer keeps only what the runtime stage copies.
RUN cmake -S . -B /tmp/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOP_BUILD_TESTS=OFF -DOP_BUILD_BENCH=OFF $CMAKE_ARGS && \
    cmake --build /tmp/build -j "${JOBS:-$(nproc)}" && \
    DESTDIR=/stage cmake --install /tmp/build --prefix /usr --strip && \
    rm -rf /tmp/build

# The runtime root: the programs, the shared libraries they load (as ldd names them: libc, libm
# and the loader), tini, the zone files, the user and the example configuration. The ldd lines
# are read by the shell alone ("name => /path (address)" or "/loader (address)"), so the build
# stage needs no text tools; a library that is not found stops the build.
RUN set -eu; \
    root=/rootfs; \
    mkdir -p "$root/usr/bin" "$root/usr/share" "$root/etc/order-producer"; \
    cp -a /stage/usr/bin/. "$root/usr/bin/"; \
    ldd /stage/usr/bin/* >/tmp/ldd; \
    copied=0; \
    while read -r name arrow path rest; do \
      if [ "$arrow" = "=>" ]; then \
        case $path in \
          /*) lib=$path ;; \
          *) echo "missing library: $name" >&2; exit 1 ;; \
        esac; \
      else \
        case $name in /*:|"") continue ;; /*) lib=$name ;; *) continue ;; esac; \
      fi; \
      cp --parents -L "$lib" "$root"; \
      copied=$((copied + 1)); \
    done </tmp/ldd; \
    [ "$copied" -gt 0 ]; \
    for lib in /usr/lib/*/libssl.so.3 /usr/lib/*/libcrypto.so.3; do \
      [ -f "$lib" ] || { echo "missing library: $lib" >&2; exit 1; }; \
      cp --parents -L "$lib" "$root"; \
    done; \
    mkdir -p "$root/etc/ssl/certs" "$root/usr/lib/ssl"; \
    if [ -s /etc/ssl/certs/ca-certificates.crt ]; then \
      cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"; \
    else \
      cat /usr/share/ca-certificates/mozilla/*.crt >"$root/etc/ssl/certs/ca-certificates.crt"; \
    fi; \
    ln -s /etc/ssl/certs/ca-certificates.crt "$root/usr/lib/ssl/cert.pem"; \
    ln -s /etc/ssl/certs "$root/usr/lib/ssl/certs"; \
    cp /usr/bin/tini-static "$root/usr/bin/tini"; \
    cp -a /usr/share/zoneinfo "$root/usr/share/"; \
    cp config.toml.example "$root/etc/order-producer/config.toml"; \
    chmod 0644 "$root/etc/order-producer/config.toml"; \
    printf '%s\n' 'root:x:0:0:root:/root:/usr/sbin/nologin' \
      'order-producer:x:10001:10001:order-producer:/nonexistent:/usr/sbin/nologin' \
      >"$root/etc/passwd"; \
    printf 'root:x:0:\norder-producer:x:10001:\n' >"$root/etc/group"; \
    printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$root/etc/nsswitch.conf"

FROM scratch
COPY --from=build /rootfs/ /
LABEL org.opencontainers.image.title="order-producer" \
      org.opencontainers.image.description="Publishes random order lines to an Apache Kafka topic"
ENV PATH=/usr/bin
USER 10001:10001
WORKDIR /etc/order-producer
# tini is PID 1 and passes SIGTERM and SIGINT on: the kernel would drop them for a PID 1 that
# leaves them at their default, as the producer does before and after its termination watch.
ENTRYPOINT ["/usr/bin/tini", "--"]
CMD ["order-producer"]
