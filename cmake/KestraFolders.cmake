# Declaring the project's folders in one line each.
#
#   kestra_sdk_library(<name> [DEPS ...])   objects of this folder go into libKestraSDK.so
#   kestra_library(<name> [DEPS ...])       a static library of this folder (links KestraSDK)
#   kestra_tests(<name> [DEPS ...])         one test executable from the folder's *_test.cpp files
#   kestra_program(<name> <main> [DEPS ...]), kestra_bench(...), kestra_fuzz(...)
#
# Sources are the folder's *.cpp files; files ending in _test.cpp, _fuzz.cpp, _bench.cpp or
# _main.cpp are left out of the library.
#
# The build-time measures live here, so a folder declared with these functions gets them
# without a line of its own (their figures: docs/measurements.md, "Build time"):
# - Precompiled headers, compiled once and reused by every target of a kind: nlohmann-json
#   and common standard headers for libraries and programs, the same plus GoogleTest for test
#   executables. GCC takes a precompiled header only with the same -fPIC/-fPIE and the same
#   macros that its headers read, so executables are compiled with -fPIC too (Qt's targets
#   ask for it anyway) and GoogleTest's macros stay with the tests. A library that links Qt
#   gets a header set of its own with Qt's.
# - Test code is compiled with KESTRA_TEST_OPTIMIZE (-O0), its precompiled headers too (GCC
#   takes one only with the same optimisation): test executables, fuzz replay programs, and
#   the fixtures under testing/ (simulators, servers; not in a libFuzzer build, whose
#   targets run the simulators millions of times). The library and the application keep
#   the build type's flags. Fixtures and replays have a precompiled header of their own
#   (the common one at these flags): GoogleTest's would need its macros in each of them.
# - Unity builds per folder (KESTRA_UNITY, on): a target's sources are compiled in batches of
#   KESTRA_UNITY_BATCH files (KESTRA_UNITY_TEST_BATCH for test executables), each batch one
#   translation unit, so headers, the precompiled header and the templates they instantiate
#   are paid once per batch instead of once per file. Files of one target then share their
#   internal names: two anonymous-namespace `Recorder`s, or two `static hex()`, no longer
#   compile together. Rename one of them (best), or leave the file out of the batches with
#   kestra_unity_skip(<file>...) in the folder's CMakeLists.txt before the target's line; a
#   folder whose files cannot share a translation unit sets KESTRA_FOLDER_UNITY OFF there.
#   A collision stops the build with "redefinition of ..." naming both files, never
#   silently. That every file still compiles alone, without its batch (with its precompiled
#   header of standard and third-party headers only), is checked in every compile of a clang
#   build (tools/checks/FilesAlone.cpp, loaded by kestra_alone: cmake/KestraChecks.cmake), and
#   scripts/deep-check runs the suite from a build without unity.

set(KESTRA_PCH_COMMON <nlohmann/json.hpp> <string> <vector> <map> <memory> <functional>
  <optional> <mutex> <chrono> <string_view>)
set(KESTRA_PCH_QT <QApplication> <QWidget> <QPainter> <QImage> <QTimer> <QKeyEvent> <QMouseEvent>)

# The shared precompiled headers, each built by a small object library.
function(_kestra_pch_hosts)
  if(TARGET kestra_pch_common)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/kestra_pch_stub.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "int kestraPchStub() { return 0; }\n")
  add_library(kestra_pch_common OBJECT ${stub})
  target_link_libraries(kestra_pch_common PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(kestra_pch_common PRIVATE ${KESTRA_PCH_COMMON})
  add_library(kestra_pch_test OBJECT ${stub})
  target_link_libraries(kestra_pch_test PRIVATE nlohmann_json::nlohmann_json Threads::Threads GTest::gtest)
  target_precompile_headers(kestra_pch_test PRIVATE <gtest/gtest.h> ${KESTRA_PCH_COMMON})
  target_compile_options(kestra_pch_test PRIVATE ${KESTRA_TEST_OPTIMIZE})
  add_library(kestra_pch_light OBJECT ${stub})
  target_link_libraries(kestra_pch_light PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(kestra_pch_light PRIVATE ${KESTRA_PCH_COMMON})
  target_compile_options(kestra_pch_light PRIVATE ${KESTRA_TEST_OPTIMIZE})
  set_target_properties(kestra_pch_common kestra_pch_test kestra_pch_light PROPERTIES UNITY_BUILD OFF)
endfunction()

# Applies the build-time measures to a target of `kind`: lib, program, test, or light (test
# code that is not a GoogleTest executable: fuzz replays, and the fixtures under testing/).
function(_kestra_speed target kind)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/testing/" AND NOT KESTRA_FUZZ
     AND (kind STREQUAL "lib" OR kind STREQUAL "program"))
    set(kind light)
  endif()
  if(NOT kind STREQUAL "lib")
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  # The production code's compiles carry the checks by type, and every compile the check that
  # each file compiles alone (cmake/KestraChecks.cmake).
  if(kind STREQUAL "lib" OR kind STREQUAL "program")
    kestra_checked(${target})
  endif()
  kestra_alone(${target})
  if(kind STREQUAL "test" OR kind STREQUAL "light")
    target_compile_options(${target} PRIVATE ${KESTRA_TEST_OPTIMIZE})
  endif()
  if(KESTRA_PCH)
    _kestra_pch_hosts()
    get_target_property(deps ${target} LINK_LIBRARIES)
    if(kind STREQUAL "lib" AND deps MATCHES "Qt6::")
      target_precompile_headers(${target} PRIVATE ${KESTRA_PCH_COMMON} ${KESTRA_PCH_QT})
    elseif(kind STREQUAL "test")
      target_precompile_headers(${target} REUSE_FROM kestra_pch_test)
    elseif(kind STREQUAL "light")
      target_precompile_headers(${target} REUSE_FROM kestra_pch_light)
    else()
      target_precompile_headers(${target} REUSE_FROM kestra_pch_common)
    endif()
  endif()
  if(KESTRA_UNITY AND (NOT DEFINED KESTRA_FOLDER_UNITY OR KESTRA_FOLDER_UNITY))
    if(kind STREQUAL "test")
      set(batch ${KESTRA_UNITY_TEST_BATCH})
    else()
      set(batch ${KESTRA_UNITY_BATCH})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # A class of a .cpp with a member of an anonymous-namespace type is fine in its own
    # translation unit; GCC warns about it only when the .cpp is included, as here.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  else()
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
endfunction()

# Leaves these files of the current folder out of unity batches: each is compiled on its own.
# For a file whose internal names repeat another file's of the same target.
function(kestra_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# A test program that shows real windows: an X server of each test's own
# (testing/home/VirtualDisplay.h), started with the options the scripts' servers take too.
function(kestra_virtual_display target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/testing/home/VirtualDisplay.cpp)
  target_compile_definitions(${target} PRIVATE KESTRA_XVFB_OPTIONS="${CMAKE_SOURCE_DIR}/testing/home/xvfb-options")
endfunction()

function(kestra_add_folder folder)
  if(KESTRA_ONLY AND NOT folder IN_LIST KESTRA_ONLY)
    return()
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    add_subdirectory(${folder})
  endif()
endfunction()

function(_kestra_sources out)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER all EXCLUDE REGEX "_(test|fuzz|bench|main)\\.cpp$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(kestra_sdk_library name)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  _kestra_sources(srcs)
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KESTRA_BUILDING_SDK)
  target_link_libraries(${name} PUBLIC nlohmann_json::nlohmann_json Threads::Threads ${K_DEPS})
  _kestra_speed(${name} lib)
  set_property(GLOBAL APPEND PROPERTY KESTRA_SDK_OBJECTS ${name})
endfunction()

function(kestra_make_sdk)
  get_property(objs GLOBAL PROPERTY KESTRA_SDK_OBJECTS)
  add_library(KestraSDK SHARED)
  foreach(o IN LISTS objs)
    target_sources(KestraSDK PRIVATE $<TARGET_OBJECTS:${o}>)
    get_target_property(deps ${o} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(REMOVE_ITEM deps ${objs})
      target_link_libraries(KestraSDK PRIVATE ${deps})
    endif()
  endforeach()
  target_include_directories(KestraSDK PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> $<INSTALL_INTERFACE:include/KestraSDK>)
  target_link_libraries(KestraSDK PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
  set_target_properties(KestraSDK PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # The library's calls to its own functions, and its vtables' entries, are bound when it is
  # linked instead of looked up by name at start-up. Functions only: data (function-local
  # statics of inline code, static members) still resolves to one copy for the library and
  # the programs.
  target_link_options(KestraSDK PRIVATE -Wl,-Bsymbolic-functions)
endfunction()

function(kestra_library name)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  _kestra_sources(srcs)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC KestraSDK ${K_DEPS})
  _kestra_speed(${name} lib)
endfunction()

# Tests run with $XDG_RUNTIME_DIR in the build tree (mode 0700, as the XDG rules ask): what
# they and Qt put there (the shared accessory folder) neither lands in /tmp nor meets another
# build's tests, nor the user's own session.
set(KESTRA_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${KESTRA_TEST_RUNTIME_DIR})
file(CHMOD ${KESTRA_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The factor of every test's time limit (KESTRA_TEST_TIMEOUT_SCALE in CMakeLists.txt).
if(NOT KESTRA_TEST_TIMEOUT_SCALE STREQUAL "")
  set(KESTRA_TIMEOUT_FACTOR ${KESTRA_TEST_TIMEOUT_SCALE})
elseif(KESTRA_SANITIZE STREQUAL "thread")
  set(KESTRA_TIMEOUT_FACTOR 10)
elseif(KESTRA_SANITIZE OR KESTRA_FUZZ)
  set(KESTRA_TIMEOUT_FACTOR 5)
else()
  set(KESTRA_TIMEOUT_FACTOR 1)
endif()
if(NOT KESTRA_TIMEOUT_FACTOR MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "KESTRA_TEST_TIMEOUT_SCALE must be a whole number from 1, not \"${KESTRA_TEST_TIMEOUT_SCALE}\"")
endif()

# Sets <out> to a time limit of <seconds> in a plain build, scaled for this build. Every
# TIMEOUT and DISCOVERY_TIMEOUT of a test goes through it.
function(kestra_test_timeout out seconds)
  math(EXPR scaled "${seconds} * ${KESTRA_TIMEOUT_FACTOR}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# Every test CTest runs starts through the guard (testing/home/test_guard_main.cpp), given the
# test's time limit: a test whose own CPU (with the processes it waited for) is above a tenth
# of that limit fails, naming its figure, and the test runs with a $TMPDIR of its own that the
# guard removes (or, after a guard killed at the limit, the next guard). A test program's
# discovered cases reach it as their CROSSCOMPILING_EMULATOR (kestra_tests), every other test
# through kestra_add_test; scripts/check-test-timeouts (layout.TestTimeoutsScaled) fails a
# test whose command does not start with the guard and the test's own TIMEOUT.
set(KESTRA_TEST_GUARD ${CMAKE_BINARY_DIR}/testing/home/test_guard)
add_executable(test_guard ${CMAKE_SOURCE_DIR}/testing/home/test_guard_main.cpp)
target_include_directories(test_guard PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(test_guard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testing/home
  UNITY_BUILD OFF)

# A test that is not one of a test program's cases: `kestra_add_test(NAME <name> LIMIT <seconds>
# COMMAND <command> [<arg>...])` runs the command through the guard with a time limit of
# <seconds> in a plain build (scaled for this build, the test's TIMEOUT too). A target named as
# the command is given as $<TARGET_FILE:...>. Other properties: set_tests_properties.
function(kestra_add_test)
  cmake_parse_arguments(K "" "NAME;LIMIT" "COMMAND" ${ARGN})
  kestra_test_timeout(limit ${K_LIMIT})
  add_test(NAME ${K_NAME} COMMAND ${KESTRA_TEST_GUARD} --limit ${limit} -- ${K_COMMAND})
  set_tests_properties(${K_NAME} PROPERTIES TIMEOUT ${limit})
endfunction()

# A check whose work is a compile or a reading of the build's machine code (the checks' plugin
# over planted code, the library's calls): `kestra_check_in_build(NAME <test name> LIMIT
# <seconds> COMMAND <command> [<arg>...] DEPENDS <file or target>...)` makes it once in the
# build (scripts/check-record make: its verdict and what it printed kept in
# checks/<test name>.record, made again when a file of DEPENDS or one its compiles read
# changes) and adds the test <test name>, which reads the record and reports it (or, given
# TEST_COMMAND <command> [<arg>...], runs that command, which reads the record,
# checks/<test name>.record, itself). The suite's tests compute little; a compile is the
# build's work.
function(kestra_check_in_build)
  cmake_parse_arguments(K "" "NAME;LIMIT" "COMMAND;DEPENDS;TEST_COMMAND" ${ARGN})
  set(record ${CMAKE_BINARY_DIR}/checks/${K_NAME}.record)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/checks)
  add_custom_command(OUTPUT ${record}
    COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-record make ${record} -- ${K_COMMAND}
    DEPFILE ${record}.d
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-record ${K_DEPENDS}
    COMMENT "Checking: ${K_NAME}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "check_${K_NAME}" target)
  add_custom_target(${target} ALL DEPENDS ${record})
  if(NOT K_TEST_COMMAND)
    set(K_TEST_COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-record read ${record})
  endif()
  kestra_add_test(NAME ${K_NAME} LIMIT ${K_LIMIT} COMMAND ${K_TEST_COMMAND})
endfunction()

# The preload that makes reads of chosen files fail with EIO (testing/preload/ReadFails.cpp).
function(_kestra_read_fails)
  if(NOT TARGET read_fails)
    add_library(read_fails MODULE ${CMAKE_SOURCE_DIR}/testing/preload/ReadFails.cpp)
    target_link_libraries(read_fails PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

function(kestra_tests name)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  # Every test program runs with a home of its own under $TMPDIR (testing/home/TestHome.cpp),
  # and a fixture's wait that runs out fails its test (testing/home/WaitRanOut.h).
  # Its main ends the program's threads before the static objects go (testing/home/TestMain.cpp).
  # A let-go row watches the memory of what it lets go (testing/home/LetGoMemory.cpp).
  add_executable(${name}_test ${tests} ${CMAKE_SOURCE_DIR}/testing/home/TestHome.cpp
    ${CMAKE_SOURCE_DIR}/testing/home/WaitRanOut.cpp ${CMAKE_SOURCE_DIR}/testing/home/TestMain.cpp
    ${CMAKE_SOURCE_DIR}/testing/home/LetGoMemory.cpp)
  target_link_libraries(${name}_test PRIVATE KestraSDK ${K_DEPS} GTest::gtest)
  # The fixtures' real-time waits scale with the build's factor: the program hands it to its
  # tests and the programs they start (TestHome.cpp). It is not one more ENVIRONMENT entry of
  # the discovered tests: a list there splits the properties GoogleTest's discovery writes,
  # and every property after it (time limit, runtime folder, label) is lost.
  target_compile_definitions(${name}_test PRIVATE KESTRA_BUILD_WAIT_FACTOR="${KESTRA_TIMEOUT_FACTOR}")
  # A disk with a lasting read error, for a test's child process (testing/preload/ReadErrorChild.h).
  _kestra_read_fails()
  add_dependencies(${name}_test read_fails)
  target_compile_definitions(${name}_test PRIVATE READ_FAILS_LIBRARY="$<TARGET_FILE:read_fails>")
  # Each test carries its folder as a label: `ctest -L app/core` runs that area's tests.
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  kestra_test_timeout(discovery 60)
  kestra_test_timeout(limit 120)
  # The fixtures' waits last until shortly before this limit (testing/home/WaitRanOut.cpp).
  target_compile_definitions(${name}_test PRIVATE KESTRA_BUILD_TEST_TIME_LIMIT=${limit})
  _kestra_speed(${name}_test test)
  # Each discovered case runs through the guard with its time limit (KESTRA_TEST_GUARD above);
  # the discovery run after the link too.
  add_dependencies(${name}_test test_guard)
  set_target_properties(${name}_test PROPERTIES CROSSCOMPILING_EMULATOR "${KESTRA_TEST_GUARD};--limit;${limit};--")
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT ${discovery}
    PROPERTIES ENVIRONMENT "KESTRA_TEST=1"
      ENVIRONMENT_MODIFICATION "XDG_RUNTIME_DIR=set:${KESTRA_TEST_RUNTIME_DIR}"
      TIMEOUT ${limit} LABELS "${folder}")
endfunction()

# A program of the folder from <file>_main.cpp.
function(kestra_program name main)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE KestraSDK ${K_DEPS})
  _kestra_speed(${name} program)
endfunction()

# A Google Benchmark program. CI builds every one and runs it once as a quick smoke.
function(kestra_bench name file)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  add_executable(${name} ${file})
  target_link_libraries(${name} PRIVATE KestraSDK ${K_DEPS} benchmark::benchmark)
  _kestra_speed(${name} program)
  set_property(GLOBAL APPEND PROPERTY KESTRA_BENCHES ${name})
endfunction()

# A fuzz target: <file> defines LLVMFuzzerTestOneInput. Every build replays it: one program,
# fuzz_replay (FuzzReplay.cpp's main), holds every target of the folder, and CTest runs
# `fuzz_replay <name>` over the seed corpus corpus/<name>/ and the saved crash inputs
# crashes/<name>/ as the test fuzz.<name>.replay, so each run re-checks them. (One program
# instead of one per target: the targets compile in unity batches, and one link.) Each
# target's file is compiled through a small generated file that renames its entry points to
# kestraFuzz_<name>; the targets of a folder then share a batch's internal names as other
# unity batches do. With -DKESTRA_FUZZ=ON (clang) it also makes the libFuzzer program <name>.
# The target's libFuzzer options (max_len, ...) are in <name>.options beside it. A target
# whose DEPS are not built (KESTRA_ONLY, KESTRA_BUILD_APP=OFF) is left out.
function(kestra_fuzz name file)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  foreach(dep IN LISTS K_DEPS)
    if(NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(needed corpus/${name} ${name}.options)
    if(NOT EXISTS ${dir}/${needed})
      message(FATAL_ERROR "Fuzz target ${name} needs ${dir}/${needed}")
    endif()
  endforeach()
  set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/replay/${name}.cpp)
  file(CONFIGURE OUTPUT ${wrapper} CONTENT "// Generated: the fuzz target ${name} in the replay program.
#define LLVMFuzzerTestOneInput kestraFuzz_${name}
#define LLVMFuzzerInitialize kestraFuzzInit_${name}
#include \"${dir}/${file}\"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize
")
  set_property(GLOBAL APPEND PROPERTY KESTRA_FUZZ_REPLAY_NAMES ${name})
  set_property(GLOBAL APPEND PROPERTY KESTRA_FUZZ_REPLAY_SOURCES ${wrapper})
  set_property(GLOBAL APPEND PROPERTY KESTRA_FUZZ_REPLAY_DEPS ${K_DEPS})
  get_property(deferred GLOBAL PROPERTY KESTRA_FUZZ_REPLAY_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY KESTRA_FUZZ_REPLAY_DEFERRED ON)
    cmake_language(DEFER CALL _kestra_fuzz_replay_program)
  endif()
  kestra_add_test(NAME fuzz.${name}.replay LIMIT 300
    COMMAND $<TARGET_FILE:fuzz_replay> ${name} ${dir}/corpus/${name} ${dir}/crashes/${name})
  set_tests_properties(fuzz.${name}.replay PROPERTIES ENVIRONMENT "KESTRA_TEST=1"
    ENVIRONMENT_MODIFICATION "XDG_RUNTIME_DIR=set:${KESTRA_TEST_RUNTIME_DIR}" LABELS fuzz)
  set_property(GLOBAL APPEND PROPERTY KESTRA_FUZZ_TARGETS ${name})
  if(KESTRA_FUZZ)
    add_executable(${name} ${file})
    target_link_libraries(${name} PRIVATE KestraSDK ${K_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    _kestra_speed(${name} program)
  endif()
endfunction()

# The replay program of the folder's fuzz targets (called once the folder's kestra_fuzz lines
# are read): their wrapped files, a table of their entry points, and FuzzReplay.cpp's main.
function(_kestra_fuzz_replay_program)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(names GLOBAL PROPERTY KESTRA_FUZZ_REPLAY_NAMES)
  get_property(sources GLOBAL PROPERTY KESTRA_FUZZ_REPLAY_SOURCES)
  get_property(deps GLOBAL PROPERTY KESTRA_FUZZ_REPLAY_DEPS)
  set(decls "")
  set(rows "")
  foreach(name IN LISTS names)
    string(APPEND decls "extern \"C\" int kestraFuzz_${name}(const uint8_t*, size_t);\n"
      "extern \"C\" __attribute__((weak)) int kestraFuzzInit_${name}(int*, char***);\n")
    string(APPEND rows "    {\"${name}\", kestraFuzz_${name}, kestraFuzzInit_${name}},\n")
  endforeach()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/replay/FuzzReplayTargets.cpp)
  file(CONFIGURE OUTPUT ${table} CONTENT "// Generated: the fuzz targets of the replay program.
#include \"${dir}/FuzzReplay.h\"

${decls}
const std::vector<FuzzReplayTarget>& fuzzReplayTargets() {
  static const std::vector<FuzzReplayTarget> targets = {
${rows}  };
  return targets;
}
")
  add_executable(fuzz_replay ${dir}/FuzzReplay.cpp ${table} ${sources} ${CMAKE_SOURCE_DIR}/testing/home/TestHome.cpp)
  list(REMOVE_DUPLICATES deps)
  target_link_libraries(fuzz_replay PRIVATE KestraSDK ${deps})
  target_compile_definitions(fuzz_replay PRIVATE KESTRA_BUILD_WAIT_FACTOR="${KESTRA_TIMEOUT_FACTOR}")
  _kestra_speed(fuzz_replay light)
endfunction()
