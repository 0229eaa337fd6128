# The FTP client: its readers alone, a scripted peer, and pyftpdlib, vsftpd
# and proftpd (tests/servers/ftp.sh).
set(FTP_STATE ${CMAKE_CURRENT_BINARY_DIR}/ftp-state)
pelliwox_server(ftppeers ${PROJECT_SOURCE_DIR}/tests/servers/ftp.sh ${FTP_STATE})
pelliwox_test(test_ftp SOURCES ftp_test.cpp ftp_servers_test.cpp ftp_parse_test.cpp LIBS mail
  ENV PWX_FTP_STATE=${FTP_STATE} FIXTURES ftppeers)
target_compile_definitions(test_ftp PRIVATE FTP_SERVERS_DIR="${PROJECT_SOURCE_DIR}/tests/servers")
# The pyftpdlib peers serve every session from one loop: with the two
# binaries' transfers side by side, a session of one went unanswered for
# seconds (no "session opened" in the server's log) and ended in the
# client's time-out. They take the peers in turn.
# Among the longest: started early (see tests/screen/CMakeLists.txt).
set_tests_properties(test_ftp PROPERTIES RESOURCE_LOCK ftppeers_pyftpdlib COST 50)

# tools/ftpget end to end, every step.
add_test(NAME ftpget_steps
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/ftpget_steps.py $<TARGET_FILE:ftpget> ${FTP_STATE})
set_tests_properties(ftpget_steps PROPERTIES FIXTURES_REQUIRED ftppeers TIMEOUT 900 RESOURCE_LOCK ftppeers_pyftpdlib
  ENVIRONMENT "${PELLIWOX_SANITIZER_ENV}")
