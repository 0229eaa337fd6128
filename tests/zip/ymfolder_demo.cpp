// The folder-browse dialog on its own, for the screen test: shows it with
// FOLDER preselected and writes the folder chosen (or "(cancelled)") to OUT.
// With SELECT, the dialog moves its selection there once it is open; with
// LOCKED, OK is off while that folder is selected.
//   ymfolder_demo FOLDER OUT [SELECT [LOCKED]]
#include <QApplication>

#include <fstream>

#include "platform/ui/dialogs.h"
#include "zip/ymfolderdialog.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) return 2;
    QApplication app(argc, argv);
    ui::UseQtDialogs();
    zip::TYmFolderDialog dialog;
    dialog.Title = "Choose a folder";
    dialog.SetSelectedFolder(argv[1]);
    const std::string select = argc > 3 ? argv[3] : "", locked = argc > 4 ? argv[4] : "";
    if (!select.empty())
        dialog.OnInitialized = [&](zip::TYmFolderDialog& sender, QWidget*) { sender.SetSelectionPath(select); };
    if (!locked.empty())
        dialog.OnSelectionChanged = [&](zip::TYmFolderDialog& sender, QWidget*, const std::string& folder) {
            sender.EnableOK(folder != locked);
        };
    const bool chosen = dialog.Execute();
    std::ofstream(argv[2]) << (chosen ? dialog.Folder : std::string("(cancelled)")) << "\n";
    return 0;
}
