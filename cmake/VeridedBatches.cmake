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

# Splits a target's sources into those compiled alone (`alone`) and the C++ sources under
# the source root that can be batched, by their path from the root (`batchable`).
function(verided_split_sources target alone batchable)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(kept "")
  set(batched "")
  foreach(s ${sources})
    get_filename_component(path "${s}" ABSOLUTE BASE_DIR "${source_dir}")
    get_source_file_property(skip "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    file(RELATIVE_PATH from_root "${PROJECT_SOURCE_DIR}" "${path}")
    if(NOT path MATCHES "\\.cpp$" OR skip OR from_root MATCHES "^\\.\\./")
      list(APPEND kept "${s}")
    else()
      list(APPEND batched "${from_root}")
    endif()
  endforeach()
  set(${alone} ${kept} PARENT_SCOPE)
  set(${batchable} ${batched} PARENT_SCOPE)
endfunction()

# Writes the batch files of `target` for `sources` (paths from the source root), at most
# VERIDED_UNITY_BATCH to a file, and returns their paths in `files`.
function(verided_write_batches target sources files)
  set(dir "${PROJECT_BINARY_DIR}/batches/${target}")
  set(written "")
  list(LENGTH sources count)
  set(first 0)
  while(first LESS count)
    list(SUBLIST sources ${first} ${VERIDED_UNITY_BATCH} batch)
    list(LENGTH written index)
    set(text "")
    foreach(rel ${batch})
      string(APPEND text "#include \"${rel}\"\n")
    endforeach()
    verided_write_if_changed("${dir}/batch_${index}.cpp" "${text}")
    list(APPEND written "${dir}/batch_${index}.cpp")
    math(EXPR first "${first} + ${VERIDED_UNITY_BATCH}")
  endwhile()
  set(${files} ${written} PARENT_SCOPE)
endfunction()

function(verided_batch_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  verided_split_sources(${target} alone batchable)
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  verided_write_batches(${target} "${batchable}" batches)
  set_property(TARGET ${target} PROPERTY SOURCES ${alone} ${batches})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()

# Batches every target of the project; called once, after all targets are defined.
function(verided_batch_all_targets)
  verided_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(t ${targets})
    verided_batch_target(${t})
  endforeach()
endfunction()
