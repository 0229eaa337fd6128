# Every fuzz target, declared once for the builds that use it: the libFuzzer
# build (fuzz/CMakeLists.txt, clang) makes fuzz_NAME, and the sanitizer build
# (tests/CMakeLists.txt) makes replay_NAME and the test fuzz_replay_NAME,
# which feeds it every seed once, and with PELLIWOX_FUZZ fuzz_NAME too. All
# link the program's own libraries, as the program does, so a replay that
# links shows that the fuzz target links.
#
# pelliwox_fuzz_target(NAME SEEDS [LIBS ...] [SOURCES ...] [OPTIONS ...]
#                      [LINK_OPTIONS ...] [DEFINITIONS ...] [RUN ...])
#   NAME          fuzz/NAME.cpp holds LLVMFuzzerTestOneInput
#   SEEDS         its seed folder, from the project's root
#   LIBS          the libraries it stands on
#   SOURCES       program sources compiled in beside them (from the root)
#   OPTIONS, LINK_OPTIONS, DEFINITIONS   for its compile and link
#   RUN           libFuzzer options of its runs (tools/fuzz-codecs.sh)
# PELLIWOX_FUZZ_MODE, set by the includer, lists "fuzz", "replay" or both;
# PELLIWOX_FUZZ_DIR, where the fuzz targets go (the includer's binary folder
# when unset).
get_filename_component(PELLIWOX_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT PELLIWOX_FUZZ_DIR)
  set(PELLIWOX_FUZZ_DIR ${CMAKE_CURRENT_BINARY_DIR})
endif()
# The fuzz targets are listed, each with its seeds and run options, for
# tools/fuzz-codecs.sh.
set(PELLIWOX_FUZZ_LIST ${PELLIWOX_FUZZ_DIR}/fuzz-targets.txt)
if("fuzz" IN_LIST PELLIWOX_FUZZ_MODE)
  file(WRITE ${PELLIWOX_FUZZ_LIST} "")
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets ALL)
  endif()
endif()

# What a fuzz target's code is compiled and linked with (F_* of the caller).
macro(pelliwox_fuzz_usage target)
  target_include_directories(${target} PRIVATE ${PELLIWOX_FUZZ_ROOT})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_compile_options(${target} PRIVATE ${F_OPTIONS})
  target_link_options(${target} PRIVATE ${F_LINK_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${F_DEFINITIONS})
endmacro()

function(pelliwox_fuzz_target name seeds)
  cmake_parse_arguments(F "" "" "LIBS;SOURCES;OPTIONS;LINK_OPTIONS;DEFINITIONS;RUN" ${ARGN})
  if(F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fuzz target ${name}: unknown arguments ${F_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT IS_DIRECTORY ${PELLIWOX_FUZZ_ROOT}/${seeds})
    message(FATAL_ERROR "fuzz target ${name}: no seed folder ${seeds}")
  endif()
  list(TRANSFORM F_SOURCES PREPEND ${PELLIWOX_FUZZ_ROOT}/)
  # Built for both, the target's own code is compiled once (the same flags
  # in one build) and linked twice.
  set(objs ${PELLIWOX_FUZZ_ROOT}/fuzz/${name}.cpp ${F_SOURCES})
  list(LENGTH PELLIWOX_FUZZ_MODE modes)
  if(modes GREATER 1)
    add_library(fuzzcode_${name} OBJECT ${objs})
    pelliwox_fuzz_usage(fuzzcode_${name})
    target_compile_options(fuzzcode_${name} PRIVATE -fsanitize=fuzzer-no-link)
    set(objs $<TARGET_OBJECTS:fuzzcode_${name}>)
  endif()
  foreach(mode IN LISTS PELLIWOX_FUZZ_MODE)
    if(mode STREQUAL "fuzz")
      set(exe fuzz_${name})
      add_executable(${exe} ${objs})
      # Where the includer's folder compiles without the coverage counters
      # (tests/), the target's own code still has them.
      target_compile_options(${exe} PRIVATE -fsanitize=fuzzer-no-link)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PELLIWOX_FUZZ_DIR})
      add_dependencies(fuzz_targets ${exe})
      string(REPLACE ";" " " run "${F_RUN}")
      file(APPEND ${PELLIWOX_FUZZ_LIST} "${name}\t${seeds}\t${run}\n")
    else()
      set(exe replay_${name})
      if(NOT TARGET fuzz_replay_main)
        # One driver for every replay, compiled once.
        add_library(fuzz_replay_main OBJECT ${PELLIWOX_FUZZ_ROOT}/fuzz/replay_main.cpp)
        target_include_directories(fuzz_replay_main PRIVATE ${PELLIWOX_FUZZ_ROOT})
      endif()
      add_executable(${exe} ${objs} $<TARGET_OBJECTS:fuzz_replay_main>)
      add_test(NAME fuzz_replay_${name} COMMAND ${exe} ${PELLIWOX_FUZZ_ROOT}/${seeds})
      set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT "${PELLIWOX_SANITIZER_ENV}")
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
    endif()
    pelliwox_fuzz_usage(${exe})
  endforeach()
endfunction()

# One line per target.
pelliwox_fuzz_target(base64_decode tests/mail/corpus/base64_decode LIBS mail)
pelliwox_fuzz_target(qp_decode tests/mail/corpus/qp_decode LIBS mail)
pelliwox_fuzz_target(header_codec tests/mail/corpus/header_codec LIBS mail)
pelliwox_fuzz_target(ntlm_challenge tests/mail/corpus/ntlm_challenge LIBS mail)
pelliwox_fuzz_target(address_list tests/mail/corpus/address_list LIBS mail)
pelliwox_fuzz_target(dns_response tests/data/dns/corpus LIBS mail)
pelliwox_fuzz_target(ftp_reply tests/mail/corpus/ftp_reply LIBS mail)
pelliwox_fuzz_target(ftp_listing tests/mail/corpus/ftp_listing LIBS mail)
pelliwox_fuzz_target(ftp_mdtm tests/mail/corpus/ftp_mdtm LIBS mail)
pelliwox_fuzz_target(socks_reply tests/net/corpus/socks_reply LIBS net)
pelliwox_fuzz_target(pop3_reply tests/mail/corpus/pop3_reply LIBS mail mailbox_session)
pelliwox_fuzz_target(smtp_reply tests/mail/corpus/smtp_reply LIBS mail mailbox_session)
pelliwox_fuzz_target(hosts_file tests/mail/corpus/hosts_file LIBS mail mailbox_session)
pelliwox_fuzz_target(pop3_session tests/mail/corpus/pop3_session LIBS mail mailbox_session)
pelliwox_fuzz_target(smtp_session tests/mail/corpus/smtp_session LIBS mail mailbox_session)
pelliwox_fuzz_target(row_from_top tests/mailbox/corpus/row_from_top LIBS mailbox_session)
pelliwox_fuzz_target(host_entry tests/mailbox/corpus/host_entry LIBS mailbox_session)
pelliwox_fuzz_target(mailto_link tests/mailbox/corpus/mailto_link LIBS mailbox_session)
pelliwox_fuzz_target(config_text tests/mailbox/corpus/config_text LIBS mailbox_session)
pelliwox_fuzz_target(filter_patterns tests/mailbox/corpus/filter_patterns LIBS mailbox_session
  SOURCES tests/mailbox/linear_filters.cpp)
pelliwox_fuzz_target(msgrender_parts tests/data/render/corpus LIBS mailbox_render mailbox_session mail helpers
  DEFINITIONS PWX_DATA_DIR="${PELLIWOX_FUZZ_ROOT}/data" RUN -max_len=200000 -rss_limit_mb=4096)
pelliwox_fuzz_target(css_style tests/mailbox/corpus/css_style LIBS mailbox_render helpers)
pelliwox_fuzz_target(svg_copy tests/mailbox/corpus/svg_copy LIBS mailbox_render helpers)
pelliwox_fuzz_target(reply_quote tests/mailbox/corpus/reply_quote LIBS mailbox_render mailbox_session)
pelliwox_fuzz_target(html_token tests/helpers/corpus/html_token LIBS helpers)
# Generated sessions against the scripted server of the session's generated test.
pelliwox_fuzz_target(pop3_scenarios tests/mailbox/corpus/pop3_scenarios LIBS mailbox_session
  SOURCES tests/mailbox/session_gen.cpp RUN -rss_limit_mb=4096)
# Remove To Folder through generated scenarios over the same server, Python's
# email reading the messages; the small disks need root.
pelliwox_fuzz_target(remove_scenarios tests/mailbox/corpus/remove_scenarios LIBS mailbox_render mailbox_session
  SOURCES tests/mailbox/session_gen.cpp tests/mailbox/remove_gen.cpp
  DEFINITIONS PWX_DATA_DIR="${PELLIWOX_FUZZ_ROOT}/data" RUN -rss_limit_mb=4096)
# The address book's reader alone, not the whole composer.
pelliwox_fuzz_target(address_book tests/composer/corpus/address_book SOURCES composer/addrbook.cpp
  LIBS mailbox_session)
# The copy file alone, over the window-free libraries it stands on.
pelliwox_fuzz_target(msg_copy tests/composer/corpus/msg_copy SOURCES composer/msgcopy.cpp
  LIBS mailbox_session helpers mail)
pelliwox_fuzz_target(spell_dictionaries tests/spell/corpus/spell_dictionaries LIBS spellsuite)
pelliwox_fuzz_target(spell_parsers tests/spell/corpus/spell_parsers LIBS spellsuite)
pelliwox_fuzz_target(spell_config tests/spell/corpus/spell_config LIBS spellsuite)
pelliwox_fuzz_target(thesaurus_reader tests/data/thesaurus/corpus LIBS spellsuite)
pelliwox_fuzz_target(zip_directory tests/data/zip/corpus LIBS zipsuite)
pelliwox_fuzz_target(zip_extract tests/data/zip/extract-corpus LIBS zipsuite)
pelliwox_fuzz_target(zip_aes_entry tests/data/zip/aes_corpus LIBS zipsuite)
pelliwox_fuzz_target(png_decode tests/data/pngsuite LIBS png_codec)
