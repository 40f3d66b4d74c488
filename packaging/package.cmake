# Installation and the Debian package: the program (stripped), its manual
# page, and the systemd service and timer as examples (not enabled).
include(GNUInstallDirs)

install(TARGETS veltramo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# An installed program carries no symbols, whatever the build type kept for
# the build folder: the debugging is done there.
if(CMAKE_STRIP)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veltramo\" RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"could not strip the installed veltramo\")
    endif()")
endif()

# Manual pages are installed compressed, as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VELTRAMO_MAN_PAGE ${CMAKE_BINARY_DIR}/veltramo.1.gz)
add_custom_command(OUTPUT ${VELTRAMO_MAN_PAGE}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/docs/veltramo.1 > ${VELTRAMO_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/veltramo.1
  COMMENT "Compressing the manual page")
add_custom_target(man_page ALL DEPENDS ${VELTRAMO_MAN_PAGE})
install(FILES ${VELTRAMO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The service names the program where this installation puts it.
set(VELTRAMO_INSTALLED_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/veltramo)
set(VELTRAMO_UNIT_DIR ${CMAKE_BINARY_DIR}/systemd)
configure_file(${CMAKE_SOURCE_DIR}/packaging/veltramo.service.in ${VELTRAMO_UNIT_DIR}/veltramo.service @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/veltramo.timer ${VELTRAMO_UNIT_DIR}/veltramo.timer COPYONLY)
install(FILES ${VELTRAMO_UNIT_DIR}/veltramo.service ${VELTRAMO_UNIT_DIR}/veltramo.timer
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# cpack -G DEB in the build folder. The package installs where this build
# installs: configure with -DCMAKE_INSTALL_PREFIX=/usr for a Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltramo)
set(CPACK_PACKAGE_VENDOR "The VELTRAMO team")
set(CPACK_PACKAGE_CONTACT "The VELTRAMO team <veltramo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compacts the mail spool of a KOVA DOS mail server")
set(CPACK_PACKAGE_DESCRIPTION
  "Rebuilds the mail directories that KOVA.CTL names, on host folders (as a DOS\n emulator mounts them) and on FAT12, FAT16 and FAT32 disk images, virtual\n machine disks included, erasing old mail and unlocking lock files on the way.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libnbd is loaded when a VM disk is first opened, so the library scan does
# not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libnbd0)
# Virtual machine disks in formats other than raw go through qemu-nbd.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qemu-utils)
include(CPack)
