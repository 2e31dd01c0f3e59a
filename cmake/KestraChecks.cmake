# The checks that judge the production code by its types (tools/checks/KestraChecks.cpp): a
# clang plugin loaded into the build's own compiles of app/, sdk/ and platform/, so that it
# parses nothing of its own; a fault is a compile error. The door (every callback the installed
# SDK takes, held and called only through the door's types), JSON text (written only with the
# replacing error handler), the file road (files read, listed, removed and set aside only
# through platform/foundation/Files.h) and a table's rows' labels (each made for a text of any
# length, whose cut text is read whole). Its planted faults: scripts/check-by-type-test
# (layout.TypeChecksCatchEachShape); the callback types it derives: scripts/callback-types (the
# build derives them once over all the installed headers: callback-types.txt, below).
#
# clang only (the plugin is clang's), and not in a sanitizer or libFuzzer build (which lists no
# installed headers): CI's build has it; a GCC build (scripts/deep-check) does without.
# KESTRA_CHECKS=OFF leaves it out of a clang build as well.
option(KESTRA_CHECKS "Load the checks by type into the production compiles (clang)" ON)

# The door's own files, where callbacks are held and called (relative to the source tree), and
# the file road's.
set(KESTRA_DOOR_FILES platform/foundation/CallerDoor.h sdk/foundation/KXCallerDoor.h sdk/foundation/KXDelegateList.h)
set(KESTRA_ROAD_FILES platform/foundation/Files.cpp)

set(KESTRA_CHECK_FLAGS "")
if(KESTRA_CHECKS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT KESTRA_SANITIZE AND NOT KESTRA_FUZZ)
  string(REGEX MATCH "^[0-9]+" kestra_clang_major ${CMAKE_CXX_COMPILER_VERSION})
  find_path(KESTRA_CLANG_INCLUDE_DIR clang/Frontend/FrontendPluginRegistry.h
    PATHS /usr/lib/llvm-${kestra_clang_major}/include NO_DEFAULT_PATH)
  find_path(KESTRA_LLVM_INCLUDE_DIR llvm/Support/raw_ostream.h
    PATHS /usr/lib/llvm-${kestra_clang_major}/include NO_DEFAULT_PATH)
  if(NOT KESTRA_CLANG_INCLUDE_DIR OR NOT KESTRA_LLVM_INCLUDE_DIR)
    message(FATAL_ERROR "The checks by type need clang ${kestra_clang_major}'s headers "
      "(libclang-${kestra_clang_major}-dev, llvm-${kestra_clang_major}-dev: scripts/install-deps), "
      "or -DKESTRA_CHECKS=OFF")
  endif()
  add_library(kestra_checks MODULE ${CMAKE_SOURCE_DIR}/tools/checks/KestraChecks.cpp)
  target_include_directories(kestra_checks SYSTEM PRIVATE ${KESTRA_CLANG_INCLUDE_DIR} ${KESTRA_LLVM_INCLUDE_DIR})
  # As clang itself is built: without run-time type information. The plugin's symbols come
  # from the compiler that loads it.
  target_compile_options(kestra_checks PRIVATE -fno-rtti -O1)
  set_target_properties(kestra_checks PROPERTIES PREFIX "" UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools/checks)
  # The rules' source is hashed into the flags: a changed rule changes every checked compile's
  # command line, so ninja compiles them again and ccache (which hashes the command line, not
  # the plugin it loads) answers none from a compile the old rule judged.
  file(SHA1 ${CMAKE_SOURCE_DIR}/tools/checks/KestraChecks.cpp kestra_checks_hash)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/checks/KestraChecks.cpp)
  set(KESTRA_CHECK_FLAGS
    -fplugin=$<TARGET_FILE:kestra_checks>
    -fplugin-arg-kestra-rules=${kestra_checks_hash}
    -fplugin-arg-kestra-root=${CMAKE_SOURCE_DIR}
    -fplugin-arg-kestra-installed=${CMAKE_BINARY_DIR}/installed-headers.txt)
  foreach(file IN LISTS KESTRA_DOOR_FILES)
    list(APPEND KESTRA_CHECK_FLAGS -fplugin-arg-kestra-door=${file})
  endforeach()
  list(APPEND KESTRA_CHECK_FLAGS -fplugin-arg-kestra-door-rule)
  foreach(file IN LISTS KESTRA_ROAD_FILES)
    list(APPEND KESTRA_CHECK_FLAGS -fplugin-arg-kestra-road=${file})
  endforeach()
  # The callback types derived once from all the installed headers together (below), which
  # every checked compile reads: a file that does not include the header of the call that
  # takes an interface is judged by it all the same. The list is a dependency of each compile
  # (ninja compiles again when it changes; cmake/ccache-launch hashes it for ccache).
  set(KESTRA_DERIVED_TYPES ${CMAKE_BINARY_DIR}/callback-types.txt)
  set(KESTRA_LET_GO_HOLDERS ${CMAKE_BINARY_DIR}/let-go-holders.txt)
  set(KESTRA_LET_GO ${CMAKE_BINARY_DIR}/let-go.txt)
  list(APPEND KESTRA_CHECK_FLAGS -fplugin-arg-kestra-derived=${KESTRA_DERIVED_TYPES}
    "SHELL:-Xclang -fdepfile-entry=${KESTRA_DERIVED_TYPES}")
endif()

# Derives the callback types from `headers` (the installed headers, relative to the source
# tree) in one compile of them all, into KESTRA_DERIVED_TYPES; again whenever one of the
# headers it read or the plugin changes.
function(kestra_derive_callback_types headers)
  if(NOT KESTRA_CHECK_FLAGS)
    return()
  endif()
  set(unit ${CMAKE_BINARY_DIR}/callback-types.cpp)
  set(content "")
  foreach(header IN LISTS headers)
    if(header MATCHES "\\.h$")
      string(APPEND content "#include \"${header}\"\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${unit} CONTENT "${content}")
  set(doors)
  foreach(file IN LISTS KESTRA_DOOR_FILES)
    list(APPEND doors -fplugin-arg-kestra-door=${file})
  endforeach()
  # The same compile writes the holders (the classes a caller gets that call it back) for the
  # let-go list (below).
  add_custom_command(OUTPUT ${KESTRA_DERIVED_TYPES} ${KESTRA_LET_GO_HOLDERS}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}
      -fplugin=$<TARGET_FILE:kestra_checks> -fplugin-arg-kestra-root=${CMAKE_SOURCE_DIR}
      -fplugin-arg-kestra-installed=${CMAKE_BINARY_DIR}/installed-headers.txt ${doors}
      -fplugin-arg-kestra-derive-to=${KESTRA_DERIVED_TYPES}
      -fplugin-arg-kestra-derive-holders-to=${KESTRA_LET_GO_HOLDERS}
      -MD -MF ${KESTRA_DERIVED_TYPES}.d -MT ${KESTRA_DERIVED_TYPES} ${unit}
    DEPFILE ${KESTRA_DERIVED_TYPES}.d
    DEPENDS kestra_checks $<TARGET_FILE:kestra_checks> ${unit} ${CMAKE_BINARY_DIR}/installed-headers.txt
    COMMENT "Deriving the callback types of the installed headers"
    VERBATIM)
  add_custom_target(kestra_callback_types DEPENDS ${KESTRA_DERIVED_TYPES})
endfunction()

# The objects of the targets a global property lists: written to `file`, one a line, at generate
# time; `file_var` and `objects_var` name the caller's variables that get the file's path and the
# objects (generator expressions, for a command's dependencies).
function(_kestra_objects_list property file file_var objects_var)
  get_property(targets GLOBAL PROPERTY ${property})
  set(objects)
  foreach(target IN LISTS targets)
    list(APPEND objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "$<JOIN:${objects},\n>\n")
  set(${file_var} ${file} PARENT_SCOPE)
  set(${objects_var} ${objects} PARENT_SCOPE)
endfunction()

# The let-go list (scripts/let-go-list): the holders and the places each calls the caller out,
# by kind, derived once in the build from the holders above and the facts every checked compile
# of sdk/ and platform/ writes beside its object (kestra_checked); layout.LetGoRows reads it.
# Again whenever an object, the holders or the script change.
function(kestra_derive_let_go)
  if(NOT KESTRA_CHECK_FLAGS OR NOT Python3_Interpreter_FOUND)
    return()
  endif()
  _kestra_objects_list(KESTRA_LET_GO_TARGETS ${CMAKE_BINARY_DIR}/let-go-objects.txt list objects)
  add_custom_command(OUTPUT ${KESTRA_LET_GO}
    COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/let-go-list ${KESTRA_LET_GO_HOLDERS}
      ${list} ${KESTRA_LET_GO}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/let-go-list ${KESTRA_LET_GO_HOLDERS} ${list} ${objects}
    COMMENT "Deriving the let-go list: the holders and the places they call out"
    VERBATIM)
  # The planted holders' list (tools/checks/LetGoPlant.h and .cpp), for
  # layout.LetGoRowsCheckCatchesEachShape: derived here as the SDK's is, once.
  set(plant ${CMAKE_BINARY_DIR}/let-go-plant)
  set(doors)
  foreach(file IN LISTS KESTRA_DOOR_FILES)
    list(APPEND doors ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  add_custom_command(OUTPUT ${plant}/let-go.txt
    COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/let-go-plant ${CMAKE_CXX_COMPILER}
      $<TARGET_FILE:kestra_checks> ${CMAKE_SOURCE_DIR} ${plant}
    DEPENDS kestra_checks $<TARGET_FILE:kestra_checks> ${CMAKE_SOURCE_DIR}/scripts/let-go-plant
      ${CMAKE_SOURCE_DIR}/scripts/let-go-list ${CMAKE_SOURCE_DIR}/tools/checks/LetGoPlant.h
      ${CMAKE_SOURCE_DIR}/tools/checks/LetGoPlant.cpp
      ${CMAKE_SOURCE_DIR}/tools/checks/LetGoPlantWalk.h ${doors}
    COMMENT "Deriving the planted holders' let-go list"
    VERBATIM)
  add_custom_target(kestra_let_go ALL DEPENDS ${KESTRA_LET_GO} ${plant}/let-go.txt)
endfunction()

# A list of places that every checked compile of the product's libraries writes beside its
# object, joined once in the build by scripts/<joiner> into build/<list> (an object without its
# file fails there), and the same of a planted file, listed alone by scripts/<planter> into
# build/<plant> (what it includes among PLANT_DEPENDS); the target <target> makes both, again
# whenever an object, a script or a planted file changes.
function(_kestra_derive_places target list joiner plant planter)
  cmake_parse_arguments(K "" "WHAT" "PLANT_DEPENDS" ${ARGN})
  _kestra_objects_list(KESTRA_PAD_TARGETS ${CMAKE_BINARY_DIR}/${target}-objects.txt objects_list objects)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${list}
    COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/${joiner} ${objects_list}
      ${CMAKE_BINARY_DIR}/${list}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/${joiner} ${objects_list} ${objects}
    COMMENT "Deriving ${K_WHAT}"
    VERBATIM)
  set(planted)
  foreach(file IN LISTS K_PLANT_DEPENDS)
    list(APPEND planted ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${plant}
    COMMAND $<TARGET_FILE:Python3::Interpreter> ${CMAKE_SOURCE_DIR}/scripts/${planter} ${CMAKE_CXX_COMPILER}
      $<TARGET_FILE:kestra_checks> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/${plant}
    DEPENDS kestra_checks $<TARGET_FILE:kestra_checks> ${CMAKE_SOURCE_DIR}/scripts/${planter} ${planted}
    COMMENT "Deriving ${K_WHAT} of a planted file"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${CMAKE_BINARY_DIR}/${list} ${CMAKE_BINARY_DIR}/${plant})
endfunction()

# The places in the product's libraries that set the pad a text input shows (scripts/pad-places),
# and the same of a planted file (tools/checks/PadPlant.cpp); layout.PadRows and
# layout.PadRowsCheckCatchesEachShape read them.
function(kestra_derive_pads)
  if(NOT KESTRA_CHECK_FLAGS OR NOT Python3_Interpreter_FOUND)
    return()
  endif()
  _kestra_derive_places(kestra_pads pad-places.txt pad-places pad-plant.txt pad-plant
    WHAT "the places that set a text input's pad"
    PLANT_DEPENDS tools/checks/PadPlant.cpp platform/ui/TextField.h platform/ui/View.h platform/ui/NumberPad.h
      platform/ui/TextView.h platform/ui/PickerView.h)
endfunction()

# The questions of two answers in the product's libraries, each with what its "No" is declared
# to do (scripts/question-places), and the same of a planted file (tools/checks/QuestionPlant.cpp);
# layout.QuestionRows and layout.QuestionRowsCheckCatchesEachShape read them.
function(kestra_derive_questions)
  if(NOT KESTRA_CHECK_FLAGS OR NOT Python3_Interpreter_FOUND)
    return()
  endif()
  _kestra_derive_places(kestra_questions question-places.txt question-places question-plant.txt question-plant
    WHAT "the questions of two answers"
    PLANT_DEPENDS tools/checks/QuestionPlant.cpp app/core/AlertClass.h)
endfunction()

# Loads the checks into the compiles of <target>, a library or program of the production code.
function(kestra_checked target)
  if(NOT KESTRA_CHECK_FLAGS OR NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/(app|sdk|platform)(/|$)")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${KESTRA_CHECK_FLAGS})
  # Every checked compile lists the places that set a text input's pad beside its object; the
  # libraries' lists are joined (kestra_derive_pads).
  target_compile_options(${target} PRIVATE -fplugin-arg-kestra-pads)
  # ... and the questions of two answers (kestra_derive_questions joins the same libraries').
  target_compile_options(${target} PRIVATE -fplugin-arg-kestra-questions)
  get_target_property(type ${target} TYPE)
  if(type MATCHES "_LIBRARY$")
    set_property(GLOBAL APPEND PROPERTY KESTRA_PAD_TARGETS ${target})
  endif()
  # The SDK's own folders write the let-go facts beside each object (kestra_derive_let_go).
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/(sdk|platform)(/|$)")
    target_compile_options(${target} PRIVATE -fplugin-arg-kestra-places)
    set_property(GLOBAL APPEND PROPERTY KESTRA_LET_GO_TARGETS ${target})
  endif()
  # The target's compiles load the plugin, so they wait for it: a custom command's output
  # among a target's sources comes before any of its objects (a target dependency alone
  # orders only the link, and a source's OBJECT_DEPENDS does not reach a unity batch).
  set(ready ${CMAKE_CURRENT_BINARY_DIR}/${target}.checks-ready)
  add_custom_command(OUTPUT ${ready} COMMAND ${CMAKE_COMMAND} -E touch ${ready}
    DEPENDS kestra_checks $<TARGET_FILE:kestra_checks> kestra_callback_types ${KESTRA_DERIVED_TYPES} VERBATIM)
  target_sources(${target} PRIVATE ${ready})
endfunction()
