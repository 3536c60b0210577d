// The program's automatic start with the user's session: an XDG autostart
// entry "$XDG_CONFIG_HOME/autostart/Korvain.desktop" (~/.config when the
// variable does not name a folder of the user's own: platform/UserFolder.h)
// whose Exec line starts the program hidden ("-z").  The folder is held open
// as the user's own (made mode 0700 when missing) and the entry written,
// read and removed in it, never through a link at its name.  The program's
// path is quoted and escaped as the Desktop Entry format requires, so a path
// with blanks, quotes, "$", "%" or backslashes starts that program and
// nothing else.
#pragma once

#include <QString>

namespace korvain::app {

class AutoStartEntry {
 public:
  // The entry's file (empty without a configuration folder).
  static QString path();
  // The Exec value that starts `program` hidden.
  static QString execLine(const QString& program);
  // One argument of an Exec value, quoted and escaped.
  static QString quoteArgument(const QString& argument);
  // Writes the entry for `program` (whole or not at all); true on success.
  static bool write(const QString& program);
  // The entry's Exec value; empty when there is no entry.
  static QString exec();
  // Removes the entry; true when there is none afterwards.
  static bool remove();
};

}  // namespace korvain::app
