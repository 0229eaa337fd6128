// The program's boxes as a person sees them: a question and an error report
// that name no caption are titled with the program's title, not with the
// executable's name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"

namespace {

class BoxTitles : public ::testing::Test {
protected:
    void SetUp() override {
        saved = ui::Application->Title();
        ui::Application->Title = "Program Title";
        ui::UseQtDialogs();
    }
    void TearDown() override {
        ui::Application->Title = saved;
        ui::SetAnswerer(nullptr);
        ui::SetPrompter(nullptr);
    }
    // The title of the box Show puts up; Escape closes it (a guard closes a
    // box that never answers).
    template <class F>
    std::string titleOf(F show) {
        std::string title = "(no box)";
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            title = box->windowTitle().toStdString();
            poll.stop();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &guard, [] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
        });
        poll.start(20);
        guard.start(10000);
        show();
        return title;
    }

    std::string saved;
};

TEST_F(BoxTitles, QuestionsAndReportsCarryTheProgramsTitle) {
    const std::vector<std::pair<const char*, std::function<void()>>> boxes = {
        {"question", [] { helpers::askyesno("You will lose changes - Are you sure"); }},
        {"notice", [] { helpers::askyesno("@Saved"); }},
        {"error report", [] { helpers::errreport("Could not write the file"); }},
    };
    for (const auto& [kind, show] : boxes) EXPECT_EQ(titleOf(show), "Program Title") << kind;
}

}  // namespace
