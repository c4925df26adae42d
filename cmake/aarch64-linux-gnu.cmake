# The cross build for 64-bit ARM Linux (Debian arm64) with Debian's cross toolchain
# (crossbuild-essential-arm64; libncurses-dev:arm64 for libtinfo):
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
# CMake finds the libraries' multiarch folder (aarch64-linux-gnu) and the cross strip and
# objcopy by the compiler's prefix itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The build's own tools (python3, gzip, clang for KESPA.EFI) run on this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
