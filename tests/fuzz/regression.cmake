# The committed fuzz corpus as a regression test of the normal build: each target's
# sources built as a plain program with a driver that feeds it every corpus file.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

add_library(quillox_fuzz_regression_support STATIC ${QUILLOX_FUZZ_DIR}/fuzz_support.cpp)
target_include_directories(quillox_fuzz_regression_support PUBLIC ${QUILLOX_FUZZ_DIR})
target_link_libraries(quillox_fuzz_regression_support PUBLIC quillox_test_support)

foreach(name ${QUILLOX_FUZZ_TARGETS})
  quillox_fuzz_sources(${name} sources)
  add_executable(fuzz_regression_${name} ${QUILLOX_FUZZ_DIR}/regression_main.cpp ${sources})
  target_link_libraries(fuzz_regression_${name} PRIVATE quillox_fuzz_regression_support)
  target_compile_options(fuzz_regression_${name} PRIVATE ${QUILLOX_WARNINGS})
  add_test(NAME fuzz_corpus_${name} COMMAND fuzz_regression_${name} ${QUILLOX_FUZZ_DIR}/corpus/${name})
endforeach()
