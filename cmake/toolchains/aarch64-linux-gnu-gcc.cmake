# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu-gcc.cmake
#
# Static aarch64 programs with Debian's gcc cross compiler
# (g++-aarch64-linux-gnu, which conflicts with g++-multilib on Debian 12)
# and the arm64 multiarch zlib1g-dev and libdeflate-dev. The programs the
# build runs come from a native build (VARNEL_HOST_TOOLS).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARNEL_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
set(CMAKE_C_COMPILER ${VARNEL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VARNEL_TRIPLET}-g++)
