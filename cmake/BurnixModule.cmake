# ONLY (one regex) keeps just the matching files, EXCLUDE (regexes) drops files, so a folder can hold
# more than one library. TESTS_USE_SIMULATORS: the tests reach simulated targets by port name, so
# they are built only with the simulators and get the "sim" port scheme registered.
# One static library per folder from its sources, and one test program from its *_test.cpp files.
# Files named *_main.cpp, *_fuzz.cpp and *_window*/ *_dialog* sources are left to the folder's own rules.
function(burnix_module name)
  cmake_parse_arguments(ARG "TESTS_USE_SIMULATORS" "" "DEPS;ONLY;EXCLUDE;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_main|_fuzz)\\.cpp$")
  if(ARG_ONLY)
    list(FILTER sources INCLUDE REGEX "${ARG_ONLY}")
  endif()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(ARG_ONLY)
    list(FILTER tests INCLUDE REGEX "${ARG_ONLY}")
  endif()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "${pattern}")
  endforeach()
  if(tests AND ARG_TESTS_USE_SIMULATORS AND NOT BURNIX_SIMULATORS)
    set(tests "")
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      BURNIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" BURNIX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    if(ARG_TESTS_USE_SIMULATORS)
      target_link_libraries(${name}_tests PRIVATE burnix_simulator_ports)
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_tests_LIST)
    # Tests never see or change the settings of the user who runs them. Set by a script ctest runs
    # after the discovered tests are known: the discovery's PROPERTIES keep only the first entry of
    # a list such as this one.
    set(environment "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config")
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_environment.cmake")
    file(WRITE "${script}" "if(${name}_tests_LIST)\n"
      "  set_tests_properties(\${${name}_tests_LIST} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# A program whose main registers the simulators' port schemes (under BURNIX_SIMULATORS, which it
# sees as a definition of that name).
function(burnix_link_simulators target)
  if(BURNIX_SIMULATORS)
    target_link_libraries(${target} PRIVATE burnix_simulators)
    target_compile_definitions(${target} PRIVATE BURNIX_SIMULATORS)
  endif()
endfunction()

# libFuzzer programs, one per *_fuzz.cpp of the folder, each linked to the folder's library. Built
# only under the fuzz preset, which instruments all code (see BURNIX_FUZZ in the top CMakeLists.txt).
function(burnix_fuzzers library)
  if(NOT BURNIX_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(fuzzer ${source} NAME_WE)
    add_executable(${fuzzer} ${source})
    target_link_libraries(${fuzzer} PRIVATE ${library})
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()
