# The reader's Adler-32 is tested against zlib's in the build's own form.
target_sources(vesksum_test PRIVATE ${CMAKE_SOURCE_DIR}/src/utils/vesk_utils.cpp)
target_link_libraries(vesksum_test PRIVATE vesksum)
