# How the tree configures, run by ctest as `cmake -DCASE=... -P`: a copy of
# the sources (without .git, debian/ and build folders) configured in WORK
# with the compiler and generator of the build that runs it.
#   without_debian: an upstream tarball's tree, with no debian/ at all,
#     configures with its tests and names the project's version.
#   without_googletest: tests asked for with GoogleTest missing stop the
#     configuration with a message that names libgtest-dev.
#   without_googletest_nor_tests: with -DBUILD_TESTING=OFF GoogleTest is
#     not needed.
cmake_minimum_required(VERSION 3.20)

foreach(name CASE SOURCE WORK VERSION COMPILER GENERATOR)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "configure_test.cmake needs -D${name}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
set(copy ${WORK}/velmix)
file(MAKE_DIRECTORY ${copy})
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(entry ${entries})
  if(entry MATCHES "^(debian|[.]git)$" OR EXISTS ${SOURCE}/${entry}/CMakeCache.txt)
    continue()
  endif()
  file(COPY ${SOURCE}/${entry} DESTINATION ${copy})
endforeach()
if(EXISTS ${copy}/debian)
  message(FATAL_ERROR "the copy holds debian/")
endif()

set(arguments)
if(CASE STREQUAL "without_debian")
elseif(CASE STREQUAL "without_googletest")
  set(arguments -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
elseif(CASE STREQUAL "without_googletest_nor_tests")
  set(arguments -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBUILD_TESTING=OFF)
else()
  message(FATAL_ERROR "no case ${CASE}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${WORK}/build -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${COMPILER} ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)

if(CASE STREQUAL "without_googletest")
  if(status EQUAL 0)
    message(FATAL_ERROR "configured without GoogleTest, tests asked for:\n${said}")
  endif()
  if(NOT said MATCHES "libgtest-dev")
    message(FATAL_ERROR "stopped without naming libgtest-dev:\n${said}")
  endif()
else()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configure failed (${status}):\n${said}")
  endif()
  file(STRINGS ${WORK}/build/generated/front/version.hpp line REGEX "VERSION =")
  if(NOT line MATCHES "\"${VERSION}\"")
    message(FATAL_ERROR "the version configured is not ${VERSION}: ${line}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
