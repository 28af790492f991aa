# Every dependency comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(glm REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Bullet REQUIRED)
find_package(CLI11 REQUIRED)  # header-only; included only by the files that parse a command line
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)  # the room directory of knockabout-server

# Bullet's config exports include dirs and library names, not a target.
add_library(ka_bullet INTERFACE)
target_include_directories(ka_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIRS})
target_link_libraries(ka_bullet INTERFACE BulletDynamics BulletCollision LinearMath)

if(KNOCKABOUT_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KNOCKABOUT_BENCH)
  find_package(benchmark REQUIRED)
endif()

if(KNOCKABOUT_RENDER)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  pkg_check_modules(SDL2_MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)
  pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
endif()
