# Message rendering (fixtures made by Python's email package at test time)
# and reply quoting, without windows.
pelliwox_test(test_render SOURCES msgrender_test.cpp replyquote_test.cpp LIBS mailbox_render mailbox_session mail helpers Qt6::Core)
target_compile_definitions(test_render PRIVATE
  PWX_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  RENDER_FIXTURE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/make_render_fixtures.py"
  RENDER_ORACLE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/render_oracle.py"
  PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The fuzz target's seed corpus replayed in the sanitizer build, over the
# window-free renderer library.
pelliwox_replay(msgrender_parts ${PROJECT_SOURCE_DIR}/tests/data/render/corpus
  LIBS mailbox_render mailbox_session mail helpers Qt6::Core
  DEFINITIONS PWX_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
# Style text through the browser copy's allow-list, the same way.
pelliwox_replay(css_style ${CMAKE_CURRENT_SOURCE_DIR}/corpus/css_style LIBS mailbox_render helpers)
# SVG pictures through the picture copy, the same way.
pelliwox_replay(svg_copy ${CMAKE_CURRENT_SOURCE_DIR}/corpus/svg_copy LIBS mailbox_render helpers)
# Showing messages through the window, against the private Dovecot of the
# mail tests; the text window on the offscreen platform.
pelliwox_test(test_showmsg GUI SOURCES showmsg_test.cpp LIBS pelliwox_app
  ENV PWX_DOVECOT_STATE=${DOVECOT_STATE} FIXTURES dovecot)
target_compile_definitions(test_showmsg PRIVATE PWX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
pelliwox_test(test_textwindow GUI SOURCES win_textwindow_test.cpp LIBS mailbox Qt6::Test)
# The copy of a page, and of an SVG picture, for the desktop's browser.
pelliwox_test(test_browsercopy SOURCES browsercopy_test.cpp svgcopy_test.cpp LIBS mailbox_render helpers Qt6::Core)
