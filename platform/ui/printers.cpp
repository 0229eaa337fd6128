/*
 * Wraps one high-resolution QPrinter that TPrinter owns and deletes, and reports page and sheet
 * sizes in printer pixels taken from its page layout at the printer's resolution.
 * SetOutputFileName picks between PDF and native output, and NoPrinterText explains when a
 * printout would go nowhere. PrintDocument turns a pixel page rectangle into margins in inches
 * before printing. Printer() creates one shared instance on first use.
 */
#include "platform/ui/printers.h"

#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>
#include <memory>

#include "platform/ui/textmap.h"

namespace ui {

TPrinter::TPrinter() : printer_(new QPrinter(QPrinter::HighResolution)) {}
TPrinter::~TPrinter() { delete printer_; }

int TPrinter::PageWidth() const { return printer_->pageLayout().paintRectPixels(printer_->resolution()).width(); }
int TPrinter::PageHeight() const { return printer_->pageLayout().paintRectPixels(printer_->resolution()).height(); }
int TPrinter::PhysicalWidth() const { return printer_->pageLayout().fullRectPixels(printer_->resolution()).width(); }
int TPrinter::PhysicalHeight() const { return printer_->pageLayout().fullRectPixels(printer_->resolution()).height(); }
// Both axes return the single resolution value, so X and Y always match.
int TPrinter::PixelsPerInchX() const { return printer_->resolution(); }
int TPrinter::PixelsPerInchY() const { return printer_->resolution(); }
std::string TPrinter::OutputFileName() const { return detail::S(printer_->outputFileName()); }

void TPrinter::SetOutputFileName(const std::string& fileName) {
    // The name alone picks the format: an empty name returns to native output, and any other name
    // selects PDF.
    printer_->setOutputFormat(fileName.empty() ? QPrinter::NativeFormat : QPrinter::PdfFormat);
    printer_->setOutputFileName(detail::Q(fileName));
}

std::string TPrinter::NoPrinterText() const {
    // Without a printer Qt falls back to PDF output, which has no file
    // until one is named.
    if (printer_->outputFormat() != QPrinter::PdfFormat || !printer_->outputFileName().isEmpty()) return {};
    if (QPrinterInfo::availablePrinters().isEmpty())
        return "There is no printer set up on this computer, so nothing was printed.";
    return "No printer was chosen, so nothing was printed.";
}

void TPrinter::PrintDocument(QTextDocument& document, const std::string& title, const TRect& pageRect) {
    printer_->setDocName(detail::Q(title));
    // An empty or inverted rectangle keeps the printer's current margins.
    if (pageRect.Width() > 0 && pageRect.Height() > 0) {
        const double dpi = printer_->resolution();
        // Pixels become inches by dividing by the resolution. The right and bottom margins are
        // what lies between the rectangle and the sheet's edge. At 1200 dpi on a 10200-pixel-wide
        // sheet, Left 600 and Right 9600 give margins of 0.5 in on each side.
        const QMarginsF margins(pageRect.Left / dpi, pageRect.Top / dpi, (PhysicalWidth() - pageRect.Right) / dpi,
                                (PhysicalHeight() - pageRect.Bottom) / dpi);
        printer_->setPageMargins(margins, QPageLayout::Inch);
    }
    document.print(printer_);
}

TPrinter* Printer() {
    static std::unique_ptr<TPrinter> printer;
    // Built on the first call and kept until the program exits.
    if (!printer) printer = std::make_unique<TPrinter>();
    return printer.get();
}

}  // namespace ui
