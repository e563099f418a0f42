# The fuzz targets and the sources each is built from, shared by the libFuzzer build
# (CMakeLists.txt here) and the corpus regression run of the normal build (regression.cmake).
set(QUILLOX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUILLOX_FUZZ_TARGETS bundle_reader decrypt_pass extraction quoted_paths handoff_command cli_list)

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
