# The CTest labels. Every test carries one of these:
#
#   unit    quick tests, in process or a small script each: all of them in seconds
#           (ctest --preset release -L unit -j8)
#   heavy   files of a gigabyte, thread and process loads, the tool's whole script, the packages
#           built and installed
#   kill    processes killed at any moment, the target checked after each kill
#   corpus  committed corpora and generated data: the golden corpus, the fuzz corpora, the
#           translated manual pages, the code tables against iconv
#
# and every test of a Windows build carries `windows` as well (tests/windows/ and the SDK zip).
# `ctest -L unit` runs the quick ones, `ctest -LE heavy` all but the heavy ones.
#
# RAVELKIN_HEAVY_TESTS, the one switch for the heavy tests (CI turns it on), runs them at full
# size: the 1 GB line without a break, 30 s of thread load, 40 waves of processes. CTest hands it
# to them as RAVELKIN_HEAVY=1; without it they run at their everyday size, and RAVELKIN_HEAVY=1 in
# the environment turns it on for one run (ctest, or a test program run by hand).
option(RAVELKIN_HEAVY_TESTS "Run the heavy tests at full size (a 1 GB line, 30 s of load)" OFF)

# The GoogleTest suites (or single tests, Suite.Test) that are not `unit`, by label; a
# parameterised suite's instances go with it.
set(RAVELKIN_HEAVY_SUITES BoundedMemory Load Hostile.AGigabyteLineWithoutABreak
    Hostile.TenThousandIncludeLines Hostile.ALongLineWithoutABreak CutCharacter.AtEachReadBoundary)
set(RAVELKIN_KILL_SUITES Kill)
set(RAVELKIN_CORPUS_SUITES GoldenCorpus)

# ravelkin_test_label(LABEL TEST...): adds LABEL to tests made with add_test.
function(ravelkin_test_label label)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS ${label})
  if(label STREQUAL "heavy" AND RAVELKIN_HEAVY_TESTS)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION "RAVELKIN_HEAVY=set:1")
  endif()
endfunction()

# ravelkin_discover_tests(TARGET [EXCLUDE PATTERN...] [DISCOVERY_MODE MODE] [PROPERTIES ...]):
# gtest_discover_tests, once per label, each time for the suites of that label (every other
# suite is `unit`); EXCLUDE leaves out the tests that match a GoogleTest pattern.
function(ravelkin_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 _rk "" "DISCOVERY_MODE" "EXCLUDE;PROPERTIES")
  set(_rk_mode)
  if(_rk_DISCOVERY_MODE)
    set(_rk_mode DISCOVERY_MODE ${_rk_DISCOVERY_MODE})
  endif()
  set(_rk_labelled)
  foreach(_rk_label IN ITEMS heavy kill corpus unit)
    set(_rk_exclude ${_rk_EXCLUDE})
    if(_rk_label STREQUAL "unit")
      set(_rk_include "*")
      list(APPEND _rk_exclude ${_rk_labelled})
    else()
      string(TOUPPER ${_rk_label} _rk_upper)
      set(_rk_include)
      foreach(_rk_suite IN LISTS RAVELKIN_${_rk_upper}_SUITES)
        if(NOT _rk_suite MATCHES "[.]")
          string(APPEND _rk_suite ".*")
        endif()
        list(APPEND _rk_include "${_rk_suite}" "*/${_rk_suite}")
      endforeach()
      list(APPEND _rk_labelled ${_rk_include})
    endif()
    list(JOIN _rk_include ":" _rk_filter)
    if(_rk_exclude)
      list(JOIN _rk_exclude ":" _rk_negative)
      string(APPEND _rk_filter "-${_rk_negative}")
    endif()
    set(_rk_heavy)
    if(_rk_label STREQUAL "heavy" AND RAVELKIN_HEAVY_TESTS)
      set(_rk_heavy ENVIRONMENT_MODIFICATION "RAVELKIN_HEAVY=set:1")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${_rk_mode} TEST_FILTER "${_rk_filter}"
      PROPERTIES LABELS ${_rk_label} ${_rk_heavy} ${_rk_PROPERTIES})
  endforeach()
endfunction()
