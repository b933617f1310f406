# vn_test runs the stand-in vn from inside the demo package, the tree that
# "vn install" copies.
if(TARGET vn_test)
  add_dependencies(vn_test demo_package)
  target_compile_definitions(vn_test PRIVATE
    VN_PATH="${VARNEL_DEMO_PACKAGE}/vn"
    DEMO_PACKAGE="${VARNEL_DEMO_PACKAGE}")
endif()
