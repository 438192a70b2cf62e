# Cross-builds velmix for IBM Z (64-bit, big-endian) with Debian's cross
# compiler, and runs what it builds (the tests) under qemu-user:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# A test that starts the program itself needs the kernel to hand s390x
# programs to qemu (binfmt_misc; see .ci/run).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu looks for each file a program of the target opens under the target's
# root first: there are its C library and, made by tools/deps --cross, a
# C.UTF-8 locale in its byte order (the build machine's is little-endian,
# which the target's C library cannot read). The programs a test starts,
# through the kernel's binfmt_misc, inherit the variable, and so find them
# too, run as another user or not.
set(CMAKE_CROSSCOMPILING_EMULATOR env QEMU_LD_PREFIX=/usr/s390x-linux-gnu qemu-s390x)
