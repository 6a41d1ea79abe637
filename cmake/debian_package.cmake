# The Debian package (`./dev package`): CPack's DEB generator packs what `cmake --install`
# puts in /usr, plus the documents Debian asks of every package: a manual page, the
# changelog and the copyright file.

set(PALLIMOR_MAINTAINER "Pallimor maintainers <maintainers@pallimor.example>" CACHE STRING
    "The package's maintainer, as Debian writes it: Name <address>")

# The changelog's newest entry is this version: a new version needs its entry first.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/data/debian/changelog PALLIMOR_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT PALLIMOR_CHANGELOG_TOP MATCHES "^pallimor \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "data/debian/changelog starts with \"${PALLIMOR_CHANGELOG_TOP}\": "
                      "add an entry for version ${PROJECT_VERSION} at its top")
endif()

set(PALLIMOR_DOCS ${CMAKE_CURRENT_BINARY_DIR}/docs)
configure_file(data/pallimor.1.in ${PALLIMOR_DOCS}/pallimor.1 @ONLY)
set(PALLIMOR_PACKED_DOCS)
foreach(source ${PALLIMOR_DOCS}/pallimor.1 ${CMAKE_CURRENT_SOURCE_DIR}/data/debian/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${PALLIMOR_DOCS}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${PALLIMOR_DOCS}/${name}.gz
      -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake
    VERBATIM)
  list(APPEND PALLIMOR_PACKED_DOCS ${PALLIMOR_DOCS}/${name}.gz)
endforeach()
add_custom_target(pallimor_docs ALL DEPENDS ${PALLIMOR_PACKED_DOCS})
install(FILES ${PALLIMOR_DOCS}/pallimor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A package without a Debian revision is native: its changelog is plain changelog.gz.
install(FILES ${PALLIMOR_DOCS}/changelog.gz data/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pallimor)
set(CPACK_PACKAGE_CONTACT ${PALLIMOR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "touch control panel for this computer on a phone or tablet")
# Lines as the control file shows them (CPack indents them), each shorter than 80.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Turns an old phone or tablet on the same Wi-Fi into a touch control panel"
  "for this computer: an app launcher, what the music player is playing,"
  "network and battery statistics, voice notes turned into text, and the"
  "phone's camera and microphone relayed to the computer."
  ""
  "The phone opens one web page that the program serves on the local network;"
  "one random access code guards it. A tray icon, or a window where the"
  "desktop has no tray, shows the page's link as a QR code.")
# Staged with DESTDIR, so the install sees /usr as its prefix: the desktop entry names
# /usr/bin/pallimor, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries it links, as dpkg-shlibdeps finds them; then what it loads or runs by
# name: Qt's SVG plugins draw the apps' icons, and the openssl tool makes certificates.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssl, libqt6svg6")
# Voice notes in text, the speed test and batteries through UPower: each feature says
# what it misses when these are absent.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pocketsphinx-en-us, speedtest-cli, upower")
include(CPack)
