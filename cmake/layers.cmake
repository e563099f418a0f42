# The libraries of the program as layers: each uses only the layers declared before it.
#
#   quillox_add_layer(<name> STATIC|INTERFACE|EXECUTABLE SOURCES <files...>
#                     [PUBLIC <libraries...>] [PRIVATE <libraries...>] [WINDOW_OPS])
#
# declares a target with its explicit source list (headers included) and its links. A link to
# a quillox_ library not declared before it stops the configuration. WINDOW_OPS marks a layer
# that defines the window operations itself (the front ends). quillox_layer_checks(), called
# once everything is declared, makes the build fail on a wrong direction:
#   - check_includes: every quoted include of a layer's files must name a header listed by the
#     layer itself or by one of the layers it uses, directly or through others;
#   - layer_check_<name>: each library linked whole into a program with only what it declares
#     (and the recording window operations where it defines none), so an undeclared use of a
#     higher layer is an undefined symbol.

set_property(GLOBAL PROPERTY QUILLOX_LAYERS "")

function(quillox_add_layer name kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WINDOW_OPS" "" "SOURCES;PUBLIC;PRIVATE")
  get_property(declared GLOBAL PROPERTY QUILLOX_LAYERS)
  set(uses "")
  foreach(library IN LISTS arg_PUBLIC arg_PRIVATE)
    if(library MATCHES "^quillox_")
      if(NOT library IN_LIST declared)
        message(FATAL_ERROR "${name} may not use ${library}: a layer uses only the layers "
                            "declared before it (${declared})")
      endif()
      list(APPEND uses ${library})
    endif()
  endforeach()

  if(kind STREQUAL "EXECUTABLE")
    add_executable(${name} ${arg_SOURCES})
  elseif(kind STREQUAL "INTERFACE")
    add_library(${name} INTERFACE ${arg_SOURCES})
  else()
    add_library(${name} ${kind} ${arg_SOURCES})
  endif()
  if(kind STREQUAL "INTERFACE")
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
  else()
    target_compile_options(${name} PRIVATE ${QUILLOX_WARNINGS} ${QUILLOX_SECTIONS})
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  endif()

  # What the layer may include: itself and everything below the layers it uses.
  set(allowed ${name})
  foreach(library IN LISTS uses)
    get_property(below GLOBAL PROPERTY QUILLOX_LAYER_${library}_ALLOWED)
    list(APPEND allowed ${below})
  endforeach()
  list(REMOVE_DUPLICATES allowed)

  set(sources "")
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    list(APPEND sources ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUILLOX_LAYERS ${name})
  set_property(GLOBAL PROPERTY QUILLOX_LAYER_${name}_KIND ${kind})
  set_property(GLOBAL PROPERTY QUILLOX_LAYER_${name}_SOURCES ${sources})
  set_property(GLOBAL PROPERTY QUILLOX_LAYER_${name}_ALLOWED ${allowed})
  set_property(GLOBAL PROPERTY QUILLOX_LAYER_${name}_WINDOW_OPS ${arg_WINDOW_OPS})
endfunction()

function(quillox_layer_checks)
  get_property(layers GLOBAL PROPERTY QUILLOX_LAYERS)
  set(table_file ${CMAKE_BINARY_DIR}/layers/table.cmake)
  set(table "# Written by cmake/layers.cmake: the layers, their sources and what each may include.\n")
  string(APPEND table "set(QUILLOX_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\n")
  string(APPEND table "set(QUILLOX_INCLUDE_ROOTS \"${CMAKE_SOURCE_DIR};${QUILLOX_GENERATED_DIR}\")\n")
  string(APPEND table "set(QUILLOX_LAYERS \"${layers}\")\n")
  set(all_sources "")
  foreach(layer IN LISTS layers)
    get_property(sources GLOBAL PROPERTY QUILLOX_LAYER_${layer}_SOURCES)
    get_property(allowed GLOBAL PROPERTY QUILLOX_LAYER_${layer}_ALLOWED)
    string(APPEND table "set(QUILLOX_LAYER_${layer}_SOURCES \"${sources}\")\n")
    string(APPEND table "set(QUILLOX_LAYER_${layer}_ALLOWED \"${allowed}\")\n")
    foreach(source IN LISTS sources)
      if(EXISTS ${source})
        list(APPEND all_sources ${source})
      endif()
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${table_file} CONTENT "${table}")

  set(stamp ${CMAKE_BINARY_DIR}/layers/includes.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTABLE=${table_file} -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${all_sources} ${table_file} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of every layer"
    VERBATIM)
  add_custom_target(check_includes ALL DEPENDS ${stamp})

  foreach(layer IN LISTS layers)
    get_property(kind GLOBAL PROPERTY QUILLOX_LAYER_${layer}_KIND)
    get_property(window_ops GLOBAL PROPERTY QUILLOX_LAYER_${layer}_WINDOW_OPS)
    if(NOT kind STREQUAL "STATIC")
      continue()
    endif()
    add_executable(layer_check_${layer} ${CMAKE_SOURCE_DIR}/cmake/layer_check_main.cpp)
    # Every member of the archive, then the archive again with what it declares.
    target_link_libraries(layer_check_${layer} PRIVATE
      -Wl,--whole-archive $<TARGET_FILE:${layer}> -Wl,--no-whole-archive ${layer})
    if(NOT window_ops)
      target_link_libraries(layer_check_${layer} PRIVATE quillox_window_ops_double)
    endif()
    set_target_properties(layer_check_${layer} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
  endforeach()
endfunction()
