# Installs the build tree's KestraSDK into a fresh prefix, then configures and builds the
# consumer project against it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DCHECK=headers] -P InstallTest.cmake
# CHECK=headers compiles every installed header alone. Otherwise the consumer program runs
# with a home of its own and must keep its settings in its own folder, none in OrvoMobile's,
# and the pkg-config file is checked.
# Each run works in a folder of its own below WORK_DIR (removed when it passes), so two
# suites over one build tree never remove each other's install.
string(TIMESTAMP stamp "%Y%m%d%H%M%S")
string(RANDOM LENGTH 8 tag)
set(WORK_DIR ${WORK_DIR}/run-${stamp}-${tag})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component Unspecified)
file(GLOB libs ${prefix}/lib*/libKestraSDK.so.*.*.* ${prefix}/lib*/*/libKestraSDK.so.*.*.*)
if(NOT libs)
  message(FATAL_ERROR "no versioned libKestraSDK.so installed under ${prefix}")
endif()

if(CHECK STREQUAL "headers")
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_BUILD_TYPE=Release -DKESTRA_CHECK_HEADERS=ON)
  message(STATUS "${last_output}")
  # One compile per core this process may run on: on a machine shared with other work, the
  # headers get their share of every core rather than of two. nproc counts the cores the
  # process is allowed (taskset, a CI runner's limit); CMake's own count is the machine's,
  # and on a 2-core share of an 8-core machine it ran four compilers a core.
  execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nproc_rc)
  if(NOT nproc_rc EQUAL 0 OR NOT cores MATCHES "^[1-9][0-9]*$")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel ${cores})
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
get_filename_component(libdir ${libs} DIRECTORY)
set(ENV{LD_LIBRARY_PATH} ${libdir})
# The program's own home: its settings go to its own folder, named after the program.
set(home ${WORK_DIR}/home)
file(MAKE_DIRECTORY ${home})
set(ENV{HOME} ${home})
set(ENV{XDG_CONFIG_HOME} ${home}/config)
set(ENV{XDG_DATA_HOME} ${home}/data)
run(${WORK_DIR}/build/consumer)
message(STATUS "${last_output}")
if(NOT EXISTS ${home}/config/consumer/defaults.json)
  message(FATAL_ERROR "the consumer's setting is not in ${home}/config/consumer/defaults.json")
endif()
file(READ ${home}/config/consumer/defaults.json stored)
if(NOT stored MATCHES "consumerSetting")
  message(FATAL_ERROR "the consumer's setting is missing from its defaults: ${stored}")
endif()
if(NOT last_output MATCHES "logs ${home}/data/consumer/")
  message(FATAL_ERROR "the SDK's logs are not in the consumer's data folder: ${last_output}")
endif()
file(GLOB_RECURSE orvo_files LIST_DIRECTORIES true ${home}/*)
list(FILTER orvo_files INCLUDE REGEX "/OrvoMobile(/|$)")
if(orvo_files)
  message(FATAL_ERROR "the consumer wrote into OrvoMobile's folders: ${orvo_files}")
endif()
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --libs --cflags KestraSDK)
if(NOT last_output MATCHES "-lKestraSDK" OR NOT last_output MATCHES "include/KestraSDK")
  message(FATAL_ERROR "pkg-config gave: ${last_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
