# Helpers for the programs around Tarnwick: tests, benchmarks and fuzz targets.

# tarnwick_require(TARGET dependency ...)
# Stops the configure when a dependency of TARGET is not built in this
# configuration, rather than leaving TARGET out without a word.
function(tarnwick_require target)
  foreach(dep ${ARGN})
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${target} needs ${dep}, which this configuration does not build")
    endif()
  endforeach()
endfunction()

# tarnwick_program(NAME SOURCES a.cpp ... LIBS lib ...): the part all three share.
function(tarnwick_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  tarnwick_require(${name} ${P_LIBS})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
endfunction()

# tarnwick_test(NAME SOURCES a.cpp ... LIBS lib ... [LABELS label ...] [TIMEOUT seconds]
#               [HABITS habit ...])
# One QtTest program per test; every test runs with the offscreen platform so that
# widget tests need no display. With HABITS, the program runs once more for each
# habit of the emulated access point named (NAME-habit, with TARNWICK_AP_HABIT set).
function(tarnwick_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;HABITS" ${ARGN})
  tarnwick_program(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS} tarnwick_testsupport_core Qt6::Test)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(runs ${name})
  foreach(habit ${T_HABITS})
    list(APPEND runs ${name}-${habit})
  endforeach()
  foreach(run ${runs})
    # QtTest reports go to standard error: tests capture standard output.
    add_test(NAME ${run} COMMAND ${name} -o /dev/stderr,txt)
    set(environment "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0")
    if(NOT run STREQUAL name)
      string(REPLACE "${name}-" "" habit ${run})
      list(APPEND environment "TARNWICK_AP_HABIT=${habit}")
    endif()
    set_tests_properties(${run} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
      set_tests_properties(${run} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
endfunction()

# tarnwick_bench(NAME SOURCES a.cpp ... LIBS lib ...)
# A benchmark prints figures; it is never part of the test run.
function(tarnwick_bench name)
  tarnwick_program(${name} ${ARGN})
endfunction()

# tarnwick_fuzzer(NAME SOURCES a.cpp ... LIBS lib ... [INCLUDES dir ...])
# A libFuzzer target: the fuzzer's own main is linked in here.
function(tarnwick_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  tarnwick_program(${name} SOURCES ${F_SOURCES} LIBS ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(F_INCLUDES)
    target_include_directories(${name} PRIVATE ${F_INCLUDES})
  endif()
endfunction()
