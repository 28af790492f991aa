# Install layout and the Debian package (`cmake --install`, `make install PREFIX=…`, `make package`).
#   <prefix>/bin/knockabout, <prefix>/bin/knockabout-server
#   <prefix>/share/knockabout/assets/…
# The game looks for its assets relative to its own executable, so the same binaries work from any prefix,
# a DESTDIR staging folder or the .deb.
include(GNUInstallDirs)

set(KA_INSTALL_ASSETS_DIR ${CMAKE_INSTALL_DATADIR}/knockabout/assets)
file(RELATIVE_PATH ka_assets_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/knockabout/assets)
target_compile_definitions(ka_app PRIVATE KA_ASSETS_FROM_BIN_DIR="${ka_assets_from_bin}")

install(TARGETS knockabout knockabout-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${KA_ASSETS_DIR}/ DESTINATION ${KA_INSTALL_ASSETS_DIR})

# ---- Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME knockabout)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Knockabout developers <knockabout@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Online party game of obstacle-course races for up to twelve players")
set(CPACK_PACKAGE_DESCRIPTION "Knockabout: short rounds of races, falling tiles and team football, with bots,\n\
a built-in room server for local play and the standalone knockabout-server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# Runtime packages of the linked libraries on Debian 12, as dpkg-shlibdeps reports them for both
# executables (check again after adding a library: `dpkg-shlibdeps -O` on the binaries, or `dpkg -S` on
# the .so files that `readelf -d` lists as NEEDED).
set(ka_depends
  "libc6 (>= 2.35)" "libgcc-s1 (>= 3.0)" "libstdc++6 (>= 11)"
  "libbullet3.24 (>= 3.24+dfsg)" "libenet7" "libsqlite3-0 (>= 3.8.7)")
if(KNOCKABOUT_RENDER)
  # libepoxy and SDL2 open the OpenGL library at run time, so it is not a NEEDED entry.
  list(APPEND ka_depends "libsdl2-2.0-0 (>= 2.0.18)" "libsdl2-mixer-2.0-0 (>= 2.6.0)" "libepoxy0 (>= 1.0)" "libgl1")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
endif()
list(JOIN ka_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
