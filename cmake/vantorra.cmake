# Shared helpers for the project's folders.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED CONFIG)
find_package(glm REQUIRED CONFIG)

# Where res:// looks: the source tree first, then the generated assets of the build tree.
set(VT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VT_GENERATED_DIR})

# vt_library(NAME folder_lib SOURCES ... DEPS ...)
# One library per folder; every library joins the program's link list. They are shared by default:
# some two hundred test programs link the whole game, and as static copies a sanitizer build
# alone outgrows a CI machine's disk.
function(vt_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(VT_SHARED_LIBS)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY VT_GAME_LIBS ${name})
endfunction()

# vt_test(NAME exe LABEL unit SOURCES ... DEPS ...)
function(vt_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # The bound only catches a hang: a sanitizer build starts a game several times slower.
  if(VT_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 5 / 2")
  endif()
  # A test that runs two whole games holds two of the run's slots, so a parallel run does not
  # starve them.
  set(procs)
  if(name MATCHES "^test_(two_players|hostile_players)")
    set(procs PROCESSORS 2)
  endif()
  # Every test program runs in a home and user folder of its own (tests/support/test_home.cpp).
  if(NOT TARGET vt_test_home)
    add_library(vt_test_home OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_home.cpp)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vt_test_home GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE VT_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # Helper tests (suites named "...Helper") run only when another test launches them with its own
  # filter, so the lists leave them out.
  gtest_discover_tests(${name}
    TEST_FILTER "-*Helper.*"
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT} ${procs}
    # One variable only: the discovery writes each list item as its own property. Tests that open
    # windows or sound devices choose their drivers themselves.
    ENVIRONMENT "LP_NUM_THREADS=2"
    DISCOVERY_TIMEOUT 60)
endfunction()
