#pragma once
// Start-up of the interface's compiled-in resources and fonts.
//
// korvain_ui is a static library: its resource groups are registered only when the
// program calls initialize() (normally first thing after QApplication is made).

#include <QString>

namespace KorvainUi {

// Registers the resource groups (catalogues, /img icons, /image pictures, themes and
// the pictures under the other paths that code names) and the font substitutions.
// Safe to call more than once.
void initialize();

// Maps the Windows font families the forms and style sheets name ("Microsoft YaHei",
// "Microsoft YaHei UI", "Microsoft JhengHei UI", "Arial") to fonts Debian has, with
// WenQuanYi Micro Hei for Chinese text.
void installFontSubstitutes();

// ":/ThemesKorvain_cn.qss" or ":/ThemesKorvain_en.qss".
QString themePath(bool chinese);
// ":/Translation_zh.qm" or ":/Translation_en.qm".
QString cataloguePath(bool chinese);

// The theme of a language, read whole and converted from Latin-1; empty when the
// resource is missing or cannot be read.
QString loadTheme(bool chinese);

}  // namespace KorvainUi
