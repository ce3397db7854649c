# Install layout and the Debian package:
#   bin/order-producer, bin/order-lines           (install rules in src/CMakeLists.txt)
#   share/man/man1/order-producer.1, order-lines.1  manual pages
#   share/order-producer/config.toml.example      a complete, commented configuration
#   share/order-producer/order-producer.service   systemd unit, paths of this installation
# `cpack -G DEB` in the build folder makes order-producer_<version>_<arch>.deb of these files.

set(OP_UNIT_TEMPLATE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/order-producer.service)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/config.toml.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/order-producer)
# The unit names the installed binary, so it is filled in at install time, when the prefix is
# known (cpack installs with its own prefix, /usr). The filled-in copy is kept in a folder of
# its own per prefix, so that an install and a cpack run at the same time do not share it.
install(CODE "
  set(OP_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(OP_SHARE_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/order-producer\")
  string(MD5 OP_PREFIX_KEY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(OP_UNIT_COPY \"${CMAKE_BINARY_DIR}/packaging/\${OP_PREFIX_KEY}/order-producer.service\")
  configure_file(\"${OP_UNIT_TEMPLATE}\" \"\${OP_UNIT_COPY}\" @ONLY)
  file(INSTALL DESTINATION \"\${OP_SHARE_DIR}\" TYPE FILE FILES \"\${OP_UNIT_COPY}\")
")

# The manual pages carry the project's version in their footer.
set(OP_VERSION ${PROJECT_VERSION})
foreach(page order-producer.1 order-lines.1)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/${page}
                 ${CMAKE_BINARY_DIR}/packaging/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME order-producer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Publishes random order lines to an Apache Kafka topic")
set(CPACK_PACKAGE_CONTACT "order-producer maintainers <order-producer@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Runtime libraries: what dpkg-shlibdeps finds the binary needs (libc alone, since the C++
# runtime and zlib are linked in).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "systemd")
include(CPack)
