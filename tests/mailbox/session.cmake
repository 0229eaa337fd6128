# The mailbox session without windows, against the hostile server and the
# private Dovecot of the mail tests.
pelliwox_test(test_session SOURCES session_test.cpp LIBS mailbox_session Qt6::Core
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
target_compile_definitions(test_session PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# One message fetched and rendered, and the remove-to-folder run, over the
# session and the renderer alone, against the same Dovecot.
pelliwox_test(test_msgfetch SOURCES msgfetch_test.cpp LIBS mailbox_render mailbox_session Qt6::Core
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
target_compile_definitions(test_msgfetch PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The session through generated scenarios against a scripted server of its
# own; the generator is the library the remove road's generated test and
# the fuzz target fuzz/pop3_scenarios.cpp share.
add_library(session_gen STATIC session_gen.cpp)
target_include_directories(session_gen PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(session_gen PUBLIC mailbox_session platform Qt6::Core)
pelliwox_test(test_session_gen SOURCES session_gen_test.cpp LIBS session_gen)

# Remove To Folder through generated scenarios over the same generator,
# Python's email reading the messages; the fuzz target
# fuzz/remove_scenarios.cpp shares the library. The small disks need root
# (left out without it, and counted).
add_library(remove_gen STATIC remove_gen.cpp)
target_link_libraries(remove_gen PUBLIC session_gen mailbox_render)
pelliwox_test(test_remove_gen SOURCES remove_gen_test.cpp LIBS remove_gen)
target_compile_definitions(test_remove_gen PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Roads where two faults meet at the end of a session, against the scripted
# server of the generated test.
pelliwox_test(test_session_roads SOURCES session_roads_test.cpp LIBS session_gen mailbox_render)

# The auto-check's session cut at each place of its conversation in turn,
# against the scripted server of the generated test.
pelliwox_test(test_check_silence SOURCES check_silence_test.cpp LIBS session_gen)

# A check lost at its count or listing, the mailbox changed by another
# client, then Disconnect or the next check.
pelliwox_test(test_check_lost_count SOURCES check_lost_count_test.cpp LIBS session_gen)
