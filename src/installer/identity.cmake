# The product an installer speaks of: its name in the messages, the support
# paragraph of the upgrade-not-found text, the default installation
# directory of the usage text, the usage's paragraph on the links the
# package makes and the package's own version (--version, --info; empty:
# none). The cache variables are the defaults of every installer of the
# build, the demo's texts; varnel_add_installer takes other values per
# installer. In the values, "\n" (a backslash and an n) stands for a line
# break, so that a paragraph can be given on a command line. They reach the
# installer through the maker (varnel-mkinstaller), each given explicitly:
# the maker's own defaults are neutral texts of the packager's product.
set(VARNEL_PRODUCT_NAME "Varnel" CACHE STRING
  "Product name in the installer's messages")
# A cache entry holds one line: the default paragraph is written with "\n".
set(VARNEL_SUPPORT_TEXT "If you still have trouble, please contact Varnel support by\\n\
telephone at +1 555-0142 or +1 555-0187 (Monday to Friday,\\n\
9am to 5pm Pacific time), or by e-mail at support@varnel.example.\\n\
Thanks!\\n" CACHE STRING "Paragraph after the installer's upgrade-not-found text")
set(VARNEL_DEFAULT_DIR "/usr/libexec/varnel" CACHE STRING
  "Default installation directory named by the installer's usage text")
set(VARNEL_LINKS_TEXT "Normally symlinks are created in /usr/bin for 'vn' and common SCCS\\n\
tools.  If the user doesn't have permissions to write in /usr/bin\\n\
or VN_NOLINKS is set then this step will be skipped.\\n" CACHE STRING
  "Paragraph of the installer's usage text on the links a batch install makes")
set(VARNEL_PACKAGE_VERSION "" CACHE STRING
  "The package's own version, shown by the installer's --version and --info")

# varnel_check_identity_text(WHAT VALUE PARAGRAPH): stops the configuration
# with a message naming WHAT when VALUE holds a control byte (below 0x20,
# or 0x7f), which would reach the user's terminal. A PARAGRAPH may break
# lines; a name or directory holds no line break, "\n" written out neither.
# The maker refuses the same texts; here the refusal names the variable.
function(varnel_check_identity_text what value paragraph)
  set(codes 127)
  foreach(c RANGE 1 31)
    if(NOT (paragraph AND c EQUAL 10))
      list(APPEND codes ${c})
    endif()
  endforeach()
  foreach(c ${codes})
    string(ASCII ${c} byte)
    string(FIND "${value}" "${byte}" at)
    if(at GREATER -1)
      break()
    endif()
  endforeach()
  if(at EQUAL -1 AND NOT paragraph)
    string(FIND "${value}" "\\n" at)
  endif()
  if(at GREATER -1)
    if(paragraph)
      set(why " other than the line break")
    else()
      set(why ", which a name or directory may not hold")
    endif()
    message(FATAL_ERROR "${what}: the text holds a control byte (a byte below 0x20, or 0x7f)${why}")
  endif()
endfunction()

varnel_check_identity_text(VARNEL_PRODUCT_NAME "${VARNEL_PRODUCT_NAME}" OFF)
varnel_check_identity_text(VARNEL_SUPPORT_TEXT "${VARNEL_SUPPORT_TEXT}" ON)
varnel_check_identity_text(VARNEL_DEFAULT_DIR "${VARNEL_DEFAULT_DIR}" OFF)
varnel_check_identity_text(VARNEL_LINKS_TEXT "${VARNEL_LINKS_TEXT}" ON)
varnel_check_identity_text(VARNEL_PACKAGE_VERSION "${VARNEL_PACKAGE_VERSION}" OFF)
