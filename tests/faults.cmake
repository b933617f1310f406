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
    FAULT_ARCHIVE="${VARNEL_IMAGE_DIR}/extractor_fault/veskball"
    DEMO_ARCHIVE="${VARNEL_IMAGE_DIR}/extractor/veskball"
    DEMO_ARCHIVE_GZ="${VARNEL_IMAGE_DIR}/extractor/archive_image.gz")
  test_runs(faults_test EXTRACTOR_PATH extractor FAULT_INSTALLER extractor_fault)
endif()
if(TARGET extractor_rec)
  test_runs(load_test REC_INSTALLER extractor_rec)
endif()
