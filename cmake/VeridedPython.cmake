# verided_python_module(name SOURCES ... DEPS ... [PACKAGE_DIR dir])
# Builds one abi3 extension module (CPython >= 3.11 stable ABI) into the build tree's
# import folder, under PACKAGE_DIR (for example "verided") when given.
function(verided_python_module name)
  cmake_parse_arguments(ARG "" "PACKAGE_DIR" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE Py_LIMITED_API=0x030B0000)
  target_include_directories(${name} PRIVATE ${Python_INCLUDE_DIRS})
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
