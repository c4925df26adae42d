# The longest run on the host, kespa 300 (clamped to 255) end to end: about 262 s, run
# alongside the rest of the suite.
add_test(NAME longest.host
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/longest/longest_run.py
                 $<TARGET_FILE:kespa>)
# COST starts it among the first, so that it costs the suite no more than its own length.
set_tests_properties(longest.host PROPERTIES TIMEOUT 360 COST 1000 LABELS long)
