#pragma once
// The main window's form in the gallery: every page of Tab_Stack in both
// languages, dressed as the main program dresses it (theme, catalogue,
// retranslation, per-language adjustments, frameless 902 x 652 window).

#include <QString>

namespace KorvainGallery {

// Renders each of the 21 pages in Chinese and English to
// "<dir>/form_<zh|en>_<NN>_<page name>.png". Pages that carry prompt panels
// (which the form creates visible and the program hides until needed) are
// also written with the panels hidden, as "..._bare.png". Returns the number
// of files written, or -1 when one could not be written.
int renderFormPages(const QString& dir);

// Shows the form in a window for a person: previous / next page and a
// language switch under it. Returns the event loop's exit code.
int showForm(bool chinese);

}  // namespace KorvainGallery
