/*
 * Prepares, once per test run, a program folder holding the dictionary and the thesaurus, then
 * starts the program windows over it. Before each test, the home folder is pointed there, scripted
 * dialogs are made fresh and the single composer window is taken. After each test, a check
 * confirms no unqueued dialog appeared.
 */
#include "tests/composer/editor_fixture.h"

#include <filesystem>

#include "helpers/kwutil.h"
#include "mailbox/window/kwem1.h"
#include "platform/win/pump.h"
#include "tests/support/program_windows.h"

std::string EditorTest::folder;

void EditorTest::SetUpTestSuite() {
    // Once per run: the windows are the program's single instances.
    if (!folder.empty()) return;
    folder = testsupport::NewProgramFolder("editor");
    ASSERT_FALSE(folder.empty()) << "no program folder could be made";
    // The program folder holds the dictionary and the thesaurus the start-up
    // step copies.
    std::filesystem::copy_file(BRITISH_LXM, folder + "British.lxm");
    std::filesystem::copy_file(SYNTARO_LXT, folder + "syntaro-uk.lxt");
    testsupport::StartProgramWindows(folder);
}

void EditorTest::TearDownTestSuite() {}

void EditorTest::SetUp() {
    ASSERT_NE(composer::mlsend, nullptr);
    helpers::homedir = folder;
    dialogs = std::make_unique<ui::TScriptedDialogs>();
    m = composer::mlsend;
}

void EditorTest::TearDown() {
    EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown";
    dialogs.reset();
}

// Returns the prompt's text after its first blank line (skipping the four characters "\r\n\r\n"),
// or all of it when there is none: "Saved\r\n\r\nSend?" gives "Send?".
std::string EditorTest::question(size_t i) const {
    const std::string& text = dialogs->prompts.at(i).text;
    const size_t body = text.find("\r\n\r\n");
    return body == std::string::npos ? text : text.substr(body + 4);
}
