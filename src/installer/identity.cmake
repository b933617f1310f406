# The product an installer speaks of: its name in the messages, the support
# paragraph of the upgrade-not-found text, the default installation
# directory of the usage text and the usage's paragraph on the links the
# package makes. The cache variables are the defaults of
# every installer; varnel_add_installer takes other values per installer.
# In the values, "\n" (a backslash and an n) stands for a line break, so
# that a paragraph can be given on a command line. They reach the installer
# through the maker (varnel-mkinstaller), whose defaults are the same texts.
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
