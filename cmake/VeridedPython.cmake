# The CPython limited API every binding target compiles against: one abi3 module serves
# every CPython >= 3.11.
set(VERIDED_PY_LIMITED_API 0x030B0000)

# verided_python_component(name SOURCES ... DEPS ... PRIVATE_DEPS ...): a component made
# like verided_component() (its own folder, staged headers, recorded for the layering
# check) that is compiled against the limited API; it and every target linking it see the
# Python headers with Py_LIMITED_API set.
function(verided_python_component name)
  verided_component(${name} ${ARGN})
  target_compile_definitions(${name} PUBLIC Py_LIMITED_API=${VERIDED_PY_LIMITED_API})
  target_include_directories(${name} PUBLIC ${Python_INCLUDE_DIRS})
endfunction()

# verided_python_module(name SOURCES ... DEPS ... [PACKAGE_DIR dir] [COMPONENT])
# Builds one abi3 extension module (CPython >= 3.11 stable ABI) into the build tree's
# import folder, under PACKAGE_DIR (for example "verided") when given. With COMPONENT the
# module's folder under src/ is treated as a component: its headers are staged (folders
# with a CMakeLists.txt of their own excepted) and DEPS are recorded for the layering check.
function(verided_python_module name)
  cmake_parse_arguments(ARG "COMPONENT" "PACKAGE_DIR" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE Py_LIMITED_API=${VERIDED_PY_LIMITED_API})
  target_include_directories(${name} PRIVATE ${Python_INCLUDE_DIRS})
  if(ARG_COMPONENT)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
    verided_stage_headers(${name} "${folder}")
    verided_register_component(${name} "${folder}" "${ARG_DEPS}")
  endif()
  set(out "${VERIDED_PY_OUT}")
  if(ARG_PACKAGE_DIR)
    set(out "${out}/${ARG_PACKAGE_DIR}")
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".abi3.so"
    LIBRARY_OUTPUT_DIRECTORY "${out}"
    CXX_VISIBILITY_PRESET hidden)
  # The interpreter provides the Python symbols at load time; everything else must resolve now.
  target_link_options(${name} PRIVATE "LINKER:--as-needed")
endfunction()

# verided_registration_list(input output): compiles a module's registration list into C++.
# The list is plain text: blank lines and lines starting with "#" are skipped, "area <word>"
# opens an area, and "<kind> <Name>" (kind class, exception or function) names one thing the
# module adds, in order. `output` receives one `Listed` initialiser per name; it is rewritten
# only when the list changes, and editing the list reruns the configuration. A line of any
# other form, or a name listed twice, stops the configuration.
function(verided_registration_list input output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  file(STRINGS "${input}" lines)
  file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${input}")
  set(rows "// Generated from ${shown} by verided_registration_list(); edit the list instead.\n")
  set(seen "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#" OR line MATCHES "^area [a-z0-9_]+$")
      continue()
    endif()
    if(NOT line MATCHES "^(class|exception|function) ([A-Za-z_][A-Za-z0-9_]*)$")
      message(FATAL_ERROR "${input}: cannot read the line \"${line}\"")
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(name IN_LIST seen)
      message(FATAL_ERROR "${input}: ${name} is listed twice")
    endif()
    list(APPEND seen "${name}")
    string(SUBSTRING "${kind}" 0 1 first)
    string(TOUPPER "${first}" first)
    string(SUBSTRING "${kind}" 1 -1 rest)
    string(APPEND rows "{EntryKind::${first}${rest}, \"${name}\"},\n")
  endforeach()
  file(CONFIGURE OUTPUT "${output}" CONTENT "${rows}" @ONLY)
endfunction()
