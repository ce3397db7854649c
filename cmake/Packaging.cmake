# Install layout and the Debian package:
#   bin/order-producer, bin/order-lines           (install rules in src/CMakeLists.txt)
#   share/man/man1/order-producer.1, order-lines.1  manual pages
#   share/order-producer/config.toml.example      a complete, commented configuration
#   share/order-producer/order-producer.service   systemd unit, paths of this installation
#   share/order-producer/order-producer@.service  the same unit for many instances: instance
#                                                 NAME runs in /etc/order-producer/NAME/
# `cpack -G DEB` in the build folder makes order-producer_<version>_<arch>.deb of these files,
# with the programs stripped; pack a Release build.

set(OP_UNIT_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/order-producer.service)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/config.toml.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/order-producer)
# The units name the installed binary, so they are filled in at install time, when the prefix
# is known (cpack installs with its own prefix, /usr). The filled-in copies are kept in a folder
# of their own per prefix, so that an install and a cpack run at the same time do not share it.
# Both units come from one source: the template differs only in its name and in the folder
# under /etc that holds its settings (OP_UNIT_NAME, OP_SETTINGS_DIR).
install(CODE "
  set(OP_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(OP_SHARE_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/order-producer\")
  string(MD5 OP_PREFIX_KEY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(OP_UNIT_COPIES \"${CMAKE_BINARY_DIR}/packaging/\${OP_PREFIX_KEY}\")
  foreach(OP_INSTANCE \"\" \"%i\")
    if(OP_INSTANCE STREQUAL \"\")
      set(OP_UNIT_NAME order-producer)
      set(OP_SETTINGS_DIR order-producer)
    else()
      set(OP_UNIT_NAME order-producer@\${OP_INSTANCE})
      set(OP_SETTINGS_DIR order-producer/\${OP_INSTANCE})
    endif()
    string(REPLACE \"%i\" \"\" OP_UNIT_FILE \"\${OP_UNIT_NAME}.service\")
    configure_file(\"${OP_UNIT_SOURCE}\" \"\${OP_UNIT_COPIES}/\${OP_UNIT_FILE}\" @ONLY)
    file(INSTALL DESTINATION \"\${OP_SHARE_DIR}\" TYPE FILE FILES \"\${OP_UNIT_COPIES}/\${OP_UNIT_FILE}\")
  endforeach()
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
# runtime and zlib are linked in), and libssl3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# OpenSSL is loaded at run time (dlopen, only for TLS and SCRAM), so no library dependency
# names it: the package does, and the trust store that verifies public CAs comes recommended.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
# Symbols and debug sections are of no use on a server: the Release order-producer goes from
# 0.88 MB to 0.73 MB (a RelWithDebInfo one, with its debug sections, is 8 MB before).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "systemd")
include(CPack)
