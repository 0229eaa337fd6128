# Message rendering: fixtures made by Python's email package at test time.
pelliwox_test(test_render SOURCES msgrender_test.cpp LIBS mailbox Qt6::Core)
target_compile_definitions(test_render PRIVATE
  PWX_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  RENDER_FIXTURE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/make_render_fixtures.py"
  RENDER_ORACLE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/render_oracle.py"
  PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The fuzz target's seed corpus replayed under AddressSanitizer and UBSan,
# through the renderer built with them.
if(PELLIWOX_SANITIZE)
  set(RENDER_REPLAY_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_executable(replay_msgrender_parts
    ${PROJECT_SOURCE_DIR}/fuzz/msgrender_parts.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
    ${PROJECT_SOURCE_DIR}/mailbox/msgrender.cpp ${PROJECT_SOURCE_DIR}/mailbox/browsercopy.cpp
    ${PROJECT_SOURCE_DIR}/mailbox/hdrdecode.cpp)
  target_include_directories(replay_msgrender_parts PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(replay_msgrender_parts PRIVATE ${RENDER_REPLAY_SANITIZE})
  target_link_options(replay_msgrender_parts PRIVATE ${RENDER_REPLAY_SANITIZE})
  target_link_libraries(replay_msgrender_parts PRIVATE helpers mail platform Qt6::Core)
  target_compile_definitions(replay_msgrender_parts PRIVATE PWX_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
  add_test(NAME fuzz_replay_msgrender_parts
    COMMAND replay_msgrender_parts ${PROJECT_SOURCE_DIR}/tests/data/render/corpus)
  # Style text through the browser copy's allow-list, the same way.
  add_executable(replay_css_style ${PROJECT_SOURCE_DIR}/fuzz/css_style.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
    ${PROJECT_SOURCE_DIR}/mailbox/browsercopy.cpp)
  target_include_directories(replay_css_style PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(replay_css_style PRIVATE ${RENDER_REPLAY_SANITIZE})
  target_link_options(replay_css_style PRIVATE ${RENDER_REPLAY_SANITIZE})
  target_link_libraries(replay_css_style PRIVATE helpers platform)
  add_test(NAME fuzz_replay_css_style COMMAND replay_css_style ${CMAKE_CURRENT_SOURCE_DIR}/corpus/css_style)
  # SVG pictures through the picture copy, the same way.
  add_executable(replay_svg_copy ${PROJECT_SOURCE_DIR}/fuzz/svg_copy.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
    ${PROJECT_SOURCE_DIR}/mailbox/svgcopy.cpp ${PROJECT_SOURCE_DIR}/mailbox/browsercopy.cpp)
  target_include_directories(replay_svg_copy PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(replay_svg_copy PRIVATE ${RENDER_REPLAY_SANITIZE})
  target_link_options(replay_svg_copy PRIVATE ${RENDER_REPLAY_SANITIZE})
  target_link_libraries(replay_svg_copy PRIVATE helpers platform)
  add_test(NAME fuzz_replay_svg_copy COMMAND replay_svg_copy ${CMAKE_CURRENT_SOURCE_DIR}/corpus/svg_copy)
endif()
# Showing messages through the window, against the private Dovecot of the
# mail tests; the text window on the offscreen platform.
pelliwox_test(test_showmsg GUI SOURCES showmsg_test.cpp LIBS pelliwox_app
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
target_compile_definitions(test_showmsg PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
pelliwox_test(test_textwindow GUI SOURCES win_textwindow_test.cpp LIBS mailbox Qt6::Test)
# The copy of a page, and of an SVG picture, for the desktop's browser.
pelliwox_test(test_browsercopy SOURCES browsercopy_test.cpp svgcopy_test.cpp LIBS mailbox Qt6::Core)
