# The installed application under a prefix, and the Debian package CPack
# builds from the same rules:
#   bin/vesk                                   the executable (the page is embedded)
#   share/vesk/tray/, share/vesk/linux/scripts/  its resources, found relative to bin/
#   libexec/vesk/vesk_service.sh               the service script, root-owned, 0755
#   lib/<arch>/vesk/web-extensions/            the web extension WebKit loads into the window's web process
#   share/applications, share/metainfo, share/icons/hicolor
#   share/doc/vesk, share/man/man1
# and the package's maintainer scripts: the prerm stops the accounts' cores
# and removes the set-up helper's sudoers fragments, the postrm on purge
# /var/lib/vesk, and the postinst the mark of a removal that did not end.
include(GNUInstallDirs)

set(VESK_PACKAGE_MAINTAINER "Vesk <packages@vesk.app>" CACHE STRING "Maintainer named in the Debian package")
set(linux_dir ${PROJECT_SOURCE_DIR}/resources/linux)
set(package_dir ${PROJECT_BINARY_DIR}/package)
set(vesk_datadir ${CMAKE_INSTALL_DATADIR}/vesk)

install(TARGETS vesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vesk_web_extension LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vesk/web-extensions
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/tray/ DESTINATION ${vesk_datadir}/tray
        FILES_MATCHING PATTERN "*.png")
install(PROGRAMS ${linux_dir}/scripts/vesk_service.sh DESTINATION ${vesk_datadir}/linux/scripts)
install(PROGRAMS ${linux_dir}/scripts/vesk_service.sh DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vesk)
# The set-up's root helper and its polkit action.
if(EXISTS ${linux_dir}/scripts/vesk-setup)
  install(PROGRAMS ${linux_dir}/scripts/vesk-setup DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vesk)
endif()
if(EXISTS ${linux_dir}/polkit/app.vesk.client.policy)
  install(FILES ${linux_dir}/polkit/app.vesk.client.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()

# The launcher entry, the AppStream metainfo and the application icon.
install(FILES ${linux_dir}/app.vesk.client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${linux_dir}/app.vesk.client.metainfo.xml ${package_dir}/app.vesk.client.metainfo.xml @ONLY)
install(FILES ${package_dir}/app.vesk.client.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(icon_svg ${linux_dir}/icons/app.vesk.client.svg)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_pngs)
foreach(size 16 24 32 48 64 128 256 512)
  set(png ${package_dir}/icons/${size}x${size}/app.vesk.client.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Rendering the ${size}x${size} application icon"
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual page and Debian's documentation files: the copyright, the
# changelog, both compressed as Debian wants them (gzip -9 -n, no time
# stamp).
configure_file(${linux_dir}/package/changelog.in ${package_dir}/changelog @ONLY)
configure_file(${linux_dir}/package/vesk.1 ${package_dir}/vesk.1 @ONLY)
find_program(GZIP gzip REQUIRED)
foreach(doc changelog vesk.1)
  add_custom_command(
    OUTPUT ${package_dir}/${doc}.gz
    COMMAND ${GZIP} -9 -n -f -k ${package_dir}/${doc}
    DEPENDS ${package_dir}/${doc}
    VERBATIM)
endforeach()
add_custom_target(vesk_package_files ALL DEPENDS ${icon_pngs} ${package_dir}/changelog.gz ${package_dir}/vesk.1.gz)
install(FILES ${package_dir}/vesk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${linux_dir}/package/copyright ${package_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maintainer scripts, each a whole script with the sudoers fragment
# functions written into it: a postrm runs once the package's files are
# gone, so it cannot read them from one.
set(fragments_sh ${linux_dir}/package/sudoers-fragments.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fragments_sh})
file(READ ${fragments_sh} VESK_SUDOERS_FRAGMENTS)
foreach(script prerm postrm postinst)
  configure_file(${linux_dir}/package/${script}.in ${package_dir}/maintainer/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR Vesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VESK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop proxy client for a Vesk account")
set(CPACK_PACKAGE_DESCRIPTION
    "Vesk connects this computer through the proxy nodes of a Vesk account.\n"
    "It fetches the account, its traffic quota and its nodes from the account\n"
    "service, and runs the mihomo proxy core in TUN mode, with a window for the\n"
    "account and the connection and a tray icon.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the executable links, through dpkg-shlibdeps, and the
# programs the set-up and the service script run.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sudo, pkexec, util-linux (>= 2.31)")
# A font with Chinese glyphs, so that the Chinese interface never draws boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_dir}/maintainer/prerm ${package_dir}/maintainer/postrm
    ${package_dir}/maintainer/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
