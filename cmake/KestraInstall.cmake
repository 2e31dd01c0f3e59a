# Installation of KestraSDK: the versioned shared library, the public headers of the SDK's
# folders (kept in their folder layout under include/KestraSDK), a CMake package
# configuration (find_package(KestraSDK) gives the target KestraSDK::KestraSDK) and a
# pkg-config file.

if(NOT TARGET KestraSDK)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KESTRA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KestraSDK)
set(KESTRA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KestraSDK)

install(TARGETS KestraSDK EXPORT KestraSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public headers: every .h and .inc of the SDK's folders but test support and the
# consumer's own folder. One list, for the install and for the headers' check below.
set(KESTRA_INSTALLED_HEADERS)
foreach(folder IN LISTS KESTRA_SDK_FOLDERS)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder} AND (NOT KESTRA_ONLY OR folder IN_LIST KESTRA_ONLY))
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
      ${CMAKE_SOURCE_DIR}/${folder}/*.h ${CMAKE_SOURCE_DIR}/${folder}/*.inc)
    list(FILTER found EXCLUDE REGEX "(TestSupport\\.h$|(^|/)install-test/)")
    list(APPEND KESTRA_INSTALLED_HEADERS ${found})
  endif()
endforeach()
list(REMOVE_DUPLICATES KESTRA_INSTALLED_HEADERS)
list(SORT KESTRA_INSTALLED_HEADERS)
foreach(header IN LISTS KESTRA_INSTALLED_HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${KESTRA_INSTALL_INCLUDEDIR}/${dir})
endforeach()

install(EXPORT KestraSDKTargets NAMESPACE KestraSDK:: DESTINATION ${KESTRA_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KestraSDKConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KestraSDKConfig.cmake INSTALL_DESTINATION ${KESTRA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KestraSDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KestraSDKConfig.cmake ${CMAKE_BINARY_DIR}/KestraSDKConfigVersion.cmake
  DESTINATION ${KESTRA_INSTALL_CMAKEDIR})

# The prefix is found from the .pc file's own place, so an install with --prefix works.
file(RELATIVE_PATH KESTRA_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${CMAKE_SOURCE_DIR}/cmake/KestraSDK.pc.in ${CMAKE_BINARY_DIR}/KestraSDK.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/KestraSDK.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Every installed header compiles on its own, with only what the package configuration
# gives a program (the installed headers, the library's public dependencies): one object
# file a header, compiled by the build's own jobs, through ccache like any other file. The
# headers are seen through a tree of links, include/KestraSDK's layout with the installed
# headers only, so that a header leaning on one that is not installed fails too; no
# precompiled header and no unity batch, either of which would bring in what the header
# forgot. The list is written to installed-headers.txt, which
# KestraSDK.InstallAndBuildConsumer compares with what the install really puts down.
if(NOT KESTRA_SANITIZE AND NOT KESTRA_FUZZ)
  set(tree ${CMAKE_BINARY_DIR}/installed-headers)
  file(REMOVE_RECURSE ${tree}/include)
  set(sources)
  set(listed "")
  foreach(header IN LISTS KESTRA_INSTALLED_HEADERS)
    get_filename_component(dir ${header} DIRECTORY)
    file(MAKE_DIRECTORY ${tree}/include/${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${tree}/include/${header} SYMBOLIC)
    string(APPEND listed "${header}\n")
    if(header MATCHES "\\.h$")
      string(MAKE_C_IDENTIFIER ${header} name)
      # Written only when its text changes, so a configure leaves the objects standing.
      file(CONFIGURE OUTPUT ${tree}/alone/${name}.cpp CONTENT "#include \"${header}\"\n")
      list(APPEND sources ${tree}/alone/${name}.cpp)
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/installed-headers.txt CONTENT "${listed}")
  kestra_derive_callback_types("${KESTRA_INSTALLED_HEADERS}")
  kestra_derive_let_go()
  kestra_derive_pads()
  kestra_derive_questions()
  # Every place in the product's libraries that sets a text input's pad has its row (a test that
  # types and pastes into the field through its screen); and that check reports each planted
  # place without one, and none of the look-alikes, on the planted file's list the build derives.
  if(TARGET kestra_pads AND NOT KESTRA_ONLY)
    kestra_add_test(NAME layout.PadRows LIMIT 60
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-pad-rows
        ${CMAKE_BINARY_DIR}/pad-places.txt ${CMAKE_BINARY_DIR} ${CMAKE_CTEST_COMMAND})
    set_tests_properties(layout.PadRows PROPERTIES LABELS layout)
    kestra_check_in_build(NAME layout.PadRowsCheckCatchesEachShape LIMIT 60
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-pad-rows-test
        ${CMAKE_BINARY_DIR}/pad-plant.txt
      DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-pad-rows-test ${CMAKE_SOURCE_DIR}/scripts/check-pad-rows
        ${CMAKE_BINARY_DIR}/pad-plant.txt)
    set_tests_properties(layout.PadRowsCheckCatchesEachShape PROPERTIES LABELS layout)
  endif()
  # Every question of two answers in the product's libraries has its row (a test that presses
  # Escape on it through its screen: the question stays or its "No" is taken, as declared); and
  # that check reports each planted question without one, and none of the look-alikes, on the
  # planted file's list the build derives.
  if(TARGET kestra_questions AND NOT KESTRA_ONLY)
    kestra_add_test(NAME layout.QuestionRows LIMIT 60
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-question-rows
        ${CMAKE_BINARY_DIR}/question-places.txt ${CMAKE_BINARY_DIR} ${CMAKE_CTEST_COMMAND})
    set_tests_properties(layout.QuestionRows PROPERTIES LABELS layout)
    kestra_check_in_build(NAME layout.QuestionRowsCheckCatchesEachShape LIMIT 60
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-question-rows-test
        ${CMAKE_BINARY_DIR}/question-plant.txt
      DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-question-rows-test ${CMAKE_SOURCE_DIR}/scripts/check-question-rows
        ${CMAKE_BINARY_DIR}/question-plant.txt)
    set_tests_properties(layout.QuestionRowsCheckCatchesEachShape PROPERTIES LABELS layout)
  endif()
  # Every holder (a class a caller gets that calls it back) has a let-go row of each kind of
  # place it calls the caller out (testing/home/LetGo.h), as the build's let-go list names them;
  # and that check reports each planted holder and kind without one, on a planted tree's list
  # the build derives too. Both read what the build derived: neither compiles. A build of some
  # folders only has some rows.
  if(TARGET kestra_let_go AND NOT KESTRA_ONLY)
    kestra_add_test(NAME layout.LetGoRows LIMIT 120
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-let-go-rows
        ${CMAKE_BINARY_DIR}/let-go.txt ${CMAKE_BINARY_DIR} ${CMAKE_CTEST_COMMAND})
    set_tests_properties(layout.LetGoRows PROPERTIES LABELS layout)
    kestra_add_test(NAME layout.LetGoRowsCheckCatchesEachShape LIMIT 60
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-let-go-rows-test
        ${CMAKE_BINARY_DIR}/let-go-plant/let-go.txt)
    set_tests_properties(layout.LetGoRowsCheckCatchesEachShape PROPERTIES LABELS layout)
    # Every place within the caller's call is reached only from public entries that hold their
    # object at their entry, or (an object owned alone) that ask its watch after each call out
    # (scripts/check-let-go-holds, over what the let-go list judged); and that check reports each
    # planted shape and none of the look-alikes. Both are made in the build; the tests read the
    # verdicts.
    kestra_check_in_build(NAME layout.LetGoHolds LIMIT 60
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-let-go-holds
        ${CMAKE_BINARY_DIR}/let-go.txt
      DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-let-go-holds ${CMAKE_BINARY_DIR}/let-go.txt)
    set_tests_properties(layout.LetGoHolds PROPERTIES LABELS layout)
    kestra_check_in_build(NAME layout.LetGoHoldsCheckCatchesEachShape LIMIT 60
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-let-go-holds-test
        ${CMAKE_BINARY_DIR}/let-go-plant/let-go.txt
      DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-let-go-holds-test ${CMAKE_SOURCE_DIR}/scripts/check-let-go-holds
        ${CMAKE_BINARY_DIR}/let-go-plant/let-go.txt)
    set_tests_properties(layout.LetGoHoldsCheckCatchesEachShape PROPERTIES LABELS layout)
    # The let-go list holds each object's facts against the functions it defines, and stops the
    # build naming a source file whose facts went missing: tried on the build's own facts with a
    # file's facts dropped from each object, one object's emptied and one's gone, and the facts
    # of an inlined lambda that makes a place dropped (held against its compile's witness).
    kestra_check_in_build(NAME layout.LetGoFactsLoseNoFile LIMIT 60
      COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/check-let-go-facts-test
        ${CMAKE_BINARY_DIR}/let-go-holders.txt ${CMAKE_BINARY_DIR}/let-go-objects.txt
        ${CMAKE_BINARY_DIR}/checks/let-go-facts
      DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-let-go-facts-test ${CMAKE_SOURCE_DIR}/scripts/let-go-list
        ${CMAKE_BINARY_DIR}/let-go.txt)
    set_tests_properties(layout.LetGoFactsLoseNoFile PROPERTIES LABELS layout)
  endif()
  list(LENGTH sources count)
  if(count LESS 100 AND NOT KESTRA_ONLY)
    message(FATAL_ERROR "only ${count} installed headers found")
  endif()
  add_library(installed_headers_alone OBJECT ${sources})
  target_include_directories(installed_headers_alone PRIVATE ${tree}/include)
  get_target_property(public_deps KestraSDK INTERFACE_LINK_LIBRARIES)
  target_link_libraries(installed_headers_alone PRIVATE ${public_deps})
  target_compile_options(installed_headers_alone PRIVATE -O0 -g0)
  set_target_properties(installed_headers_alone PROPERTIES UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON)

  # The installed SDK serves a program built against it: the build installs it into a prefix of
  # its own and builds the consumer (sdk/device/install-test) against it, once, whenever the
  # library, an installed header or the consumer changes; the test runs the consumer and reads
  # the pkg-config file. (Not under sanitizers: the consumer is built without them, and the
  # sanitizer runtime must come first in a process.)
  set(consumer ${CMAKE_SOURCE_DIR}/sdk/device/install-test)
  set(made ${CMAKE_BINARY_DIR}/sdk/device/install-test)
  list(TRANSFORM KESTRA_INSTALLED_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE installed_files)
  kestra_check_in_build(NAME KestraSDK.InstallAndBuildConsumer LIMIT 60
    COMMAND ${CMAKE_COMMAND} -DSTEP=make -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${consumer} -DWORK_DIR=${made}
      -P ${consumer}/InstallTest.cmake
    DEPENDS KestraSDK $<TARGET_FILE:KestraSDK> ${installed_files} ${CMAKE_BINARY_DIR}/installed-headers.txt
      ${CMAKE_BINARY_DIR}/KestraSDKConfig.cmake ${CMAKE_BINARY_DIR}/KestraSDKConfigVersion.cmake
      ${CMAKE_BINARY_DIR}/KestraSDK.pc ${consumer}/InstallTest.cmake ${consumer}/CMakeLists.txt ${consumer}/consumer.cpp
    TEST_COMMAND ${CMAKE_COMMAND} -DSTEP=run -DRECORD=${CMAKE_BINARY_DIR}/checks/KestraSDK.InstallAndBuildConsumer.record
      -DWORK_DIR=${made} -P ${consumer}/InstallTest.cmake)
  set_tests_properties(KestraSDK.InstallAndBuildConsumer PROPERTIES LABELS sdk/device)
endif()
