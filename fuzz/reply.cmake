# Reply quoting (and below, message copies): the window-free text functions
# for replies, over the mail protocol objects and the renderer's file URLs.
# The message copy's file names one static member of the mailbox window; it
# is never called here and is left out at link time, so the window itself
# is not built.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(fuzz_reply OBJECT
  ${CODEC_FUZZ_ROOT}/mailbox/replyquote.cpp
  ${CODEC_FUZZ_ROOT}/mailbox/msgrender.cpp
  ${CODEC_FUZZ_ROOT}/mailbox/browsercopy.cpp
  ${CODEC_FUZZ_ROOT}/mailbox/svgcopy.cpp)
target_include_directories(fuzz_reply PUBLIC ${CODEC_FUZZ_ROOT})
target_compile_options(fuzz_reply PUBLIC ${SANITIZE} -fsanitize=fuzzer-no-link -ffunction-sections -fdata-sections)
target_link_libraries(fuzz_reply PUBLIC fuzz_mailproto Qt6::Widgets)
add_executable(fuzz_reply_quote reply_quote.cpp)
target_link_libraries(fuzz_reply_quote PRIVATE fuzz_reply fuzz_mailproto)
target_link_options(fuzz_reply_quote PRIVATE ${SANITIZE} -fsanitize=fuzzer -fuse-ld=lld -Wl,--gc-sections)
# Drafts and sent copies, over the same objects and the composer's copy file.
add_library(fuzz_msgcopy OBJECT ${CODEC_FUZZ_ROOT}/composer/msgcopy.cpp)
target_link_libraries(fuzz_msgcopy PUBLIC fuzz_reply)
add_executable(fuzz_msg_copy msg_copy.cpp)
target_link_libraries(fuzz_msg_copy PRIVATE fuzz_msgcopy fuzz_reply fuzz_mailproto)
target_link_options(fuzz_msg_copy PRIVATE ${SANITIZE} -fsanitize=fuzzer -fuse-ld=lld -Wl,--gc-sections)
