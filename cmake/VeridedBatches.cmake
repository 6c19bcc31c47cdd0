# Batched compilation (a unity build of our own): each target's C++ sources are compiled
# in batches of VERIDED_UNITY_BATCH, so that headers are parsed and shared templates are
# compiled once per batch instead of once per source.
#
# CMake's own unity build writes absolute paths into its batch files, so a clone in
# another folder would miss the compiler cache on every batch. Here a batch includes its
# sources by their path from the source root ("src/engine/runtime.cpp"), found through
# the root as an include directory, which the cache rewrites relative like every other
# path: batch files are the same in every clone.
#
# A source marked SKIP_UNITY_BUILD_INCLUSION is compiled on its own.

# The targets defined in `dir` and its sub-folders.
function(verided_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    verided_targets_below("${sub}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Writes `file` only when its text changes, so that a new configuration rebuilds nothing.
function(verided_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

function(verided_batch_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(kept "")
  set(batched "")
  foreach(s ${sources})
    get_filename_component(path "${s}" ABSOLUTE BASE_DIR "${source_dir}")
    get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    file(RELATIVE_PATH from_root "${PROJECT_SOURCE_DIR}" "${path}")
    if(NOT path MATCHES "\\.cpp$" OR alone OR from_root MATCHES "^\\.\\./")
      list(APPEND kept "${s}")
    else()
      list(APPEND batched "${from_root}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(dir "${PROJECT_BINARY_DIR}/batches/${target}")
  set(index 0)
  set(text "")
  set(in_batch 0)
  foreach(rel ${batched})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL VERIDED_UNITY_BATCH)
      verided_write_if_changed("${dir}/batch_${index}.cpp" "${text}")
      list(APPEND kept "${dir}/batch_${index}.cpp")
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    verided_write_if_changed("${dir}/batch_${index}.cpp" "${text}")
    list(APPEND kept "${dir}/batch_${index}.cpp")
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()

# Batches every target of the project; called once, after all targets are defined.
function(verided_batch_all_targets)
  verided_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(t ${targets})
    verided_batch_target(${t})
  endforeach()
endfunction()
