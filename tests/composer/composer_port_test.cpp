// The composer and the mailbox window through the composer's port: the
// window drives the composer the port attached, forgets it as it goes, and
// a composer that outlives the window asks nothing of it.
#include <gtest/gtest.h>

#include <memory>

#include "composer/mlsend.h"
#include "helpers/kwutil.h"
#include "mailbox/window/kwem1.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ComposerPort, AttachedAndForgotten) {
    const testsupport::TTempDir dir("pwx-composerport");
    helpers::homedir = dir.Folder();
    for (bool windowGoesFirst : {false, true}) {
        SCOPED_TRACE(windowGoesFirst ? "window goes first" : "composer goes first");
        auto form = std::make_unique<mailbox::TForm1>(nullptr);
        auto composer = std::make_unique<composer::Tmlsend>(nullptr);
        EXPECT_EQ(form->Composer, nullptr) << "a composer is the window's only once its port is given";
        composer->ConnectMailbox(mailbox::MakeComposerPort(*form));
        EXPECT_EQ(form->Composer, composer.get());

        // A port made and dropped without a composer leaves the window's composer alone.
        mailbox::MakeComposerPort(*form).reset();
        EXPECT_EQ(form->Composer, composer.get());
        // The viewer is hidden: a received page is loaded as it is, not quoted.
        EXPECT_FALSE(composer->Mailbox()->QuoteBesideViewer("<HTML></HTML>", dir.Folder() + "page.htm"));

        if (windowGoesFirst) {
            form.reset();
            mailbox::TComposerMailbox* port = composer->Mailbox();
            ASSERT_NE(port, nullptr);
            port->SendEnded();
            EXPECT_FALSE(port->QuoteBesideViewer("<HTML></HTML>", dir.Folder() + "page.htm"));
            composer.reset();
        } else {
            composer.reset();
            EXPECT_EQ(form->Composer, nullptr) << "the window must not drive a composer that has gone";
        }
    }
}

}  // namespace
