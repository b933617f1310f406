# The attacker of the race tests, a program of its own so that it can run
# as another user (setpriv).
add_executable(race_attacker ${CMAKE_CURRENT_SOURCE_DIR}/race_attacker.cpp)
target_compile_definitions(race_test PRIVATE RACE_ATTACKER_PATH="$<TARGET_FILE:race_attacker>")
add_dependencies(race_test race_attacker)
