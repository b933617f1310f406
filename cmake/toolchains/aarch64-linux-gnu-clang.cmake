# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu-clang.cmake
#
# Static aarch64 programs from an x86-64 Debian: clang for the target, lld
# (the host's GNU ld knows no aarch64), Debian's cross C library
# (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross,
# libgcc-12-dev-arm64-cross) and the arm64 multiarch zlib1g-dev and
# libdeflate-dev. It lives beside g++-multilib, which the gcc cross
# compiler packages conflict with. The programs the build runs come from a
# native build (VARNEL_HOST_TOOLS).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARNEL_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
find_program(VARNEL_CLANG NAMES clang clang-14 REQUIRED)
find_program(VARNEL_CLANGXX NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_C_COMPILER ${VARNEL_CLANG})
set(CMAKE_CXX_COMPILER ${VARNEL_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${VARNEL_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${VARNEL_TRIPLET})
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -fuse-ld=lld)
endforeach()
