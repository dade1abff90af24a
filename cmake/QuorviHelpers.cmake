# Shared build settings for every Quorvi target.

add_library(quorvi_warnings INTERFACE)
target_compile_options(quorvi_warnings INTERFACE -Wall -Wextra -Wpedantic)
# GCC 12 reports -Wrestrict from inside libstdc++ when a std::string is
# assigned a literal at -O2 (GCC bug 105329); it is never about our code.
target_compile_options(quorvi_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(QUORVI_WERROR)
  target_compile_options(quorvi_warnings INTERFACE -Werror)
endif()

if(QUORVI_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# quorvi_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# Registers a test executable with CTest. Labels: "unit" (runs under the
# sanitizer build too), "x11" (needs the headless desktop session),
# "browser" (needs chromium), "slow".
function(quorvi_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quorvi_warnings)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# quorvi_add_fuzzer(NAME name SOURCES ... LIBS ... [SECONDS n])
# A libFuzzer target, run by CTest over its corpus (or, with
# QUORVI_FUZZ_EXPLORE, searching for SECONDS). Only built with QUORVI_FUZZ on
# a clang build.
function(quorvi_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT QUORVI_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  # The test replays the seeds and every input found before; scripts/fuzz.sh
  # (QUORVI_FUZZ_EXPLORE) searches for new ones for the given time.
  if(QUORVI_FUZZ_EXPLORE)
    set(budget -max_total_time=${F_SECONDS})
  else()
    set(budget -runs=0)
  endif()
  add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${budget} -rss_limit_mb=2048 -timeout=10 ${corpus})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
