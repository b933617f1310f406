# The attacker of the race tests, a program of its own so that it runs as
# another user while the tool it attacks runs as root.
add_executable(race_attacker ${CMAKE_CURRENT_SOURCE_DIR}/race_attacker.cpp)
test_runs(race_test RACE_ATTACKER_PATH race_attacker)
