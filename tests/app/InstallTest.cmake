# `cmake --install` into a fresh prefix, then the installed game runs from another folder on the installed
# assets (a broken installed build.json must be the one it complains about) and the server answers --help.
# cmake -DBUILD_DIR=… -DWORK=… -P InstallTest.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/elsewhere)
set(prefix ${WORK}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}/elsewhere RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(install ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()
foreach(f bin/knockabout bin/knockabout-server share/knockabout/assets/build.json)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(game ${CMAKE_COMMAND} -E env --unset=KNOCKABOUT_ASSETS ${prefix}/bin/knockabout --headless --frames 10
         --data-dir ${WORK}/data)
run(game ${game})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed game failed (${rc}):\n${out}${err}")
endif()

run(server ${prefix}/bin/knockabout-server --help)
if(NOT rc EQUAL 0 OR NOT out MATCHES "[Uu]sage: knockabout-server")
  message(FATAL_ERROR "knockabout-server --help failed (${rc}):\n${out}${err}")
endif()

# Proof that the installed copy is the one read, not the source tree's.
file(WRITE ${prefix}/share/knockabout/assets/build.json "{")
run(game ${game})
string(FIND "${err}" "${prefix}/share/knockabout/assets" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the installed game did not read the installed assets (${rc}):\n${out}${err}")
endif()
file(REMOVE_RECURSE ${WORK})
