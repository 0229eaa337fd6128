# The mailbox session without windows, against the hostile server and the
# private Dovecot of the mail tests.
pelliwox_test(test_session SOURCES session_test.cpp LIBS mailbox_session Qt6::Core
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
target_compile_definitions(test_session PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The seed corpora of the mailbox readers' fuzz targets (rows from TOP
# answers, host entries, mailto: links, the configuration, pattern files),
# over the program's own libraries, in the sanitizer build.
foreach(t row_from_top host_entry mailto_link config_text filter_patterns)
  pelliwox_replay(${t} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${t} LIBS mailbox_session)
endforeach()
# Reply quoting: the window's static text functions, over their own file
# and the renderer's; the window's other members in that file are never
# called, and the linker drops them, so the window is not linked (no vptr
# check: its type records would name the window's classes).
pelliwox_replay(reply_quote ${CMAKE_CURRENT_SOURCE_DIR}/corpus/reply_quote
  SOURCES ${PROJECT_SOURCE_DIR}/mailbox/kwem1_reply.cpp ${PROJECT_SOURCE_DIR}/mailbox/msgrender.cpp
          ${PROJECT_SOURCE_DIR}/mailbox/browsercopy.cpp ${PROJECT_SOURCE_DIR}/mailbox/svgcopy.cpp
  OPTIONS -ffunction-sections -fdata-sections -fno-sanitize=vptr
  LINK_OPTIONS -fuse-ld=lld -Wl,--gc-sections
  LIBS mailbox_session Qt6::Widgets)
