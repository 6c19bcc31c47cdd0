# Compiler settings shared by every target of the project.

set(CMAKE_CXX_STANDARD 23)          # -std=c++2b on g++ 12
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Release keeps assertions: the release flags are -O2 without -DNDEBUG.
set(CMAKE_CXX_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)

# The compiler cache, shared by every clone on the machine: paths under the source root
# are hashed relative to it (a clone elsewhere hits the same entries), and the
# precompiled headers, which the build itself makes, are accepted as inputs.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_verided_ccache
      "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=true
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_verided_ccache})
  set(CMAKE_C_COMPILER_LAUNCHER ${_verided_ccache})
endif()

# mold, where the compiler can use it, links the test programs and the module several
# times faster than the system linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold VERIDED_LINKS_WITH_MOLD)
if(VERIDED_LINKS_WITH_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Every unit is compiled as threaded code (some libraries' flags bring -pthread in anyway),
# so that the one precompiled header of core is valid in every component.
add_compile_options(-pthread)
add_link_options(-pthread)
# g++ 12 reports Asio's coroutine frame allocator as a mismatched new/delete pair.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()
# Asio's coroutine support is complete on g++ 12. Asio and Beast are compiled as libraries
# of their own (src/async/asio_library.cpp, src/http/beast_library.cpp) instead of in every
# unit that includes them; the definitions must be the same in every unit of the project.
# Each thread keeps up to eight freed coroutine frames (and of each other kind of handler
# memory) for reuse instead of Asio's two: a statement nests four or five frames (the
# caller's operation, the pool's, the connection's, its answer), and with two kept each
# statement took most of them from the heap again.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE
                        BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
                        BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8)

if(VERIDED_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a build with AddressSanitizer.
if(VERIDED_TSAN)
  if(VERIDED_SANITIZE)
    message(FATAL_ERROR "VERIDED_TSAN and VERIDED_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz builds instrument every target for coverage and run them under ASan and UBSan; any
# undefined behaviour stops the run like a crash. The libraries get libFuzzer's edge
# counters and comparison traces (fuzzer-no-link); only the fuzz executables link the
# engine (fuzz/CMakeLists.txt).
if(VERIDED_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Each target's sources are compiled in batches (cmake/VeridedBatches.cmake), which halves
# the build. Names in anonymous namespaces must therefore be unique within a target.
# `make test-asan` builds one unit per source, so that a missing include still shows there.
# GCC treats a batched source as a header and warns about its anonymous-namespace types in
# coroutine frames, which is no fault here.
if(VERIDED_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# verided_component(name SOURCES ... DEPS ... PRIVATE_DEPS ...): one static library per
# component, made in the component's own folder under src/. DEPS are the components and
# libraries its public headers need, PRIVATE_DEPS what only its sources need.
#
# A component sees its own headers and those of the components it links, nothing else:
# its headers are staged as links under build/include/<name>/<folder>/, and that root is
# the component's only include directory. A sub-folder that holds a CMakeLists.txt is a
# component of its own and is not staged with its parent.
function(verided_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  add_library(${name} STATIC ${ARG_SOURCES})
  verided_stage_headers(${name} "${folder}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  verided_pch(${name})
  verided_register_component(${name} "${folder}" "${ARG_DEPS};${ARG_PRIVATE_DEPS}")
endfunction()

# Links every header of src/<folder> (sub-components excepted) into the component's own
# include root and makes that root its public include directory. Headers under an
# internal/ folder go to a second root that only the component itself sees.
function(verided_stage_headers name folder)
  set(src "${PROJECT_SOURCE_DIR}/src/${folder}")
  set(root "${PROJECT_BINARY_DIR}/include/${name}")
  set(private_root "${PROJECT_BINARY_DIR}/include/${name}.private")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${src}" "${src}/*.hpp" "${src}/*.h")
  file(REMOVE_RECURSE "${root}" "${private_root}")
  set(has_private FALSE)
  foreach(h ${headers})
    verided_owned_by_subcomponent("${src}" "${h}" owned)
    if(owned)
      continue()
    endif()
    set(into "${root}")
    if(h MATCHES "(^|/)internal/")
      set(into "${private_root}")
      set(has_private TRUE)
    endif()
    get_filename_component(dir "${into}/${folder}/${h}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(CREATE_LINK "${src}/${h}" "${into}/${folder}/${h}" SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC "${root}")
  if(has_private)
    target_include_directories(${name} PRIVATE "${private_root}")
  endif()
endfunction()

# owned is TRUE when a folder between src and the header holds a CMakeLists.txt.
function(verided_owned_by_subcomponent src header owned)
  get_filename_component(dir "${header}" DIRECTORY)
  while(dir)
    if(EXISTS "${src}/${dir}/CMakeLists.txt")
      set(${owned} TRUE PARENT_SCOPE)
      return()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${owned} FALSE PARENT_SCOPE)
endfunction()

# Records a component's folder and declared dependencies for the layering check.
function(verided_register_component name folder deps)
  set_property(GLOBAL APPEND PROPERTY VERIDED_COMPONENTS ${name})
  set_property(GLOBAL PROPERTY VERIDED_FOLDER_${name} "${folder}")
  set_property(GLOBAL PROPERTY VERIDED_DEPS_${name} "${deps}")
endfunction()

# Writes build/layers.json: every component's folder and the components it declares.
function(verided_write_layers file)
  get_property(components GLOBAL PROPERTY VERIDED_COMPONENTS)
  set(json "{")
  set(first TRUE)
  foreach(c ${components})
    get_property(folder GLOBAL PROPERTY VERIDED_FOLDER_${c})
    get_property(deps GLOBAL PROPERTY VERIDED_DEPS_${c})
    set(list "")
    foreach(d ${deps})
      if(d IN_LIST components)
        string(APPEND list "\"${d}\", ")
      endif()
    endforeach()
    string(REGEX REPLACE ", $" "" list "${list}")
    if(NOT first)
      string(APPEND json ",")
    endif()
    set(first FALSE)
    string(APPEND json "\n  \"${c}\": {\"folder\": \"${folder}\", \"deps\": [${list}]}")
  endforeach()
  string(APPEND json "\n}\n")
  file(WRITE "${file}" "${json}")
endfunction()

# Precompiled standard library and fmt headers. verided_core compiles them once; every
# other component reuses that header (the flags that decide whether GCC accepts it are
# the same project-wide), so a new component costs no precompiled header of its own.
function(verided_pch name)
  if(TARGET verided_core AND NOT name STREQUAL "verided_core")
    target_precompile_headers(${name} REUSE_FROM verided_core)
  else()
    target_precompile_headers(${name} PRIVATE
      <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex>
      <optional> <string> <string_view> <utility> <variant> <vector> <expected>
      <fmt/format.h>)
  endif()
endfunction()
