# Helpers shared by every layer's CMakeLists.

# The larger libraries and every test program compile their sources in batches: their files
# share most of their headers (Qt, QCoro, the schema, GoogleTest), which then are parsed and their
# inline code generated once per batch instead of once per file; a cold build takes about half
# the time. The files listed here define file-local helpers under the same names as a neighbour
# in their target and are compiled on their own.
set(PALOMET_SOURCES_OUTSIDE_BATCHES
  app/services/DisplayNames.cpp
  protocol/client/GMClientGaia.cpp
  protocol/client/MediaHandlerDownload.cpp
  tests/extension/PushConnectorTest.cpp
  tests/fakes/SimulatedPhoneUpdates.cpp
  tests/app/LinkPreviewParsingTest.cpp
  tests/app/PMAppModelSendingTest.cpp
  tests/app/PMAppModelStartupTest.cpp
  tests/app/PMCacheStoreTest.cpp
  tests/app/PushRelayClientTest.cpp
  tests/client/GaiaPairingMessagesTest.cpp
  tests/platform/FreedesktopNotificationCenterDBusTest.cpp
  tests/platform/PortalFileChooserDBusTest.cpp
  tests/realtime/LongPollStreamParserTest.cpp)

# palomet_compile_in_batches(<target>): see above. Call it after the target has all its sources.
# PALOMET_BATCHES=OFF compiles every file on its own: slower from cold, but a change rebuilds only
# its file, and ccache can share objects between checkouts at different paths (a batch includes
# its sources by absolute path).
option(PALOMET_BATCHES "Compile the larger targets in batches" ON)
function(palomet_compile_in_batches target)
  if(NOT PALOMET_BATCHES)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A test fixture in an unnamed namespace is one per file as written; in a batch GCC would warn
  # that the test classes deriving from it have internal linkage, once per test.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_source IN LISTS _sources)
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_dir})
    file(RELATIVE_PATH _path ${PROJECT_SOURCE_DIR} ${_path})
    if(_path IN_LIST PALOMET_SOURCES_OUTSIDE_BATCHES)
      set_source_files_properties(${_source} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# A test registered with add_test runs its command through this, for the same scratch home.
set(PALOMET_SCRATCH_HOME ${PROJECT_SOURCE_DIR}/tests/support/with-scratch-home)

# The leak check's extra line for the programs that show Qt Quick's images and icons in a window
# (palomet_add_test's LSAN_SUPPRESSIONS); the file says why.
set(PALOMET_IMAGE_ITEMS_SUPPRESSIONS
    ${PROJECT_SOURCE_DIR}/tests/support/sanitizer/lsan-image-items.supp)

# palomet_add_test(NAME <name> LABELS <l...> SOURCES <src...> LIBS <lib...> [PRIVATE_BUS]
#                  [WRAPPER <script>] [LOCK <resource>] [TIMEOUT <seconds>]
#                  [LSAN_SUPPRESSIONS <file>])
# One GoogleTest binary; every test case becomes a CTest test carrying the labels. PRIVATE_BUS
# runs each test (and the discovery) inside its own D-Bus session with a scratch HOME; WRAPPER
# runs them through another script of tests/support (a test microphone, ...). LOCK keeps the
# binary's cases from running at the same time as any other test holding the same resource.
# Every wrapper gives the test a scratch HOME and XDG folders and ends what it left running.
# TIMEOUT only ends a hang: a window test that takes 13 s on an idle machine took 94 s in the
# sanitizer build beside other builds, so the guard leaves room for three times that. The tests
# themselves wait for events (tests/support/WaitLimits.h), never for a span of time. A binary
# whose cases do much more work than that may give its own TIMEOUT. LSAN_SUPPRESSIONS adds the
# lines of a file to scripts/lsan.supp for this binary's cases alone (and the programs they
# start): a system leak that only a frame shared with Palomet's own code can name, kept out of
# every other program.
function(palomet_add_test)
  cmake_parse_arguments(T "PRIVATE_BUS" "NAME;WRAPPER;LOCK;TIMEOUT;LSAN_SUPPRESSIONS"
                        "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} palomet_test_main GTest::gtest GTest::gmock)
  # For the check that every program lists its tests before it starts anything (tests/).
  set_property(GLOBAL APPEND PROPERTY PALOMET_TEST_PROGRAMS ${T_NAME})
  palomet_compile_in_batches(${T_NAME})
  # Every test runs with a home of its own (tests/support/with-scratch-home), as on a fresh
  # machine: gtest_discover_tests runs the binary through this property, also when not cross
  # compiling.
  set(_wrapper with-scratch-home)
  if(T_PRIVATE_BUS)
    set(_wrapper with-private-bus)
  elseif(T_WRAPPER)
    set(_wrapper ${T_WRAPPER})
  endif()
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/tests/support/${_wrapper})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  # gtest_discover_tests flattens a list given in PROPERTIES, so two labels would become one
  # label and one stray property; set the labels after discovery instead.
  set(_label_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  set(_lock "")
  if(T_LOCK)
    set(_lock " RESOURCE_LOCK ${T_LOCK}")
  endif()
  if(T_TIMEOUT)
    set(_lock "${_lock} TIMEOUT ${T_TIMEOUT}")
  endif()
  if(T_LSAN_SUPPRESSIONS AND PALOMET_SANITIZE)
    set(_project_supp ${PROJECT_SOURCE_DIR}/scripts/lsan.supp)
    get_filename_component(_own_supp ${T_LSAN_SUPPRESSIONS} ABSOLUTE
                           BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(READ ${_project_supp} _project_lines)
    file(READ ${_own_supp} _own_lines)
    set(_supp ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_lsan.supp)
    file(WRITE ${_supp} "${_project_lines}\n${_own_lines}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_project_supp} ${_own_supp})
    # Appended, so that it takes the place of the run's own suppressions while its other options
    # (a log file, the unwinder) stay.
    set(_lock "${_lock} ENVIRONMENT_MODIFICATION \"LSAN_OPTIONS=string_append::suppressions=${_supp}\"")
  endif()
  file(WRITE ${_label_file}
    "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\"${_lock})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_label_file})
endfunction()

# palomet_add_fuzz_target(NAME <name> SOURCES <src...> LIBS <lib...> CORPUS <dir> LABELS <l...>)
# In a normal build the target links a driver that replays every file of its seed corpus,
# registered as a CTest test; with PALOMET_LIBFUZZER it links libFuzzer instead.
function(palomet_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(PALOMET_LIBFUZZER)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    add_test(NAME ${F_NAME}_replay
             COMMAND ${PALOMET_SCRATCH_HOME} $<TARGET_FILE:${F_NAME}> ${F_CORPUS})
    set_tests_properties(${F_NAME}_replay PROPERTIES LABELS "fuzz;${F_LABELS}" TIMEOUT 300)
  endif()
endfunction()

# palomet_add_benchmark(NAME <name> SOURCES <src...> LIBS <lib...> [PRIVATE_BUS])
# Besides the program, a test of the label "bench" runs it once at its smallest size
# (bench/support/QuickRun.h) and checks only that every benchmark ran to its end, never a time.
# PRIVATE_BUS runs that in a private D-Bus session, for benchmarks of desktop services.
function(palomet_add_benchmark)
  cmake_parse_arguments(B "PRIVATE_BUS" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
  set(_wrapper ${PALOMET_SCRATCH_HOME})
  if(B_PRIVATE_BUS)
    set(_wrapper ${PROJECT_SOURCE_DIR}/tests/support/with-private-bus)
  endif()
  if(PALOMET_BUILD_TESTS)
    add_test(NAME ${B_NAME}_quick
             COMMAND ${_wrapper} ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${B_NAME}>
                     -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${B_NAME}_quick.json
                     -P ${PROJECT_SOURCE_DIR}/bench/CheckQuickRun.cmake)
    # Leaks are the tests' business: a benchmark program ends without taking its fixtures apart.
    set_tests_properties(${B_NAME}_quick PROPERTIES LABELS bench TIMEOUT 600 ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:new_delete_type_mismatch=0")
  endif()
endfunction()
