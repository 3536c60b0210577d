# The sanitizer runs of a plain build.  Two build trees of this same source,
# <build>/sanitized-thread (KORVAIN_SANITIZER=thread) and
# <build>/sanitized-address (address,undefined), are configured and built as
# part of this build -- only the programs named below -- and their programs
# run as this tree's tests labelled "sanitizer".
option(KORVAIN_SANITIZER_RUNS "Build sanitized trees and run their programs as tests" ON)
if(KORVAIN_SANITIZER OR NOT KORVAIN_SANITIZER_RUNS)
  return()
endif()
include(ExternalProject)

# korvain_sanitized_tree(<kind> <sanitizers> <targets>...)
function(korvain_sanitized_tree kind sanitizers)
  set(dir ${CMAKE_BINARY_DIR}/sanitized-${kind})
  if(CMAKE_GENERATOR MATCHES "Make")
    set(build $(MAKE) ${ARGN})  # shares this build's job slots
  else()
    set(build ${CMAKE_COMMAND} --build . --target ${ARGN})
  endif()
  ExternalProject_Add(korvain_sanitized_${kind}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${dir}
    PREFIX ${CMAKE_BINARY_DIR}/sanitized-${kind}-steps
    # -O1 and line tables only: what a sanitizer's report needs, at about
    # three quarters of the compile time of -O2 with full debug information.
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
               "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
               -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
               -DKORVAIN_SANITIZER=${sanitizers}
               -DKORVAIN_BUILD_BENCH=OFF
    BUILD_COMMAND ${build}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endfunction()

korvain_sanitized_tree(thread thread j2534_concurrency passthru_trace_concurrency relay_exit_test
                       mapping_client_test companion_tests)
korvain_sanitized_tree(address address,undefined j2534_concurrency passthru_trace_concurrency
                       airtuner_tests airtuner_text_tests korvain_window_tests app_core_tests
                       relay_exit_test mapping_client_test)

# korvain_sanitized_run(<test> <kind> <program> [args...])
function(korvain_sanitized_run name kind program)
  set(bin ${CMAKE_BINARY_DIR}/sanitized-${kind}/bin)
  add_test(NAME ${name} COMMAND ${KORVAIN_TEST_LAUNCHER} ${bin}/${program} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 180 LABELS sanitizer
                       ENVIRONMENT "KORVAIN_BIN_DIR=${bin};${KORVAIN_SANITIZER_ENV}")
endfunction()

foreach(kind thread address)
  korvain_sanitized_run(j2534_concurrency_${kind} ${kind} j2534_concurrency)
  korvain_sanitized_run(passthru_trace_concurrency_${kind} ${kind} passthru_trace_concurrency)
  # Exit with a relay library loaded, and after unloading one.
  korvain_sanitized_run(relay_exit_test_${kind} ${kind} relay_exit_test)
  # The lookup programs (built with the test) against every hostile peer, at
  # a sanitized build's pace: one request each, and its own reason.
  korvain_sanitized_run(lookup_programs_${kind} ${kind} mapping_client_test
                        --gtest_filter=MappingClientBounds.LookupProgramsEndWithinTheDeadline)
endforeach()
# The service's inbox: its workers, their holders and the stop, beside
# stalled and refused hand-overs (the huge one's pace only in the plain
# build), and the driver-package kinds served side by side.
korvain_sanitized_run(companion_inbox_tests_thread thread companion_tests
                      --gtest_filter=CompanionInboxTest.*:DriverPackageRequestsTest.*:-*HugeSparse*)
# The slow time-limit cases of Airtuner run only in the plain build.
korvain_sanitized_run(airtuner_tests_address address airtuner_tests
                      --gtest_filter=-*Silent*:*WithoutSeed*)
korvain_sanitized_run(airtuner_text_tests_address address airtuner_text_tests)
# Zip and 7-Zip extraction of hostile archives (item names past any buffer).
korvain_sanitized_run(app_core_tests_address address app_core_tests --gtest_filter=Unzip*)
# The main window's teardown while its threads and workers run, its status
# page, its relay-client poll, its VCI tools and list, the remote page's
# sessions, relay keeper, codes and records, and its WiFi page (offscreen).
# They run as six entries, GoogleTest's shards of the same list (each test
# in exactly one, dealt in the list's order, so the slow ones spread): one
# entry of them all took two thirds of its time-out on a quiet machine and
# nearly all of it on a busy one; a sixth of them leaves room.
set(window_tests_address_shards 6)
math(EXPR last_shard "${window_tests_address_shards} - 1")
foreach(shard RANGE ${last_shard})
  math(EXPR number "${shard} + 1")
  set(name korvain_window_tests_address_${number})
  korvain_sanitized_run(${name} address korvain_window_tests
                        --gtest_filter=*Teardown*:*StatusPage*:*SecondStart*:*Relay*:VciTools*:*RemotePage*:*VerificationCode*:*SessionRecords*:WifiPage.Scan*:WifiPage.Poll*:RouterRow.*)
  # Qt keeps some of its allocations to the end: leaks are not looked for here.
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
               "QT_QPA_PLATFORM=offscreen" "ASAN_OPTIONS=detect_leaks=0 halt_on_error=1"
               "GTEST_TOTAL_SHARDS=${window_tests_address_shards}" "GTEST_SHARD_INDEX=${shard}")
endforeach()
