# members_writer_test drives the image writer itself, and counts what
# libdeflate allocates for it.
if(TARGET members_writer_test)
  target_link_libraries(members_writer_test PRIVATE maker_members)
endif()
