# The hardening a distribution adds, in the project's own build, so that the
# packaged programs are the ones this build makes. Every source of the
# project is compiled position-independent, with the strong stack
# protector, fortified calls (which need an optimised build), stack clash
# protection and the machine's control-flow protection; the shipped
# programs are linked static-pie, read-only after relocation, bound at
# start and with a stack that cannot be executed (varnel_shipped).
# Sanitized and fuzz builds bring their own instrumentation and stay as
# they are. tests/shipping.cmake checks the program headers and the compile
# commands (compile_commands.json).
option(VARNEL_HARDEN "Build with the hardening flags a distribution adds"
  ${VARNEL_STATIC_DEFAULT})
set(VARNEL_HARDEN_COMPILE)
set(VARNEL_HARDEN_LINK)
if(VARNEL_HARDEN)
  # The definition replaces any the compiler or the environment gives.
  set(VARNEL_HARDEN_COMPILE -fPIE -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
  # clang 14 protects against stack clashes on x86 only.
  include(CheckCXXCompilerFlag)
  set(CMAKE_REQUIRED_FLAGS)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(CMAKE_REQUIRED_FLAGS -Werror=unused-command-line-argument)
  endif()
  check_cxx_compiler_flag(-fstack-clash-protection VARNEL_STACK_CLASH)
  unset(CMAKE_REQUIRED_FLAGS)
  if(VARNEL_STACK_CLASH)
    list(APPEND VARNEL_HARDEN_COMPILE -fstack-clash-protection)
  endif()
  if(VARNEL_M32 OR CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
    list(APPEND VARNEL_HARDEN_COMPILE -fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND VARNEL_HARDEN_COMPILE -mbranch-protection=standard)
  endif()
  add_compile_options(${VARNEL_HARDEN_COMPILE})
  add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  set(VARNEL_HARDEN_LINK -static-pie)
  set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
endif()
