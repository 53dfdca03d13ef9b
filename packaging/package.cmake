# Install rules and the two Debian packages made from this tree by `make package`: `lumora`
# (the desktop app) and `lumora-relay` (the relay as a system service).
include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)
find_program(HELP2MAN help2man REQUIRED)
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)

set(pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(LUMORA_HOMEPAGE "${LUMORA_SITE}" CACHE STRING "Home page named by the packages")
set(LUMORA_MAINTAINER "Lumora developers <lumora@tarvel.invalid>" CACHE STRING
    "Maintainer of the packages")
set(LUMORA_RELAY_BIN ${CMAKE_INSTALL_FULL_BINDIR}/lumora-relay)

# systemd's own unit folder on this system (Debian 12: /lib/systemd/system) when installing
# under /usr, else beside the prefix.
set(LUMORA_UNIT_DIR "" CACHE PATH "Folder of the relay's systemd unit (empty: chosen by prefix)")
set(unit_dir ${LUMORA_UNIT_DIR})
if(NOT unit_dir AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  find_package(PkgConfig REQUIRED)
  pkg_get_variable(unit_dir systemd systemdsystemunitdir)
endif()
if(NOT unit_dir)
  set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()

# Desktop entry readers know "one main window" by the standard key from Desktop Entry 1.5 and
# by GNOME's older one; a validator that predates the standard key rejects it, so it goes in
# only where this system's validator accepts it.
set(LUMORA_SINGLE_WINDOW_KEYS "X-GNOME-SingleWindow=true")
if(DESKTOP_FILE_VALIDATE)
  file(WRITE ${pkg_out}/probe.desktop
       "[Desktop Entry]\nType=Application\nName=Probe\nExec=probe\nSingleMainWindow=true\n")
  execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${pkg_out}/probe.desktop
                  RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
  if(probe_rc EQUAL 0)
    string(PREPEND LUMORA_SINGLE_WINDOW_KEYS "SingleMainWindow=true\n")
  endif()
else()
  string(PREPEND LUMORA_SINGLE_WINDOW_KEYS "SingleMainWindow=true\n")
endif()

configure_file(${pkg_src}/com.tarvel.lumora.desktop.in ${pkg_out}/${LUMORA_APP_ID}.desktop @ONLY)
configure_file(${pkg_src}/com.tarvel.lumora.metainfo.xml.in
               ${pkg_out}/${LUMORA_APP_ID}.metainfo.xml @ONLY)
configure_file(${pkg_src}/lumora-relay.service.in ${pkg_out}/lumora-relay.service @ONLY)
configure_file(${pkg_src}/changelog.in ${pkg_out}/changelog @ONLY)

# Man pages and the changelog, compressed the way Debian keeps them (no name or time inside).
add_custom_command(
  OUTPUT ${pkg_out}/lumora-relay.1
  COMMAND ${HELP2MAN} --no-info --name "relay service for Lumora desks"
          --include ${pkg_src}/lumora-relay.h2m --output ${pkg_out}/lumora-relay.1
          $<TARGET_FILE:lumora-relay>
  DEPENDS lumora-relay ${pkg_src}/lumora-relay.h2m
  COMMENT "Writing the relay's man page from its --help")
set(pkg_gz)
foreach(pair "lumora.1=${pkg_src}/lumora.1" "lumora-relay.1=${pkg_out}/lumora-relay.1"
        "changelog=${pkg_out}/changelog")
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 from)
  add_custom_command(
    OUTPUT ${pkg_out}/${name}.gz
    COMMAND ${GZIP} -9nc ${from} > ${pkg_out}/${name}.gz
    DEPENDS ${from}
    VERBATIM)
  list(APPEND pkg_gz ${pkg_out}/${name}.gz)
endforeach()
add_custom_target(lumora_package_files ALL DEPENDS ${pkg_gz})

# --- lumora: the desktop app -------------------------------------------------------------------
install(TARGETS lumora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
install(FILES ${pkg_out}/${LUMORA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(FILES ${pkg_out}/${LUMORA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
install(DIRECTORY ${LUMORA_ICON_THEME_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        COMPONENT app FILES_MATCHING PATTERN "*.png" PATTERN "*.svg")
install(FILES ${pkg_out}/lumora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${pkg_src}/copyright ${pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumora COMPONENT app)

# --- lumora-relay: the service -----------------------------------------------------------------
install(TARGETS lumora-relay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT relay)
install(FILES ${pkg_out}/lumora-relay.service DESTINATION ${unit_dir} COMPONENT relay)
install(FILES ${pkg_out}/lumora-relay.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT relay)
install(FILES ${pkg_src}/copyright ${pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumora-relay COMPONENT relay)

# --- The Debian packages -----------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarvel)
set(CPACK_PACKAGE_CONTACT "${LUMORA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL app relay)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE lumora)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMORA_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME lumora)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_APP_DESCRIPTION "desk app for running a trading desk by colour signals
Lumora is the desktop app of a trading desk run by signals. The head of
desk invites traders with a link and sends them short signals of fixed
meaning with two key presses; each trader's copy lights up in the signal's
colour in its window, in an always-on-top orb and in the tray, and urgent
signals ring until answered. The head sets the desk's risk limits and
downloads the signal log as CSV or Excel.
.
Desks meet through a relay (the lumora-relay package) that sees only sealed,
signed records.")

set(CPACK_DEBIAN_RELAY_PACKAGE_NAME lumora-relay)
set(CPACK_DEBIAN_RELAY_PACKAGE_SECTION net)
set(CPACK_COMPONENT_RELAY_DESCRIPTION "relay service for Lumora desks
The relay every Lumora desk talks to: it stores each desk's sealed records,
numbers and stamps them with its own clock, and hands them out in answers
and on event streams. It never sees a desk's contents.
.
This package runs it as the systemd service lumora-relay.service, as a
throwaway user in a strict sandbox, listening on 127.0.0.1:8787 until an
administrator changes its flags with a drop-in.")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
    "${pkg_out}/maint/postinst;${pkg_out}/maint/prerm;${pkg_out}/maint/postrm")
foreach(script postinst prerm postrm)
  configure_file(${pkg_src}/relay-${script} ${pkg_out}/maint/${script} COPYONLY)
endforeach()

include(CPack)
