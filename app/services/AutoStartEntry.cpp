#include "app/services/AutoStartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/core/FileUtils.h"

namespace korvain::app {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;

QString ConfigHome() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
  return QDir::homePath() + QStringLiteral("/.config");
}

// A value as a Desktop Entry string writes it: backslashes doubled, line
// ends and tabs as escapes.
QString EscapeString(const QString& value) {
  QString out;
  for (const QChar c : value) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\t'))
      out += QStringLiteral("\\t");
    else
      out += c;
  }
  return out;
}

}  // namespace

QString AutoStartEntry::path() {
  return ConfigHome() + QStringLiteral("/autostart/Korvain.desktop");
}

QString AutoStartEntry::quoteArgument(const QString& argument) {
  // Inside double quotes '"', '`', '$' and '\' take a backslash; a literal
  // '%' is written twice (field codes).
  QString quoted = QStringLiteral("\"");
  for (const QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
    if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
  }
  return quoted + QLatin1Char('"');
}

QString AutoStartEntry::execLine(const QString& program) {
  return quoteArgument(program) + QStringLiteral(" -z");
}

bool AutoStartEntry::write(const QString& program) {
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Korvain\n"
                           "Exec=") +
                       EscapeString(execLine(program)) +
                       QStringLiteral(
                           "\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
  const QFileInfo file(path());
  return saveFileAtomically(text.toUtf8(), file.absolutePath(), file.fileName());
}

QString AutoStartEntry::exec() {
  QFile file(path());
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = file.read(kMaxEntryBytes);
  for (const QByteArray& line : bytes.split('\n'))
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5)).trimmed();
  return QString();
}

bool AutoStartEntry::remove() {
  QFile file(path());
  return !file.exists() || file.remove();
}

}  // namespace korvain::app
