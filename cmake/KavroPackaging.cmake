# Install rules (GNUInstallDirs) and the Debian packages made with CPack:
# kavro-cli holds the command line converter and the language files, kavro the
# window program with its skin, desktop entry, icons, MIME types and metainfo.
if(NOT TARGET videoconvert)
  return()
endif()

set(kavro_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(kavro_pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(KAVRO_DESKTOP_ID org.kavro.VideoConverter)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The manual pages, made from the programs' own --help so that they keep in
# step with it, and the changelog, compressed as Debian wants them.
set(kavro_tool_env ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen)
add_custom_command(OUTPUT ${kavro_pkg_out}/videoconvert.1.gz
  COMMAND ${kavro_tool_env} ${Python3_EXECUTABLE} ${kavro_pkg_src}/help2man.py
          $<TARGET_FILE:videoconvert> videoconvert ${PROJECT_VERSION} ${kavro_pkg_out}/videoconvert.1
          "VideoConverter(1)"
  DEPENDS videoconvert ${kavro_pkg_src}/help2man.py
  COMMENT "Writing the manual page of videoconvert" VERBATIM)
add_custom_command(OUTPUT ${kavro_pkg_out}/changelog.gz
  COMMAND ${Python3_EXECUTABLE} ${kavro_pkg_src}/help2man.py --gzip ${kavro_pkg_src}/changelog
          ${kavro_pkg_out}/changelog.gz
  DEPENDS ${kavro_pkg_src}/changelog ${kavro_pkg_src}/help2man.py VERBATIM)
set(kavro_pkg_files ${kavro_pkg_out}/videoconvert.1.gz ${kavro_pkg_out}/changelog.gz)

install(TARGETS videoconvert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/src/app/lang/Lang_0.xml ${PROJECT_SOURCE_DIR}/src/app/lang/Lang_1.xml
        DESTINATION ${KAVRO_INSTALL_DATA_DIR} COMPONENT cli)
install(FILES ${kavro_pkg_out}/videoconvert.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${kavro_pkg_src}/videoconvert.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME videoconvert
        COMPONENT cli)
install(FILES ${kavro_pkg_src}/copyright ${kavro_pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kavro-cli COMPONENT cli)

if(TARGET VideoConverter AND TARGET skin)
  add_custom_command(OUTPUT ${kavro_pkg_out}/VideoConverter.1.gz
    COMMAND ${kavro_tool_env} ${Python3_EXECUTABLE} ${kavro_pkg_src}/help2man.py
            $<TARGET_FILE:VideoConverter> VideoConverter ${PROJECT_VERSION}
            ${kavro_pkg_out}/VideoConverter.1 "videoconvert(1)"
    DEPENDS VideoConverter ${kavro_pkg_src}/help2man.py
    COMMENT "Writing the manual page of VideoConverter" VERBATIM)
  # The desktop icon, painted from the skin's logo as the skin is.
  set(kavro_icons ${kavro_pkg_out}/icons)
  add_custom_command(OUTPUT ${kavro_icons}/.painted
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:ZBSkinGen> --icons ${kavro_icons} ${KAVRO_DESKTOP_ID}
    COMMAND ${CMAKE_COMMAND} -E touch ${kavro_icons}/.painted
    DEPENDS ZBSkinGen COMMENT "Painting the desktop icon" VERBATIM)
  list(APPEND kavro_pkg_files ${kavro_pkg_out}/VideoConverter.1.gz ${kavro_icons}/.painted)

  install(TARGETS VideoConverter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
  if(KAVRO_LRELEASE)
    install(FILES ${KAVRO_APP_DATA_DIR}/Qt_Lang_0.qm ${KAVRO_APP_DATA_DIR}/Qt_Lang_1.qm
            DESTINATION ${KAVRO_INSTALL_DATA_DIR} COMPONENT gui)
  endif()
  install(DIRECTORY ${KAVRO_SKIN_DIR}/ DESTINATION ${KAVRO_INSTALL_DATA_DIR}/Skin COMPONENT gui
          PATTERN ".painted" EXCLUDE)
  install(FILES ${CMAKE_BINARY_DIR}/Style.css DESTINATION ${KAVRO_INSTALL_DATA_DIR} COMPONENT gui)
  install(FILES ${kavro_pkg_src}/${KAVRO_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  install(FILES ${kavro_pkg_src}/${KAVRO_DESKTOP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
  install(FILES ${kavro_pkg_src}/kavro-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME kavro.xml COMPONENT gui)
  install(DIRECTORY ${kavro_icons}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT gui
          PATTERN ".painted" EXCLUDE)
  install(FILES ${kavro_pkg_out}/VideoConverter.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT gui)
  install(FILES ${kavro_pkg_src}/copyright ${kavro_pkg_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kavro COMPONENT gui)
endif()
add_custom_target(packaging_files ALL DEPENDS ${kavro_pkg_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavro)
set(CPACK_PACKAGE_VENDOR "Kavro developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kavro developers <kavro@kavro.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(TARGET VideoConverter AND TARGET skin)
  set(CPACK_COMPONENTS_ALL cli gui)
else()
  set(CPACK_COMPONENTS_ALL cli)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE kavro)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME kavro-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION "surveillance video converter (command line)
The videoconvert program converts recordings of surveillance recorders and
cameras into MP4, AVI, ASF, FLV, PS, TS or JQV files, in batches, with the
conversion engine of the desktop program. It needs no graphical libraries.
.
This package also holds the language files that both programs read.")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS bash-completion)
# libavcodec is opened by its run-time name when sound is coded, so the
# linker's list (and dpkg-shlibdeps) does not see it: name its package.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(KAVRO_PKG_AVCODEC QUIET libavcodec)
endif()
if(KAVRO_PKG_AVCODEC_VERSION MATCHES "^([0-9]+)\\.")
  set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libavcodec${CMAKE_MATCH_1}")
endif()
set(CPACK_DEBIAN_GUI_PACKAGE_NAME kavro)
set(CPACK_DEBIAN_GUI_DESCRIPTION "surveillance video converter (desktop program)
VideoConverter converts recordings of surveillance recorders and cameras into
MP4, AVI, ASF, FLV, PS, TS or JQV files in a window: it detects some forty
recording, container and raw stream formats by their bytes and recovers
recordings cut before their index.")
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "kavro-cli (= ${PROJECT_VERSION})")
# include(CPack) would add a target named "package", which is the packager
# library's name: its configuration is written here instead, for
# `cpack --config KavroCPackConfig.cmake` (scripts/package.sh).
set(CPACK_CMAKE_GENERATOR ${CMAKE_GENERATOR})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_SYSTEM_NAME Linux)
set(CPACK_PACKAGE_FILE_NAME kavro-${PROJECT_VERSION}-Linux)
set(CPACK_PACKAGE_INSTALL_DIRECTORY kavro)
set(CPACK_PACKAGE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_DESCRIPTION "Converts recordings of surveillance recorders and cameras.")
set(CPACK_BUILD_CONFIG ${CMAKE_BUILD_TYPE})
set(kavro_cpack "")
get_cmake_property(kavro_vars VARIABLES)
foreach(var ${kavro_vars})
  if(var MATCHES "^CPACK_")
    string(APPEND kavro_cpack "set(${var} [==[${${var}}]==])\n")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/KavroCPackConfig.cmake "${kavro_cpack}")
