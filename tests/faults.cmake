# faults_test and load_test run whole installers while things go wrong
# around them. extractor_fault carries fixtures/faultpkg (a vn that can die
# by a signal, and "zlast", the entry archived last) plus the file "big",
# 1 MiB made here: its archive is larger than the tool, so that a file-size
# limit that lets the tool be unpacked can still cut the archive after any
# of its records.
if(TARGET faults_test AND COMMAND varnel_add_installer)
  set(faultpkg ${CMAKE_CURRENT_BINARY_DIR}/faultpkg)
  file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/faultpkg/ DESTINATION ${faultpkg})
  if(NOT EXISTS ${faultpkg}/big)
    string(REPEAT "0123456789abcdef" 65536 big)
    file(WRITE ${faultpkg}/big "${big}")
  endif()
  varnel_add_installer(extractor_fault ${faultpkg})
  target_compile_definitions(faults_test PRIVATE
    EXTRACTOR_PATH="$<TARGET_FILE:extractor>"
    FAULT_INSTALLER="$<TARGET_FILE:extractor_fault>"
    FAULT_ARCHIVE="${VARNEL_IMAGE_DIR}/extractor_fault/veskball"
    FAULT_ARCHIVE_GZ="${VARNEL_IMAGE_DIR}/extractor_fault/archive_image.gz"
    DEMO_ARCHIVE="${VARNEL_IMAGE_DIR}/extractor/veskball"
    DEMO_ARCHIVE_GZ="${VARNEL_IMAGE_DIR}/extractor/archive_image.gz"
    TOOL_IMAGE_GZ="${VARNEL_IMAGE_DIR}/tool_image.gz")
  add_dependencies(faults_test extractor extractor_fault)
endif()
if(TARGET load_test AND COMMAND varnel_add_installer)
  # extractor_rec is added by installer.cmake, after this file.
  target_compile_definitions(load_test PRIVATE
    REC_INSTALLER="$<TARGET_FILE:extractor_rec>")
  add_dependencies(load_test extractor_rec)
endif()
