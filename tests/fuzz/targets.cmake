# The sources each fuzz target is built from, shared by the libFuzzer build (CMakeLists.txt
# here) and the corpus regression run of the normal build (regression.cmake). The targets
# themselves are listed in targets.txt, one a line, which scripts/fuzz.sh reads too.
set(QUILLOX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
file(STRINGS ${QUILLOX_FUZZ_DIR}/targets.txt QUILLOX_FUZZ_TARGETS REGEX "^[a-z_]+$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUILLOX_FUZZ_DIR}/targets.txt)

# Sets `out` to the sources of target `name` (without a main).
function(quillox_fuzz_sources name out)
  set(sources ${QUILLOX_FUZZ_DIR}/${name}_fuzz.cpp)
  if(name STREQUAL "cli_list")
    # The listing and the console pieces it uses; the window operations are the recording ones.
    foreach(file list_command cli_errors console_password console_paths console_terminal password_encoding
                 settings_file)
      list(APPEND sources ${CMAKE_SOURCE_DIR}/cli/${file}.cpp)
    endforeach()
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
