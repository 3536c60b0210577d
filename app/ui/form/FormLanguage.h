// Per-language adjustments of the main window's form.
//
// The form's texts change with the installed catalogue (retranslateUi); a few
// objects also change size, place or picture with the language, because the
// English texts are longer and the logo and the phone-app QR code exist in a
// Chinese and an English picture. The language switch calls this after it has
// installed the catalogue and retranslated the form.
#pragma once

class Ui_KorvainClass;

namespace KorvainUi {

// Sets the language-dependent sizes, positions and pictures of `form` for the
// Chinese (`chinese` true) or the English interface. No failure: a picture
// path that names no resource leaves the object empty.
void adjustFormToLanguage(Ui_KorvainClass& form, bool chinese);

}  // namespace KorvainUi
