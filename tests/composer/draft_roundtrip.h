#pragma once
// A message saved as a draft, another taken up in its place, and the draft
// loaded again through Load Draft's pick, as a person does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "composer/mlsend.h"
#include "platform/ui/dialogs.h"

namespace drafttest {

inline void DraftAndBack(composer::Tmlsend& m, ui::TScriptedDialogs& dialogs) {
    dialogs.QueueResult(ui::mrOk);  // "Saved as ..."
    m.svdraftClick(m.svdraft);
    ASSERT_FALSE(dialogs.prompts.empty());
    const std::string said = dialogs.prompts.back().text;
    ASSERT_EQ(said.rfind("Saved as ", 0), 0u) << said;
    const std::string name = std::filesystem::path(said.substr(9)).filename().string();
    m.NewMessage("someone@x.test", "Other", "other");
    m.PickOne = [name](const std::string&, const std::string&, const std::vector<std::string>& names) {
        const auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    };
    m.lddraftClick(m.lddraft);
    m.PickOne = nullptr;
}

}  // namespace drafttest
