# The mailbox session without windows, against the hostile server and the
# private Dovecot of the mail tests.
pelliwox_test(test_session SOURCES session_test.cpp LIBS mailbox_session Qt6::Core
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
target_compile_definitions(test_session PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The seed corpora of the mailbox readers' fuzz targets (rows from TOP
# answers, host entries, mailto: links, the configuration, pattern files),
# over the program's own libraries, in the sanitizer build.
if(PELLIWOX_SANITIZE)
  foreach(t row_from_top host_entry mailto_link config_text filter_patterns)
    add_executable(replay_${t} ${PROJECT_SOURCE_DIR}/fuzz/${t}.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_include_directories(replay_${t} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(replay_${t} PRIVATE mailbox_session)
    add_test(NAME fuzz_replay_${t} COMMAND replay_${t} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${t})
  endforeach()
  # Reply quoting: the window's static text functions, over their own file
  # and the renderer's; the window's other members in that file are never
  # called, and the linker drops them, so the window is not linked.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(replay_reply_quote ${PROJECT_SOURCE_DIR}/fuzz/reply_quote.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
    ${PROJECT_SOURCE_DIR}/mailbox/kwem1_reply.cpp ${PROJECT_SOURCE_DIR}/mailbox/msgrender.cpp
    ${PROJECT_SOURCE_DIR}/mailbox/browsercopy.cpp)
  target_include_directories(replay_reply_quote PRIVATE ${PROJECT_SOURCE_DIR})
  # (No vptr check: its type records would name the window's classes.)
  target_compile_options(replay_reply_quote PRIVATE -ffunction-sections -fdata-sections -fno-sanitize=vptr)
  target_link_options(replay_reply_quote PRIVATE -fuse-ld=lld -Wl,--gc-sections)
  target_link_libraries(replay_reply_quote PRIVATE mailbox_session Qt6::Widgets)
  add_test(NAME fuzz_replay_reply_quote COMMAND replay_reply_quote ${CMAKE_CURRENT_SOURCE_DIR}/corpus/reply_quote)
endif()
