# Builds velmix for x86-64 Linux with musl in place of glibc, through zig
# 0.11.0's C++ compiler, which brings musl 1.2.4 and its own libc++ and
# links statically (Debian has no C++ library for musl). What it builds
# runs here as it is:
#   tools/deps --musl
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-musl.cmake
# The compiler is cmake/zig-musl-c++, which says where it finds zig. zig's
# linker has no --wrap: the tests linked with it are not built
# (tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-musl-c++)

# Nothing of the build machine's own (glibc's) is used.
set(CMAKE_FIND_ROOT_PATH /nonexistent)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
