# One static library per folder and one gtest executable beside it.

# zq_add_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [SOURCES <files>...]
#                [ALONE <file name>...])
# Builds every .cpp directly in the calling folder (and the SOURCES) into a static library whose
# headers are included by file name from the folder itself. The files compile in batches like
# the test files (zq_batch_sources below), ZQ_LIBRARY_BATCH_SIZE at a time; an ALONE file
# compiles on its own.
set(ZQ_LIBRARY_BATCH_SIZE 6 CACHE STRING
  "Library files compiled together in one batch (0 or 1: none)")
function(zq_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SOURCES;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A library's own headers are part of every file of it, so only the files' own names count.
  set(ZQ_BATCH_OWN_NAMES_ONLY TRUE)
  set(ZQ_BATCH_TITLE "zq_add_library: the library files")
  zq_batch_sources(${name} ${ZQ_LIBRARY_BATCH_SIZE} sources "${ARG_ALONE}"
    ${sources} ${ARG_SOURCES})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zq_set_warnings(${name})
  zq_batch_options(${name} "${sources}")
endfunction()

# The environment of every test target of the view kit and the screens on it: Qt renders
# offscreen, screenshots land in the build folder, and LeakSanitizer skips what Qt and fontconfig
# keep from start-up to exit.
set(ZQ_UI_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "KIT_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/qt/tests/lsan.supp")

# A precompiled header of GoogleTest, GoogleMock and the common standard headers, one per test
# executable, for those who build test files one by one. Off by default: since test files compile
# in batches (below), it costs more than it saves. Measured with GCC 12, -g1, ASan and UBSan: the
# header takes 12.5 CPU-s to compile, and a batch of 8 core test files takes 24 CPU-s with it
# against 19 without (a single small test file 7.4 against 8.0; a batch of 5 slot layout tests 38
# against 34): loading the 124 MB header costs about what parsing its headers would.
option(ZQ_TEST_PCH "Precompile the headers every test file includes" OFF)
function(zq_precompile_test_headers name)
  if(ZQ_TEST_PCH)
    target_precompile_headers(${name} PRIVATE
      <gmock/gmock.h> <gtest/gtest.h>
      <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <filesystem>
      <functional> <map> <memory> <mutex> <optional> <string> <thread> <vector>)
  endif()
endfunction()

# Test files are compiled in batches: a generated file includes several of them, so the headers
# they share beyond the precompiled ones (the folder's own, its fixtures, Qt's) are parsed and
# their templates instantiated and compiled once per batch instead of once per file (test files
# were more than half of a cold build's time). Test files keep their helpers in anonymous namespaces
# under short names, so two files that define the same name at file level (as far as the patterns
# below see) go to different batches; a clash they miss is fixed by listing the file as ALONE in
# zq_add_tests. The generated file names each test file relative to the source folder (found
# through an include path the compiler cache makes relative), so a second clone compiles the same
# text and gets its batches from the cache. ZQ_TEST_BATCH_SIZE 0 or 1 compiles every file alone.
# Library files (zq_add_library) and the fuzz targets' replay are batched the same way; in a
# library only the names a file defines itself count, as its headers are every file's anyway.
set(ZQ_TEST_BATCH_SIZE 8 CACHE STRING "Test files compiled together in one batch (0 or 1: none)")
# The names a test file defines at file level (types, functions, constants and macros written from
# the first column, as the house style writes them inside an anonymous namespace) and, apart, the
# names it takes in by a using-declaration or from a header of its folder. An alias counts as
# "<name>=<what it names>" among the names and as its name among those taken in: the same alias
# twice is no clash, two aliases of one name for different types are. The enumerators of an
# unscoped enum written on one line count as names too, and a type defined inside a function or
# class (indented) as taken in: it would shadow another file's name of the same spelling.
function(zq_file_level_names source out_var used_var)
  set(identifier "[A-Za-z_][A-Za-z0-9_]*")
  file(STRINGS ${source} lines REGEX "^(#define |#include \"|[A-Za-z_]| +(struct|class) )")
  set(names "")
  set(used "")
  get_filename_component(folder ${source} DIRECTORY)
  foreach(line IN LISTS lines)
    if(line MATCHES "^(TEST|TYPED_TEST|INSTANTIATE|EXPECT|ASSERT|namespace|return|template|extern|friend|public|private|protected)")
      continue()
    elseif(line MATCHES "^using namespace ")
      continue()
    elseif(line MATCHES "^using (${identifier}) *= *(.*)$")
      set(alias ${CMAKE_MATCH_1})
      string(REGEX REPLACE "[ ;]" "" target "${CMAKE_MATCH_2}")
      list(APPEND names "${alias}=${target}")
      continue()
    elseif(line MATCHES "^enum ([A-Za-z_][A-Za-z0-9_ :]*){([^}]*)}")
      set(enumerators "${CMAKE_MATCH_2}")
      if(NOT CMAKE_MATCH_1 MATCHES "^(class|struct) ")
        string(REGEX REPLACE "=[^,]*" "" enumerators "${enumerators}")
        string(REGEX REPLACE "[ ,]+" ";" enumerators "${enumerators}")
        list(APPEND names ${enumerators})
      endif()
      continue()
    elseif(line MATCHES "^#include \"([^\"]+\\.h)\"")
      # What a test header of the folder defines counts as taken in: files including it share it.
      set(header ${folder}/${CMAKE_MATCH_1})
      if(NOT ARGN AND NOT ZQ_BATCH_OWN_NAMES_ONLY AND EXISTS ${header})
        zq_file_level_names(${header} header_names header_used HEADER)
        list(APPEND used ${header_names} ${header_used})
      endif()
      continue()
    elseif(line MATCHES "^using [A-Za-z0-9_:]*::(${identifier}) *;")
      list(APPEND used ${CMAKE_MATCH_1})
      continue()
    elseif(line MATCHES "^ +(struct|class) (${identifier})")
      # A type of a function or class: shadows a file-level name of another file (-Wshadow).
      list(APPEND used ${CMAKE_MATCH_2})
      continue()
    elseif(line MATCHES "^#define (${identifier})")
    elseif(line MATCHES "^(struct|class|union|enum|enum class|enum struct) (${identifier})[^;]*$")
      set(CMAKE_MATCH_1 ${CMAKE_MATCH_2})
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]([A-Za-z_][A-Za-z0-9_:~]*) *(\\(|=|\\{|\\[|;)")
    else()
      continue()
    endif()
    set(defined ${CMAKE_MATCH_1})
    if(NOT defined MATCHES "::")
      list(APPEND names ${defined})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out_var} ${names} PARENT_SCOPE)
  set(${used_var} ${used} PARENT_SCOPE)
endfunction()

function(zq_batch_sources name batch_size out_var exclude)
  set(sources ${ARGN})
  if(batch_size LESS_EQUAL 1)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(batched "")
  foreach(source IN LISTS sources)
    get_filename_component(file_name ${source} NAME)
    if(file_name IN_LIST exclude)
      list(APPEND result ${source})
    else()
      list(APPEND batched ${source})
    endif()
  endforeach()
  list(SORT batched)
  set(identifier "[A-Za-z_][A-Za-z0-9_]*")
  # First fit: each file joins the first batch that has room and none of its names.
  set(batches 0)
  foreach(source IN LISTS batched)
    zq_file_level_names(${source} names used)
    set(chosen "")
    set(batch 0)
    while(batch LESS batches)
      math(EXPR batch "${batch} + 1")
      list(LENGTH batch${batch}_files size)
      if(size GREATER_EQUAL batch_size)
        continue()
      endif()
      # The same using-declaration or alias in two files is no clash; one beside a definition is.
      set(shared FALSE)
      set(aliases ${batch${batch}_names})
      list(FILTER aliases INCLUDE REGEX "=")
      string(REGEX REPLACE "=[^;]*" "" alias_names "${aliases}")
      foreach(defined IN LISTS names)
        if(defined MATCHES "^(${identifier})=")
          set(alias ${CMAKE_MATCH_1})
          if(alias IN_LIST batch${batch}_names OR alias IN_LIST batch${batch}_used)
            set(shared TRUE)
          elseif(alias IN_LIST alias_names AND NOT defined IN_LIST aliases)
            set(shared TRUE)
          endif()
        elseif(defined IN_LIST batch${batch}_names OR defined IN_LIST batch${batch}_used OR
               defined IN_LIST alias_names)
          set(shared TRUE)
        endif()
      endforeach()
      foreach(defined IN LISTS used)
        if(defined IN_LIST batch${batch}_names OR defined IN_LIST alias_names)
          set(shared TRUE)
        endif()
      endforeach()
      if(NOT shared)
        set(chosen ${batch})
        break()
      endif()
    endwhile()
    if(NOT chosen)
      math(EXPR batches "${batches} + 1")
      set(chosen ${batches})
      set(batch${chosen}_files "")
      set(batch${chosen}_names "")
      set(batch${chosen}_used "")
    endif()
    list(APPEND batch${chosen}_files ${source})
    list(APPEND batch${chosen}_names ${names})
    list(APPEND batch${chosen}_used ${used})
  endforeach()
  set(batch 0)
  while(batch LESS batches)
    math(EXPR batch "${batch} + 1")
    list(LENGTH batch${batch}_files size)
    if(size EQUAL 1)
      list(APPEND result ${batch${batch}_files})
      continue()
    endif()
    if(NOT ZQ_BATCH_TITLE)
      set(ZQ_BATCH_TITLE "zq_add_tests: the test files")
    endif()
    set(content "// Generated by ${ZQ_BATCH_TITLE} of one batch of ${name}.\n")
    foreach(source IN LISTS batch${batch}_files)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      # Definitions a file needs of its own (source property ZQ_BATCH_DEFINITIONS, NAME=value).
      get_source_file_property(definitions ${source} ZQ_BATCH_DEFINITIONS)
      if(NOT definitions)
        set(definitions "")
      endif()
      foreach(definition IN LISTS definitions)
        string(REGEX REPLACE "=" " " definition "${definition}")
        string(APPEND content "#define ${definition}\n")
      endforeach()
      string(APPEND content "#include \"${relative}\"\n")
      foreach(definition IN LISTS definitions)
        string(REGEX REPLACE "=.*" "" definition "${definition}")
        string(APPEND content "#undef ${definition}\n")
      endforeach()
    endforeach()
    set(batch_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch${batch}.cpp)
    file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}")
    list(APPEND result ${batch_file})
  endwhile()
  # Batches left from a configuration with more of them.
  file(GLOB written ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/*.cpp)
  foreach(batch_file IN LISTS written)
    if(NOT batch_file IN_LIST result)
      file(REMOVE ${batch_file})
    endif()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# What a target compiling batches needs: the source folder as its last include directory (where
# the batch files find the files they include) and, under GCC, no warning for a type of an included
# file with a member from an anonymous namespace (it guards headers that several files include; a
# batch includes each file once).
function(zq_batch_options name sources)
  list(FILTER sources INCLUDE REGEX "/${name}_batches/batch[0-9]+\\.cpp$")
  if(sources)
    target_include_directories(${name} AFTER PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# One CTest entry per test suite (ON) or per test (OFF). Per suite is what CI runs: every entry
# starts a sanitized executable, which costs about 0.3 s of a core. A single test still runs with
# the executable's --gtest_filter.
option(ZQ_TESTS_PER_SUITE "Register one CTest entry per GoogleTest suite" ON)

# zq_add_tests(<name> LABEL <label> DEPS <targets>... [ENVIRONMENT <NAME=value>...]
#              [ISOLATED <suite>...] [ALONE <file name>...])
# Builds every .cpp in the calling folder's tests/ into one gtest executable, in batches except
# the ALONE files (ones whose definitions clash with another file's in one batch). The environment
# applies when CTest runs the tests, not to their listing. The ISOLATED suites keep one entry per
# test (tests that need a process of their own, or long ones worth running side by side); "*"
# isolates every suite.
function(zq_add_tests name)
  if(NOT ZQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;ENVIRONMENT;ISOLATED;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  zq_batch_sources(${name} ${ZQ_TEST_BATCH_SIZE} sources "${ARG_ALONE}" ${sources})
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  zq_batch_options(${name} "${sources}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zq_testsupport GTest::gmock GTest::gtest)
  zq_set_warnings(${name})
  zq_precompile_test_headers(${name})
  if(ZQ_TESTS_PER_SUITE)
    zq_register_suites(${name} "${ARG_LABEL}" "${ARG_ENVIRONMENT}" "${ARG_ISOLATED}")
    return()
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # The discovery script splits every property value at ";", so the environment list is set on
  # the discovered tests by a file CTest reads after them.
  if(ARG_ENVIRONMENT)
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
    file(WRITE ${environment_file}
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${ARG_ENVIRONMENT}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
  endif()
endfunction()

# The executable lists its tests once it is linked (cmake/ZqSuiteTests.cmake writes the
# entries); CTest reads the written file, or reports the executable as not built.
function(zq_register_suites name label environment isolated)
  set(directory ${CMAKE_CURRENT_BINARY_DIR})
  set(arguments_file ${directory}/${name}_suite_arguments.cmake)
  set(tests_file ${directory}/${name}_suites.cmake)
  set(include_file ${directory}/${name}_suites_include.cmake)
  file(WRITE ${arguments_file}.in
    "set(TEST_EXECUTABLE [==[$<TARGET_FILE:${name}>]==])\n"
    "set(TEST_WORKING_DIR [==[${directory}]==])\n"
    "set(TEST_FILE [==[${tests_file}]==])\n"
    "set(TEST_LABEL [==[${label}]==])\n"
    "set(TEST_ENVIRONMENT [==[${environment}]==])\n"
    "set(ISOLATED [==[${isolated}]==])\n"
    "set(TEST_TIMEOUT 60)\n")
  file(GENERATE OUTPUT ${arguments_file} INPUT ${arguments_file}.in)
  # Listed again when the executable relinks or its entries' settings change.
  add_custom_command(OUTPUT ${tests_file}
    COMMAND ${CMAKE_COMMAND} -DARGUMENTS_FILE=${arguments_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/ZqSuiteTests.cmake
    DEPENDS ${name} ${arguments_file} ${PROJECT_SOURCE_DIR}/cmake/ZqSuiteTests.cmake
    VERBATIM)
  add_custom_target(${name}_suites ALL DEPENDS ${tests_file})
  file(WRITE ${include_file}
    "if(EXISTS [==[${tests_file}]==])\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# zq_test_paths(<target> <NAME> <path>...): each NAME becomes a private definition that yields
# <path> (a file or folder of the build or source tree, or a $<TARGET_FILE:...> of the build) at
# run time through zqtest::buildPath or zqtest::sourcePath of zq_testpaths (testsupport/paths). The
# compile line carries only the relative part, so it is the same in every checkout and the
# compiler cache serves a second clone; files using a NAME include "TestPaths.h".
function(zq_test_paths target)
  set(definitions "")
  while(ARGN)
    list(POP_FRONT ARGN name path)
    if(path MATCHES "^\\$<")
      set(call "zqtest::buildPath(\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\")")
    else()
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source)
      if(in_build)
        file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${path})
        set(call "zqtest::buildPath(\"${relative}\")")
      elseif(in_source)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
        set(call "zqtest::sourcePath(\"${relative}\")")
      else()
        message(FATAL_ERROR "zq_test_paths: ${path} lies outside the source and build trees")
      endif()
    endif()
    list(APPEND definitions "${name}=${call}")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_link_libraries(${target} PRIVATE zq_testpaths)
endfunction()
